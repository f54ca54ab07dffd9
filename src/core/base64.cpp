/*
 * Encodes bytes as standard base64 with "=" padding, and decodes strictly. base64_decode first
 * runs failure_of over the whole text and returns its message unchanged. It decodes only when that
 * message is empty, so the decoding loop can trust every symbol it meets. kDecode maps each byte
 * to its 6-bit value or -1 and is built at compile time from kAlphabet.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

namespace core {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every byte starts at -1, then each alphabet symbol gets its position, so 'A' reads as 0 and '/'
// as 63.
constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto &v : t)
    v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kDecode = decode_table();

std::string invalid_byte(unsigned char b, std::size_t offset) {
  return "Invalid byte " + std::to_string(b) + ", offset " + std::to_string(offset) + ".";
}

// Why the text is not base64, or nothing.
std::string failure_of(std::string_view text, Base64Padding padding) {
  // Trailing padding is told apart from a stray "=" inside the text.
  std::size_t body = text.size();
  // Strips trailing "=" to find where the symbols end: "QQ==" gives body 2, so pads is 2.
  while (body > 0 && text[body - 1] == '=')
    --body;
  for (std::size_t i = 0; i < body; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (kDecode[b] < 0)
      return invalid_byte(b, i);
  }
  // Padding where a quad's first or second symbol belongs is no padding.
  if (body < text.size() && (body % 4 == 0 || body % 4 == 1))
    return invalid_byte('=', body);
  // A padded text must bring the body up to a whole quad: body%4 of 2 needs 2 pads, 3 needs 1, 0
  // needs none. A text that forbids padding must have no pads.
  const std::size_t pads = text.size() - body;
  if (padding == Base64Padding::forbidden ? pads != 0 : pads != (4 - body % 4) % 4)
    return "Invalid padding";
  // One leftover symbol carries only 6 bits, which is less than a byte.
  if (body % 4 == 1)
    return "Encoded text cannot have a 6-bit remainder.";
  if (body % 4 != 0) {
    const auto last = static_cast<unsigned char>(text[body - 1]);
    // Two leftover symbols hold 12 bits, of which 8 are used, so the low 4 bits must be zero.
    // Three hold 18 bits with 16 used, so the low 2 must be. "QQ" passes (16 & 0x0F is 0), while
    // "QR" fails (17 & 0x0F is 1).
    const int unused = body % 4 == 2 ? 0x0F : 0x03;
    if (kDecode[last] & unused)
      return "Invalid last symbol " + std::to_string(last) + ", offset " +
             std::to_string(body - 1) + ".";
  }
  // An empty string means no failure. Empty text also passes and decodes to no bytes.
  return {};
}

} // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Four symbols for every started group of three bytes, padding included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes pack into 24 bits, and each 6-bit slice from the top indexes the alphabet. For
    // example, "Man" becomes "TWFu".
    const auto v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two symbols, the second with its low 4 bits zero, followed by two
  // pads. Two leftover bytes give three symbols and one pad.
  if (bytes.size() - i == 1) {
    const auto v = at(i) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const auto v = at(i) << 16 | at(i + 1) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Base64Decoded base64_decode(std::string_view text, Base64Padding padding) {
  Base64Decoded out;
  out.failure = failure_of(text, padding);
  if (!out.ok())
    return out;
  // After validation, "=" can only be trailing, so find returns either the body's end or npos, and
  // substr then keeps all the symbols.
  const auto body = text.find('=');
  const auto symbols = text.substr(0, body);
  out.bytes.reserve(symbols.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : symbols) {
    // Each symbol adds 6 bits. Once 8 are waiting, the top 8 of them leave as a byte. The fewer
    // than 8 bits left at the end are zero, as failure_of checked, and are dropped.
    acc = acc << 6 | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(c)]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

} // namespace core
