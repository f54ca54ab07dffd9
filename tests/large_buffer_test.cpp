// A large buffer is the same zeros as a plain resize gives, whatever pages
// the system backs it with.
#include "core/large_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::size_t kSizes[] = {0, 1, 4095, std::size_t{5} << 20, (std::size_t{9} << 20) + 3};

TEST(LargeBuffer, TextIsAsManyZerosAsAsked) {
  for (const auto size : kSizes) {
    std::string text;
    core::resize_large(text, size);
    ASSERT_EQ(text.size(), size);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return c == '\0'; })) << size;
    text.append("end"); // still an ordinary string
    EXPECT_EQ(text.substr(size), "end");
  }
}

TEST(LargeBuffer, BytesAreAsManyZerosAsAsked) {
  for (const auto size : kSizes) {
    std::vector<std::uint8_t> bytes;
    core::resize_large(bytes, size);
    ASSERT_EQ(bytes.size(), size);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](auto b) { return b == 0; })) << size;
  }
}

} // namespace
