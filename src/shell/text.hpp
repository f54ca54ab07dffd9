// Text in bytes: UTF-8 checks, and decoding of HTTP answer bodies into UTF-8
// by the charset the answer names (WHATWG encoding labels), with a
// byte-order mark taking precedence.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include "core/utf8.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// The WHATWG encoding name of a label ("gb2312" -> "GBK"), none for an
// unknown label. Surrounding ASCII white space and letter case are ignored.
std::optional<std::string> encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, none when absent.
std::optional<std::string> charset_of(std::string_view content_type);

// The value of one hexadecimal digit, or -1.
int hex_value(char c);

using core::ascii_run_end;
using core::shown_value;
using core::valid_utf8;

// UTF-8 with each malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// JSON text with every character beyond ASCII written as a \u escape (two
// for one beyond U+FFFF), a malformed sequence as \ufffd. It means the same
// JSON: outside strings JSON has no such characters. A web engine reads
// ASCII text into a string of one byte per character, and parses it faster.
// Text that is ASCII already is handed back as it is, without a copy.
std::string ascii_json(std::string whole);
// The JSON escape of one UTF-16 unit, "\\u" and four lower-case hex digits.
void append_json_escape(std::string &out, std::uint32_t unit);
// The UTF-8 form of the code point `cp` (at most U+10FFFF), appended.
void append_utf8(std::string &out, std::uint32_t cp);

// The body as UTF-8: a UTF-8 or UTF-16 byte-order mark decides (and is
// dropped), else the Content-Type's charset, else UTF-8. Malformed
// sequences become U+FFFD.
std::string decode_body(std::string_view body, std::string_view content_type);
// The same, taking the body: one that is UTF-8 already is handed back as it
// is rather than copied (an answer may be megabytes).
std::string decode_body(std::string &&body, std::string_view content_type);

} // namespace shell
