/*
 * Turns bytes into UTF-8, and UTF-8 into JSON text that is ASCII only. A label table maps WHATWG
 * labels to an encoding and, where needed, the name glibc's iconv knows it by; find_encoding
 * normalizes a label and looks it up, and body_encoding applies it to a Content-Type's charset.
 * decode_body chooses its decoder in a fixed order: byte-order mark first, then the charset's
 * encoding, then UTF-8. UTF-8, UTF-16, "replacement" and x-user-defined are decoded here and the
 * rest through iconv. utf8_lossy and ascii_json both use utf8_sequence, so they split malformed
 * input into the same subparts.
 */
#include "shell/text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace shell {

namespace {

// The bytes written in place of each malformed sequence, each byte iconv cannot convert, and any
// non-empty body in the "replacement" encoding.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// One row of the label table. Labels are written in lower case because find_encoding lower-cases
// its input before matching.
struct Encoding {
  std::string_view name;  // WHATWG name
  // Every row with an empty iconv name is decoded by name in decode_body before the iconv call is
  // reached, so iconv_lossy never gets an empty name.
  std::string_view iconv; // glibc iconv name; empty where we decode ourselves
  std::initializer_list<std::string_view> labels;
};

// The label table of the WHATWG Encoding Standard.
const std::array kEncodings = {
    Encoding{"UTF-8",
             "",
             {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
              "x-unicode20utf8"}},
    Encoding{"IBM866", "IBM866", {"866", "cp866", "csibm866", "ibm866"}},
    Encoding{"ISO-8859-2",
             "ISO-8859-2",
             {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592", "iso_8859-2",
              "iso_8859-2:1987", "l2", "latin2"}},
    Encoding{"ISO-8859-3",
             "ISO-8859-3",
             {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593", "iso_8859-3",
              "iso_8859-3:1988", "l3", "latin3"}},
    Encoding{"ISO-8859-4",
             "ISO-8859-4",
             {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594", "iso_8859-4",
              "iso_8859-4:1988", "l4", "latin4"}},
    Encoding{"ISO-8859-5",
             "ISO-8859-5",
             {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5", "iso88595",
              "iso_8859-5", "iso_8859-5:1988"}},
    Encoding{"ISO-8859-6",
             "ISO-8859-6",
             {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114",
              "iso-8859-6", "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596",
              "iso_8859-6", "iso_8859-6:1987"}},
    Encoding{"ISO-8859-7",
             "ISO-8859-7",
             {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7",
              "iso-ir-126", "iso8859-7", "iso88597", "iso_8859-7", "iso_8859-7:1987",
              "sun_eu_greek"}},
    Encoding{"ISO-8859-8",
             "ISO-8859-8",
             {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e",
              "iso-ir-138", "iso8859-8", "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"}},
    Encoding{"ISO-8859-8-I", "ISO-8859-8", {"csiso88598i", "iso-8859-8-i", "logical"}},
    Encoding{
        "ISO-8859-10",
        "ISO-8859-10",
        {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"}},
    Encoding{"ISO-8859-13", "ISO-8859-13", {"iso-8859-13", "iso8859-13", "iso885913"}},
    Encoding{"ISO-8859-14", "ISO-8859-14", {"iso-8859-14", "iso8859-14", "iso885914"}},
    Encoding{"ISO-8859-15",
             "ISO-8859-15",
             {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"}},
    Encoding{"ISO-8859-16", "ISO-8859-16", {"iso-8859-16"}},
    Encoding{"KOI8-R", "KOI8-R", {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"}},
    Encoding{"KOI8-U", "KOI8-U", {"koi8-ru", "koi8-u"}},
    Encoding{"macintosh", "MACINTOSH", {"csmacintosh", "mac", "macintosh", "x-mac-roman"}},
    Encoding{"windows-874",
             "CP874",
             {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"}},
    Encoding{"windows-1250", "CP1250", {"cp1250", "windows-1250", "x-cp1250"}},
    Encoding{"windows-1251", "CP1251", {"cp1251", "windows-1251", "x-cp1251"}},
    Encoding{"windows-1252",
             "CP1252",
             {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819", "iso-8859-1",
              "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",
              "latin1", "us-ascii", "windows-1252", "x-cp1252"}},
    Encoding{"windows-1253", "CP1253", {"cp1253", "windows-1253", "x-cp1253"}},
    Encoding{"windows-1254",
             "CP1254",
             {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599",
              "iso_8859-9", "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"}},
    Encoding{"windows-1255", "CP1255", {"cp1255", "windows-1255", "x-cp1255"}},
    Encoding{"windows-1256", "CP1256", {"cp1256", "windows-1256", "x-cp1256"}},
    Encoding{"windows-1257", "CP1257", {"cp1257", "windows-1257", "x-cp1257"}},
    Encoding{"windows-1258", "CP1258", {"cp1258", "windows-1258", "x-cp1258"}},
    Encoding{"x-mac-cyrillic", "MAC-CYRILLIC", {"x-mac-cyrillic", "x-mac-ukrainian"}},
    // The standard's GBK decoder is its gb18030 decoder.
    Encoding{"GBK",
             "GB18030",
             {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk",
              "iso-ir-58", "x-gbk"}},
    Encoding{"gb18030", "GB18030", {"gb18030"}},
    Encoding{"Big5", "BIG5-HKSCS", {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"}},
    Encoding{"EUC-JP", "EUC-JP", {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"}},
    Encoding{"ISO-2022-JP", "ISO-2022-JP", {"csiso2022jp", "iso-2022-jp"}},
    Encoding{"Shift_JIS",
             "CP932",
             {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j",
              "x-sjis"}},
    Encoding{"EUC-KR",
             "CP949",
             {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
              "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"}},
    Encoding{"replacement",
             "",
             {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr",
              "replacement"}},
    Encoding{"UTF-16BE", "", {"unicodefffe", "utf-16be"}},
    Encoding{
        "UTF-16LE",
        "",
        {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"}},
    Encoding{"x-user-defined", "", {"x-user-defined"}},
};

// Builds the label map once, on first call; its keys are views into the static rows, which outlive
// it. The label is then trimmed of the five ASCII white-space characters, and only A to Z are
// lower-cased. Example: " UTF8\t" becomes "utf8", which finds the UTF-8 row. An empty or all-blank
// label finds nothing and gives nullptr.
const Encoding *find_encoding(std::string_view label) {
  static const auto table = [] {
    std::unordered_map<std::string_view, const Encoding *> m;
    // emplace keeps the first row if a label were ever listed twice.
    for (const auto &e : kEncodings)
      for (auto l : e.labels)
        m.emplace(l, &e);
    return m;
  }();
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  };
  while (!label.empty() && is_space(label.front()))
    label.remove_prefix(1);
  while (!label.empty() && is_space(label.back()))
    label.remove_suffix(1);
  // An owned copy is needed to lower-case the label; the lookup then views it as a string_view
  // key.
  std::string lower(label);
  for (auto &c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  auto it = table.find(lower);
  return it == table.end() ? nullptr : it->second;
}

// Looks a row up by its WHATWG name, not by label. A name that matches no row falls back to the
// first row, UTF-8.
const Encoding &encoding_named(std::string_view name) {
  for (const auto &e : kEncodings)
    if (e.name == name)
      return e;
  return kEncodings[0];
}

} // namespace

// The byte count is chosen by code point thresholds. Example: cp 0xE9 is below 0x800, so the
// output is two bytes: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string &out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

// The length of the UTF-8 sequence at `i`, and whether it is well formed;
// a malformed one's length is that of its maximal invalid subpart.
struct Utf8Sequence {
  std::size_t length;
  bool valid;
};

// Precondition: i < in.size(). The lead byte sets how many continuation bytes are needed. For the
// leads E0, ED, F0 and F4, only the first continuation byte gets a narrower range, which keeps
// overlong forms, surrogates and values above U+10FFFF out. Leads 80 to C1 and F5 to FF give {1,
// false}. Example: E0 80 fails because 0x80 is below lo = 0xA0, so the result is {1, false}.
Utf8Sequence utf8_sequence(std::string_view in, std::size_t i) {
  const auto n = in.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80)
    return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0)
      lo = 0xA0;
    if (b == 0xED)
      hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0)
      lo = 0x90;
    if (b == 0xF4)
      hi = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  // The loop stops at the first byte out of range or at the end of the input. k then counts the
  // lead byte plus the accepted continuation bytes. So E2 82 at the very end gives {2, false},
  // which becomes a single replacement.
  for (; k <= need && i + k < n; ++k) {
    const unsigned char c = byte(i + k);
    if (c < lo || c > hi)
      break;
    // After the first continuation byte, the following bytes accept the full range 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {k, k == need + 1};
}

} // namespace

// UTF-8 with each maximal invalid subpart replaced by one U+FFFD.
std::string utf8_lossy(std::string_view in) {
  // ASCII runs are copied whole; everything else is handled one sequence at a time. Each step
  // moves i forward by at least one byte, so the loop always ends.
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto end = ascii_run_end(in, i);
    out.append(in.substr(i, end - i));
    if ((i = end) == in.size())
      break;
    const auto seq = utf8_sequence(in, i);
    if (seq.valid)
      out.append(in.substr(i, seq.length));
    else
      out += kReplacement;
    i += seq.length;
  }
  return out;
}

namespace {

// Reads 16-bit units in the given byte order. A high surrogate followed by a low one is combined:
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high surrogate with no low one after
// it becomes one replacement, and the unit after it is read again on its own.
std::string utf16_lossy(std::string_view in, bool big_endian) {
  std::string out;
  auto unit = [&](std::size_t k) -> std::uint32_t {
    const auto a = static_cast<unsigned char>(in[k]), b = static_cast<unsigned char>(in[k + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t i = 0;
  while (i + 1 < in.size()) {
    const auto u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < in.size()) {
        const auto v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          continue;
        }
      }
      out += kReplacement;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      append_utf8(out, u);
    }
  }
  // A body with an odd length leaves a single byte, which gets one replacement.
  if (i < in.size()) // an odd byte at the end
    out += kReplacement;
  return out;
}

// Converts through iconv into a 4096-byte buffer, appending whatever each call produced. E2BIG
// only means the buffer is full, so the loop goes round again. EILSEQ gives one replacement, skips
// one input byte and resets the converter. EINVAL, a sequence cut off at the end, gives one
// replacement and stops. If iconv_open fails, the bytes are read as UTF-8.
std::string iconv_lossy(std::string_view in, const char *from) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1))
    return utf8_lossy(in); // not in this C library: read it as the default
  // The iconv_close deleter closes the descriptor on every return, including when appending to the
  // string throws.
  std::unique_ptr<void, int (*)(iconv_t)> guard(cd, iconv_close);
  std::string out;
  std::string buffer(4096, '\0');
  // iconv's signature takes a non-const char**, but it only reads the input.
  char *src = const_cast<char *>(in.data());
  std::size_t left = in.size();
  while (left > 0) {
    char *dst = buffer.data();
    std::size_t room = buffer.size();
    const auto r = iconv(cd, &src, &left, &dst, &room);
    // Output from a call that failed part-way is kept before its error is looked at.
    out.append(buffer.data(), buffer.size() - room);
    if (r != static_cast<std::size_t>(-1))
      continue;
    if (errno == E2BIG)
      continue;
    out += kReplacement;
    if (errno == EINVAL) // cut off at the end
      break;
    ++src; // EILSEQ: drop one byte and go on
    --left;
    // Resets the shift state after a skipped byte, so decoding restarts from the initial state.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state.
  char *dst = buffer.data();
  std::size_t room = buffer.size();
  // With no input, this call writes any bytes the converter needs to return to its initial state.
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buffer.data(), buffer.size() - room);
  return out;
}

} // namespace

std::optional<std::string> encoding_for_label(std::string_view label) {
  if (const auto *e = find_encoding(label))
    return std::string(e->name);
  return std::nullopt;
}

// Walks each parameter after a ';'. Parameters without '=' are skipped, the name is trimmed of
// spaces and tabs and compared case-insensitively, and the first charset parameter wins. Quotes
// are removed only when they are at both ends; backslash escapes are left as they are. Example:
// text/html; Charset = "koi8-r" gives koi8-r. A charset with an empty value gives an empty string.
std::optional<std::string> charset_of(std::string_view content_type) {
  auto semi = content_type.find(';');
  while (semi != std::string_view::npos) {
    auto rest = content_type.substr(semi + 1);
    auto next = rest.find(';');
    auto param = rest.substr(0, next);
    // semi stays an index into the whole content_type: the position of the next ';', or npos to
    // end the loop after this parameter.
    semi = next == std::string_view::npos ? next : semi + 1 + next;
    auto eq = param.find('=');
    if (eq == std::string_view::npos)
      continue;
    auto name = param.substr(0, eq);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
      name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
      name.remove_suffix(1);
    std::string lower(name);
    for (auto &c : lower)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "charset")
      continue;
    auto value = param.substr(eq + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
      value.remove_suffix(1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

namespace {

// The encoding a body without a byte-order mark is read in.
const Encoding &body_encoding(std::string_view content_type) {
  // An absent charset, or one with an unknown label, falls back to UTF-8.
  const Encoding *enc = nullptr;
  if (auto charset = charset_of(content_type))
    enc = find_encoding(*charset);
  return enc ? *enc : encoding_named("UTF-8");
}

// Checks the same three prefixes decode_body checks first, so the rvalue overload skips its move
// only where decode_body would act on a mark.
bool has_byte_order_mark(std::string_view body) {
  return body.substr(0, 3) == "\xEF\xBB\xBF" || body.substr(0, 2) == "\xFF\xFE" ||
         body.substr(0, 2) == "\xFE\xFF";
}

} // namespace

// Without a mark, with UTF-8 chosen and the body already valid UTF-8, utf8_lossy would return the
// same bytes, so the body is moved out instead of copied. Otherwise body stays alive for the view
// overload to read.
std::string decode_body(std::string &&body, std::string_view content_type) {
  if (!has_byte_order_mark(body) && body_encoding(content_type).name == "UTF-8" && valid_utf8(body))
    return std::move(body);
  // The explicit string_view conversion selects the other overload instead of calling this one
  // again.
  return decode_body(std::string_view(body), content_type);
}

// A byte-order mark overrides any charset, and the mark's bytes are not part of the output. A
// UTF-16 mark wins even over a charset naming UTF-8.
std::string decode_body(std::string_view body, std::string_view content_type) {
  if (body.substr(0, 3) == "\xEF\xBB\xBF")
    return utf8_lossy(body.substr(3));
  if (body.substr(0, 2) == "\xFF\xFE")
    return utf16_lossy(body.substr(2), false);
  if (body.substr(0, 2) == "\xFE\xFF")
    return utf16_lossy(body.substr(2), true);

  const auto &enc = body_encoding(content_type);
  const auto name = enc.name;
  if (name == "UTF-8")
    return utf8_lossy(body);
  if (name == "UTF-16LE")
    return utf16_lossy(body, false);
  if (name == "UTF-16BE")
    return utf16_lossy(body, true);
  // The whole body becomes one replacement; an empty body stays empty.
  if (name == "replacement")
    return body.empty() ? std::string() : std::string(kReplacement);
  if (name == "x-user-defined") {
    std::string out;
    // Bytes below 0x80 stay as they are; 0x80 to 0xFF map to U+F780 to U+F7FF. For example 0x81
    // becomes U+F781.
    for (unsigned char b : body)
      append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
    return out;
  }
  // The copy into a std::string gives iconv_open the NUL-terminated name it needs, which a
  // string_view does not guarantee.
  return iconv_lossy(body, std::string(enc.iconv).c_str());
}

namespace {

// The code point of the well-formed UTF-8 sequence of `length` bytes at `s`.
std::uint32_t code_point(const char *s, std::size_t length) {
  // Precondition: the bytes at s form a well-formed sequence of 2 to 4 bytes, as utf8_sequence
  // reports. Example: E2 82 AC gives (0x2 << 12) | (0x02 << 6) | 0x2C = 0x20AC.
  const auto b = [s](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[k]));
  };
  switch (length) {
  case 2:
    return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  case 3:
    return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  default:
    return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

} // namespace

void append_json_escape(std::string &out, std::uint32_t unit) {
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\',
                         'u',
                         kHex[unit >> 12 & 0xF],
                         kHex[unit >> 8 & 0xF],
                         kHex[unit >> 4 & 0xF],
                         kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

std::string ascii_json(std::string whole) {
  if (ascii_run_end(whole, 0) == whole.size())
    return whole;
  const std::string_view text = whole;
  std::string out;
  // Leaves room for some growth, since each escape is longer than the bytes it replaces.
  out.reserve(text.size() + text.size() / 4);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto end = ascii_run_end(text, i);
    out.append(text.substr(i, end - i));
    if ((i = end) == text.size())
      break;
    const auto seq = utf8_sequence(text, i);
    const std::uint32_t cp = seq.valid ? code_point(text.data() + i, seq.length) : 0xFFFD;
    if (cp < 0x10000) {
      append_json_escape(out, cp);
    } else {
      append_json_escape(out, 0xD800 + ((cp - 0x10000) >> 10));
      append_json_escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    i += seq.length;
  }
  return out;
}

// Accepts 0-9, a-f and A-F; every other character gives -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

} // namespace shell
