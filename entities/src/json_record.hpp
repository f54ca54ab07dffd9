// Reading a record from a JSON argument: an object with the record's keys,
// or an array of its values in field order. Failure texts come from
// shell/json_read.hpp.
#pragma once

#include "shell/json_read.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace entities {

template <class Rec> struct Field {
  std::string_view key;
  void (*read)(Rec &, const shell::json &);
  bool optional = false; // an absent key leaves the field as it is
};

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

} // namespace entities
