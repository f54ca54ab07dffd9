#include "lib.hpp"
#include "core/base64.hpp"

#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

namespace clipboard {

void Lane::run(Job job) {
  waiting_.push_back(std::move(job));
  drain();
}

void Lane::drain() {
  // A job that is done at once lets the next one start from this loop, not
  // from inside itself: a long queue never deepens the stack.
  if (draining_)
    return;
  draining_ = true;
  while (!busy_ && !waiting_.empty()) {
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    busy_ = true;
    job([this] {
      busy_ = false;
      drain();
    });
  }
  draining_ = false;
}

using shell::ClipboardBackend;
using shell::ClipboardError;
using shell::CommandReply;
using shell::json;

namespace {

using Reply = std::function<void(CommandReply)>;

constexpr std::string_view kNoFiles = "No files in clipboard";
constexpr int kOpenAttempts = 10;

ClipboardState &state_of(const shell::Invoke &inv) { return inv.app->state<ClipboardState>(); }

// Event delivery failures never matter to the clipboard.
void raise(shell::App *app, std::string_view event, const json &payload) {
  try {
    app->emit(std::string(event), payload);
  } catch (...) {
  }
}

// ---- commands that take the clipboard handle's lock ----------------------

json read_text(shell::Invoke &inv) {
  return state_of(inv).handle->with([](ClipboardBackend *cb) { return json(cb->read_text()); });
}

json write_text(shell::Invoke &inv) {
  const auto text = inv.arg<std::string>("text");
  state_of(inv).handle->with([&](ClipboardBackend *cb) { cb->write_text(text); });
  return nullptr;
}

json clear(shell::Invoke &inv) {
  state_of(inv).handle->with([](ClipboardBackend *cb) { cb->clear(); });
  return nullptr;
}

// The clipboard's image as PNG bytes; the lock is let go before encoding.
std::string image_to_png(shell::Invoke &inv) {
  auto &state = state_of(inv);
  const auto image = state.handle->with([](ClipboardBackend *cb) { return cb->read_image(); });
  return inv.app->backend().clipboard().encode_png(image);
}

json read_image(shell::Invoke &inv) { return json(core::base64_encode(image_to_png(inv))); }

json read_image_binary(shell::Invoke &inv) {
  const std::string png = image_to_png(inv);
  json bytes = json::array();
  for (unsigned char b : png)
    bytes.push_back(b);
  return bytes;
}

// write_image's picture, or the text of what failed on the way to it.
struct Decoded {
  shell::RgbaImage image;
  std::optional<std::string> failure;
};

// The argument read, base64 and image decoded, converted to RGBA: the steps
// that take a second for a large picture, run on the blocking pool.
Decoded decode_picture(shell::Invoke &inv) {
  Decoded out;
  try {
    auto text = inv.message ? core::string_member(inv.args_text(), "base64Image") : std::nullopt;
    if (!text) {
      if (inv.message)
        inv.parse_args();
      text = inv.arg<std::string>("base64Image");
    }
    auto bytes = core::base64_decode(*text, core::Base64Padding::forbidden);
    if (!bytes.ok()) {
      out.failure = std::move(bytes.failure);
      return out;
    }
    out.image = inv.app->backend().clipboard().decode_image(bytes.bytes);
  } catch (const std::exception &e) {
    out.failure = e.what();
  }
  return out;
}

CommandReply put_picture(ClipboardState &state, const Decoded &decoded) {
  if (decoded.failure)
    return CommandReply::failure(*decoded.failure);
  try {
    state.handle->with([&](ClipboardBackend *cb) { cb->write_image(decoded.image); });
    return CommandReply::success(nullptr);
  } catch (const std::exception &e) {
    return CommandReply::failure(e.what());
  }
}

// Reading, decoding and converting the picture and handing it to the
// clipboard all run on the blocking pool; the back end touches the event
// loop only for the moment the clipboard takes the converted picture. The
// reply leaves from the loop, and the lane lets the next clipboard command
// start only then. The picture is decoded in full first, so bad input
// changes nothing.
void write_image(shell::Invoke inv, Reply reply) {
  auto &state = state_of(inv);
  state.lane.run([&state, inv = std::move(inv), reply = std::move(reply)](Lane::Done done) mutable {
    auto &pool = shell::Runtime::get().blocking_pool();
    pool.submit([&state, inv = std::move(inv), reply, done]() mutable {
      auto answer = std::make_shared<CommandReply>(put_picture(state, decode_picture(inv)));
      inv.app->backend().post([answer, reply, done] {
        reply(std::move(*answer));
        done();
      });
    });
  });
}

// A synchronous command that touches the clipboard, run in its turn.
shell::Command in_turn(shell::SyncCommand fn) {
  return shell::loop_command([fn](shell::Invoke inv, Reply reply) {
    auto &lane = state_of(inv).lane;
    lane.run([fn, inv = std::move(inv), reply = std::move(reply)](Lane::Done done) mutable {
      try {
        reply(CommandReply::success(fn(inv)));
      } catch (const std::exception &e) {
        reply(CommandReply::failure(e.what()));
      }
      done();
    });
  });
}

// ---- the file list: no lock, its own attempts ----------------------------

json read_files(shell::Invoke &inv) {
  auto &cb = inv.app->backend().clipboard();
  std::vector<std::string> uris;
  for (int attempt = 1;; ++attempt) {
    try {
      uris = cb.read_uri_list();
      break;
    } catch (const ClipboardError &e) {
      if (e.kind() != ClipboardError::Kind::occupied || attempt == kOpenAttempts)
        throw std::runtime_error(std::string(kNoFiles));
      std::this_thread::yield();
    } catch (const std::exception &) {
      throw std::runtime_error(std::string(kNoFiles));
    }
  }
  json paths = json::array();
  for (const auto &uri : uris) {
    std::string path;
    if (!file_uri_to_path(uri, path))
      throw std::runtime_error(std::string(kNoFiles));
    paths.push_back(std::move(path));
  }
  return paths;
}

// ---- the monitor ------------------------------------------------------------

struct MonitorHandler {
  shell::App *app = nullptr;
  std::shared_ptr<RunningFlag> running;
};

enum class HandlerResult { proceed, stop };

bool flag_set(const MonitorHandler &h) {
  return h.running->with_even_if_poisoned([](bool &flag) { return flag; });
}

HandlerResult handle_clipboard_change(const MonitorHandler &h) {
  if (flag_set(h)) {
    raise(h.app, kUpdateEvent, json("clipboard update"));
    return HandlerResult::proceed;
  }
  raise(h.app, kStatusEvent, json(false));
  return HandlerResult::stop;
}

HandlerResult handle_clipboard_error(const MonitorHandler &h, std::error_code ec) {
  const std::string text = ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  raise(h.app, kErrorEvent, json(text));
  if (flag_set(h)) {
    std::cerr << "Error: " << text << '\n' << std::flush;
    return HandlerResult::proceed;
  }
  raise(h.app, kStatusEvent, json(false));
  return HandlerResult::stop;
}

void run_monitor_loop(const MonitorHandler &h, shell::ClipboardWatch &watch) {
  for (;;) {
    const auto ec = watch.wait();
    const auto next = ec ? handle_clipboard_error(h, ec) : handle_clipboard_change(h);
    if (next == HandlerResult::stop)
      return;
  }
}

// The thread owns its listener; ending the thread removes it.
void monitor_thread(MonitorHandler h, std::unique_ptr<shell::ClipboardWatch> watch) {
  try {
    run_monitor_loop(h, *watch);
  } catch (...) {
  }
}

void start_monitor_thread(shell::App *app, ClipboardState &state) {
  std::unique_ptr<shell::ClipboardWatch> watch;
  try {
    watch = app->backend().clipboard().watch();
  } catch (const std::exception &) {
    // A monitor that cannot listen ends at once, without a word; the flag
    // still goes up below.
  }
  std::string failure;
  state.running->with_even_if_poisoned([&](bool &flag) {
    if (flag)
      return;
    flag = true;
    if (!watch)
      return;
    try {
      std::thread(monitor_thread, MonitorHandler{app, state.running}, std::move(watch)).detach();
    } catch (const std::system_error &e) {
      flag = false; // nothing runs, so nothing may claim to
      failure = e.what();
    }
  });
  if (!failure.empty())
    throw std::runtime_error("failed to start the clipboard monitor: " + failure);
}

shell::Task<json> start_monitor(shell::Invoke inv) {
  raise(inv.app, kStatusEvent, json(true));
  start_monitor_thread(inv.app, state_of(inv));
  co_return nullptr;
}

shell::Task<json> stop_monitor(shell::Invoke inv) {
  state_of(inv).running->with_even_if_poisoned([](bool &flag) { flag = false; });
  raise(inv.app, kStatusEvent, json(false));
  co_return nullptr;
}

json is_monitor_running(shell::Invoke &inv) {
  return state_of(inv).running->with_even_if_poisoned([](bool &flag) { return json(flag); });
}

} // namespace

void setup(shell::App &app) {
  app.manage(std::make_shared<ClipboardState>(app.backend().clipboard()));
}

shell::Plugin init() {
  shell::Plugin p;
  p.name = "clipboard";
  p.setup = setup;
  p.commands["read_text"] = in_turn(read_text);
  p.commands["read_files"] = in_turn(read_files);
  p.commands["write_text"] = in_turn(write_text);
  p.commands["clear"] = in_turn(clear);
  p.commands["read_image"] = in_turn(read_image);
  p.commands["read_image_binary"] = in_turn(read_image_binary);
  // Its argument is read off the loop as well: it may be tens of MiB.
  p.commands["write_image"] = shell::loop_command(write_image, /*args_as_text=*/true);
  p.commands["is_monitor_running"] = shell::sync_command(is_monitor_running);
  p.commands["start_monitor"] = shell::async_command(start_monitor);
  p.commands["stop_monitor"] = shell::async_command(stop_monitor);
  return p;
}

} // namespace clipboard
