// The shell: plugins, the command road, windows and events, independent of
// the web-view toolkit. A `Backend` (src/shell/qt/) supplies the real windows.
//
// Threads. The event-loop thread runs start-up, every window operation, the
// dispatch of page calls and synchronous commands, and the delivery of
// replies and events. Asynchronous commands run on the run time's workers.
// Each API below says from where it may be called.
#pragma once

#include "core/json_read.hpp"
#include "core/runtime.hpp"
#include "core/text_list.hpp"
#include "shell/config.hpp"
#include "shell/json_write.hpp"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace shell {

// The run time and the argument readers are the neutral core's.
using namespace core;

class App;
class ClipboardBackend; // shell/clipboard.hpp

// A failed window or shell operation; what() is the text the page receives.
struct ShellError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The outcome of one call: a JSON value, or a JSON error value (a text for
// every failure the host produces).
struct CommandReply {
  bool ok = true;
  json value;
  // Instead of `value`, the answer as the command wrote it (JsonText).
  std::optional<std::string> text = {};
  static CommandReply success(json v) { return {true, std::move(v), std::nullopt}; }
  static CommandReply failure(std::string text) {
    return {false, json(std::move(text)), std::nullopt};
  }
  static CommandReply written(std::string json_text) {
    return {true, nullptr, std::move(json_text)};
  }
};

// An answer that a command writes as JSON text itself (one well-formed value,
// UTF-8), for answers too large to build as a value first: a value takes
// some 16 bytes for every number of an array whose text takes four.
struct JsonText {
  std::string text;
};

// One call of a command, as the dispatcher hands it to the command.
// Thread-safety: a value type; each call owns its copy.
struct Invoke {
  App *app = nullptr;
  std::string window;  // label of the calling window
  std::string command; // without "plugin:<name>|"
  json args;           // the arguments object (null when the page sent none)
  // Instead of `args`, for a command that reads them itself
  // (Command::args_as_text): the page's message, padded
  // (core::padded_copy), and the text of its arguments within it.
  std::shared_ptr<const std::string> message = {};
  std::string_view args_view = {};

  // The member `key` of the arguments, converted to T. Failures carry the
  // text "invalid args `key` for command `name`: <detail>". An absent key
  // reads as nullopt for std::optional<T>.
  template <class T> T arg(std::string_view key) const {
    const json *member = find(key);
    if constexpr (is_optional<T>::value) {
      if (!member)
        return std::nullopt;
    } else {
      if (!member)
        throw ShellError(missing_text(key));
    }
    return read_arg<T>(key, *member);
  }
  // `value`, given as the member `key`, converted to T with arg<T>'s texts.
  template <class T> T read_arg(std::string_view key, const json &value) const {
    try {
      return Reader<T>::read(value);
    } catch (const ReadError &e) {
      throw ShellError(arg_error_prefix(key) + e.what());
    }
  }

  // When `message` is set: the arguments' text with the room behind it that
  // core::PaddedText needs.
  core::PaddedText args_text() const { return core::padded_view(*message, args_view); }
  // For a command that takes its arguments as text and finds them other
  // than its reader takes them: the message read by the general parser into
  // `args`, as for any other command; the text "invalid call: the message
  // cannot be read: <detail>" when it is not well-formed.
  void parse_args();

private:
  template <class T> struct is_optional : std::false_type {};
  template <class T> struct is_optional<std::optional<T>> : std::true_type {};
  const json *find(std::string_view key) const;
  std::string arg_error_prefix(std::string_view key) const;
  std::string missing_text(std::string_view key) const;
};

using SyncCommand = std::function<json(Invoke &)>;
using AsyncCommand = std::function<Task<json>(Invoke)>;
using AsyncWrittenCommand = std::function<Task<JsonText>(Invoke)>;
// A command that starts inside the dispatch on the event-loop thread, as a
// synchronous one does, and answers through `reply` (exactly once, from any
// thread) when it is done, so that slow work can leave the loop meanwhile.
// One that throws has not answered.
using LoopCommand = std::function<void(Invoke, std::function<void(CommandReply)>)>;

struct Command {
  SyncCommand sync;   // set for commands that run inside the dispatch
  AsyncCommand async; // set for commands that run as tasks
  // The arguments come as text (Invoke::args_text) whenever they can: for
  // commands whose arguments are large and read with Invoke::scanned_arg.
  bool args_as_text = false;
  AsyncWrittenCommand async_written; // a task that answers JsonText
  LoopCommand loop;
};
inline Command sync_command(SyncCommand f) { return {std::move(f), {}, false, {}, {}}; }
inline Command async_command(AsyncCommand f) { return {{}, std::move(f), false, {}, {}}; }
inline Command async_text_command(AsyncCommand f) { return {{}, std::move(f), true, {}, {}}; }
inline Command async_written_command(AsyncWrittenCommand f) {
  return {{}, {}, false, std::move(f), {}};
}
inline Command loop_command(LoopCommand f, bool args_as_text = false) {
  return {{}, {}, args_as_text, {}, std::move(f)};
}

// A plugin: a name, its dispatch table and an optional setup hook that the
// shell runs while it initialises the plugins (event-loop thread, before any
// window exists). A setup hook that throws fails start-up.
struct Plugin {
  std::string name;
  std::map<std::string, Command, std::less<>> commands;
  std::function<void(App &)> setup;
};

// The shell's own services ("shell:" + service + "|" + operation) use the same
// table form as plugins but are not plugins.
using Service = Plugin;

// A native window handle as the platform knows it (HWND on Windows, the X11
// window id here).
using NativeHandle = std::uintptr_t;

// What the toolkit provides. Every member but post() and
// on_event_loop_thread() is called on the event-loop thread only.
class Backend {
public:
  virtual ~Backend() = default;
  // Thread-safe: queue fn for the event-loop thread, in call order.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_event_loop_thread() const = 0;

  virtual void create_window(const WindowConfig &config, const std::string &url) = 0;
  virtual bool has_window(const std::string &label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual void show(const std::string &label) = 0;
  virtual void hide(const std::string &label) = 0;
  virtual void close(const std::string &label) = 0;
  virtual void focus(const std::string &label) = 0;
  virtual void set_size(const std::string &label, double width, double height) = 0;
  virtual bool is_visible(const std::string &label) const = 0;
  virtual void request_attention(const std::string &label, bool critical) = 0;
  virtual NativeHandle native_handle(const std::string &label) = 0;
  // Thread-safe: the bytes of an embedded front-end file by its key
  // ("index.html", "assets/x.js"); none for a missing file or a folder.
  virtual std::optional<std::string> read_embedded(const std::string &key) const = 0;
  // Runs a message in the page of the window (the page bridge decodes it).
  virtual void send_to_page(const std::string &label, const std::string &message) = 0;
  // Thread-safe. Whether the page can fetch a large reply's value from the
  // backend (keep_reply) rather than be handed it as a message.
  virtual bool keeps_replies() const { return false; }
  // Thread-safe, when keeps_replies(): keeps `value` (JSON text) for the page
  // of `label` to fetch once and gives the address it is fetched from.
  virtual std::string keep_reply(const std::string &label, std::string value);
  // Thread-safe: the system clipboard.
  virtual ClipboardBackend &clipboard() = 0;
  // Runs the event loop until exit() and returns its code.
  virtual int run() = 0;
  virtual void exit(int code) = 0;
};

// A window by label. The handle stays valid after the window closes; its
// operations then fail with "window not found: <label>".
// Thread-safety: usable from any thread; off the event-loop thread each
// operation is forwarded to it and waited for, in the order sent.
class Window {
public:
  Window(App *app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string &label() const { return label_; }
  void show() const;
  void hide() const;
  void close() const;
  void focus() const;
  void set_size(double width, double height) const;
  bool is_visible() const;
  void request_attention(bool critical) const;
  NativeHandle native_handle() const;

private:
  App *app_;
  std::string label_;
};

class App {
public:
  using BackendFactory = std::function<std::unique_ptr<Backend>(App &)>;
  // The backend is made by run(): creating it creates the event loop, which
  // must come after the plugins are registered.
  App(Config config, BackendFactory make_backend);
  ~App();
  App(const App &) = delete;
  App &operator=(const App &) = delete;

  const Config &config() const { return config_; }
  const std::string &app_url() const { return app_url_; }
  // origin_of(app_url()): the only origin whose pages may call the host.
  const std::string &app_origin() const { return app_origin_; }
  // Valid once run() has created it.
  Backend &backend() { return *backend_; }

  // Registration, before run(). A name registered again replaces the earlier one.
  void register_plugin(Plugin plugin);
  void register_service(Service service);
  void set_setup_hook(std::function<void(App &)> hook) { setup_hook_ = std::move(hook); }

  // Creates the backend (and with it the event loop), initialises the
  // plugins, creates the configured windows and runs the setup hook. Throws
  // on any failure. Call on the thread that is to be the event-loop thread.
  void start();
  // start(), then the event loop until the process is asked to end; returns
  // the exit code.
  int run();

  // Any thread. Creates a window; fails when the label is taken.
  Window create_window(const WindowConfig &config);
  std::optional<Window> get_window(const std::string &label);
  std::vector<Window> windows();

  // Any thread. Events go to every window (or one); each page's bridge hands
  // them to its listeners. `source` is the label of the window that raised it.
  void emit(const std::string &event, const json &payload,
            const std::optional<std::string> &source = std::nullopt);
  void emit_to(const std::string &label, const std::string &event, const json &payload,
               const std::optional<std::string> &source = std::nullopt);

  // Event-loop thread: a call posted by the page of `label` whose document
  // origin is `origin`. `message` is {"id", "cmd", "args"}.
  void handle_page_message(const std::string &label, const std::string &origin,
                           std::string_view message);

  // Event-loop thread, for tests and the bridge: route one call and hand its
  // reply to `reply` (on the event-loop thread).
  void dispatch(const std::string &label, const std::string &cmd, json args,
                std::function<void(CommandReply)> reply);

  // Managed state, one value per type. Set during registration or setup;
  // read from any thread afterwards.
  template <class T> T &manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    auto &slot = state_[std::type_index(typeid(T))];
    slot = value;
    return *value;
  }
  template <class T> T &state() {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end())
      throw ShellError("state not managed");
    return *std::static_pointer_cast<T>(it->second);
  }

  // Runs fn on the event-loop thread and waits for its result (inline when
  // already there). Exceptions travel back to the caller.
  template <class F> auto on_loop(F fn) -> std::invoke_result_t<F &> {
    if (backend_->on_event_loop_thread())
      return fn();
    using R = std::invoke_result_t<F &>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = task->get_future();
    backend_->post([task] { (*task)(); });
    return fut.get();
  }

  // The full address of a page given as a path inside the front end.
  std::string page_url(const std::string &page) const;

  // The largest message (an event, or a reply of a backend that keeps none,
  // as JSON text) a page is handed over the channel. The web channel escapes
  // it once more and the page holds several copies while it reads it, in the
  // one renderer that every window shares: past this a reply becomes the
  // error too_large_text(), an event is dropped.
  static constexpr std::size_t kLargestPageMessage = 64u << 20;
  // A reply value longer than this is fetched by the page instead, when the
  // backend keeps replies: the channel's copies grow the host by some eight
  // times the text, a fetch reads the one kept copy.
  static constexpr std::size_t kLargestChannelReply = 1u << 20;
  // The largest value a page fetches: the page holds it once as text and
  // once parsed (an array of numbers takes some eight bytes a number), in the
  // renderer every window shares; a 64 MiB file slice fits.
  static constexpr std::size_t kLargestFetchedReply = 256u << 20;
  static std::string too_large_text(std::size_t size, std::size_t limit = kLargestPageMessage);

private:
  // The command that `cmd` names, or the failure text when there is none.
  struct Route {
    const Command *command = nullptr;
    std::string name; // without "plugin:<name>|"
    std::string failure;
  };
  Route route(const std::string &cmd) const;
  void run(const Command &command, Invoke inv, std::function<void(CommandReply)> reply);
  // Hands `text` to the page of `label` (or every window), behind every page
  // message still queued; on the event-loop thread with none queued it goes
  // at once.
  void deliver(std::optional<std::string> label, std::string text);
  void deliver_reply(const std::string &label, const json &id, CommandReply reply);
  void send_now(const std::optional<std::string> &label, const std::string &text);

  Config config_;
  std::string app_url_;
  std::string app_origin_;
  // Page messages posted to the event loop and not yet handed over.
  std::atomic<std::size_t> queued_page_messages_{0};
  BackendFactory make_backend_;
  std::unique_ptr<Backend> backend_;
  std::map<std::string, Plugin, std::less<>> plugins_;
  std::vector<std::string> plugin_order_;
  std::map<std::string, Service, std::less<>> services_;
  std::function<void(App &)> setup_hook_;
  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
};

// "http://localhost:" + port.
std::string app_url_for_port(std::uint16_t port);
// The origin ("scheme://host:port") of an address, for the caller check.
std::string origin_of(std::string_view url);

} // namespace shell
