// A strict, in-place reader of JSON text for the few places where building a
// json value first costs more than the work itself (large store batches).
//
// It takes a subset of what the general parser takes and answers false for
// anything else: bad syntax, a string that is not UTF-8, a number that is not
// a plain integer where one is read, a key given twice. A caller that gets
// false falls back to the general parser and reader, which give the exact
// failure texts; so this reader never words a failure itself.
//
// Thread-safety: a JsonScan is used by one thread; the text must outlive it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shell {

// `value` as compact JSON text, appended to `out`: the text
// json::dump(-1, ' ', false, error_handler_t::replace) writes, with strings
// written a run of plain bytes at a time (a large reply is mostly one long
// string, which the general writer escapes byte by byte).
void append_json(std::string &out, const nlohmann::ordered_json &value);

class JsonScan {
public:
  explicit JsonScan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}
  // A reader of text that skip() has checked already: it reads the same
  // values, but finds a string's end without checking its bytes again.
  static JsonScan checked(std::string_view text) {
    JsonScan s(text);
    s.checked_ = true;
    return s;
  }

  // Skips white space, then takes `c` when it comes next.
  bool take(char c);
  // Skips white space; whether `c` comes next (it is not taken).
  bool next_is(char c);
  // Nothing but white space is left.
  bool at_end();

  // A string, unescaped, into `out` (replacing what it held).
  bool string(std::string &out);
  // A string as a view: into the text when it holds no escape, else into
  // a buffer of this reader that the next call reuses.
  bool text(std::string_view &out);
  // An integer written without fraction or exponent that fits in 64 bits.
  bool integer(std::int64_t &out);
  bool boolean(bool &out);
  bool null();

  // Any value, checked as the general parser checks it, nested at most
  // `depth` containers deep. `from` points at the value's first byte.
  bool skip(std::size_t depth, const char **from = nullptr);
  const char *position() const { return p_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }

  // The members of an object: `member(key)` reads the value after each key
  // (a view that lives until the value is read); false from it stops the
  // reading.
  template <class Member> bool object(Member &&member) {
    if (!take('{'))
      return false;
    if (take('}'))
      return true;
    do {
      std::string_view key;
      if (!text(key) || !take(':') || !member(key))
        return false;
    } while (take(','));
    return take('}');
  }
  // The elements of an array, each read by `element()`.
  template <class Element> bool array(Element &&element) {
    if (!take('['))
      return false;
    if (take(']'))
      return true;
    do {
      if (!element())
        return false;
    } while (take(','));
    return take(']');
  }

private:
  void skip_space();
  // `escaped`, when given, is set when the string holds an escape.
  bool string_into(std::string *out, bool *escaped = nullptr);
  bool number(bool &plain, std::int64_t &value);
  bool word(std::string_view w);

  const char *p_;
  const char *end_;
  bool checked_ = false;
  std::string unescaped_;
};

} // namespace shell
