// The async run time: command tasks, a pool for blocking work, fair locks.
//
// Command bodies are C++20 coroutines (`Task<T>`) that run on a pool of one
// worker per logical processor. Work that blocks a thread (files, SQLite,
// HTTP) is moved to a separate pool of at most 512 threads with
// `co_await blocking(fn)`, so the workers stay free for other commands.
//
// Thread-safety: `Runtime::get()` and every member may be used from any
// thread. The run time is created by its first use and lives until the
// process ends; the program leaves through `_Exit`, so tasks still waiting on
// the network or a database are not joined.
#pragma once

#include "core/workers.hpp"

#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace core {

template <class T> using Task = asio::awaitable<T>;

// Threads created on demand up to a limit; idle ones wait for more work.
class BlockingPool {
public:
  explicit BlockingPool(std::size_t max_threads);
  ~BlockingPool();
  BlockingPool(const BlockingPool &) = delete;
  BlockingPool &operator=(const BlockingPool &) = delete;

  void submit(std::function<void()> job);
  std::size_t thread_count() const;

private:
  void run();

  const std::size_t max_threads_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
public:
  static constexpr std::size_t kMaxBlockingThreads = 512;
  // Uploads of the agent's files have a pool of their own, so that slow
  // peers never take the threads that files and databases need. (The pages'
  // requests take no pool thread: one thread drives them all.)
  static constexpr std::size_t kMaxUploadThreads = 32;

  // The process-wide run time, created on first use.
  static Runtime &get();

  Workers::executor_type executor() { return workers_.get_executor(); }
  BlockingPool &blocking_pool() { return blocking_; }
  BlockingPool &upload_pool() { return upload_; }
  std::size_t worker_count() const { return worker_count_; }
  // Whether a worker is awake and looking for a task now, so that one
  // posted now starts without a wake.
  bool worker_awake() const { return workers_.lingering(); }

  // Starts a task and forgets it. `on_done` runs on a worker with the
  // task's exception (or none).
  template <class T>
  void spawn(Task<T> task, std::function<void(std::exception_ptr)> on_done = nullptr) {
    asio::co_spawn(executor(), std::move(task),
                   asio::bind_executor(RightHere{&workers_}, [done = std::move(on_done)](
                                                                 std::exception_ptr e, auto &&...) {
                     if (done)
                       done(e);
                   }));
  }

  // Runs one task to completion and returns its value; for start-up only,
  // never from a worker.
  template <class T> T block_on(Task<T> task) {
    auto fut = asio::co_spawn(executor(), std::move(task), asio::use_future);
    return fut.get();
  }

  Runtime(const Runtime &) = delete;
  Runtime &operator=(const Runtime &) = delete;
  ~Runtime();

private:
  // Where a spawned task's completion runs: on its worker, right where the
  // task ended. Asio queues a completion that comes without a change of
  // thread, which would cost every command a second trip through the queue
  // and a sleeping worker's wake; ours only calls `on_done`, so it may run
  // at once, and the "never blocking" that posting asks for is granted in
  // name only.
  struct RightHere {
    Workers *workers;
    asio::execution_context &query(asio::execution::context_t) const noexcept { return *workers; }
    RightHere require(asio::execution::blocking_t::never_t) const noexcept { return *this; }
    template <class F> void execute(F &&f) const {
      std::decay_t<F> fn(std::forward<F>(f));
      fn();
    }
    friend bool operator==(const RightHere &a, const RightHere &b) noexcept {
      return a.workers == b.workers;
    }
    friend bool operator!=(const RightHere &a, const RightHere &b) noexcept { return !(a == b); }
  };

  Runtime();

  std::size_t worker_count_;
  BlockingPool blocking_;
  BlockingPool upload_;
  // Last, so that it stops first: a task still running may hand work to the
  // pools above.
  Workers workers_;
};

namespace detail {
template <class R> struct Outcome {
  std::optional<R> value;
  std::exception_ptr error;
  void set(R v) { value.emplace(std::move(v)); }
  R take() {
    if (error)
      std::rethrow_exception(error);
    return std::move(*value);
  }
};
template <> struct Outcome<void> {
  std::exception_ptr error;
  void take() {
    if (error)
      std::rethrow_exception(error);
  }
};
} // namespace detail

namespace detail {
// Starts fn on the blocking pool; the awaiting task resumes on its own
// executor once fn is done. Built outside any coroutine on purpose: GCC 12
// mishandles lambdas with init-captures inside a co_await expression.
template <class R, class F>
asio::awaitable<void> start_blocking(BlockingPool &pool, std::shared_ptr<Outcome<R>> out, F fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&pool, out, fn = std::move(fn)](auto handler) mutable {
        auto ex = asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        pool.submit([out, ex, h, fn = std::move(fn)]() mutable {
          try {
            if constexpr (std::is_void_v<R>)
              fn();
            else
              out->set(fn());
          } catch (...) {
            out->error = std::current_exception();
          }
          asio::post(ex, [h]() mutable { (*h)(); });
        });
      },
      asio::use_awaitable);
}
} // namespace detail

// Runs `fn` on `pool` and resumes the calling task with its result (or its
// exception) on the worker pool.
template <class F> auto blocking(BlockingPool &pool, F fn) -> Task<std::invoke_result_t<F &>> {
  using R = std::invoke_result_t<F &>;
  auto out = std::make_shared<detail::Outcome<R>>();
  co_await detail::start_blocking<R>(pool, out, std::move(fn));
  if constexpr (std::is_void_v<R>)
    out->take();
  else
    co_return out->take();
}

// The same on the blocking pool.
template <class F> auto blocking(F fn) -> Task<std::invoke_result_t<F &>> {
  return blocking(Runtime::get().blocking_pool(), std::move(fn));
}

// A mutual-exclusion lock for tasks, granted strictly in the order asked
// (first come, first served). A waiting task suspends; it never blocks a
// worker thread. Never hold one while taking another.
class AsyncMutex {
public:
  class Guard {
  public:
    Guard() = default;
    explicit Guard(AsyncMutex *m) : m_(m) {}
    Guard(Guard &&o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard &operator=(Guard &&o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_)
        std::exchange(m_, nullptr)->unlock();
    }

  private:
    AsyncMutex *m_ = nullptr;
  };

  Task<Guard> lock();
  // How many tasks wait for the lock now.
  std::size_t waiting();

private:
  asio::awaitable<void> acquire();
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_; // each resumes one waiting task
};

// A value behind a fair async lock, as the program's shared holders are.
template <class T> class AsyncLocked {
public:
  class Access {
  public:
    Access(AsyncMutex::Guard g, T &v) : guard_(std::move(g)), value_(&v) {}
    T &operator*() { return *value_; }
    T *operator->() { return value_; }
    // Gives the lock up before the access ends (from any thread); the value
    // must not be used after.
    void release() { guard_.release(); }

  private:
    AsyncMutex::Guard guard_;
    T *value_;
  };

  Task<Access> lock() {
    auto g = co_await mutex_.lock();
    co_return Access(std::move(g), value_);
  }

private:
  AsyncMutex mutex_;
  T value_{};
};

} // namespace core
