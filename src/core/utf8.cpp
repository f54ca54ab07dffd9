/*
 * Byte-level UTF-8 helpers: validation is left to simdjson, while the ASCII scan and the
 * error-text shortening work on raw bytes without decoding them.
 */
#include "core/utf8.hpp"

#include <simdjson.h>

#include <cstdint>
#include <cstring>

namespace core {

bool valid_utf8(std::string_view bytes) {
  return simdjson::validate_utf8(bytes.data(), bytes.size());
}

std::size_t ascii_run_end(std::string_view in, std::size_t i) {
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  // Whole eight-byte words come first; a word with any byte's top bit set stops this loop, and the
  // byte loop below finds the exact place.
  for (std::uint64_t w; in.size() - i >= sizeof w; i += sizeof w) {
    std::memcpy(&w, in.data() + i, sizeof w);
    if (w & kHighs)
      break;
  }
  while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80)
    ++i;
  return i;
}

std::string shown_value(std::string_view text, std::size_t limit) {
  if (text.size() <= limit)
    return std::string(text);
  std::size_t end = limit;
  // Back up to the start of a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return std::string(text.substr(0, end)) + "…";
}

} // namespace core
