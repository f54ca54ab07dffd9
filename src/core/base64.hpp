// Base64 of the standard alphabet (RFC 4648), one strict decoder for every
// user: the updater's padded keys and signatures, the clipboard's unpadded
// pictures.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace core {

// "=" padding to a whole quad, no line breaks.
std::string base64_encode(std::string_view bytes);

enum class Base64Padding {
  forbidden, // the text stops at its last symbol
  required,  // the text is whole quads, the last one padded with "="
};

struct Base64Decoded {
  std::string bytes;
  // Empty when decoded; else one of "Invalid byte B, offset P.", "Encoded
  // text cannot have a 6-bit remainder.", "Invalid last symbol B, offset
  // P.", "Invalid padding".
  std::string failure;

  bool ok() const { return failure.empty(); }
};

// Refuses any byte outside the alphabet (blanks and line breaks included),
// a "=" anywhere but at the end, and a last symbol with bits left over.
Base64Decoded base64_decode(std::string_view text, Base64Padding padding);

} // namespace core
