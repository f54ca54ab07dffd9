/*
 * Reads the JSON calls that pages post, in two ways. parse_message feeds the general parser's SAX
 * events to MessageReader, which builds the value through a stack of open containers, stops once
 * the depth limit is passed and keeps the top-level id as soon as it is read. padded_message and
 * split_call form a faster path: the message is copied with reader padding and a space before its
 * final brace, then walked with the on-demand reader, which takes id and cmd and leaves args as
 * raw text. Any irregular shape gives none, and the caller reads the message with parse_message
 * instead.
 */
#include "shell/page_message.hpp"

#include "core/json_text.hpp"
#include "core/large_buffer.hpp"

namespace shell {

using core::json;

namespace {

// Builds a message's value with a depth limit and notes the top-level id,
// through the general parser's public SAX interface.
class MessageReader {
public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit MessageReader(ParsedMessage &out) : out_(out) {}

  bool null() { return put(json(nullptr)); }
  bool boolean(bool v) { return put(json(v)); }
  bool number_integer(number_integer_t v) { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(json(v)); }
  bool number_float(number_float_t v, const string_t &) { return put(json(v)); }
  bool string(string_t &v) { return put(json(std::move(v))); }
  bool binary(binary_t &v) { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(string_t &k) {
    key_ = std::move(k);
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string &, const Exception &e) {
    // Returning false stops sax_parse, so parsed ends false with the parser's text here, while the
    // value built so far and any id already noted stay in out_.
    out_.error = e.what();
    return false;
  }

private:
  // Where the next value goes: the member key_ of an object (a key given
  // again keeps its place and takes the later value), the end of an array,
  // or the root.
  json *slot() {
    if (open_.empty())
      return &out_.value;
    json &parent = *open_.back();
    if (parent.is_array()) {
      // Only the innermost open container ever gains elements, so no pointer held in open_ points
      // into an array that is growing.
      parent.push_back(nullptr);
      return &parent.back();
    }
    return &parent[key_];
  }
  bool put(json v) {
    // Only a scalar under "id" at the first level is noted, e.g. 7 in {"id":7,...}; {"a":{"id":1}}
    // notes nothing, and neither does an object given as the id.
    if (open_.size() == 1 && key_ == "id")
      out_.id = v;
    *slot() = std::move(v);
    return true;
  }
  bool open(json container) {
    // The container that would make kMaxDepth + 1 open levels is refused, and returning false ends
    // the parse with this error.
    if (open_.size() + 1 > core::kMaxDepth) {
      out_.error = "nested deeper than " + std::to_string(core::kMaxDepth) + " levels";
      return false;
    }
    json *at = slot();
    *at = std::move(container);
    open_.push_back(at);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  ParsedMessage &out_;
  std::vector<json *> open_;
  string_t key_;
};

} // namespace

ParsedMessage parse_message(std::string_view message) {
  ParsedMessage out;
  MessageReader reader(out);
  out.parsed = json::sax_parse(message, &reader);
  return out;
}

std::string padded_message(std::string_view message) {
  // Only a message ending in its closing brace is rewritten; e.g. {"id":1,"cmd":"x","args":{}}
  // becomes {"id":1,"cmd":"x","args":{} }, one byte longer.
  if (message.empty() || message.back() != '}')
    return core::padded_copy(message);
  std::string out;
  // The reserved capacity is what split_call later gives iterate as the bytes it may read past the
  // text.
  core::reserve_large(out, message.size() + 1 + simdjson::SIMDJSON_PADDING);
  out.append(message.substr(0, message.size() - 1));
  out.append(" }");
  return out;
}

std::optional<CallParts> split_call(const std::string &message,
                                    const std::function<bool(const std::string &)> &wanted) {
  const core::ParserLease parser;
  core::od::document doc;
  core::od::object object;
  // Any failure to start the document or to find an object at its top sends the message back to
  // the general parser.
  if (parser->iterate(message.data(), message.size(), message.capacity()).get(doc) ||
      doc.get_object().get(object))
    return std::nullopt;
  // call.args will be a view into message, so message must outlive the result.
  CallParts call;
  bool id = false, cmd = false, args = false;
  for (auto member : object) {
    std::string_view key;
    if (member.error() || member.value_unsafe().unescaped_key().get(key))
      return std::nullopt;
    core::od::value &v = member.value_unsafe().value();
    if (key == "id") {
      // The pages number their calls with texts ("<document key>.<n>").
      std::int64_t n = 0;
      std::string_view text;
      // std::exchange returns the earlier flag, so a second "id" rejects the message; so does an
      // id that is neither an int64 nor a string, such as 1.5.
      if (std::exchange(id, true))
        return std::nullopt;
      if (!v.get_int64().get(n))
        call.id = n;
      else if (!v.get_string().get(text))
        call.id = std::string(text);
      else
        return std::nullopt;
    } else if (key == "cmd") {
      std::string_view text;
      if (std::exchange(cmd, true) || v.get_string().get(text))
        return std::nullopt;
      call.cmd = std::string(text);
      // A command that does not read its arguments from text stops the split here, before the
      // arguments are looked at.
      if (!wanted(call.cmd))
        return std::nullopt;
    } else if (key == "args") {
      const char *from = core::location(doc);
      core::od::json_type type;
      std::string_view raw;
      if (std::exchange(args, true) || !from || v.type().get(type))
        return std::nullopt;
      // Containers are checked by the command as it reads them.
      if (type == core::od::json_type::object) {
        core::od::object o;
        if (v.get_object().get(o) || o.raw_json().get(raw))
          return std::nullopt;
      } else if (type == core::od::json_type::array) {
        core::od::array a;
        if (v.get_array().get(a) || a.raw_json().get(raw))
          return std::nullopt;
      } else if (!core::walk(v, 0)) {
        return std::nullopt;
      } else {
        // A scalar is walked with no nesting allowed, and its text is what the document moved over
        // from the position taken before reading it.
        raw = std::string_view(from, static_cast<std::size_t>(core::location(doc) - from));
      }
      // A container's raw text runs on to the next token; the white space
      // after it stays behind it (padded_message).
      call.args = raw.substr(0, raw.find_last_not_of(" \t\n\r") + 1);
    } else if (!core::walk(v, core::kMaxDepth - 1)) {
      // Any other key is walked with one level fewer than the limit, as the top object takes one.
      return std::nullopt;
    }
  }
  // Text after the object, or a missing id, cmd or args, leaves the message to the general parser.
  if (!core::at_end(doc) || !id || !cmd || !args)
    return std::nullopt;
  return call;
}

} // namespace shell
