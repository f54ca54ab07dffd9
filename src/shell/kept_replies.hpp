// Large reply values kept for their page to fetch once, by an unguessable
// token, instead of travelling over the page's message channel: the channel
// copies and escapes every message several times on its way.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class KeptReplies {
public:
  using Clock = std::chrono::steady_clock;
  // A value nobody fetched within this is freed.
  static constexpr std::chrono::seconds kLifetime{60};

  // Keeps `value` for the page of window `label`; the token it is fetched by.
  std::string keep(std::string label, std::string value, Clock::time_point now = Clock::now());
  // A value may be cut into at most this many parts, to be fetched at once.
  static constexpr std::size_t kMostParts = 64;

  // One of `count` parts of a kept value: a view into the one copy, which
  // lives as long as some part of it is in use.
  struct Part {
    std::shared_ptr<const std::string> whole;
    std::string_view text;
  };

  // The value kept under `token`, once: it is forgotten as it is taken. None
  // once a part of it has been taken.
  std::optional<std::string> take(std::string_view token);
  // Part `index` of the value kept under `token`, cut into `count` parts of
  // the same size (the last may be shorter), each once; the first part
  // taken fixes the count. The value is forgotten when every part is taken.
  std::optional<Part> take_part(std::string_view token, std::size_t index, std::size_t count);
  // Frees what was kept for the window `label` (it closed).
  void drop_window(const std::string &label);
  // Frees what has outlived kLifetime at `now`.
  void drop_expired(Clock::time_point now = Clock::now());
  std::size_t size() const;

private:
  struct Kept {
    std::string label;
    std::string value;
    Clock::time_point until;
    // Once a part is taken: the value, and which parts are still to take.
    std::shared_ptr<const std::string> shared;
    std::vector<bool> left;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

} // namespace shell
