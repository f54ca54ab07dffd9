// An in-memory clipboard for command-road tests: what it holds, how often it
// was asked, and switches that make it busy, break its change listeners or
// fail like a crashed holder.
#pragma once

#include "shell/clipboard.hpp"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace testing_support {

class FakeClipboard final : public shell::ClipboardBackend {
public:
  using Error = shell::ClipboardError;

  std::string read_text() override {
    std::lock_guard lock(mutex_);
    enter();
    if (!text)
      throw Error(Error::Kind::content_not_available);
    return *text;
  }
  void write_text(const std::string &t) override {
    {
      std::lock_guard lock(mutex_);
      enter();
      empty();
      text = t;
    }
    change();
  }
  shell::RgbaImage read_image() override {
    std::lock_guard lock(mutex_);
    enter();
    if (!image)
      throw Error(Error::Kind::content_not_available);
    return *image;
  }
  void write_image(const shell::RgbaImage &i) override {
    if (before_image_write)
      before_image_write();
    {
      std::lock_guard lock(mutex_);
      enter();
      empty();
      image = i;
    }
    change();
  }
  void clear() override {
    {
      std::lock_guard lock(mutex_);
      enter();
      empty();
    }
    change();
  }
  std::vector<std::string> read_uri_list() override {
    std::lock_guard lock(mutex_);
    ++uri_list_reads;
    enter();
    if (!uris)
      throw Error(Error::Kind::content_not_available);
    return *uris;
  }
  // The fake holds pixels only; image coding is the real back end's.
  std::string encode_png(const shell::RgbaImage &) override {
    throw std::runtime_error("the test clipboard has no image codec");
  }
  shell::RgbaImage decode_image(std::string_view bytes) override {
    if (decoder)
      return decoder(bytes);
    throw std::runtime_error("the test clipboard has no image codec");
  }

  std::unique_ptr<shell::ClipboardWatch> watch() override {
    std::lock_guard lock(events_->mutex);
    if (refuse_watches)
      throw std::system_error(std::error_code(EMFILE, std::system_category()));
    ++events_->watchers;
    return std::make_unique<Watch>(events_);
  }

  // A change made by another program.
  void change() { push({}); }
  // The change notification of every listener fails once.
  void break_notifications(std::error_code ec) { push(ec); }
  // Listeners set up so far and still alive.
  int live_watches() const {
    std::lock_guard lock(events_->mutex);
    return events_->watchers;
  }

  // Contents (guarded by the fake's lock while a command runs).
  std::optional<std::string> text;
  std::optional<shell::RgbaImage> image;
  std::optional<std::vector<std::string>> uris;
  // Switches.
  int busy_for = 0;            // the next n operations find it held by another program
  bool crash_next = false;     // the next operation fails like a crashed holder
  bool refuse_watches = false; // no listener can be set up
  int uri_list_reads = 0;
  // Decodes in place of the missing codec when set (off the loop, unlocked).
  std::function<shell::RgbaImage(std::string_view)> decoder;
  // Runs as a picture is handed over, before the clipboard takes it: the
  // real one converts it for the system there, which takes a while.
  std::function<void()> before_image_write;

private:
  struct Events {
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::error_code> list; // an empty code is a change
    int watchers = 0;
  };
  class Watch final : public shell::ClipboardWatch {
  public:
    explicit Watch(std::shared_ptr<Events> e) : e_(std::move(e)), seen_(e_->list.size()) {}
    ~Watch() override {
      std::lock_guard lock(e_->mutex);
      --e_->watchers;
    }
    std::error_code wait() override {
      std::unique_lock lock(e_->mutex);
      e_->cv.wait(lock, [&] { return e_->list.size() > seen_; });
      return e_->list[seen_++];
    }

  private:
    std::shared_ptr<Events> e_;
    std::size_t seen_;
  };

  void push(std::error_code ec) {
    {
      std::lock_guard lock(events_->mutex);
      events_->list.push_back(ec);
    }
    events_->cv.notify_all();
  }
  void enter() {
    if (busy_for > 0) {
      --busy_for;
      throw Error(Error::Kind::occupied);
    }
    if (crash_next) {
      crash_next = false;
      throw std::logic_error("clipboard holder crashed");
    }
  }
  void empty() {
    text.reset();
    image.reset();
    uris.reset();
  }

  std::mutex mutex_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
};

} // namespace testing_support
