// A WindowSystem that reports a chosen build number and records every call.
#pragma once

#include "common/window.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Stands in for the platform's window system: build_number returns the value given at
// construction, and each styling call is recorded as a name, window handle and list of numbers.
class RecordingWindowSystem : public common::WindowSystem {
public:
  explicit RecordingWindowSystem(std::uint32_t build) : build_(build) {}

  std::uint32_t build_number() override { return build_; }
  void extend_frame(common::NativeHandle window, const common::Margins &m) override {
    // The margins are cast to unsigned so every call is stored in one Call shape, in the order
    // left, right, top, bottom.
    record("extend_frame", window,
           {static_cast<std::uint32_t>(m.left), static_cast<std::uint32_t>(m.right),
            static_cast<std::uint32_t>(m.top), static_cast<std::uint32_t>(m.bottom)});
  }
  void set_backdrop_attribute(common::NativeHandle window, std::uint32_t attribute,
                              std::uint32_t value) override {
    record("set_backdrop_attribute", window, {attribute, value});
  }
  bool set_composition_attribute(common::NativeHandle window,
                                 const common::AccentPolicy &p) override {
    record("set_composition_attribute", window,
           {p.accent_state, p.accent_flags, p.gradient_color, p.animation_id});
    // Always reports success, so callers carry on as if the attribute were applied.
    return true;
  }

  // One recorded call; the defaulted == lets tests compare whole calls with EXPECT_EQ.
  struct Call {
    std::string name;
    common::NativeHandle window;
    std::vector<std::uint32_t> values;
    friend bool operator==(const Call &, const Call &) = default;
  };
  // Returns a copy made under the lock, so the caller can iterate it while more calls are
  // recorded.
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

private:
  // The mutex keeps record and calls from racing when they run on different threads.
  void record(std::string name, common::NativeHandle window, std::vector<std::uint32_t> values) {
    std::lock_guard lock(mutex_);
    calls_.push_back({std::move(name), window, std::move(values)});
  }

  std::uint32_t build_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// gtest finds this PrintTo by argument-dependent lookup and uses it in failure messages, printing
// each value in hex and switching the stream back to decimal.
inline void PrintTo(const RecordingWindowSystem::Call &c, std::ostream *os) {
  *os << c.name << "(" << c.window;
  for (auto v : c.values)
    *os << ", 0x" << std::hex << v << std::dec;
  *os << ")";
}

} // namespace testing_support
