// Writing the replies and events that go to the pages.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace shell {

// `value` as compact JSON text, appended to `out`: the text
// json::dump(-1, ' ', false, error_handler_t::replace) writes, with strings
// written a run of plain bytes at a time (a large reply is mostly one long
// string, which the general writer escapes byte by byte).
void append_json(std::string &out, const nlohmann::ordered_json &value);

} // namespace shell
