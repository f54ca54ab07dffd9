/*
 * Keeps large reply strings in a mutex-guarded map under random 128-bit hex tokens, each tagged
 * with its window label and a deadline. take hands a value out whole once. take_part moves it into
 * a shared string that the parts view, and the first call fixes the part count. drop_window and
 * drop_expired erase entries by label or by deadline.
 */
#include "shell/kept_replies.hpp"

#include <algorithm>
#include <array>
#include <random>

namespace shell {

namespace {
// 128 bits from the system's random source, as hex.
std::string new_token() {
  // Calls to the random device are serialised by this mutex, since tokens may be made on any
  // thread.
  static std::mutex device_mutex;
  static std::random_device device;
  std::array<std::uint32_t, 4> words{};
  {
    std::lock_guard lock(device_mutex);
    for (auto &w : words)
      w = device();
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string token;
  // Each 32-bit word gives eight hex digits, high nibble first, so a token is always 32
  // characters.
  for (auto w : words)
    for (int shift = 28; shift >= 0; shift -= 4)
      token += digits[(w >> shift) & 0xf];
  return token;
}
} // namespace

std::string KeptReplies::keep(std::string label, std::string value, Clock::time_point now) {
  auto token = new_token();
  std::lock_guard lock(mutex_);
  kept_[token] = Kept{std::move(label), std::move(value), now + kLifetime, {}, {}};
  return token;
}

std::optional<std::string> KeptReplies::take(std::string_view token) {
  std::lock_guard lock(mutex_);
  auto it = kept_.find(token);
  // Once parts are being taken, the value has moved into `shared` and its `value` field is empty,
  // so whole-value taking is refused.
  if (it == kept_.end() || it->second.shared)
    return std::nullopt;
  auto value = std::move(it->second.value);
  kept_.erase(it);
  return value;
}

std::optional<KeptReplies::Part> KeptReplies::take_part(std::string_view token, std::size_t index,
                                                        std::size_t count) {
  if (count == 0 || count > kMostParts || index >= count)
    return std::nullopt;
  std::lock_guard lock(mutex_);
  auto it = kept_.find(token);
  if (it == kept_.end())
    return std::nullopt;
  auto &kept = it->second;
  if (!kept.shared) {
    kept.shared = std::make_shared<const std::string>(std::move(kept.value));
    kept.left.assign(count, true);
  }
  if (kept.left.size() != count || !kept.left[index])
    return std::nullopt;
  kept.left[index] = false;
  const std::string_view whole = *kept.shared;
  // This is ceiling division: 10 bytes in 3 parts gives a size of 4, so the parts are bytes 0-3,
  // 4-7 and 8-9. A start past the end is clamped, which yields an empty view.
  const auto size = (whole.size() + count - 1) / count;
  Part part{kept.shared, whole.substr(std::min(whole.size(), index * size), size)};
  if (std::find(kept.left.begin(), kept.left.end(), true) == kept.left.end())
    kept_.erase(it);
  return part;
}

void KeptReplies::drop_window(const std::string &label) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto &entry) { return entry.second.label == label; });
}

void KeptReplies::drop_expired(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  std::erase_if(kept_, [&](const auto &entry) { return entry.second.until <= now; });
}

std::size_t KeptReplies::size() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

} // namespace shell
