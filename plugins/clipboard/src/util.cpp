#include "util.hpp"
#include "shell/text.hpp"

#include <array>
#include <cctype>

namespace clipboard {

namespace {

using shell::hex_value;

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decode_table() {
  std::array<int, 256> t{};
  for (auto &v : t)
    v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
  return t;
}
constexpr auto kDecode = decode_table();

[[noreturn]] void fail(const std::string &text) { throw std::invalid_argument(text); }

std::string invalid_byte(unsigned char b, std::size_t offset) {
  return "Invalid byte " + std::to_string(b) + ", offset " + std::to_string(offset) + ".";
}

} // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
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

std::string base64_decode_unpadded(std::string_view text) {
  // Trailing padding is told apart from a stray "=" inside the text.
  std::size_t body = text.size();
  while (body > 0 && text[body - 1] == '=')
    --body;
  for (std::size_t i = 0; i < body; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (kDecode[b] < 0)
      fail(invalid_byte(b, i));
  }
  if (body < text.size()) {
    // Padding where a quad's first or second symbol belongs is no padding.
    if (body % 4 == 0 || body % 4 == 1)
      fail(invalid_byte('=', body));
    fail("Invalid padding");
  }
  if (body % 4 == 1)
    fail("Encoded text cannot have a 6-bit remainder.");
  if (body % 4 != 0) {
    const auto last = static_cast<unsigned char>(text[body - 1]);
    const int unused = body % 4 == 2 ? 0x0F : 0x03;
    if (kDecode[last] & unused)
      fail("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(body - 1) +
           ".");
  }
  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < body; ++i) {
    acc = acc << 6 | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

bool file_uri_to_path(std::string_view uri, std::string &path) {
  constexpr std::string_view scheme = "file:";
  if (uri.size() < scheme.size())
    return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i])
      return false;
  auto rest = uri.substr(scheme.size());
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const auto host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost")
      return false;
    if (slash == std::string_view::npos)
      return false;
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest.front() != '/')
    return false;
  std::string raw;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size()) {
      const int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    raw += rest[i];
  }
  // Paths are bytes here; the page gets text.
  std::string out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto b = static_cast<unsigned char>(raw[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    bool ok = len > 0 && i + len <= raw.size() && !(len == 2 && b < 0xC2);
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  path = std::move(out);
  return true;
}

} // namespace clipboard
