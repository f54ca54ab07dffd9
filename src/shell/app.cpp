/*
 * Turns page messages into command calls and command results into page messages, and carries out
 * window operations. A page message is routed by handle_page_message through route to run; each
 * command's outcome goes through deliver_reply to deliver and send_now, and events from emit take
 * the same last two steps. The counter queued_page_messages_, shared between threads, keeps every
 * message in the order it was raised. Plugins must be registered before run: start sets them up in
 * order of first registration, then creates the configured windows, then calls the setup hook.
 */
#include "shell/app.hpp"
#include "shell/page_message.hpp"
#include "shell/text.hpp"

#include <cstdio>
#include <iostream>
#include <optional>
#include <utility>

namespace shell {

// ---- Invoke ---------------------------------------------------------------

const json *Invoke::find(std::string_view key) const {
  // Args that are null (no "args" in the message) or not an object behave as if every key were
  // missing.
  if (!args.is_object())
    return nullptr;
  auto it = args.find(std::string(key));
  return it == args.end() ? nullptr : &*it;
}

std::string Invoke::arg_error_prefix(std::string_view key) const {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: ";
}

void Invoke::parse_args() {
  // The message was kept by handle_page_message's text path; parsing it fully here makes args the
  // only source of arguments from now on.
  auto m = parse_message(*message);
  if (!m.parsed)
    throw ShellError("invalid call: the message cannot be read: " + m.error);
  const auto it = m.value.find("args");
  args = it == m.value.end() ? json(nullptr) : std::move(*it);
  // Dropping this share of the text also ends what args_view was taken from, so args_view is
  // cleared with it rather than left pointing at freed text.
  message.reset();
  args_view = {};
}

std::string Invoke::missing_text(std::string_view key) const {
  return arg_error_prefix(key) + "command " + command + " missing required key " + std::string(key);
}

// ---- Window ---------------------------------------------------------------

namespace {
// Each Window method checks inside the same on_loop call that acts, so a window closed between
// calls yields ShellError instead of reaching the backend.
void require(Backend &b, const std::string &label) {
  if (!b.has_window(label))
    throw ShellError("window not found: " + shown_value(label));
}
} // namespace

void Window::show() const {
  // on_loop hands back the lambda's result (see is_visible), so capturing by reference is enough
  // here.
  app_->on_loop([&] {
    require(app_->backend(), label_);
    app_->backend().show(label_);
  });
}
void Window::hide() const {
  app_->on_loop([&] {
    require(app_->backend(), label_);
    app_->backend().hide(label_);
  });
}
void Window::close() const {
  app_->on_loop([&] {
    require(app_->backend(), label_);
    app_->backend().close(label_);
  });
}
void Window::focus() const {
  app_->on_loop([&] {
    require(app_->backend(), label_);
    app_->backend().focus(label_);
  });
}
void Window::set_size(double width, double height) const {
  app_->on_loop([&] {
    require(app_->backend(), label_);
    app_->backend().set_size(label_, width, height);
  });
}
bool Window::is_visible() const {
  return app_->on_loop([&] {
    require(app_->backend(), label_);
    return app_->backend().is_visible(label_);
  });
}
void Window::request_attention(bool critical) const {
  app_->on_loop([&] {
    require(app_->backend(), label_);
    app_->backend().request_attention(label_, critical);
  });
}
NativeHandle Window::native_handle() const {
  return app_->on_loop([&] {
    require(app_->backend(), label_);
    return app_->backend().native_handle(label_);
  });
}

// ---- App ------------------------------------------------------------------

std::string app_url_for_port(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port);
}

std::string origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos)
    return {};
  const auto rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  std::string scheme(url.substr(0, scheme_end));
  std::string authority(rest.substr(0, authority_end));
  // Credentials never take part in an origin.
  if (auto at = authority.rfind('@'); at != std::string::npos)
    authority.erase(0, at + 1);
  for (auto &c : scheme)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto &c : authority)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme + "://" + authority;
}

App::App(Config config, BackendFactory make_backend)
    : config_(std::move(config)), app_url_(config_.dev_path),
      make_backend_(std::move(make_backend)) {
  while (!app_url_.empty() && app_url_.back() == '/')
    app_url_.pop_back();
  app_origin_ = origin_of(app_url_);
}

App::~App() = default;

void App::register_plugin(Plugin plugin) {
  // The name is copied before the move. Registering a name again replaces the plugin but keeps its
  // first place in plugin_order_.
  auto name = plugin.name;
  if (!plugins_.count(name))
    plugin_order_.push_back(name);
  plugins_[name] = std::move(plugin);
}

void App::register_service(Service service) {
  auto name = service.name;
  // Services keep no order; a later service of the same name replaces the earlier one.
  services_[name] = std::move(service);
}

// Absolute URLs pass through; "/a.html" and "a.html" both become app_url_ + "/a.html".
std::string App::page_url(const std::string &page) const {
  if (page.find("://") != std::string::npos)
    return page;
  if (!page.empty() && page.front() == '/')
    return app_url_ + page;
  return app_url_ + "/" + page;
}

void App::start() {
  const auto windows = config_.windows; // the shell works on its own copy
  backend_ = make_backend_(*this);
  // Every plugin's setup runs before any configured window is made, and the setup hook runs only
  // after all of them exist.
  for (const auto &name : plugin_order_) {
    auto &plugin = plugins_.at(name);
    if (plugin.setup)
      plugin.setup(*this);
  }
  for (const auto &w : windows)
    create_window(w);
  if (setup_hook_)
    setup_hook_(*this);
}

int App::run() {
  start();
  return backend_->run();
}

Window App::create_window(const WindowConfig &config) {
  // A label already in use is refused with ShellError rather than replacing the existing window.
  on_loop([&] {
    if (backend_->has_window(config.label))
      throw ShellError("a window with label `" + config.label + "` already exists");
    backend_->create_window(config, page_url(config.url));
  });
  return Window(this, config.label);
}

std::optional<Window> App::get_window(const std::string &label) {
  // A Window returned here can still outlive its window; its methods then throw through require.
  const bool exists = on_loop([&] { return backend_->has_window(label); });
  if (!exists)
    return std::nullopt;
  return Window(this, label);
}

std::vector<Window> App::windows() {
  auto labels = on_loop([&] { return backend_->window_labels(); });
  std::vector<Window> out;
  for (auto &l : labels)
    out.emplace_back(this, std::move(l));
  return out;
}

namespace {
// What goes to a page is always well-formed UTF-8: a stored text with bad
// bytes (a row written by another program, a server's answer) must not make
// the reply unwritable, so those bytes become U+FFFD.
std::string page_text(const json &message) {
  std::string text;
  append_json(text, message);
  return text;
}

// Shape: {"kind":"event","event":...,"payload":...,"windowLabel": the source label or null}.
json event_message(const std::string &event, const json &payload,
                   const std::optional<std::string> &source) {
  json m;
  m["kind"] = "event";
  m["event"] = event;
  m["payload"] = payload;
  m["windowLabel"] = source ? json(*source) : json(nullptr);
  return m;
}
} // namespace

void App::emit(const std::string &event, const json &payload,
               const std::optional<std::string> &source) {
  // Without a label, the event reaches every window open when send_now runs, not when emit was
  // called.
  deliver(std::nullopt, page_text(event_message(event, payload, source)));
}

void App::emit_to(const std::string &label, const std::string &event, const json &payload,
                  const std::optional<std::string> &source) {
  deliver(label, page_text(event_message(event, payload, source)));
}

std::string App::too_large_text(std::size_t size, std::size_t limit) {
  return "the reply is too large for the page: " + std::to_string(size) + " bytes (at most " +
         std::to_string(limit) + ")";
}

std::string Backend::keep_reply(const std::string &, std::string) {
  throw ShellError("this backend keeps no replies");
}

void App::send_now(const std::optional<std::string> &label, const std::string &text) {
  if (!label) {
    for (const auto &l : backend_->window_labels())
      backend_->send_to_page(l, text);
  } else if (backend_->has_window(*label)) {
    // A window closed meanwhile simply gets nothing.
    backend_->send_to_page(*label, text);
  }
}

void App::deliver(std::optional<std::string> label, std::string text) {
  // Replies never reach this drop: deliver_reply has already turned an oversized reply into an
  // error.
  if (text.size() > kLargestPageMessage) {
    // Only an event gets here (a reply became an error before): there is
    // nobody to answer, and handing it over would take the renderer down.
    std::fprintf(stderr, "shell: an event of %zu bytes was too large for the pages\n", text.size());
    return;
  }
  // What reaches a page keeps the order it was raised in: an event raised by
  // a command stays ahead of that command's reply. A message raised on the
  // loop thread with nothing queued can therefore skip the queue.
  if (backend_->on_event_loop_thread() && queued_page_messages_.load() == 0) {
    send_now(label, text);
    return;
  }
  // Raised before posting and lowered inside the posted task: while anything waits in the queue,
  // messages raised on the loop thread queue behind it too. With event E posted from a worker
  // (count 1), a reply raised on the loop thread then goes after E.
  ++queued_page_messages_;
  backend_->post([this, label = std::move(label), text = std::move(text)] {
    --queued_page_messages_;
    send_now(label, text);
  });
}

// Three outcomes: a value over kLargestChannelReply, on a backend that keeps replies, is either
// stored and referenced by "valueAt" or, above kLargestFetchedReply, replaced by an error;
// anything else travels inline as "value", becoming an error if the whole message exceeds
// kLargestPageMessage.
void App::deliver_reply(const std::string &label, const json &id, CommandReply reply) {
  // Written as text around the value, which may be large, rather than copied
  // into a message object first.
  auto message = [&id](bool ok, std::string_view key, std::string_view value) {
    std::string text = R"({"kind":"reply","ok":)";
    text += ok ? "true" : "false";
    text += R"(,"id":)";
    text += page_text(id);
    text += R"(,")";
    text += key;
    text += R"(":)";
    text.reserve(text.size() + value.size() + 1);
    text += value;
    text += '}';
    return text;
  };
  std::string value;
  if (reply.text) {
    // A written reply is already JSON text and is used as it is; a json value is serialized
    // through page_text.
    value = std::move(*reply.text);
    reply.text.reset();
  } else {
    value = page_text(reply.value);
  }
  std::string text;
  if (value.size() > kLargestChannelReply && backend_->keeps_replies()) {
    // The page fetches the value from the one copy kept; the message that
    // tells it where still travels behind the command's events.
    if (value.size() > kLargestFetchedReply)
      text = message(false, "value",
                     page_text(json(too_large_text(value.size(), kLargestFetchedReply))));
    else
      // As ASCII: the engine then reads the value's text in one byte per
      // character, and parses a session list of megabytes in about two
      // thirds of the time.
      text = message(reply.ok, "valueAt",
                     page_text(json(backend_->keep_reply(label, ascii_json(std::move(value))))));
  } else {
    text = message(reply.ok, "value", value);
    // Emptied once copied into text, so the value is not held twice while the message is
    // delivered.
    value = std::string();
    if (text.size() > kLargestPageMessage)
      text = message(false, "value", page_text(json(too_large_text(text.size()))));
  }
  deliver(label, std::move(text));
}

namespace {
// The overload chosen depends on what the command's coroutine yields: a json value or
// already-written JsonText.
CommandReply answered(json value) { return CommandReply::success(std::move(value)); }
CommandReply answered(JsonText written) { return CommandReply::written(std::move(written.text)); }

template <class Fn>
Task<void> run_async(Fn fn, Invoke inv, std::function<void(CommandReply)> reply) {
  // Every exception becomes a failure reply, so reply is called once whatever the command does.
  CommandReply out;
  try {
    out = answered(co_await fn(std::move(inv)));
  } catch (const std::exception &e) {
    out = CommandReply::failure(e.what());
  } catch (...) {
    out = CommandReply::failure("unknown error");
  }
  reply(std::move(out));
}
} // namespace

// "plugin:abc|def" looks up plugin "abc" and its command "def"; "shell:" looks up services
// instead. With no '|', r.name is empty and the command is reported not found.
App::Route App::route(const std::string &cmd) const {
  Route r;
  if (cmd.rfind("plugin:", 0) != 0 && cmd.rfind("shell:", 0) != 0) {
    r.failure = "command " + shown_value(cmd) + " not found";
    return r;
  }
  // Safe because the prefix was checked; 7 and 6 are the lengths of "plugin:" and "shell:".
  const bool is_plugin = cmd[0] == 'p';
  const auto rest = std::string_view(cmd).substr(is_plugin ? 7 : 6);
  const auto bar = rest.find('|');
  const std::string name(rest.substr(0, bar));
  r.name = bar == std::string_view::npos ? std::string() : std::string(rest.substr(bar + 1));
  const auto &tables = is_plugin ? plugins_ : services_;
  auto table = tables.find(name);
  if (table == tables.end()) {
    r.failure = (is_plugin ? "plugin " : "service ") + shown_value(name) + " not found";
    return r;
  }
  auto it = table->second.commands.find(r.name);
  if (r.name.empty() || it == table->second.commands.end()) {
    r.failure = "command " + shown_value(r.name) + " not found";
    return r;
  }
  r.command = &it->second;
  return r;
}

// Exactly one handler runs, tried in this order: loop, sync, async_written, async. A loop command
// gets the reply callback and answers by itself; sync runs on the calling thread; the async kinds
// are spawned on the Runtime.
void App::run(const Command &command, Invoke inv, std::function<void(CommandReply)> reply) {
  if (command.loop) {
    try {
      command.loop(std::move(inv), reply);
    } catch (const std::exception &e) {
      reply(CommandReply::failure(e.what()));
    }
    return;
  }
  if (command.sync) {
    try {
      reply(CommandReply::success(command.sync(inv)));
    } catch (const std::exception &e) {
      reply(CommandReply::failure(e.what()));
    }
    return;
  }
  if (command.async_written) {
    Runtime::get().spawn(run_async(command.async_written, std::move(inv), std::move(reply)));
    return;
  }
  Runtime::get().spawn(run_async(command.async, std::move(inv), std::move(reply)));
}

// An unroutable command is answered with its failure text at once.
void App::dispatch(const std::string &label, const std::string &cmd, json args,
                   std::function<void(CommandReply)> reply) {
  Route r = route(cmd);
  if (!r.command) {
    reply(CommandReply::failure(r.failure));
    return;
  }
  run(*r.command, Invoke{this, label, std::move(r.name), std::move(args)}, std::move(reply));
}

// From the app's own origin, split_call locates the call without a full parse, routing the command
// as it goes, and accepts only commands that take their args as text. All other messages are
// parsed in full.
void App::handle_page_message(const std::string &label, const std::string &origin,
                              std::string_view message) {
  Route r;
  auto text_command = [&](const std::string &cmd) {
    r = route(cmd);
    return r.command && r.command->args_as_text;
  };
  if (origin == app_origin_) {
    // Shared so the text outlives this call while an async command still reads args_view.
    auto padded = std::make_shared<const std::string>(core::padded_copy(message));
    if (auto call = split_call(*padded, text_command)) {
      auto reply = [this, label, id = std::move(call->id)](CommandReply c) {
        deliver_reply(label, id, std::move(c));
      };
      Invoke inv{this, label, std::move(r.name), json(nullptr)};
      inv.message = std::move(padded);
      inv.args_view = call->args;
      run(*r.command, std::move(inv), std::move(reply));
      return;
    }
  }
  auto m = parse_message(message);
  // Without an id there is nobody to answer, so the message is only logged.
  if (!m.id) {
    std::cerr << "dropped a malformed page message from " << label << '\n';
    return;
  }
  auto reply = [this, label, id = *m.id](CommandReply r) {
    deliver_reply(label, id, std::move(r));
  };
  // Checked only after the id is read, so a foreign page gets a failure reply rather than silence;
  // the origin is compared as given against app_origin_.
  if (origin != app_origin_) {
    reply(CommandReply::failure("origin " + shown_value(origin) + " may not call host commands"));
    return;
  }
  if (!m.parsed) {
    reply(CommandReply::failure("invalid call: the message cannot be read: " + m.error));
    return;
  }
  const auto cmd_it = m.value.find("cmd");
  if (cmd_it == m.value.end() || !cmd_it->is_string()) {
    reply(CommandReply::failure("invalid call: no command name"));
    return;
  }
  const auto args_it = m.value.find("args");
  json args = args_it == m.value.end() ? json(nullptr) : std::move(*args_it);
  dispatch(label, cmd_it->get<std::string>(), std::move(args), std::move(reply));
}

} // namespace shell
