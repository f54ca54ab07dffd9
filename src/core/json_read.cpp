/*
 * Converts JSON argument values into C++ values and throws ReadError with fixed English texts when
 * they do not fit. Each read_* function checks the JSON kind first, then converts. The invalid_*
 * helpers build each message from describe, which names the received value, with float_text and
 * quoted shaping numbers and strings.
 */
#include "core/json_read.hpp"

#include "core/utf8.hpp"
#include <charconv>
#include <cmath>

namespace core {

namespace {

// Floats print as the shortest text that reads back, and always show that
// they are floats ("5.0", not "5").
std::string float_text(double d) {
  // NaN and the infinities get fixed words, because to_chars would print them differently.
  if (std::isnan(d))
    return "NaN";
  if (std::isinf(d))
    return d > 0 ? "inf" : "-inf";
  char buf[64];
  // to_chars without a format gives the shortest text that reads back, which fits in 64 bytes. Its
  // error code is not checked.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  // Text that already has a point or an exponent is kept as it is: 5 becomes "5.0", while 1e+20
  // stays "1e+20".
  if (s.find_first_of(".eEn") == std::string::npos)
    s += ".0";
  return s;
}

std::string quoted(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (c < 0x20 || c == 0x7f) {
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\u{";
        if (c >= 0x10)
          out += hex[c >> 4];
        out += hex[c & 0xf];
        out += '}';
      } else {
        out += static_cast<char>(c);
      }
    }
  }
  out += '"';
  return out;
}

} // namespace

std::string describe(const json &v) {
  switch (v.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  case json::value_t::number_integer:
    return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
  case json::value_t::number_unsigned:
    return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
  case json::value_t::number_float:
    return "floating point `" + float_text(v.get<double>()) + "`";
  case json::value_t::string:
    return "string " + quoted(shown_value(v.get_ref<const std::string &>()));
  case json::value_t::array:
    return "sequence";
  case json::value_t::object:
    return "map";
  // Covers the library's remaining kinds, such as binary values.
  default:
    return "value";
  }
}

void invalid_type(const json &value, std::string_view expected) {
  // For example, read_string on 5 throws "invalid type: integer `5`, expected a string".
  throw ReadError("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

void invalid_value(const json &value, std::string_view expected) {
  throw ReadError("invalid value: " + describe(value) + ", expected " + std::string(expected));
}

void invalid_length(std::size_t count, std::string_view expected) {
  throw ReadError("invalid length " + std::to_string(count) + ", expected " +
                  std::string(expected));
}

void missing_field(std::string_view key) {
  throw ReadError("missing field `" + std::string(key) + "`");
}

std::string read_string(const json &value) {
  if (!value.is_string())
    invalid_type(value, "a string");
  return value.get<std::string>();
}

bool read_bool(const json &value) {
  if (!value.is_boolean())
    invalid_type(value, "a boolean");
  return value.get<bool>();
}

// Accepts integer and float JSON numbers alike and converts them to double.
double read_f64(const json &value) {
  if (!value.is_number())
    invalid_type(value, "f64");
  return value.get<double>();
}

std::vector<std::string> read_string_list(const json &value) {
  if (!value.is_array())
    invalid_type(value, "a sequence");
  std::vector<std::string> out;
  // The first element that is not a string throws, so no partial list is ever returned.
  out.reserve(value.size());
  for (const auto &item : value)
    out.push_back(read_string(item));
  return out;
}

std::map<std::string, std::string> read_string_map(const json &value) {
  if (!value.is_object())
    invalid_type(value, "a map");
  std::map<std::string, std::string> out;
  // Entries are read in the object's stored order, so the failure names the first bad entry in
  // that order.
  for (const auto &[key, item] : value.items())
    out[key] = read_string(item);
  return out;
}

} // namespace core
