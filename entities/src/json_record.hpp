// Reading a record from a JSON argument: an object with the record's keys,
// or an array of its values in field order. Failure texts come from
// core/json_read.hpp.
//
// Each field also reads from JSON text (simdjson On-Demand), for large
// lists: that reading takes only the plain object form, and leaves any other
// record to the general reader, which words its failure. Include from
// sources only.
#pragma once

#include "core/json_read.hpp"
#include "core/json_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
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

template <class> struct member_of;
template <class R, class T> struct member_of<T R::*> {
  using record = R;
  using type = T;
};

// The field `Member` under `key`, read as its type reads (core::Reader).
template <auto Member>
constexpr Field<typename member_of<decltype(Member)>::record> field(std::string_view key) {
  using R = typename member_of<decltype(Member)>::record;
  using T = typename member_of<decltype(Member)>::type;
  return {
      key, [](R &r, const core::json &v) { r.*Member = core::Reader<T>::read(v); },
      [](R &r, core::od::value &v, std::size_t depth) { return take_value(v, depth, r.*Member); }};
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
    std::string_view key;
    if (member.error() || member.value_unsafe().unescaped_key().get(key))
      return Took::Malformed;
    std::size_t i = next < N && fields[next].key == key ? next : 0;
    while (i < N && fields[i].key != key)
      ++i;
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

// The member `key` of the arguments object `args`, a list of records, read
// in one pass; a record read otherwise is noted with its text.
template <class Rec, std::size_t N>
core::TextList<Rec> read_text_list(core::PaddedText args, std::string_view key,
                                   const std::array<Field<Rec>, N> &fields) {
  // The arguments are the message's second level, the list its third.
  constexpr std::size_t kArgsDepth = core::kMaxDepth - 1;
  core::TextList<Rec> out;
  auto &parser = core::thread_parser();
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
    for (auto element : array) {
      core::od::value v = element.value_unsafe();
      if (element.error())
        return malformed();
      at = core::location(doc);
      const Took took = take_record(v, fields, out.records.emplace_back(), kArgsDepth - 2);
      if (took == Took::Malformed || !at)
        return malformed();
      if (took == Took::Irregular) {
        const char *end = core::location(doc);
        out.irregular.push_back(
            {out.records.size() - 1, std::string_view(at, static_cast<std::size_t>(end - at))});
      }
    }
    return true;
  };
  [&] {
    core::od::document doc;
    core::od::object object;
    if (parser.iterate(args.text.data(), args.text.size(), args.capacity).get(doc) ||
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
  core::release_parser(args.text.size());
  return out;
}

} // namespace entities
