#include "shell/json_write.hpp"

#include "core/json_read.hpp"
#include "core/utf8.hpp"
#include "shell/text.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

namespace shell {

using core::json;

namespace {

// The letter of a byte's short JSON escape ("\\n"), or 0 for one written as
// "\\u00XX".
char escape_letter(unsigned char c) {
  switch (c) {
  case '"':
    return '"';
  case '\\':
    return '\\';
  case '\b':
    return 'b';
  case '\f':
    return 'f';
  case '\n':
    return 'n';
  case '\r':
    return 'r';
  case '\t':
    return 't';
  default:
    return 0;
  }
}

constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;

// Non-zero when a byte of `w` is zero.
std::uint64_t has_zero(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Where the run of bytes from p that a JSON string holds as they are ends:
// at `end` or at '"', '\\' or a control byte. Looked at a word at a time:
// strings are most of a reply.
const char *plain_run_end(const char *p, const char *end) {
  for (std::uint64_t w; end - p >= 8; p += 8) {
    std::memcpy(&w, p, 8);
    const std::uint64_t control = (w - 0x20 * kOnes) & ~w & kHighs; // a byte below 0x20
    if (control | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes)))
      break;
  }
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
    ++p;
  return p;
}

// A string's JSON form, appended; false, with `out` as it was, when the
// string is not well-formed UTF-8.
bool append_string(std::string &out, const std::string &s) {
  const auto start = out.size();
  // Room for the string and some escapes, grown once rather than by halves.
  out.reserve(start + s.size() + s.size() / 8 + 2);
  out += '"';
  if (!core::valid_utf8(s)) {
    out.resize(start);
    return false;
  }
  const char *p = s.data();
  const char *const end = p + s.size();
  while (p != end) {
    const char *run = p;
    p = plain_run_end(p, end);
    out.append(run, p);
    if (p == end)
      break;
    const auto c = static_cast<unsigned char>(*p++);
    if (const char letter = escape_letter(c)) {
      out += '\\';
      out += letter;
    } else {
      append_json_escape(out, c);
    }
  }
  out += '"';
  return true;
}

// Bad bytes are replaced as the general writer replaces them.
void append_text(std::string &out, const std::string &s) {
  if (!append_string(out, s))
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace

void append_json(std::string &out, const json &value) {
  switch (value.type()) {
  case json::value_t::object: {
    out += '{';
    bool first = true;
    for (const auto &[key, member] : value.get_ref<const json::object_t &>()) {
      if (!std::exchange(first, false))
        out += ',';
      append_text(out, key);
      out += ':';
      append_json(out, member);
    }
    out += '}';
    return;
  }
  case json::value_t::array: {
    out += '[';
    bool first = true;
    for (const auto &element : value) {
      if (!std::exchange(first, false))
        out += ',';
      append_json(out, element);
    }
    out += ']';
    return;
  }
  case json::value_t::string:
    append_text(out, value.get_ref<const std::string &>());
    return;
  case json::value_t::number_integer:
  case json::value_t::number_unsigned: {
    char digits[24];
    const auto written =
        value.is_number_unsigned()
            ? std::to_chars(digits, digits + sizeof digits, value.get<std::uint64_t>())
            : std::to_chars(digits, digits + sizeof digits, value.get<std::int64_t>());
    out.append(digits, written.ptr);
    return;
  }
  default:
    break;
  }
  out += value.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace shell
