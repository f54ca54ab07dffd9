// A described record's JSON form (see record.hpp), derived from its
// description: the writer, and the reader of an object with the record's
// keys or an array of its values in field order. Failure texts come from
// core/json_read.hpp.
//
// Each field also reads from JSON text (simdjson On-Demand), for large
// lists: that reading takes only the plain object form, and leaves any other
// record to the general reader, which words its failure. Include from
// sources only, each record's JsonForm specialised before its first use.
#pragma once

#include "record.hpp"

#include "core/json_read.hpp"
#include "core/json_text.hpp"
#include "core/large_buffer.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace entities {

// A value taken from text as it stands, left to the general reader
// (read whole, but not as the field's type), or not well-formed.
enum class Took { Read, Irregular, Malformed };

template <class Rec> struct Field {
  std::string_view key;
  void (*read)(Rec &, const core::json &);
  // `depth`: the containers the value may nest (core::walk).
  Took (*take)(Rec &, core::od::value &, std::size_t depth);
  bool optional = false; // an absent key leaves the field as it is
};

// After a value that did not read as the field's type: whether it is
// well-formed at all (the reader has not moved past it).
inline Took irregular(core::od::value &v, std::size_t depth) {
  return core::walk(v, depth) ? Took::Irregular : Took::Malformed;
}

inline Took take_value(core::od::value &v, std::size_t depth, std::string &out) {
  std::string_view text;
  if (v.get_string().get(text))
    return irregular(v, depth);
  out.assign(text);
  return Took::Read;
}
inline Took take_value(core::od::value &v, std::size_t depth, bool &out) {
  return v.get_bool().get(out) ? irregular(v, depth) : Took::Read;
}
template <class Int> Took take_value(core::od::value &v, std::size_t depth, Int &out) {
  std::int64_t n = 0;
  if (v.get_int64().get(n))
    return irregular(v, depth);
  if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
    return Took::Irregular;
  out = static_cast<Int>(n);
  return Took::Read;
}

// Whether the raw text of a key, up to its closing quote, is `key` (which
// holds no quote or escape): compared a byte at a time, as keys are short,
// within the text and its padding.
inline bool raw_key_is(simdjson::ondemand::raw_json_string raw, std::string_view key) {
  const char *text = raw.raw();
  for (std::size_t k = 0; k < key.size(); ++k)
    if (text[k] != key[k])
      return false;
  return text[key.size()] == '"';
}

// `name` is the record's name in the texts ("struct Model").
template <class Rec, std::size_t N>
Rec read_record(const core::json &v, const std::array<Field<Rec>, N> &fields,
                std::string_view name) {
  Rec rec{};
  if (v.is_object()) {
    std::array<bool, N> seen{};
    // Entries in the order the object holds them; unknown keys are skipped
    // without looking at their values.
    for (const auto &[key, value] : v.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key == key) {
          fields[i].read(rec, value);
          seen[i] = true;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && !fields[i].optional)
        core::missing_field(fields[i].key);
    return rec;
  }
  if (v.is_array()) {
    const std::size_t given = v.size();
    for (std::size_t i = 0; i < N && i < given; ++i)
      fields[i].read(rec, v[i]);
    if (given < N)
      core::invalid_length(given, std::string(name) + " with " + std::to_string(N) + " elements");
    if (given > N)
      core::invalid_length(given, "fewer elements in array");
    return rec;
  }
  core::invalid_type(v, name);
}

// The object form from text, every key at most once and every required key
// present, nested at most `depth` containers deep (itself included).
template <class Rec, std::size_t N>
Took take_record(core::od::value &v, const std::array<Field<Rec>, N> &fields, Rec &rec,
                 std::size_t depth) {
  core::od::json_type type;
  if (v.type().get(type))
    return Took::Malformed;
  core::od::object object;
  if (type != core::od::json_type::object)
    return irregular(v, depth);
  if (depth == 0 || v.get_object().get(object))
    return Took::Malformed;
  std::array<bool, N> seen{};
  bool taken = true;
  std::size_t next = 0; // keys mostly come in field order
  for (auto member : object) {
    if (member.error())
      return Took::Malformed;
    // The next field's key is matched on the raw text first; any other key
    // (escaped, out of order or unknown) is unescaped and looked up.
    std::size_t i =
        next < N && raw_key_is(member.value_unsafe().key(), fields[next].key) ? next : N;
    if (i == N) {
      std::string_view key;
      if (member.value_unsafe().unescaped_key().get(key))
        return Took::Malformed;
      i = 0;
      while (i < N && fields[i].key != key)
        ++i;
    }
    const Took took = i == N || !taken || seen[i]
                          ? irregular(member.value_unsafe().value(), depth - 1)
                          : fields[i].take(rec, member.value_unsafe().value(), depth - 1);
    if (took == Took::Malformed)
      return Took::Malformed;
    if (i == N)
      continue;
    // Once a record is irregular the general reader reads it whole: the
    // rest is only checked.
    taken = taken && !seen[i] && took == Took::Read;
    seen[i] = true;
    next = i + 1;
  }
  for (std::size_t i = 0; i < N; ++i)
    taken = taken && (seen[i] || fields[i].optional);
  return taken ? Took::Read : Took::Irregular;
}

// ---- the form derived from a record's description ---------------------------

// How a member's value travels: written as itself, read as core::Reader
// reads its type, taken from text by take_value.
template <class T> struct Codec {
  static constexpr bool optional = false;
  static core::json write(const T &v) { return v; }
  static void read(T &out, const core::json &v) { out = core::Reader<T>::read(v); }
  static Took take(T &out, core::od::value &v, std::size_t depth) {
    return take_value(v, depth, out);
  }
};

template <class Rec> struct JsonForm; // what a record specialises, below

template <class Rec> const std::array<Field<Rec>, kFieldCount<Rec>> &fields();
template <class Rec> core::json write_json(const Rec &rec);

// A nested described record, or null; the key may be absent.
template <class T> struct Codec<std::optional<T>> {
  static constexpr bool optional = true;
  static core::json write(const std::optional<T> &v) {
    return v ? write_json(*v) : core::json(nullptr);
  }
  static void read(std::optional<T> &out, const core::json &v) {
    out = core::Reader<std::optional<T>>::read(v);
  }
  static Took take(std::optional<T> &out, core::od::value &v, std::size_t depth) {
    bool null = false;
    if (!v.is_null().get(null) && null) {
      out.reset();
      return Took::Read;
    }
    return take_record(v, fields<T>(), out.emplace(), depth);
  }
};

// A record's JSON form: its keys, the member names as they stand or in
// PascalCase (user_id: "UserId"), and how each member type travels. A
// record specialises JsonForm from one of these, overriding `codec` for a
// type that travels otherwise; a record without one does not compile.
struct PascalKeys {
  static constexpr bool pascal_case = true;
  template <class T> using codec = Codec<T>;
};
struct NamedKeys {
  static constexpr bool pascal_case = false;
  template <class T> using codec = Codec<T>;
};

template <class Rec, class D> struct JsonKey {
  static constexpr std::string_view name = D::name;
  static constexpr auto spelt = [] {
    std::array<char, name.size()> text{};
    std::size_t size = 0;
    bool word_start = true;
    for (const char c : name) {
      if (c == '_' && JsonForm<Rec>::pascal_case) {
        word_start = true;
        continue;
      }
      const bool up = word_start && JsonForm<Rec>::pascal_case && c >= 'a' && c <= 'z';
      text[size++] = up ? static_cast<char>(c - 'a' + 'A') : c;
      word_start = false;
    }
    return std::pair{text, size};
  }();
  static constexpr std::string_view value{spelt.first.data(), spelt.second};
};

template <class Rec, class D>
using codec_of = typename JsonForm<Rec>::template codec<member_type<D::pointer>>;

// The record's fields in declaration order, as the readers take them.
template <class Rec> const std::array<Field<Rec>, kFieldCount<Rec>> &fields() {
  static constexpr auto table = [] {
    std::array<Field<Rec>, kFieldCount<Rec>> out{};
    std::size_t i = 0;
    each_member<Rec>([&](auto d) {
      using D = decltype(d);
      using C = codec_of<Rec, D>;
      out[i++] = {JsonKey<Rec, D>::value,
                  [](Rec &r, const core::json &v) { C::read(r.*D::pointer, v); },
                  [](Rec &r, core::od::value &v, std::size_t depth) {
                    return C::take(r.*D::pointer, v, depth);
                  },
                  C::optional};
    });
    return out;
  }();
  return table;
}

// The object of every field, in declaration order.
template <class Rec> core::json write_json(const Rec &rec) {
  core::json j = core::json::object();
  each_member<Rec>([&](auto d) {
    using D = decltype(d);
    j[std::string(JsonKey<Rec, D>::value)] = codec_of<Rec, D>::write(rec.*D::pointer);
  });
  return j;
}

template <class Rec> core::json write_json(const std::vector<Rec> &list) {
  core::json a = core::json::array();
  for (const auto &rec : list)
    a.push_back(write_json(rec));
  return a;
}

template <class Rec> Rec read_json(const core::json &v, std::string_view name) {
  return read_record(v, fields<Rec>(), name);
}

// A sequence of records; "a sequence" when `v` is none.
template <class Rec>
std::vector<Rec> read_json_list(const core::json &v, Rec (*read)(const core::json &)) {
  if (!v.is_array())
    core::invalid_type(v, "a sequence");
  std::vector<Rec> out;
  out.reserve(v.size());
  for (const auto &item : v)
    out.push_back(read(item));
  return out;
}

// The member `key` of the arguments object `args`, a list of records, read
// in one pass; a record read otherwise is noted with its text.
template <class Rec, std::size_t N>
core::TextList<Rec> read_text_list(core::PaddedText args, std::string_view key,
                                   const std::array<Field<Rec>, N> &fields) {
  // The arguments are the message's second level, the list its third.
  constexpr std::size_t kArgsDepth = core::kMaxDepth - 1;
  core::TextList<Rec> out;
  const core::ParserLease parser;
  auto malformed = [&] {
    out = {};
    out.malformed = true;
    return false;
  };
  auto read_list = [&](core::od::document &doc, core::od::value &list) {
    out.present = true;
    out.records.clear();
    out.irregular.clear();
    const char *at = core::location(doc);
    core::od::json_type type;
    core::od::array array;
    if (list.type().get(type))
      return malformed();
    if (type != core::od::json_type::array) {
      if (!core::walk(list, kArgsDepth - 1))
        return malformed();
      const char *end = core::location(doc);
      out.irregular.push_back({core::TextList<Rec>::Irregular::kWhole,
                               std::string_view(at, static_cast<std::size_t>(end - at))});
      return true;
    }
    if (list.get_array().get(array))
      return malformed();
    // One allocation for the whole batch, in the buffer of the last one when
    // it is large enough, whose records are written over: growing a vector
    // of thousands of records moves them all again at every doubling, each
    // time into fresh pages. A list the count cannot walk is malformed,
    // found by the loop.
    out.records = core::KeptVector<Rec>::take();
    std::size_t count = 0;
    if (!array.count_elements().get(count))
      core::reserve_large(out.records, count);
    std::size_t used = 0;
    for (auto element : array) {
      core::od::value v = element.value_unsafe();
      if (element.error())
        return malformed();
      at = core::location(doc);
      const bool kept = used < out.records.size();
      Rec &rec = kept ? out.records[used] : out.records.emplace_back();
      if (kept)
        rec = Rec{}; // its texts keep their memory
      ++used;
      const Took took = take_record(v, fields, rec, kArgsDepth - 2);
      if (took == Took::Malformed || !at)
        return malformed();
      if (took == Took::Irregular) {
        const char *end = core::location(doc);
        out.irregular.push_back(
            {used - 1, std::string_view(at, static_cast<std::size_t>(end - at))});
      }
    }
    out.records.resize(used);
    return true;
  };
  [&] {
    core::od::document doc;
    core::od::object object;
    if (parser->iterate(args.text.data(), args.text.size(), args.capacity).get(doc) ||
        doc.get_object().get(object))
      return malformed();
    for (auto member : object) {
      std::string_view k;
      if (member.error() || member.value_unsafe().unescaped_key().get(k))
        return malformed();
      if (k == key) {
        if (!read_list(doc, member.value_unsafe().value()))
          return false;
      } else if (!core::walk(member.value_unsafe().value(), kArgsDepth - 1)) {
        return malformed();
      }
    }
    return core::at_end(doc) || malformed();
  }();
  return out;
}

} // namespace entities
