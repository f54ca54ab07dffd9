// The padded form is whole quads with exactly the "=" the last one needs;
// the unpadded form's failure texts are the clipboard's (its own tests).
#include "core/base64.hpp"

#include <gtest/gtest.h>

namespace {

using core::Base64Padding;

TEST(Base64, PaddedTextIsWholeQuadsWithExactPadding) {
  struct Case {
    const char *text;
    const char *bytes; // null when refused
  };
  const Case cases[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QUJDREU=", "ABCDE"},
      {"QUI", nullptr},      // unpadded
      {"QQ=", nullptr},      // one "=" short
      {"QQ===", nullptr},    // one "=" too many
      {"QQ======", nullptr}, // whole quads, but padding past the last symbol's quad
      {"QUJD====", nullptr},
      {"Q===", nullptr},
      {"QR==", nullptr}, // bits left over in the last symbol
      {"QU=I", nullptr}, // "=" inside
      {"QUJD\nQUJD", nullptr},
      {"QUJD QUJD", nullptr},
      {"QU-_", nullptr}, // the URL alphabet
  };
  for (const auto &c : cases) {
    const auto r = core::base64_decode(c.text, Base64Padding::required);
    if (c.bytes) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.failure;
      EXPECT_EQ(r.bytes, c.bytes) << c.text;
    } else {
      EXPECT_FALSE(r.ok()) << c.text;
    }
  }
}

TEST(Base64, EncodedTextDecodesBack) {
  std::string bytes;
  for (int i = 0; i < 256; ++i)
    bytes += static_cast<char>(i);
  for (std::size_t n = 0; n <= bytes.size(); n += 37) {
    const auto part = bytes.substr(0, n);
    const auto r = core::base64_decode(core::base64_encode(part), Base64Padding::required);
    ASSERT_TRUE(r.ok()) << n << ": " << r.failure;
    EXPECT_EQ(r.bytes, part);
  }
}

} // namespace
