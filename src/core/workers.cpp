#include "core/workers.hpp"

namespace core {

namespace {
// The pool the calling thread works for, if any.
thread_local const Workers *current_pool = nullptr;

// Between two looks at the queue a lingering worker pauses this many times
// (some 0.3 us), and gives way to any other thread that wants its
// processor every so many looks (a system call, some 1.5 us here).
constexpr int kPausesPerLook = 16;
constexpr int kLooksPerYield = 16;
} // namespace

Workers::Workers(std::size_t threads, std::chrono::microseconds linger) : linger_(linger) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this] { work(); });
}

Workers::~Workers() {
  stop();
  for (auto &t : threads_)
    t.join();
}

void Workers::post(Job job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_)
      return; // dropped, as stop() drops what is queued
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_release);
    // A lingering worker sees the task without being woken.
    wake = !lingering_.load(std::memory_order_relaxed) && sleeping_ > 0;
  }
  if (wake)
    ready_.notify_one();
}

void Workers::stop() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    queued_.store(0, std::memory_order_release);
  }
  ready_.notify_all();
  // `dropped` is destroyed here, outside the lock: a task's captures may
  // post again (and find the pool stopped).
}

std::size_t Workers::sleeping() const {
  std::lock_guard lock(mutex_);
  return sleeping_;
}

bool Workers::running_in_this_thread() const { return current_pool == this; }

void Workers::work() {
  current_pool = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_)
      return;
    if (jobs_.empty()) {
      ++sleeping_;
      ready_.wait(lock);
      --sleeping_;
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_.store(jobs_.size(), std::memory_order_release);
    // More waiting and nobody watching: hand them to a sleeper.
    const bool wake_another =
        !jobs_.empty() && sleeping_ > 0 && !lingering_.load(std::memory_order_relaxed);
    lock.unlock();
    if (wake_another)
      ready_.notify_one();
    job();
    lock.lock();
    // Right after a task: linger, when nobody else does and it has paid of late.
    if (stopping_ || !jobs_.empty() || lingering_.load(std::memory_order_relaxed) ||
        !linger_odds_.worth_trying())
      continue;
    lingering_.store(true, std::memory_order_relaxed);
    lock.unlock();
    const bool caught = watch();
    lock.lock();
    // Under the lock, so that a post either saw the linger and left its task
    // to this worker (which takes it next round), or sees it over and wakes
    // a sleeper.
    lingering_.store(false, std::memory_order_relaxed);
    linger_odds_.tried(caught);
  }
}

bool Workers::watch() {
  const auto until = std::chrono::steady_clock::now() + linger_;
  for (int look = 1;; ++look) {
    if (queued_.load(std::memory_order_acquire) > 0)
      return true;
    if (stopping_.load(std::memory_order_relaxed) || std::chrono::steady_clock::now() >= until)
      return false;
    for (int i = 0; i < kPausesPerLook; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (look % kLooksPerYield == 0)
      std::this_thread::yield();
  }
}

} // namespace core
