// Reading the calls that pages post: {"id", "cmd", "args"}.
//
// Thread-safety: pure functions; each thread reads with a parser of its own.
#pragma once

#include "core/json_read.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// A message read by the general parser, with a depth limit. `id` is the
// top-level "id" as soon as it has been read, so that a message whose rest
// cannot be read is still answered under it.
struct ParsedMessage {
  core::json value;
  std::optional<core::json> id;
  bool parsed = false;
  std::string error; // when not parsed
};
ParsedMessage parse_message(std::string_view message);

// The parts of a call for a command that reads its arguments from text: the
// id, the command's name and where the arguments lie in the message.
struct CallParts {
  core::json id;
  std::string cmd;
  std::string_view args;
};
// `message` padded for the reader (core::padded_copy), with a space before
// its last brace: the arguments mostly end right before that brace, and a
// reader of the arguments alone that finds a bracket right after their end
// reads them whole once more to be sure where they end.
std::string padded_message(std::string_view message);

// The parts of `message` (a padded_message) when it is plainly formed
// (each key once, nothing after it) and `wanted(cmd)`; else none, and the
// general parser reads it. The arguments are left for the command to read
// and check.
std::optional<CallParts> split_call(const std::string &message,
                                    const std::function<bool(const std::string &)> &wanted);

} // namespace shell
