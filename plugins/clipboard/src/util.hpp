// Helpers of the clipboard plugin: the file paths of a URI list, and a lock
// that remembers a holder that failed inside it.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace clipboard {

// The local path of a "file:" URI ("file:///a%20b" -> "/a b"); none for
// any other URI or a host other than this one. Bytes that are not UTF-8
// become U+FFFD.
bool file_uri_to_path(std::string_view uri, std::string &path);

inline constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";

// A value behind a mutex. A holder that leaves with an exception other than
// the expected failure type `Expected` poisons the lock for good; every
// later locked use then fails with kPoisoned.
template <class T, class Expected> class PoisonLock {
public:
  explicit PoisonLock(T value) : value_(std::move(value)) {}

  template <class F> auto with(F fn) -> decltype(fn(std::declval<T &>())) {
    std::lock_guard lock(mutex_);
    if (poisoned_)
      throw std::runtime_error(std::string(kPoisoned));
    try {
      return fn(value_);
    } catch (const Expected &) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // For users that ignore poisoning (the flag is a plain value).
  template <class F> auto with_even_if_poisoned(F fn) -> decltype(fn(std::declval<T &>())) {
    std::lock_guard lock(mutex_);
    return fn(value_);
  }

private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

} // namespace clipboard
