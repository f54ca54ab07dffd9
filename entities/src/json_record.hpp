// Reading a record from a JSON argument: an object with the record's keys,
// or an array of its values in field order. Failure texts come from
// shell/json_read.hpp.
//
// Each field also reads straight from JSON text (shell::JsonScan), for large
// lists: that reading takes only the plain object form and answers false for
// anything else, and the caller then reads the parsed value as above.
#pragma once

#include "shell/json_read.hpp"
#include "shell/json_scan.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace entities {

template <class Rec> struct Field {
  std::string_view key;
  void (*read)(Rec &, const shell::json &);
  bool (*scan)(Rec &, shell::JsonScan &);
  bool optional = false; // an absent key leaves the field as it is
};

inline bool scan_value(shell::JsonScan &s, std::string &out) { return s.string(out); }
inline bool scan_value(shell::JsonScan &s, bool &out) { return s.boolean(out); }
template <class Int> bool scan_value(shell::JsonScan &s, Int &out) {
  std::int64_t v = 0;
  if (!s.integer(v) || v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
    return false;
  out = static_cast<Int>(v);
  return true;
}

template <class> struct member_of;
template <class R, class T> struct member_of<T R::*> {
  using record = R;
  using type = T;
};

// The field `Member` under `key`, read as its type reads (shell::Reader).
template <auto Member>
constexpr Field<typename member_of<decltype(Member)>::record> field(std::string_view key) {
  using R = typename member_of<decltype(Member)>::record;
  using T = typename member_of<decltype(Member)>::type;
  return {key, [](R &r, const shell::json &v) { r.*Member = shell::Reader<T>::read(v); },
          [](R &r, shell::JsonScan &s) { return scan_value(s, r.*Member); }};
}

// `name` is the record's name in the texts ("struct Model").
template <class Rec, std::size_t N>
Rec read_record(const shell::json &v, const std::array<Field<Rec>, N> &fields,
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
        shell::missing_field(fields[i].key);
    return rec;
  }
  if (v.is_array()) {
    const std::size_t given = v.size();
    for (std::size_t i = 0; i < N && i < given; ++i)
      fields[i].read(rec, v[i]);
    if (given < N)
      shell::invalid_length(given, std::string(name) + " with " + std::to_string(N) + " elements");
    if (given > N)
      shell::invalid_length(given, "fewer elements in array");
    return rec;
  }
  shell::invalid_type(v, name);
}

// The object form from text, every key at most once and every required key
// present; false for anything else.
template <class Rec>
bool scan_record(shell::JsonScan &s, std::span<const Field<Rec>> fields, Rec &rec) {
  constexpr std::size_t kDepth = 512; // the text was checked when the message was read
  std::array<bool, 32> seen{};
  const std::size_t n = fields.size();
  std::size_t next = 0; // keys mostly come in field order
  const bool read = s.object([&](std::string_view key) {
    std::size_t i = next < n && fields[next].key == key ? next : 0;
    while (i < n && fields[i].key != key)
      ++i;
    if (i == n)
      return s.skip(kDepth);
    if (seen[i])
      return false;
    seen[i] = true;
    next = i + 1;
    return fields[i].scan(rec, s);
  });
  if (!read)
    return false;
  for (std::size_t i = 0; i < n; ++i)
    if (!seen[i] && !fields[i].optional)
      return false;
  return true;
}

template <class Rec, std::size_t N>
bool scan_record(shell::JsonScan &s, const std::array<Field<Rec>, N> &fields, Rec &rec) {
  static_assert(N <= 32);
  return scan_record(s, std::span<const Field<Rec>>(fields), rec);
}

// What a RecordList throws when a record of its text does not read strictly:
// the caller reads the list again with the general reader, whose failure
// texts are the ones to give.
struct ListDeclined {};

// A list argument of records kept as its text rather than whole: a long list
// read into records at once costs more in fresh memory than the batch's own
// work. take() keeps the list's text; each_chunk() reads the records
// strictly, a few at a time, while the caller works on them. A list that is
// read by the general reader is kept parsed (assign()).
// The text must outlive the list (it is the command's Invoke::args_text).
template <class Rec> class RecordList {
public:
  static constexpr std::size_t kChunk = 256;

  // The list that is the whole of `text`, which was checked when the
  // message was read: its strings are then read without checking them again.
  template <std::size_t N>
  bool take(std::string_view text, const std::array<Field<Rec>, N> &fields) {
    static_assert(N <= 32);
    if (text.empty() || text.front() != '[')
      return false;
    fields_ = fields;
    text_ = text;
    from_text_ = true;
    return true;
  }

  void assign(std::vector<Rec> records) {
    text_ = {};
    from_text_ = false;
    parsed_ = std::move(records);
  }

  // f(std::span<const Rec>) for up to kChunk records at a time, in list
  // order. Throws ListDeclined when a record of the text does not read, and
  // also when f throws and the rest of the text does not read (the bad list
  // is then the failure to report); else what f threw.
  template <class F> void each_chunk(F &&f) const {
    if (!from_text_) {
      for (std::size_t at = 0; at < parsed_.size(); at += kChunk)
        f(std::span<const Rec>(parsed_).subspan(at, std::min(kChunk, parsed_.size() - at)));
      return;
    }
    shell::JsonScan s = reader();
    std::vector<Rec> chunk;
    chunk.reserve(kChunk);
    // `within`: the scanner stands after a record inside the array.
    auto pass = [&](bool within) {
      try {
        f(std::span<const Rec>(chunk));
      } catch (...) {
        if (within && !rest_reads(s))
          throw ListDeclined{};
        throw;
      }
      chunk.clear();
    };
    const bool read = s.array([&] {
      if (!scan_record(s, fields_, chunk.emplace_back()))
        return false;
      if (chunk.size() == kChunk)
        pass(true);
      return true;
    });
    if (!read || !s.at_end())
      throw ListDeclined{};
    if (!chunk.empty())
      pass(false);
  }

  // Whether every record reads (a whole pass over the text; for the
  // failure paths).
  bool reads() const {
    if (!from_text_)
      return true;
    shell::JsonScan s = reader();
    Rec rec;
    return s.array([&] {
      rec = Rec{};
      return scan_record(s, fields_, rec);
    }) && s.at_end();
  }

private:
  shell::JsonScan reader() const { return shell::JsonScan::checked(text_); }

  // The records after the one the scanner stands behind, to the list's end.
  bool rest_reads(shell::JsonScan &s) const {
    Rec rec;
    while (s.take(',')) {
      rec = Rec{};
      if (!scan_record(s, fields_, rec))
        return false;
    }
    return s.take(']') && s.at_end();
  }

  std::string_view text_;
  bool from_text_ = false;
  std::span<const Field<Rec>> fields_;
  std::vector<Rec> parsed_;
};

// f(list), or f(reread()) when the list's text declines a record on the
// way (undoing what f did before is f's part); reread() gives the general
// reader's list or throws its failure.
template <class List, class Reread, class F>
auto with_reread(const List &list, Reread &&reread, F &&f) {
  try {
    return f(list);
  } catch (const ListDeclined &) {
    return f(reread());
  }
}

} // namespace entities
