// shell:http's scope: which addresses the pages' HTTP client may fetch.
#include "shell/services/services.hpp"

#include <cctype>

namespace shell::services {

std::string ascii_lower(std::string s) {
  for (auto &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

namespace {

// '*' matches any run of characters other than '/'.
bool glob(std::string_view pattern, std::string_view text) {
  // An empty pattern matches only an empty text, so a pattern must cover the whole text and not
  // just a prefix of it.
  if (pattern.empty())
    return text.empty();
  if (pattern.front() == '*') {
    for (std::size_t k = 0;; ++k) {
      if (glob(pattern.substr(1), text.substr(k)))
        return true;
      if (k == text.size() || text[k] == '/')
        return false;
    }
  }
  return !text.empty() && pattern.front() == text.front() &&
         glob(pattern.substr(1), text.substr(1));
}
} // namespace

bool http_allowed(const std::vector<std::string> &patterns, std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return false;
  const auto scheme = ascii_lower(std::string(url.substr(0, scheme_end)));
  if (scheme != "http" && scheme != "https")
    return false;
  const auto rest = url.substr(scheme_end + 3);
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // Anything up to the last '@' is dropped; then a bracketed host keeps its ']' while any other
  // host loses its port: "u@[::1]:80" gives "[::1]".
  auto host = authority.substr(
      authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  host = host.substr(0, host.front() == '[' ? host.find(']') + 1 : host.find(':'));
  if (host.empty() || host == "[]")
    return false;
  const auto path = rest.substr(authority.size());
  const auto without_query = path.substr(0, path.find_first_of("?#"));
  // Both strings carry the lower-cased authority, port included, and the query and fragment are
  // left out of the path.
  const std::string root = scheme + "://" + ascii_lower(std::string(authority)) + "/";
  const std::string full = scheme + "://" + ascii_lower(std::string(authority)) +
                           std::string(without_query.empty() ? "/" : without_query);
  for (const auto &p : patterns) {
    // A pattern that ends at the host ("https://*/") admits every path there.
    if (glob(p, root) || glob(p, full))
      return true;
  }
  return false;
}

} // namespace shell::services
