// Reading JSON text with simdjson On-Demand, for the large arguments that a
// command reads from the call's text. Include from sources only: the
// library's header is large.
//
// Thread-safety: each thread reads with a parser of its own.
#pragma once

#include "core/text_list.hpp"

#include <simdjson.h>

#include <cstddef>

namespace core {

namespace od = simdjson::ondemand;

// Page messages nest at most this many containers deep (the message
// itself is the first).
inline constexpr std::size_t kMaxDepth = 512;

// This thread's parser. A parser keeps memory in proportion to the largest
// text it read; release_parser() gives it back after a large one.
od::parser &thread_parser();
void release_parser(std::size_t text_size);

// Whether `v` is well-formed, read whole, at most `depth` containers deep
// (itself included).
bool walk(od::value v, std::size_t depth);

// Where the reader stands (the start of the next token), or null.
inline const char *location(od::document &doc) {
  const char *at = nullptr;
  return doc.current_location().get(at) ? nullptr : at;
}

// Nothing but white space is left.
inline bool at_end(od::document &doc) {
  return doc.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

} // namespace core
