// Values bound to statements, and result rows read by column name.
//
// Thread-safety: plain values; a Row may be handed between threads.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace db {

struct Null {
  bool operator==(const Null &) const = default;
};

// One SQLite value: NULL, INTEGER, REAL or TEXT (blobs are never stored by us
// and read as a decode failure).
struct Blob {
  std::string bytes;
  bool operator==(const Blob &) const = default;
};
using Value = std::variant<Null, std::int64_t, double, std::string, Blob>;

std::string_view storage_class(const Value &v);

// Encode<T>::to(value) turns a field into the value bound for its column.
template <class T, class = void> struct Encode;
template <> struct Encode<std::string> {
  static Value to(const std::string &s) { return s; }
};
template <> struct Encode<bool> {
  static Value to(bool b) { return std::int64_t{b ? 1 : 0}; }
};
template <class Int>
struct Encode<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static Value to(Int v) { return static_cast<std::int64_t>(v); }
};
template <> struct Encode<double> {
  static Value to(double d) { return d; }
};
template <class T> struct Encode<std::optional<T>> {
  static Value to(const std::optional<T> &v) { return v ? Encode<T>::to(*v) : Value{Null{}}; }
};

template <class T> Value to_value(const T &v) { return Encode<T>::to(v); }
inline Value to_value(const char *s) { return std::string(s); }

// `v` encoded into `slot`; a text goes into the string the slot holds when
// it holds one, so that a batch binding row after row through the same
// slots does not allocate for every text.
template <class T> void encode_into(Value &slot, const T &v) { slot = to_value(v); }
inline void encode_into(Value &slot, const std::string &v) {
  if (auto *text = std::get_if<std::string>(&slot))
    text->assign(v);
  else
    slot = v;
}

// Decode<T>::from(value, column) reads a non-NULL value as T, or throws the
// decode error naming the column.
template <class T, class = void> struct Decode;
template <> struct Decode<std::string> {
  static std::string from(const Value &v, const std::string &column);
};
template <> struct Decode<bool> { static bool from(const Value &v, const std::string &column); };
template <> struct Decode<double> {
  static double from(const Value &v, const std::string &column);
};
std::int64_t decode_integer(const Value &v, const std::string &column);
[[noreturn]] void out_of_range(const Value &v, const std::string &column, std::string_view type);
template <class Int>
struct Decode<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
  static Int from(const Value &v, const std::string &column) {
    const std::int64_t i = decode_integer(v, column);
    if constexpr (!std::is_same_v<Int, std::int64_t>) {
      bool fits;
      if constexpr (std::is_signed_v<Int>)
        fits = i >= std::numeric_limits<Int>::min() && i <= std::numeric_limits<Int>::max();
      else
        fits = i >= 0 && static_cast<std::uint64_t>(i) <= std::numeric_limits<Int>::max();
      if (!fits)
        out_of_range(v, column, sizeof(Int) == 4 ? "i32" : "integer");
    }
    return static_cast<Int>(i);
  }
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

// One result row; columns looked up by name, never by position.
class Row {
public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  // The column's value, or nullptr when the result has no such column.
  const Value *find(std::string_view column) const;
  // The column's value; the column-not-found error when there is none.
  const Value &at(const std::string &column) const;

  // T read from the column: NULL gives nullopt for std::optional<T> and the
  // type error otherwise.
  template <class T> T get(const std::string &column) const {
    const Value &v = at(column);
    if constexpr (is_optional<T>::value) {
      if (std::holds_alternative<Null>(v))
        return std::nullopt;
      return Decode<typename T::value_type>::from(v, column);
    } else {
      if (std::holds_alternative<Null>(v))
        throw Error::null_value(column);
      return Decode<T>::from(v, column);
    }
  }

  const std::vector<std::string> &names() const { return *names_; }
  // The value of the column at `index`, to be overwritten in place by the
  // reader of the next row.
  Value &slot(std::size_t index) { return values_[index]; }
  const std::vector<Value> &values() const { return values_; }

private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
  // Where find() starts: records read their columns in the select's order,
  // so the next one is mostly where the last one ended.
  mutable std::size_t next_ = 0;
};

} // namespace db
