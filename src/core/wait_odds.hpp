// Whether a short busy wait is worth trying, learnt from the last ones.
#pragma once

#include <algorithm>

namespace core {

// After a wait that caught nothing the next one is left out, after two in a
// row the next three, and so on up to 63, so that waits which never pay cost
// next to nothing. One user at a time.
class WaitOdds {
public:
  bool worth_trying() {
    if (skip_ == 0)
      return true;
    --skip_;
    return false;
  }
  void tried(bool caught) {
    misses_ = caught ? 0 : std::min(misses_ + 1, 6u);
    skip_ = (1u << misses_) - 1;
  }

private:
  unsigned misses_ = 0;
  unsigned skip_ = 0;
};

} // namespace core
