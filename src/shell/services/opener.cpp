// shell:opener — hands an address to the system's default handler, only when
// it matches the configured open pattern.
#include "shell/services/desktop.hpp"
#include "shell/services/services.hpp"

#include "shell/text.hpp"
#include <regex>

namespace shell::services {

bool open_allowed(const std::string &pattern, const std::string &url) {
  if (pattern.empty())
    return false;
  // Control characters never belong in an address handed to another program.
  for (const char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  const std::regex re(pattern, std::regex::ECMAScript);
  return std::regex_search(url, re, std::regex_constants::match_continuous);
}

namespace {

json open_op(Invoke &inv) {
  const auto url = inv.arg<std::string>("url");
  if (!open_allowed(inv.app->config().scopes.open_pattern, url))
    throw ShellError("refused to open `" + shown_value(url) +
                     "`: only mailto:, tel:, http:// and https:// addresses may be opened");
  desktop(*inv.app).open_url(url);
  return nullptr;
}

} // namespace

Service opener_service() {
  Service s;
  s.name = "opener";
  s.commands.emplace("open", sync_command(open_op));
  return s;
}

} // namespace shell::services
