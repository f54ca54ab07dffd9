/*
 * Turns a URI into a local path in three passes: it checks the scheme and optional host,
 * percent-decodes the rest into raw bytes, then copies those bytes, replacing any that do not form
 * a well-shaped UTF-8 sequence. On false, `path` is left untouched.
 */
#include "util.hpp"
#include "shell/text.hpp"

#include <cctype>

namespace clipboard {

using shell::hex_value;

bool file_uri_to_path(std::string_view uri, std::string &path) {
  constexpr std::string_view scheme = "file:";
  if (uri.size() < scheme.size())
    return false;
  // Only the URI side is lowered, so "FILE:" and "File:" pass as well as "file:".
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
  // Only absolute paths pass, so "file:a" and an empty remainder both fail.
  if (rest.empty() || rest.front() != '/')
    return false;
  std::string raw;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    // A '%' without two hex digits after it is copied as is, so "%zz" and a trailing "%4" stay
    // literal.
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
    // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte or 0xF8 and above give 0, which is invalid.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // Leads 0xC0 and 0xC1 are refused. A sequence cut off by the end of the bytes fails the bound
    // check.
    bool ok = len > 0 && i + len <= raw.size() && !(len == 2 && b < 0xC2);
    for (std::size_t k = 1; ok && k < len; ++k)
      ok = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (ok) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is replaced, then the scan resumes at the next byte, so "\xC3(" becomes
      // U+FFFD followed by "(".
      ++i;
    }
  }
  path = std::move(out);
  return true;
}

} // namespace clipboard
