// Large reply values kept for their page to fetch once, by an unguessable
// token, instead of travelling over the page's message channel: the channel
// copies and escapes every message several times on its way.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

class KeptReplies {
public:
  using Clock = std::chrono::steady_clock;
  // A value nobody fetched within this is freed.
  static constexpr std::chrono::seconds kLifetime{60};

  // Keeps `value` for the page of window `label`; the token it is fetched by.
  std::string keep(std::string label, std::string value, Clock::time_point now = Clock::now());
  // The value kept under `token`, once: it is forgotten as it is taken.
  std::optional<std::string> take(std::string_view token);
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
  };
  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

} // namespace shell
