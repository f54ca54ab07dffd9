#include "localhost_plugin.hpp"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace localhost_plugin {

void set_response_header(HeaderMap &headers, const std::string &name, const std::string &value) {
  headers[name] = value;
}

namespace {

bool valid_header_name(const std::string &name) {
  if (name.empty())
    return false;
  for (unsigned char c : name) {
    // RFC 9110 token characters.
    if (!(std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr))
      return false;
  }
  return true;
}

bool valid_header_value(const std::string &value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return false;
  return true;
}

// The build names the files under assets/ by their content's hash, so a
// window opened later takes them from the web view's cache. A name that
// fell back to index.html is not such a file.
bool immutable_asset(const std::string &target, const std::string &content_type) {
  return shell::request_path(target).rfind("/assets/", 0) == 0 &&
         content_type.rfind("text/html", 0) != 0;
}

// The library compresses a body set as content for every request that
// accepts it (Brotli at its top quality costs seconds for the main script,
// again for every window); a sized content provider goes out as it is, and
// loopback gains nothing from compression.
void send_as_is(httplib::Response &res, std::string bytes, const std::string &content_type) {
  if (bytes.empty()) {
    res.set_content(bytes, content_type); // nothing to compress; a provider needs a length
    return;
  }
  auto body = std::make_shared<const std::string>(std::move(bytes));
  res.set_content_provider(body->size(), content_type,
                           [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

} // namespace

bool run_server(const shell::AssetReader &read, std::uint16_t port, const OnRequest &on_request,
                const std::optional<std::string> &csp) {
  httplib::Server server;
  // Connections are read on the server's own threads; the answers are made
  // strictly one after the other.
  auto serial = std::make_shared<std::mutex>();
  auto handler = [&read, &on_request, &csp, serial](const httplib::Request &req,
                                                    httplib::Response &res) {
    std::lock_guard lock(*serial);
    auto asset = shell::lookup_asset(read, shell::request_path(req.target), csp);
    if (!asset) {
      res.status = 500;
      return;
    }
    HeaderMap headers;
    set_response_header(headers, "Content-Type", asset->mime);
    if (asset->csp)
      set_response_header(headers, "Content-Security-Policy", *asset->csp);
    if (on_request)
      on_request(req.target, headers);
    res.status = 200;
    std::string content_type = asset->mime;
    for (const auto &[name, value] : headers) {
      if (!valid_header_name(name) || !valid_header_value(value))
        continue;
      if (name == "Content-Type")
        content_type = value;
      else
        res.set_header(name, value);
    }
    if (immutable_asset(req.target, content_type))
      res.set_header("Cache-Control", "max-age=31536000, immutable");
    send_as_is(res, std::move(asset->bytes), content_type);
  };
  // The library's default also sets SO_REUSEPORT, which would let a second
  // server share the port; a taken port must fail the bind instead.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  const std::string any = ".*";
  server.Get(any, handler);
  server.Post(any, handler);
  server.Put(any, handler);
  server.Patch(any, handler);
  server.Delete(any, handler);
  server.Options(any, handler);

  errno = 0;
  if (!server.bind_to_port("localhost", port)) {
    const int err = errno;
    std::cerr << "Unable to spawn server: "
              << (err != 0 ? std::system_category().message(err) : std::string("bind failed"))
              << " (localhost:" << port << ")" << std::endl;
    return false;
  }
  server.listen_after_bind();
  return true;
}

shell::Plugin init(std::uint16_t port) {
  shell::Plugin p;
  p.name = "localhost";
  LocalServerConfig config{port, nullptr};
  p.setup = [config](shell::App &app) {
    auto *backend = &app.backend();
    shell::AssetReader read = [backend](const std::string &key) {
      return backend->read_embedded(key);
    };
    try {
      std::thread([read, config, csp = app.config().csp] {
        run_server(read, config.port, config.on_request, csp);
      }).detach();
    } catch (const std::system_error &) {
      throw shell::ShellError("failed to spawn thread");
    }
  };
  return p;
}

} // namespace localhost_plugin
