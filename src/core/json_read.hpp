// Reading command arguments out of JSON values.
//
// The pages hand every argument as JSON. A value that does not convert is
// reported with a fixed English description of what was received and what was
// expected ("invalid type: integer `5`, expected a string"); the pages and the
// tests compare these texts letter for letter, so every reader in the program
// builds its failures through the helpers below and nowhere else.
//
// Thread-safety: every function here is pure and may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace core {

// Key order is part of the interface of every record the host writes.
using json = nlohmann::ordered_json;

// A value that does not read. what() is the full text the page receives after
// the "invalid args ..." prefix.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "integer `5`", "string \"a\\\"b\"", "sequence", "map", "boolean `true`",
// "floating point `1.5`", "null".
std::string describe(const json &value);

[[noreturn]] void invalid_type(const json &value, std::string_view expected);
[[noreturn]] void invalid_value(const json &value, std::string_view expected);
[[noreturn]] void invalid_length(std::size_t count, std::string_view expected);
[[noreturn]] void missing_field(std::string_view key);

std::string read_string(const json &value);
bool read_bool(const json &value);

namespace detail {
template <class Int> constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<Int, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<Int, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<Int, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<Int, std::int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<Int, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<Int, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<Int, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<Int, std::uint64_t>)
    return "u64";
  else
    static_assert(sizeof(Int) == 0, "unsupported integer width");
}
} // namespace detail

// An integer written without fraction or exponent, within the width of Int.
template <class Int> Int read_int(const json &value) {
  constexpr auto name = detail::int_name<Int>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
      invalid_value(value, name);
    return static_cast<Int>(v);
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (v < 0)
        invalid_value(value, name);
      if (static_cast<std::uint64_t>(v) > std::numeric_limits<Int>::max())
        invalid_value(value, name);
    } else {
      if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
        invalid_value(value, name);
    }
    return static_cast<Int>(v);
  }
  invalid_type(value, name);
}

double read_f64(const json &value);

// ["a", "b"]; "a sequence" / "a string" on failure.
std::vector<std::string> read_string_list(const json &value);
// {"k": "v"}; "a map" / "a string" on failure, at the first bad entry in order.
std::map<std::string, std::string> read_string_map(const json &value);

// Reader<T>::read(value) converts one argument value. Specialise it for the
// program's own records next to the record.
template <class T, class = void> struct Reader;

template <> struct Reader<std::string> {
  static std::string read(const json &v) { return read_string(v); }
};
template <> struct Reader<bool> {
  static bool read(const json &v) { return read_bool(v); }
};
template <class Int>
struct Reader<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static Int read(const json &v) { return read_int<Int>(v); }
};
template <> struct Reader<double> {
  static double read(const json &v) { return read_f64(v); }
};
template <> struct Reader<json> {
  static json read(const json &v) { return v; }
};
template <> struct Reader<std::vector<std::string>> {
  static std::vector<std::string> read(const json &v) { return read_string_list(v); }
};
template <> struct Reader<std::map<std::string, std::string>> {
  static std::map<std::string, std::string> read(const json &v) { return read_string_map(v); }
};
// null is the absent value; anything else reads as T.
template <class T> struct Reader<std::optional<T>> {
  static std::optional<T> read(const json &v) {
    if (v.is_null())
      return std::nullopt;
    return Reader<T>::read(v);
  }
};

} // namespace core
