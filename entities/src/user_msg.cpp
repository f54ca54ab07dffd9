/*
 * Converts user_msg records between their JSON form and the text of the database column qoute. A
 * Quote is stored as compact JSON and read back by quote_from_column, which rejects a repeated
 * user_nick or message key that the parser would otherwise merge. Model's JsonForm swaps in
 * DecimalCodec for every std::int64_t field, so those fields are written as decimal strings and
 * read through parse_i64. db::Decode<Quote> accepts only a text value and hands it on to
 * quote_from_column.
 */
#include "user_msg.hpp"

#include "json_record.hpp"

#include <cstdio>
#include <limits>
#include <set>

namespace user_msg {

using core::json;

// ---- the quote in its column ------------------------------------------------

std::string quote_to_column(const Quote &q) {
  // Indent -1 gives a single line, ensure_ascii false keeps non-ASCII characters as themselves,
  // and invalid UTF-8 is replaced instead of thrown.
  return to_json(q).dump(-1, ' ', false, json::error_handler_t::replace);
}

Quote quote_from_column(const std::string &text, const std::string &column) {
  // The parser keeps only the last of repeated keys; a member named twice
  // must fail, so repeated top-level keys are noted while parsing.
  std::set<std::string> keys;
  std::string repeated;
  const json::parser_callback_t note_keys = [&](int depth, json::parse_event_t event,
                                                json &parsed) {
    // Depth 1 means the top-level object's own keys, so repeats inside nested values are not
    // counted.
    if (event == json::parse_event_t::key && depth == 1) {
      const auto &k = parsed.get_ref<const std::string &>();
      // The first sighting is inserted and the second fails; only the first repeat of the two
      // quote members is kept, so {"message":"a","message":"b"} sets repeated to message, while a
      // repeated unrelated key passes.
      if (!keys.insert(k).second && repeated.empty() && (k == "user_nick" || k == "message"))
        repeated = k;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(text, note_keys);
  } catch (const json::parse_error &e) {
    throw db::Error::decode(column, e.what());
  }
  try {
    // The check runs only after a successful parse, so a syntax error is reported first.
    if (!repeated.empty() && value.is_object())
      throw core::ReadError("duplicate field `" + repeated + "`");
    return read_quote_json(value);
  } catch (const core::ReadError &e) {
    throw db::Error::decode(column, e.what());
  }
}

// ---- JSON form ------------------------------------------------------------------

json i64_to_string(std::int64_t v) { return json(std::to_string(v)); }

namespace {
// A decimal integer: one optional sign, then digits only. Empty on success,
// else the reason.
std::string_view parse_i64(std::string_view s, std::int64_t &out) {
  std::size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  // Catches the empty text and a lone sign such as "-" before any digit is read.
  if (i == s.size())
    return "invalid digit found in string";
  std::int64_t acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9')
      return "invalid digit found in string";
    const int d = c - '0';
    if (negative) {
      // Negative numbers accumulate downward so the minimum fits, and truncating division makes
      // the bound exact: with acc = -922337203685477580, d = 8 yields the minimum, while d = 9
      // gives a bound of -922337203685477579 and fails.
      if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10)
        return "number too small to fit in target type";
      acc = acc * 10 - d;
    } else {
      // With acc = 922337203685477580, d = 7 reaches the maximum; d = 8 lowers the bound to
      // 922337203685477579 and fails.
      if (acc > (std::numeric_limits<std::int64_t>::max() - d) / 10)
        return "number too large to fit in target type";
      acc = acc * 10 + d;
    }
  }
  out = acc;
  return {};
}
} // namespace

// A 64-bit field carried as a decimal text. A text that does not read takes
// the general road, which prints its line.
struct DecimalCodec {
  static constexpr bool optional = false;
  static json write(std::int64_t v) { return i64_to_string(v); }
  static void read(std::int64_t &out, const json &v) { out = string_to_i64(v); }
  static entities::Took take(std::int64_t &out, core::od::value &v, std::size_t depth) {
    std::string_view text;
    if (v.get_string().get(text))
      return entities::irregular(v, depth);
    out = 0;
    // Empty text is accepted as 0, as string_to_i64 does; any other text must parse in full to
    // count as Read.
    return text.empty() || parse_i64(text, out).empty() ? entities::Took::Read
                                                        : entities::Took::Irregular;
  }
};

} // namespace user_msg

template <> struct entities::JsonForm<user_msg::Quote> : entities::NamedKeys {};
template <> struct entities::JsonForm<user_msg::Model> : entities::PascalKeys {
  // Only std::int64_t fields get DecimalCodec; std::int32_t, bool, text and the optional quote
  // keep entities::Codec.
  template <class T>
  using codec = std::conditional_t<std::is_same_v<T, std::int64_t>, user_msg::DecimalCodec,
                                   entities::Codec<T>>;
};

namespace user_msg {

std::int64_t string_to_i64(const json &v) {
  const std::string text = core::read_string(v);
  if (text.empty())
    return 0;
  std::int64_t out = 0;
  const auto reason = parse_i64(text, out);
  if (reason.empty())
    return out;
  // For the text 12a the line carries the reason invalid digit found in string together with the
  // text, and the call returns 0.
  const std::string line = "string_to_i64 error: " + std::string(reason) + "，内容：" + text + "\n";
  std::fputs(line.c_str(), stdout);
  // Flushed at once so the line is not held back in a buffer.
  std::fflush(stdout);
  return 0;
}

json to_json(const Quote &q) { return entities::write_json(q); }
json to_json(const Model &m) { return entities::write_json(m); }
json to_json(const std::vector<Model> &list) { return entities::write_json(list); }

Quote read_quote_json(const json &v) { return entities::read_json<Quote>(v, "struct Quote"); }

Model read_json(const json &v) { return entities::read_json<Model>(v, "struct Model"); }

core::TextList<Model> read_list(core::PaddedText args, std::string_view key) {
  return entities::read_text_list(args, key, entities::fields<Model>());
}

} // namespace user_msg

namespace db {
user_msg::Quote Decode<user_msg::Quote>::from(const Value &v, const std::string &column) {
  // Only the text alternative of Value is accepted; every other storage class is a decode error
  // that names the column.
  const auto *text = std::get_if<std::string>(&v);
  if (!text)
    throw Error::decode(column, "a value of storage class " + std::string(storage_class(v)) +
                                    " cannot be read as a quote");
  return user_msg::quote_from_column(*text, column);
}
} // namespace db

namespace core {
std::vector<user_msg::Model> Reader<std::vector<user_msg::Model>>::read(const json &v) {
  return entities::read_json_list(v, user_msg::read_json);
}
} // namespace core
