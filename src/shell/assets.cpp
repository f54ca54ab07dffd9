/*
 * Serves embedded front-end files for request targets. request_path trims a target to its path;
 * lookup_asset turns that path into a key (trailing "/" dropped, percent-decoded, leading "/"
 * removed) and asks the caller's reader for the key, then the key plus ".html", then "index.html".
 * mime_for chooses the content type from the bytes' leading signature and falls back to the
 * extension. The CSP is attached only to HTML answers, and nothing here keeps state.
 */
#include "shell/assets.hpp"
#include "shell/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace shell {

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Only the last path segment is searched, so "a.b/c" has no extension and "file." gives "". The
// result is lower-cased, so "X.PNG" gives "png".
std::string extension_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos)
    return {};
  std::string ext(name.substr(dot + 1));
  for (auto &c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Leading whitespace is skipped and 16 bytes are compared lower-cased, enough for "<!doctype
// html", so "  <!DOCTYPE HTML>" matches.
bool looks_like_html(std::string_view bytes) {
  auto i = bytes.find_first_not_of(" \t\r\n\f");
  if (i == std::string_view::npos)
    return false;
  std::string head(bytes.substr(i, 16));
  for (auto &c : head)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return starts_with(head, "<!doctype html") || starts_with(head, "<html");
}

} // namespace

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must exist and be valid: "%41" becomes "A", while a trailing "%4" or "%zz"
    // is kept as written.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hex_value(text[i + 1]), l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        raw += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    raw += text[i];
  }
  // Decoded bytes may not form valid UTF-8, so the result goes through utf8_lossy.
  return utf8_lossy(raw);
}

std::string mime_for(std::string_view bytes, std::string_view path) {
  const auto ext = extension_of(path);
  // An .svg file is typed by its extension alone, even if its bytes start like HTML.
  if (ext != "svg") {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n"))
      return "image/png";
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a"))
      return "image/gif";
    // At least 12 bytes are required so that bytes 8 to 11 exist for the comparison.
    if (starts_with(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WAVE")
      return "audio/x-wav";
    if (starts_with(bytes, "wOF2"))
      return "application/font-woff";
    if (looks_like_html(bytes))
      return "text/html";
  }
  static const std::array<std::pair<const char *, const char *>, 16> by_extension{{
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"wav", "audio/x-wav"},
      {"woff2", "application/font-woff"},
      {"txt", "text/plain"},
  }};
  // An empty or unlisted extension falls through to application/octet-stream.
  for (const auto &[e, m] : by_extension)
    if (ext == e)
      return m;
  return "application/octet-stream";
}

std::string request_path(std::string_view target) {
  // An origin-form target: the path runs up to the query or fragment.
  if (target.empty())
    return "/";
  if (target.front() != '/') {
    // Absolute form ("http://host/path"); anything else is used unchanged.
    const auto scheme = target.find("://");
    if (scheme == std::string_view::npos)
      return std::string(target);
    const auto slash = target.find('/', scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  const auto end = target.find_first_of("?#");
  auto path = target.substr(0, end);
  return path.empty() ? "/" : std::string(path);
}

std::optional<Asset> lookup_asset(const AssetReader &read, std::string_view path,
                                  const std::optional<std::string> &csp) {
  // Only one trailing "/" is removed, so "/docs/" reads "docs" and "/" becomes "", which means
  // index.html.
  if (!path.empty() && path.back() == '/')
    path.remove_suffix(1);
  std::string key = percent_decode(path);
  if (key.empty())
    key = "index.html";
  else
    key.erase(0, 1); // the leading "/"

  std::optional<std::string> bytes = read(key);
  std::string found = key;
  if (!bytes) {
    found = key + ".html";
    bytes = read(found);
  }
  // Unknown paths such as client-side routes get index.html. nullopt comes back only when
  // index.html is missing too.
  if (!bytes) {
    found = "index.html";
    bytes = read(found);
  }
  if (!bytes)
    return std::nullopt;
  Asset a;
  // The type is derived from the key actually read, so "/about" served from "about.html" is
  // text/html.
  a.mime = mime_for(*bytes, found);
  if (csp && a.mime == "text/html")
    a.csp = csp;
  a.bytes = std::move(*bytes);
  return a;
}

} // namespace shell
