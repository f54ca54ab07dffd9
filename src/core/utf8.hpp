// Checks of UTF-8 text shared by every layer.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// Whether `bytes` are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Where the run of ASCII bytes from `i` ends (at the first byte of 0x80 or
// above, or the end); most text is one run, so it is looked at a word at a
// time.
std::size_t ascii_run_end(std::string_view in, std::size_t i);

// A caller's value as an error text shows it: whole when short, else its
// first `limit` bytes (never half a character) and "…", so that a huge
// argument never becomes a huge reply.
std::string shown_value(std::string_view text, std::size_t limit = 200);

} // namespace core
