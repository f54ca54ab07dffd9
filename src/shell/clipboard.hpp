// The system clipboard as the shell offers it to plugins and services.
//
// The toolkit's back end implements `ClipboardBackend`; nothing outside it
// touches the toolkit's clipboard. Failures are `ClipboardError`s whose texts
// are the fixed ones below, so every user of the clipboard answers the same
// words for the same case.
//
// Thread-safety: every member of `ClipboardBackend` may be called from any
// thread; the back end moves the work to the event-loop thread itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace shell {

namespace clipboard_text {
inline constexpr std::string_view content_not_available =
    "The clipboard contents were not available in the requested format or the clipboard is "
    "empty.";
inline constexpr std::string_view not_supported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view occupied =
    "The native clipboard is not accessible due to being held by an other party.";
inline constexpr std::string_view conversion_failure =
    "The image or the text that was about the be transferred to/from the clipboard could not be "
    "converted to the appropriate format.";
inline constexpr std::string_view unknown_prefix =
    "Unknown error while interacting with the clipboard: ";
} // namespace clipboard_text

// A clipboard failure; what() is the text callers answer unchanged.
class ClipboardError : public std::runtime_error {
public:
  enum class Kind { content_not_available, not_supported, occupied, conversion_failure, unknown };

  explicit ClipboardError(Kind kind, std::string_view detail = {})
      : std::runtime_error(text_for(kind, detail)), kind_(kind) {}
  Kind kind() const { return kind_; }

private:
  static std::string text_for(Kind kind, std::string_view detail) {
    switch (kind) {
    case Kind::content_not_available:
      return std::string(clipboard_text::content_not_available);
    case Kind::not_supported:
      return std::string(clipboard_text::not_supported);
    case Kind::occupied:
      return std::string(clipboard_text::occupied);
    case Kind::conversion_failure:
      return std::string(clipboard_text::conversion_failure);
    case Kind::unknown:
      break;
    }
    return std::string(clipboard_text::unknown_prefix) + std::string(detail);
  }
  Kind kind_;
};

// 8-bit RGBA pixels, rows from the top, width * height * 4 bytes.
struct RgbaImage {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// One listener for clipboard changes, registered from its creation on; it
// sees every change after that, one wait per change.
class ClipboardWatch {
public:
  virtual ~ClipboardWatch() = default;
  // Blocks until the next change not yet waited for. An error code when
  // waiting itself fails (the change notification broke down).
  virtual std::error_code wait() = 0;
};

class ClipboardBackend {
public:
  virtual ~ClipboardBackend() = default;

  virtual std::string read_text() = 0;
  // Empties the clipboard, then puts `text` (UTF-8) on it.
  virtual void write_text(const std::string &text) = 0;
  virtual RgbaImage read_image() = 0;
  // Empties the clipboard, then puts the image on it.
  virtual void write_image(const RgbaImage &image) = 0;
  virtual void clear() = 0;
  // The URIs of the clipboard's "text/uri-list" data in list order (comment
  // lines dropped); content_not_available when it holds none.
  virtual std::vector<std::string> read_uri_list() = 0;

  // The image codec the clipboard's users share: PNG out of RGBA pixels, and
  // RGBA pixels out of an encoded image whose format is recognised from its
  // first bytes. Failures are std::runtime_errors with the codec's text.
  virtual std::string encode_png(const RgbaImage &image) = 0;
  virtual RgbaImage decode_image(std::string_view bytes) = 0;

  // A new change listener; throws std::system_error when none can be set up.
  virtual std::unique_ptr<ClipboardWatch> watch() = 0;
};

// Counts clipboard changes for back ends whose toolkit reports them as a
// signal: the back end calls notify() per change, each watch waits on it.
class ClipboardChanges {
public:
  void notify() {
    {
      std::lock_guard lock(state_->mutex);
      ++state_->count;
    }
    state_->changed.notify_all();
  }

  std::unique_ptr<ClipboardWatch> watch() const { return std::make_unique<Watch>(state_); }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
  };

  class Watch final : public ClipboardWatch {
  public:
    explicit Watch(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      seen_ = state_->count;
    }
    std::error_code wait() override {
      std::unique_lock lock(state_->mutex);
      state_->changed.wait(lock, [&] { return state_->count > seen_; });
      ++seen_;
      return {};
    }

  private:
    std::shared_ptr<State> state_;
    std::uint64_t seen_ = 0;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace shell
