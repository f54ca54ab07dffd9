// Reading JSON text with simdjson On-Demand, for the large arguments that a
// command reads from the call's text. Include from sources only: the
// library's header is large.
//
// Thread-safety: each thread reads with a parser of its own.
#pragma once

#include "core/text_list.hpp"

#include <simdjson.h>

#include <cstddef>
#include <memory>

namespace core {

namespace od = simdjson::ondemand;

// Page messages nest at most this many containers deep (the message
// itself is the first).
inline constexpr std::size_t kMaxDepth = 512;

// A parser lent for one read, from the few kept for every thread: the
// loop thread splits a call and a worker reads its arguments, and a parser
// of their own each would warm its memory anew, a few hundred pages for a
// batch. A parser keeps memory in proportion to the largest text it read;
// one that read more than kKeptParserText is freed when given back.
class ParserLease {
public:
  static constexpr std::size_t kKeptParserText = std::size_t{8} << 20;
  static constexpr std::size_t kKeptParsers = 2;

  ParserLease();
  ~ParserLease();
  ParserLease(const ParserLease &) = delete;
  ParserLease &operator=(const ParserLease &) = delete;

  od::parser &operator*() const { return *parser_; }
  od::parser *operator->() const { return parser_.get(); }

private:
  std::unique_ptr<od::parser> parser_;
};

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
