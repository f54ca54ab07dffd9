#include "shell/json_scan.hpp"

#include "shell/json_read.hpp"
#include "shell/text.hpp"

#include <algorithm>
#include <bit>
#include <bitset>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace shell {

namespace {

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the well-formed UTF-8 sequence at p (lead byte 0x80 or
// above), or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_length(const unsigned char *p, const unsigned char *end) {
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return p + i < end && p[i] >= lo && p[i] <= hi;
  };
  const unsigned char c = p[0];
  if (c >= 0xC2 && c <= 0xDF)
    return cont(1) ? 2 : 0;
  if (c == 0xE0)
    return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
    return cont(1) && cont(2) ? 3 : 0;
  if (c == 0xED)
    return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (c == 0xF0)
    return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3)
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4)
    return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;

std::uint64_t word_at(const char *p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

// Non-zero when a byte of `w` is zero.
std::uint64_t has_zero(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// The bytes of the 8 at p that are not printable ASCII, or are '"' or '\\',
// flagged by their high bit; the lowest flag is exact (no borrow reaches
// below the first such byte). Tested a word at a time: strings are most of
// a message.
std::uint64_t not_plain_ascii(const char *p) {
  const std::uint64_t w = word_at(p);
  const std::uint64_t control = (w - 0x20 * kOnes) & ~w & kHighs; // a byte below 0x20
  return (w & kHighs) | control | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes));
}

// The bytes of the 8 at p that are '"' or '\\', flagged as above.
std::uint64_t quotes_or_escapes(const char *p) {
  const std::uint64_t w = word_at(p);
  return has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes));
}

// Moves p over the bytes before the first flagged one of `flags` (not 0);
// the word was loaded little-end first.
static_assert(std::endian::native == std::endian::little);
const char *at_first_flag(const char *p, std::uint64_t flags) {
  return p + std::countr_zero(flags) / 8;
}

// Where the run of plain string bytes from p ends (printable ASCII but '"'
// and '\\', and well-formed UTF-8): at `end`, at a byte to escape, or at
// the first byte of a malformed sequence.
const char *plain_run_end(const char *p, const char *end) {
  std::uint64_t flags = 0;
  while (end - p >= 8 && !(flags = not_plain_ascii(p)))
    p += 8;
  if (flags)
    p = at_first_flag(p, flags);
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20)
      return p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_length(reinterpret_cast<const unsigned char *>(p),
                                      reinterpret_cast<const unsigned char *>(end));
    if (n == 0)
      return p;
    p += n;
  }
  return p;
}

// Whether a plain run stopped at a malformed sequence: every byte to
// escape is ASCII.
bool malformed_at(const char *p, const char *end) {
  return p != end && static_cast<unsigned char>(*p) >= 0x80;
}

} // namespace

void JsonScan::skip_space() {
  while (p_ != end_ && is_space(*p_))
    ++p_;
}

bool JsonScan::take(char c) {
  skip_space();
  if (p_ == end_ || *p_ != c)
    return false;
  ++p_;
  return true;
}

bool JsonScan::next_is(char c) {
  skip_space();
  return p_ != end_ && *p_ == c;
}

bool JsonScan::at_end() {
  skip_space();
  return p_ == end_;
}

bool JsonScan::string(std::string &out) {
  out.clear();
  return string_into(&out);
}

bool JsonScan::text(std::string_view &out) {
  skip_space();
  const char *open = p_;
  bool escaped = false;
  if (!string_into(nullptr, &escaped))
    return false;
  out = std::string_view(open + 1, static_cast<std::size_t>(p_ - open - 2));
  if (!escaped)
    return true;
  p_ = open;
  unescaped_.clear();
  string_into(&unescaped_);
  out = unescaped_;
  return true;
}

// Reads a string after skipping white space; `out` null only checks it.
bool JsonScan::string_into(std::string *out, bool *escaped) {
  if (!take('"'))
    return false;
  for (;;) {
    // A run of plain bytes: in checked text all up to a quote or an escape,
    // else printable ASCII or well-formed UTF-8.
    const char *run = p_;
    if (checked_) {
      std::uint64_t flags = 0;
      while (end_ - p_ >= 8 && !(flags = quotes_or_escapes(p_)))
        p_ += 8;
      if (flags)
        p_ = at_first_flag(p_, flags);
      while (p_ != end_ && *p_ != '"' && *p_ != '\\')
        ++p_;
    } else {
      p_ = plain_run_end(p_, end_);
      if (malformed_at(p_, end_))
        return false;
    }
    if (out)
      out->append(run, p_);
    if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20)
      return false;
    if (*p_++ == '"')
      return true;
    if (p_ == end_)
      return false;
    if (escaped)
      *escaped = true;
    const char e = *p_++;
    char plain = 0;
    switch (e) {
    case '"':
    case '\\':
    case '/':
      plain = e;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      break;
    default:
      return false;
    }
    if (plain) {
      if (out)
        *out += plain;
      continue;
    }
    auto hex4 = [&](std::uint32_t &v) {
      if (end_ - p_ < 4)
        return false;
      v = 0;
      for (int i = 0; i < 4; ++i) {
        const int d = hex_value(p_[i]);
        if (d < 0)
          return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
      }
      p_ += 4;
      return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp))
      return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF)
      return false; // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
        return false;
      p_ += 2;
      if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
        return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out)
      append_utf8(*out, cp);
  }
}

// The grammar of a JSON number; `plain` when it has neither fraction nor
// exponent and fits in 64 signed bits, with its value. Any other number must
// read as a finite double, as the general parser demands.
bool JsonScan::number(bool &plain, std::int64_t &value) {
  skip_space();
  const char *start = p_;
  const bool negative = p_ != end_ && *p_ == '-';
  if (negative)
    ++p_;
  if (p_ == end_ || !is_digit(*p_))
    return false;
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ != end_ && is_digit(*p_))
      ++p_;
  }
  const char *int_end = p_;
  bool fraction = false;
  if (p_ != end_ && *p_ == '.') {
    fraction = true;
    ++p_;
    if (p_ == end_ || !is_digit(*p_))
      return false;
    while (p_ != end_ && is_digit(*p_))
      ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    fraction = true;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-'))
      ++p_;
    if (p_ == end_ || !is_digit(*p_))
      return false;
    while (p_ != end_ && is_digit(*p_))
      ++p_;
  }
  plain = false;
  if (!fraction) {
    const auto [ptr, ec] = std::from_chars(start, int_end, value);
    plain = ec == std::errc() && ptr == int_end;
  }
  if (plain)
    return true;
  double d = 0;
  const auto [ptr, ec] = std::from_chars(start, p_, d);
  return ec == std::errc() && ptr == p_ && std::isfinite(d);
}

bool JsonScan::integer(std::int64_t &out) {
  bool plain = false;
  return number(plain, out) && plain;
}

bool JsonScan::word(std::string_view w) {
  skip_space();
  if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0)
    return false;
  p_ += w.size();
  return true;
}

bool JsonScan::boolean(bool &out) {
  skip_space();
  if (word("true")) {
    out = true;
    return true;
  }
  if (word("false")) {
    out = false;
    return true;
  }
  return false;
}

bool JsonScan::null() { return word("null"); }

// Iterative, with the open containers in a bit set: skipping is most of
// what splitting a message costs.
bool JsonScan::skip(std::size_t depth, const char **from) {
  constexpr std::size_t kMaxDepth = 1024;
  std::bitset<kMaxDepth> in_object; // per open container, innermost at level - 1
  std::size_t level = 0;
  depth = std::min(depth, kMaxDepth);
  skip_space();
  if (from)
    *from = p_;
  for (;;) {
    // One value; a container opens and its first key or value follows.
    skip_space();
    if (p_ == end_)
      return false;
    const char c = *p_;
    bool done = true;
    if (c == '{' || c == '[') {
      if (level == depth)
        return false;
      ++p_;
      in_object[level++] = c == '{';
      if (take(c == '{' ? '}' : ']')) {
        --level;
      } else {
        if (c == '{' && (!string_into(nullptr) || !take(':')))
          return false;
        done = false;
      }
    } else if (c == '"') {
      if (!string_into(nullptr))
        return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!word(c == 't' ? "true" : c == 'f' ? "false" : "null"))
        return false;
    } else {
      bool plain = false;
      std::int64_t ignored = 0;
      if (!number(plain, ignored))
        return false;
    }
    // After a value: separators and closing brackets up to the next value.
    while (done) {
      if (level == 0)
        return true;
      skip_space();
      if (p_ == end_)
        return false;
      if (*p_ == ',') {
        ++p_;
        if (in_object[level - 1] && (!string_into(nullptr) || !take(':')))
          return false;
        done = false;
      } else if (*p_ == (in_object[level - 1] ? '}' : ']')) {
        ++p_;
        --level;
      } else {
        return false;
      }
    }
  }
}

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

// A string's JSON form, appended; false, with `out` as it was, when the
// string is not well-formed UTF-8.
bool append_string(std::string &out, const std::string &s) {
  const auto start = out.size();
  // Room for the string and some escapes, grown once rather than by halves.
  out.reserve(start + s.size() + s.size() / 8 + 2);
  out += '"';
  const char *p = s.data();
  const char *const end = p + s.size();
  while (p != end) {
    const char *run = p;
    p = plain_run_end(p, end);
    if (malformed_at(p, end)) {
      out.resize(start);
      return false;
    }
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
