// Asset addresses: how the "asset" scheme maps an address to a local file and
// what type it is served as. The scheme handler itself belongs to the
// web-view backend, whose loader also answers byte ranges.
#include "shell/services/services.hpp"
#include "shell/text.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace shell::services {

namespace {} // namespace

std::optional<std::string> asset_path(std::string_view url) {
  constexpr std::string_view prefix = "asset://localhost/";
  if (url.size() < prefix.size())
    return std::nullopt;
  std::string head(url.substr(0, prefix.size()));
  std::transform(head.begin(), head.end(), head.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (head != prefix)
    return std::nullopt;
  auto encoded = url.substr(prefix.size());
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%') {
      if (i + 2 >= encoded.size())
        return std::nullopt;
      const int hi = hex_value(encoded[i + 1]), lo = hex_value(encoded[i + 2]);
      if (hi < 0 || lo < 0)
        return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  if (out.empty() || out.find('\0') != std::string::npos)
    return std::nullopt;
  return out;
}

// Markup and scripts are served as bytes: an asset address never runs code.
std::string content_type_for(const std::filesystem::path &path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> types{{
      {"png", "image/png"},     {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},     {"bmp", "image/bmp"},         {"webp", "image/webp"},
      {"svg", "image/svg+xml"}, {"ico", "image/x-icon"},      {"mp4", "video/mp4"},
      {"webm", "video/webm"},   {"ogv", "video/ogg"},         {"mov", "video/quicktime"},
      {"wav", "audio/wav"},     {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},
      {"m4a", "audio/mp4"},     {"aac", "audio/aac"},         {"flac", "audio/flac"},
      {"txt", "text/plain"},    {"json", "application/json"}, {"pdf", "application/pdf"},
  }};
  auto ext = path.extension().string();
  if (!ext.empty())
    ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto &[e, type] : types)
    if (e == ext)
      return std::string(type);
  return "application/octet-stream";
}

} // namespace shell::services
