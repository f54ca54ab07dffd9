// Writing the replies and events that go to the pages.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace shell {

// `value` as compact JSON text, appended to `out`, bytes that are not UTF-8
// replaced by U+FFFD: a stored text with bad bytes (a row written by another
// program, a server's answer) must not make a reply unwritable.
void append_json(std::string &out, const nlohmann::ordered_json &value);

} // namespace shell
