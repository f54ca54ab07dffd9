// Looking up the embedded front-end files by request path.
//
// Thread-safety: pure functions over a reader that must itself be safe to
// call from any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// Reads the raw bytes of an embedded file by key ("index.html"); none when
// there is no such file.
using AssetReader = std::function<std::optional<std::string>(const std::string &key)>;

struct Asset {
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;
};

// Percent-decodes; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view text);

// The content type: by the bytes first (PNG, GIF, WAV, WOFF2, HTML), then by
// the extension of `path`; SVG by extension alone.
std::string mime_for(std::string_view bytes, std::string_view path);

// The path part of a request target ("/a/b?x=1" -> "/a/b", "" -> "/").
std::string request_path(std::string_view target);

// A request path to a file: a trailing "/" is dropped, the rest decoded, ""
// means "index.html"; then the key, the key + ".html", and "index.html".
std::optional<Asset> lookup_asset(const AssetReader &read, std::string_view path,
                                  const std::optional<std::string> &csp = std::nullopt);

} // namespace shell
