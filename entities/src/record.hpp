// A record's fields declared once (BOOST_DESCRIBE_STRUCT beside the struct)
// and everything the database side needs derived from that declaration:
// the column list (the member names, in declaration order), the kinds a row
// view checks, the row reader, the values an insert binds and the change
// record.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include "connection.hpp"
#include "query.hpp"
#include "row.hpp"

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <boost/pfr/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace entities {

template <class Rec>
using members = boost::describe::describe_members<Rec, boost::describe::mod_public>;

// The record and the type of a pointer to a member.
template <class> struct member_of;
template <class R, class T> struct member_of<T R::*> {
  using record = R;
  using type = T;
};
template <auto Member> using member_type = typename member_of<decltype(Member)>::type;

template <class Rec>
inline constexpr std::size_t kFieldCount = boost::mp11::mp_size<members<Rec>>::value;

// Whether the description names every member of the struct, in the order
// the struct declares them: a member left out of it, or two named the other
// way round, would silently drop or swap a column and a JSON key.
template <class Rec> consteval bool described_whole() {
  if (boost::pfr::tuple_size_v<Rec> != kFieldCount<Rec>)
    return false;
  Rec probe{};
  bool same = true;
  boost::mp11::mp_for_each<boost::mp11::mp_iota_c<kFieldCount<Rec>>>([&](auto i) {
    using D = boost::mp11::mp_at_c<members<Rec>, i>;
    const void *declared = &boost::pfr::get<i>(probe);
    const void *described = &(probe.*D::pointer);
    same = same && declared == described;
  });
  return same;
}

// f(descriptor) for each described member, in declaration order.
template <class Rec, class F> constexpr void each_member(F &&f) {
  static_assert(described_whole<Rec>(), "describe every member, in declaration order");
  boost::mp11::mp_for_each<members<Rec>>(f);
}

// The column names: the member names, in declaration order.
template <class Rec>
inline constexpr std::array<std::string_view, kFieldCount<Rec>> kColumns = [] {
  std::array<std::string_view, kFieldCount<Rec>> out{};
  std::size_t i = 0;
  each_member<Rec>([&](auto d) { out[i++] = d.name; });
  return out;
}();

// The position of `Member` among the record's columns; only a described
// member compiles.
template <auto Member> consteval std::size_t index_of() {
  using R = typename member_of<decltype(Member)>::record;
  std::size_t i = 0, found = kFieldCount<R>;
  each_member<R>([&](auto d) {
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(d.pointer)>, decltype(Member)>)
      if (d.pointer == Member)
        found = i;
    ++i;
  });
  if (found == kFieldCount<R>)
    throw "the member is not described";
  return found;
}

template <auto Member>
inline constexpr std::string_view column =
    kColumns<typename member_of<decltype(Member)>::record>[index_of<Member>()];

// Whether every member of `Part` is a member of `Whole` by the same name
// and type: a record that reads a few of a table's columns.
template <class Part, class Whole> consteval bool columns_within() {
  bool within = true;
  each_member<Part>([&](auto p) {
    using P = std::remove_cvref_t<decltype(p)>; // GCC 12 sees a reference in the inner lambda
    bool found = false;
    each_member<Whole>([&](auto w) {
      if constexpr (std::is_same_v<member_type<P::pointer>, member_type<decltype(w)::pointer>>)
        found = found || std::string_view(P::name) == w.name;
    });
    within = within && found;
  });
  return within;
}

// What a column of type T holds when the record reads it (db::RowView::holds).
template <class T> consteval db::ColumnKind kind_of() {
  if constexpr (std::is_same_v<T, std::string>)
    return db::ColumnKind::Text;
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return db::ColumnKind::Int32;
  else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>)
    return db::ColumnKind::Integer;
  else
    static_assert(!sizeof(T), "no column kind for this member type");
}

template <class Rec>
inline constexpr std::array<db::ColumnKind, kFieldCount<Rec>> kColumnKinds = [] {
  std::array<db::ColumnKind, kFieldCount<Rec>> out{};
  std::size_t i = 0;
  each_member<Rec>([&](auto d) { out[i++] = kind_of<member_type<decltype(d)::pointer>>(); });
  return out;
}();

// Every field by `prefix` + its column name; the first failure (missing
// column, NULL where the member is no std::optional, undecodable value)
// ends the read.
template <class Rec> Rec read_row(const db::Row &row, std::string_view prefix = "") {
  Rec rec{};
  std::string name;
  each_member<Rec>([&](auto d) {
    name.assign(prefix);
    name += d.name;
    auto &field = rec.*d.pointer;
    field = row.get<std::remove_reference_t<decltype(field)>>(name);
  });
  return rec;
}

template <class Rec> std::vector<Rec> read_rows(const std::vector<db::Row> &rows) {
  std::vector<Rec> out;
  out.reserve(rows.size());
  for (const auto &row : rows)
    out.push_back(read_row<Rec>(row));
  return out;
}

// The rows of `s` read straight into records, one row at a time.
template <class Rec> std::vector<Rec> select_records(db::Connection &conn, const db::Select &s) {
  const db::Sql sql = db::build_select(s);
  std::vector<Rec> out;
  conn.query_each(sql.text, sql.params,
                  [&](const db::Row &row) { out.push_back(read_row<Rec>(row)); });
  return out;
}

// Every column's value in kColumns order into `out` (resized to them),
// reusing the texts it holds: a batch binds row after row through it.
template <class Rec> void values_into(const Rec &rec, db::Params &out) {
  out.resize(kFieldCount<Rec>);
  auto slot = out.begin();
  each_member<Rec>([&](auto d) { db::encode_into(*slot++, rec.*d.pointer); });
}

template <class Rec> db::Params values(const Rec &rec) {
  db::Params out;
  values_into(rec, out);
  return out;
}

// A record's change record: per column a value and whether it is set (to
// be written), unchanged (the value as read: written by an insert, not by an
// update) or not set (left out of both).
template <class Rec> class Changes {
public:
  using State = db::ColumnChange::State;

  // Every entry unchanged, holding the record's value.
  static Changes as_read(Rec rec) { return Changes(std::move(rec), State::Unchanged); }
  // Every entry set: an update that writes them all.
  static Changes all_set(Rec rec) { return Changes(std::move(rec), State::Set); }

  template <auto Member> void set(member_type<Member> v) { put<Member>(std::move(v), State::Set); }
  // Unchanged, holding `v` (a key that an update finds its row by).
  template <auto Member> void hold(member_type<Member> v) {
    put<Member>(std::move(v), State::Unchanged);
  }
  template <auto Member> void leave_out() { states_[slot<Member>()] = State::NotSet; }

  template <auto Member> State state() const { return states_[slot<Member>()]; }
  // The value an entry holds (a left-out entry keeps its last one).
  template <auto Member> const member_type<Member> &value() const { return rec_.*Member; }

  // The entries as the statement builders take them (db::insert,
  // db::update_by_key), in kColumns order.
  db::ChangeSet changes() const {
    db::ChangeSet out;
    out.reserve(kFieldCount<Rec>);
    std::size_t i = 0;
    each_member<Rec>([&](auto d) {
      const State s = states_[i++];
      out.push_back({std::string(d.name), s,
                     s == State::NotSet ? db::Value{db::Null{}} : db::to_value(rec_.*d.pointer)});
    });
    return out;
  }

private:
  Changes(Rec rec, State all) : rec_(std::move(rec)) { states_.fill(all); }
  template <auto Member> static consteval std::size_t slot() {
    static_assert(std::is_same_v<typename member_of<decltype(Member)>::record, Rec>,
                  "a member of this record");
    return index_of<Member>();
  }
  template <auto Member> void put(member_type<Member> v, State s) {
    rec_.*Member = std::move(v);
    states_[slot<Member>()] = s;
  }

  Rec rec_;
  std::array<State, kFieldCount<Rec>> states_{};
};

} // namespace entities
