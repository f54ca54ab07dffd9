// A list argument read from the call's text by a strict reader, and where
// it left records to the general reader (core/json_read.hpp), whose
// failure texts are the ones the pages see.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Text with room behind it: the reader loads a few dozen bytes past the end.
struct PaddedText {
  std::string_view text;
  std::size_t capacity = 0; // readable bytes from text.data()
};

// A padded copy of `text`, to hand to the reader as padded_view(*copy, *copy).
std::string padded_copy(std::string_view text);
// `inside` (a view into `owner`, a padded_copy) with the room behind it.
PaddedText padded_view(const std::string &owner, std::string_view inside);

// The member `key` of the arguments object `args` when it is there once and
// is a string, and the rest is well-formed; else none (the general reader
// then reads the arguments, with its failure texts).
std::optional<std::string> string_member(PaddedText args, std::string_view key);

template <class Rec> struct TextList {
  // A record (or the list itself, at kWhole) that the strict reader does not
  // take as it stands (another form, a mistyped value, a missing or repeated
  // key): `text` is its JSON text, for the general reader.
  struct Irregular {
    static constexpr std::size_t kWhole = static_cast<std::size_t>(-1);
    std::size_t index = kWhole;
    std::string_view text;
  };
  // The arguments are not well-formed JSON (or nested too deeply).
  bool malformed = false;
  // The key is there (its last occurrence is the one read).
  bool present = false;
  std::vector<Rec> records; // the irregular ones are left empty
  std::vector<Irregular> irregular;
};

} // namespace core
