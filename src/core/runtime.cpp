#include "core/runtime.hpp"

#include <asio/async_result.hpp>

#include <chrono>

namespace core {

BlockingPool::BlockingPool(std::size_t max_threads) : max_threads_(max_threads) {}

BlockingPool::~BlockingPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto &t : threads_)
    t.join();
}

void BlockingPool::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Grow only when nobody is free to take the job; past the limit jobs wait.
    if (idle_ < jobs_.size() && threads_.size() < max_threads_)
      threads_.emplace_back([this] { run(); });
  }
  ready_.notify_one();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void BlockingPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty())
        return; // stopping
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

namespace {
// How long a worker that has just finished stays awake for the next task
// (Runtime::linger): about the time a page takes from one answer to its
// next call on a busy machine.
constexpr auto kLinger = std::chrono::microseconds(1000);

std::size_t logical_processors() {
  const auto n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
} // namespace

Runtime::Runtime()
    : worker_count_(logical_processors()), workers_(static_cast<int>(worker_count_)),
      keep_workers_(workers_.get_executor()), blocking_(kMaxBlockingThreads),
      upload_(kMaxUploadThreads) {
  threads_.reserve(worker_count_);
  for (std::size_t i = 0; i < worker_count_; ++i)
    threads_.emplace_back([this] { work(); });
}

Runtime::~Runtime() {
  keep_workers_.reset();
  workers_.stop();
  for (auto &t : threads_)
    t.join();
}

void Runtime::work() {
  while (workers_.run_one() > 0)
    linger();
}

// A page's calls often come one after another, each made when the last was
// answered: a worker gone to sleep costs each of them a wake, which on a
// virtual machine is tens of microseconds and leaves the web engine's own
// threads idle long enough to grow slow to wake as well. So one worker at a
// time stays awake a moment after its task, giving way to any other thread
// that wants the processor. A linger that catches nothing (the page's work
// is slow, or it is idle) makes the next ones rarer, so slow commands do
// not keep a processor busy.
void Runtime::linger() {
  if (lingering_.exchange(true, std::memory_order_acquire))
    return;
  if (linger_odds_.worth_trying()) {
    bool caught = false;
    auto until = std::chrono::steady_clock::now() + kLinger;
    while (!workers_.stopped() && std::chrono::steady_clock::now() < until) {
      if (workers_.poll_one() > 0) {
        caught = true;
        until = std::chrono::steady_clock::now() + kLinger;
      } else {
        std::this_thread::yield();
      }
    }
    linger_odds_.tried(caught);
  }
  lingering_.store(false, std::memory_order_release);
}

Runtime &Runtime::get() {
  static Runtime instance;
  return instance;
}

// Not a coroutine: see start_blocking.
asio::awaitable<void> AsyncMutex::acquire() {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this](auto handler) {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        std::function<void()> resume = [ex, h] { asio::post(ex, [h]() mutable { (*h)(); }); };
        {
          std::lock_guard lock(mutex_);
          if (locked_) {
            waiters_.push_back(std::move(resume));
            return;
          }
          locked_ = true;
        }
        resume();
      },
      asio::use_awaitable);
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  co_await acquire();
  co_return Guard(this);
}

std::size_t AsyncMutex::waiting() {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

void AsyncMutex::unlock() {
  std::function<void()> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the oldest waiter, so nobody can overtake it.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

} // namespace core
