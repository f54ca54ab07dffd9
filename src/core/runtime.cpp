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
// (see Workers): about the time a page takes from one answer to its next
// call on a busy machine.
constexpr auto kLinger = std::chrono::microseconds(1000);

std::size_t logical_processors() {
  const auto n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}
} // namespace

Runtime::Runtime()
    : worker_count_(logical_processors()), blocking_(kMaxBlockingThreads),
      upload_(kMaxUploadThreads), workers_(worker_count_, kLinger) {}

Runtime::~Runtime() = default;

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
