/*
 * Supports reading with simdjson On-Demand. padded_copy makes text with room for the parser's
 * padding, and padded_view describes a slice of such text together with the room after it.
 * ParserLease lends a parser from a small shared stack and returns it when the read ends. walk
 * fully reads and checks one value, and string_member combines these to pull a single string
 * member out of an arguments object.
 */
#include "core/json_text.hpp"

#include "core/large_buffer.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace core {

std::string padded_copy(std::string_view text) {
  // A batch's text is megabytes, copied once per call.
  std::string out;
  // The parser may read past the text's end, so the capacity includes SIMDJSON_PADDING.
  // reserve_large also asks for huge pages before the copy writes.
  reserve_large(out, text.size() + simdjson::SIMDJSON_PADDING);
  out.assign(text);
  return out;
}

PaddedText padded_view(const std::string &owner, std::string_view inside) {
  // Room is counted from where the slice starts: with an owner capacity of 100 and a slice at
  // offset 10, the parser may touch 90 bytes.
  const std::size_t behind = static_cast<std::size_t>(inside.data() - owner.data());
  return {inside, owner.capacity() - behind};
}

namespace {
std::mutex kept_mutex;
std::vector<std::unique_ptr<od::parser>> kept_parsers; // guarded by kept_mutex
} // namespace

// Takes the most recently kept parser under the lock. When none is kept, it creates a fresh one
// after the lock is released.
ParserLease::ParserLease() {
  {
    std::lock_guard lock(kept_mutex);
    if (!kept_parsers.empty()) {
      parser_ = std::move(kept_parsers.back());
      kept_parsers.pop_back();
    }
  }
  if (!parser_)
    parser_ = std::make_unique<od::parser>();
}

ParserLease::~ParserLease() {
  // A parser with more than 8 MiB of capacity is dropped. Otherwise it is kept only while fewer
  // than two are kept, and any further one is destroyed with the lease.
  if (parser_->capacity() > kKeptParserText)
    return; // its memory goes back to the system with it
  std::lock_guard lock(kept_mutex);
  if (kept_parsers.size() < kKeptParsers)
    kept_parsers.push_back(std::move(parser_));
}

// Returns false at the first error. A depth of 0 allows no container, and each nested level spends
// one. Scalars are read so the iterator moves past them.
bool walk(od::value v, std::size_t depth) {
  od::json_type type;
  if (v.type().get(type))
    return false;
  switch (type) {
  case od::json_type::object: {
    od::object object;
    if (depth == 0 || v.get_object().get(object))
      return false;
    for (auto member : object) {
      std::string_view key;
      // The key is unescaped so that a malformed key escape fails the walk.
      if (member.error() || member.value_unsafe().unescaped_key().get(key) ||
          !walk(member.value_unsafe().value(), depth - 1))
        return false;
    }
    return true;
  }
  case od::json_type::array: {
    od::array array;
    if (depth == 0 || v.get_array().get(array))
      return false;
    for (auto element : array) {
      od::value e = element.value_unsafe();
      if (element.error() || !walk(e, depth - 1))
        return false;
    }
    return true;
  }
  case od::json_type::number: {
    od::number n;
    return !v.get_number().get(n);
  }
  case od::json_type::string: {
    std::string_view s;
    return !v.get_string().get(s);
  }
  case od::json_type::boolean: {
    bool b;
    return !v.get_bool().get(b);
  }
  case od::json_type::null: {
    bool null = false;
    // Requires both that the check succeeds and that the value really is null.
    return !v.is_null().get(null) && null;
  }
  }
  // Reached only for a type outside the cases above.
  return false;
}

std::optional<std::string> string_member(PaddedText args, std::string_view key) {
  // The lease is held through the whole read and returns its parser on exit.
  const ParserLease parser;
  auto read = [&]() -> std::optional<std::string> {
    od::document doc;
    od::object object;
    if (parser->iterate(args.text.data(), args.text.size(), args.capacity).get(doc) ||
        doc.get_object().get(object))
      return std::nullopt;
    std::optional<std::string> out;
    for (auto member : object) {
      std::string_view k, text;
      if (member.error() || member.value_unsafe().unescaped_key().get(k))
        return std::nullopt;
      if (k != key) {
        // Other members are walked fully, with two fewer levels than kMaxDepth, so malformed or
        // over-deep JSON anywhere rejects the whole text.
        if (!walk(member.value_unsafe().value(), kMaxDepth - 2))
          return std::nullopt;
      } else if (out || member.value_unsafe().value().get_string().get(text)) {
        return std::nullopt;
      } else {
        out.emplace(text);
      }
    }
    // The string counts only when nothing but white space follows the object. A missing key gives
    // nullopt.
    return at_end(doc) ? out : std::nullopt;
  };
  return read();
}

} // namespace core
