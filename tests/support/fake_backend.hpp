// A windowless backend for driving the shell in tests: the "event loop" is
// a queue that the test pumps on its own thread.
#pragma once

#include "shell/app.hpp"
#include "shell/kept_replies.hpp"
#include "support/fake_clipboard.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace testing_support {

struct FakeWindow {
  shell::WindowConfig config;
  std::string url;
  bool visible = false;
  int attention_requests = 0;
  double width = 0, height = 0;
};

class FakeBackend : public shell::Backend {
public:
  FakeBackend() : loop_thread_(std::this_thread::get_id()) {}

  void post(std::function<void()> fn) override;
  bool on_event_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }
  void create_window(const shell::WindowConfig &config, const std::string &url) override;
  bool has_window(const std::string &label) const override { return windows.count(label) > 0; }
  std::vector<std::string> window_labels() const override;
  void show(const std::string &label) override { windows.at(label).visible = true; }
  void hide(const std::string &label) override { windows.at(label).visible = false; }
  void close(const std::string &label) override { windows.erase(label); }
  void focus(const std::string &) override {}
  void set_size(const std::string &label, double w, double h) override;
  bool is_visible(const std::string &label) const override { return windows.at(label).visible; }
  void request_attention(const std::string &label, bool) override {
    ++windows.at(label).attention_requests;
  }
  shell::NativeHandle native_handle(const std::string &label) override;
  std::optional<std::string> read_embedded(const std::string &key) const override;
  void send_to_page(const std::string &label, const std::string &message) override;
  bool keeps_replies() const override { return keeps; }
  // The address is "fake://" + the token under which `kept` holds the value.
  std::string keep_reply(const std::string &label, std::string value) override;
  shell::ClipboardBackend &clipboard() override { return fake_clipboard; }
  int run() override { return 0; }
  void exit(int) override {}

  // Runs queued loop work until `done` holds or the time runs out.
  bool pump_until(const std::function<bool()> &done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Messages each window's page received, in order.
  std::map<std::string, std::vector<shell::json>> sent;
  std::map<std::string, FakeWindow> windows;
  std::map<std::string, std::string> embedded;
  FakeClipboard fake_clipboard;
  // Whether large replies are kept for the page to fetch, as the real one does.
  std::atomic<bool> keeps = false;
  shell::KeptReplies kept;

private:
  std::thread::id loop_thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

// An App over a FakeBackend, started, with a window "main" open on the App URL.
struct Harness {
  // `configure` may change the compiled configuration before the App starts.
  explicit Harness(std::vector<shell::Plugin> plugins = {}, std::uint16_t port = 1420,
                   const std::function<void(shell::Config &)> &configure = {});
  FakeBackend &backend() { return *backend_; }

  // Calls cmd from window `label` (whose page is on the App URL) and waits
  // for its reply.
  shell::CommandReply call(const std::string &cmd, shell::json args = shell::json::object(),
                           const std::string &label = "main");
  // The same from a page of another origin.
  shell::CommandReply call_from(const std::string &origin, const std::string &cmd, shell::json args,
                                const std::string &label = "main");
  // Posts `message` as the page of `label` wrote it and waits for the reply
  // under `id`.
  shell::CommandReply post(const std::string &message, const shell::json &id,
                           const std::string &label = "main");

  std::unique_ptr<shell::App> app;
  // How long a call waits for its reply.
  // A long batch on a busy shared machine outlasts a short wait; a call given
  // up on would leave its worker running past the test's end.
  std::chrono::milliseconds reply_timeout = std::chrono::seconds(60);

private:
  shell::CommandReply answer(const std::string &label, const std::string &origin,
                             const std::string &message, const shell::json &id);
  FakeBackend *backend_ = nullptr;
  int next_id_ = 1;
};

} // namespace testing_support
