// The command workers: a fixed set of threads that take tasks from one queue.
//
// A page's calls often come one after another, each made when the last was
// answered. A worker that has gone to sleep costs each of them a wake: the
// poster's system call and the sleeper's trip back to the processor, both
// dear on a virtual machine, and by then the web engine's own threads have
// gone idle too. So after a task one worker at a time stays awake a moment
// watching the queue (it "lingers"); a task posted meanwhile is taken by it
// without any system call on either side, and the poster wakes nobody.
// Lingers that catch nothing grow rarer (WaitOdds), so slow or idle work
// keeps no processor busy.
//
// Thread-safety: every member may be used from any thread.
#pragma once

#include "core/wait_odds.hpp"

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

// A queued task: a move-only callable, run once.
class Job {
public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
  explicit Job(F &&f) : fn_(std::make_unique<Of<std::decay_t<F>>>(std::forward<F>(f))) {}
  void operator()() { fn_->run(); }

private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F> struct Of final : Base {
    explicit Of(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> fn_;
};

class Workers : public asio::execution_context {
public:
  class executor_type;

  Workers(std::size_t threads, std::chrono::microseconds linger);
  // Stops (see stop()) and joins the threads.
  ~Workers();
  Workers(const Workers &) = delete;
  Workers &operator=(const Workers &) = delete;

  executor_type get_executor() noexcept;
  // Queues a task; tasks start in the order posted.
  void post(Job job);
  // Takes no more tasks: tasks already running finish, those still queued
  // are dropped unrun (their captures destroyed), as are any posted later.
  void stop();
  // Whether a worker lingers now, so that a task posted now starts without
  // a wake.
  bool lingering() const { return lingering_.load(std::memory_order_relaxed); }
  // How many workers wait for a task now.
  std::size_t sleeping() const;
  // Whether the calling thread is one of these workers.
  bool running_in_this_thread() const;

private:
  void work();
  // Watches the queue until a task comes (true) or the linger (or the pool)
  // ends (false).
  bool watch();

  const std::chrono::microseconds linger_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  std::size_t sleeping_ = 0; // workers waiting on ready_
  // The queue's length, whether the pool stops and whether a worker
  // lingers, readable without the lock; written under it.
  std::atomic<std::size_t> queued_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> lingering_{false};
  WaitOdds linger_odds_; // under mutex_
  std::vector<std::thread> threads_;
};

// The executor that command tasks run on. Asked for blocking.possibly (as
// asio's dispatch does), it runs a function at once when already on a
// worker; otherwise it queues it.
class Workers::executor_type {
public:
  explicit executor_type(Workers &w, bool may_run_inline = false) noexcept
      : workers_(&w), inline_(may_run_inline) {}

  asio::execution_context &query(asio::execution::context_t) const noexcept { return *workers_; }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return inline_ ? asio::execution::blocking_t(asio::execution::blocking.possibly)
                   : asio::execution::blocking_t(asio::execution::blocking.never);
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept {
    return executor_type(*workers_, false);
  }
  executor_type require(asio::execution::blocking_t::possibly_t) const noexcept {
    return executor_type(*workers_, true);
  }

  template <class F> void execute(F &&f) const {
    if (inline_ && workers_->running_in_this_thread()) {
      std::decay_t<F> fn(std::forward<F>(f));
      fn();
      return;
    }
    workers_->post(Job(std::forward<F>(f)));
  }

  friend bool operator==(const executor_type &a, const executor_type &b) noexcept {
    return a.workers_ == b.workers_ && a.inline_ == b.inline_;
  }
  friend bool operator!=(const executor_type &a, const executor_type &b) noexcept {
    return !(a == b);
  }

private:
  Workers *workers_;
  bool inline_;
};

inline Workers::executor_type Workers::get_executor() noexcept { return executor_type(*this); }

} // namespace core
