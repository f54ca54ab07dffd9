/*
 * An in-memory window backend and the test Harness that drives a shell::App through it. Functions
 * passed to post are queued under a mutex and run only inside pump_until, on the thread that calls
 * it, so tests decide when queued work runs. Messages sent to pages are parsed and kept per window
 * label in sent. Harness::answer hands the app one page message, pumps until a reply with the
 * matching id appears in sent, and fetches kept values the way the bridge does.
 */
#include "support/fake_backend.hpp"

namespace testing_support {

void FakeBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  // The lock is released before notifying, which wakes a pump_until waiting for the queue to fill.
  cv_.notify_all();
}

void FakeBackend::create_window(const shell::WindowConfig &config, const std::string &url) {
  FakeWindow w;
  w.config = config;
  w.url = url;
  w.visible = config.visible;
  w.width = config.width;
  w.height = config.height;
  // A second window with the same label replaces the first.
  windows[config.label] = w;
}

std::vector<std::string> FakeBackend::window_labels() const {
  std::vector<std::string> out;
  for (const auto &[label, _] : windows)
    out.push_back(label);
  return out;
}

void FakeBackend::set_size(const std::string &label, double w, double h) {
  auto &win = windows.at(label);
  win.width = w;
  win.height = h;
}

shell::NativeHandle FakeBackend::native_handle(const std::string &label) {
  // Distinct, stable, non-zero per label.
  return static_cast<shell::NativeHandle>(std::hash<std::string>{}(label) | 1U);
}

std::optional<std::string> FakeBackend::read_embedded(const std::string &key) const {
  auto it = embedded.find(key);
  if (it == embedded.end())
    return std::nullopt;
  return it->second;
}

void FakeBackend::send_to_page(const std::string &label, const std::string &message) {
  sent[label].push_back(shell::json::parse(message));
}

std::string FakeBackend::keep_reply(const std::string &label, std::string value) {
  return "fake://" + kept.keep(label, std::move(value));
}

bool FakeBackend::pump_until(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done())
      return true;
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      // When the deadline passes with the queue still empty, the result is done()'s last answer,
      // so a timeout gives false unless the condition already holds.
      if (!cv_.wait_until(lock, deadline, [this] { return !queue_.empty(); }))
        return done();
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // The function runs with the lock released, so it can post more work without deadlocking.
    fn();
  }
}

Harness::Harness(std::vector<shell::Plugin> plugins, std::uint16_t port) {
  shell::Config config = shell::compiled_config();
  config.windows.clear();
  // The compiled window list is replaced by a single "main" window on index.html, and the app URL
  // comes from the port.
  config.dev_path = shell::app_url_for_port(port);
  shell::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  config.windows.push_back(main);
  // The factory keeps a raw pointer to the backend before giving ownership to the App, so backend_
  // stays usable only as long as app exists.
  app = std::make_unique<shell::App>(std::move(config), [this](shell::App &) {
    auto b = std::make_unique<FakeBackend>();
    backend_ = b.get();
    return b;
  });
  for (auto &p : plugins)
    app->register_plugin(std::move(p));
  app->start();
}

shell::CommandReply Harness::call(const std::string &cmd, shell::json args,
                                  const std::string &label) {
  return call_from(shell::origin_of(app->app_url()), cmd, std::move(args), label);
}

shell::CommandReply Harness::call_from(const std::string &origin, const std::string &cmd,
                                       shell::json args, const std::string &label) {
  // Each call takes a fresh id from next_id_, which is incremented on every call.
  const int id = next_id_++;
  shell::json message = {{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
  return answer(label, origin, message.dump(), id);
}

// The message text is sent as given, and the caller's id is used to find the reply, so tests can
// send malformed or hand-built messages.
shell::CommandReply Harness::post(const std::string &message, const shell::json &id,
                                  const std::string &label) {
  return answer(label, shell::origin_of(app->app_url()), message, id);
}

shell::CommandReply Harness::answer(const std::string &label, const std::string &origin,
                                    const std::string &message, const shell::json &id) {
  app->handle_page_message(label, origin, message);
  std::optional<shell::CommandReply> reply;
  const auto replied = [&] {
    for (const auto &m : backend_->sent[label])
      if (m["kind"] == "reply" && m["id"] == id) {
        // The page fetches a kept value, as the bridge does.
        if (m.contains("valueAt")) {
          const auto kept = backend_->kept.take(m["valueAt"].get<std::string>().substr(7));
          reply = kept ? shell::CommandReply{m["ok"].get<bool>(), shell::json::parse(*kept)}
                       : shell::CommandReply::failure("test harness: nothing kept");
        } else {
          reply = shell::CommandReply{m["ok"].get<bool>(), m["value"]};
        }
        return true;
      }
    return false;
  };
  // A long batch on a busy shared machine outlasts the default wait; a call
  // given up on would leave its worker running past the test's end.
  backend_->pump_until(replied, std::chrono::seconds(60));
  // If no reply arrived within 60 seconds, the caller gets a failure instead of waiting forever.
  if (!reply)
    return shell::CommandReply::failure("test harness: no reply");
  return *reply;
}

} // namespace testing_support
