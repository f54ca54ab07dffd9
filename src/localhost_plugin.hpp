// The plugin `localhost`: the local HTTP server that serves the embedded
// front end to the windows. It has no commands.
#pragma once

#include "shell/app.hpp"
#include "shell/assets.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace localhost_plugin {

using HeaderMap = std::map<std::string, std::string>;
// Called once per answered request with its URL; may change the headers.
using OnRequest = std::function<void(const std::string &url, HeaderMap &headers)>;

struct LocalServerConfig {
  std::uint16_t port = 0;
  OnRequest on_request;
};

shell::Plugin init(std::uint16_t port);

// Inserts a header, replacing a value already under that name.
void set_response_header(HeaderMap &headers, const std::string &name, const std::string &value);

// Serves until the HTTP server stops; returns false when it cannot bind
// (after printing "Unable to spawn server" and the reason). Blocks.
bool run_server(const shell::AssetReader &read, std::uint16_t port, const OnRequest &on_request,
                const std::optional<std::string> &csp = std::nullopt);

} // namespace localhost_plugin
