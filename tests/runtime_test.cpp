/*
 * Tests the coroutine runtime. block_on drives a Task to its value, core::blocking runs work on
 * another thread and carries its value or exception back, a BlockingPool keeps to its thread cap,
 * and AsyncMutex grants the lock first come, first served. They also cover WaitOdds backing off
 * and idle workers falling asleep. Every Runtime test shares the process-wide Runtime::get(), so
 * the idle test first waits up to 5 s for the workers to sleep.
 */
#include "core/runtime.hpp"
#include "core/wait_odds.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

using core::Runtime;
using core::Task;

TEST(Runtime, BlockOnRunsATaskToCompletion) {
  auto task = []() -> Task<int> { co_return 41 + 1; };
  EXPECT_EQ(Runtime::get().block_on(task()), 42);
  EXPECT_GE(Runtime::get().worker_count(), 1u);
}

TEST(Runtime, BlockingWorkReturnsValuesAndExceptions) {
  // Capture-less coroutine lambdas are safe: they keep nothing in the closure.
  auto task = []() -> Task<int> {
    const auto caller = std::this_thread::get_id();
    const auto ran_on = co_await core::blocking([] { return std::this_thread::get_id(); });
    EXPECT_NE(ran_on, caller);
    co_return co_await core::blocking([] { return 7; });
  };
  EXPECT_EQ(Runtime::get().block_on(task()), 7);
  auto failing = []() -> Task<int> {
    co_return co_await core::blocking([]() -> int { throw std::runtime_error("boom"); });
  };
  EXPECT_THROW(Runtime::get().block_on(failing()), std::runtime_error);
}

// 32 jobs of 5 ms each on a pool of 4. Each job records the highest number running at once, and
// that peak must never exceed 4.
TEST(Runtime, BlockingPoolNeverExceedsItsLimit) {
  core::BlockingPool pool(4);
  std::atomic<int> running{0}, peak{0}, done{0};
  for (int i = 0; i < 32; ++i)
    pool.submit([&] {
      const int now = ++running;
      int seen = peak.load();
      // On failure compare_exchange_weak reloads seen. The loop ends once now is stored, or once
      // another job has already stored something at least as high.
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --running;
      ++done;
    });
  // Polls done until all 32 jobs have finished.
  while (done < 32)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(peak.load(), 4);
  EXPECT_LE(pool.thread_count(), 4u);
}

namespace {
// Coroutines take what they use as parameters: a lambda's captures would die
// with the lambda while the task still runs.
Task<void> hold(core::AsyncMutex &m, std::promise<void> &acquired,
                std::shared_future<void> released) {
  // The guard g keeps the mutex locked across the blocking wait, until released is fulfilled. The
  // shared_future is copied into the blocking lambda.
  auto g = co_await m.lock();
  acquired.set_value();
  co_await core::blocking([released] { released.wait(); });
}
Task<void> take_turn(core::AsyncMutex &m, std::mutex &order_mutex, std::vector<int> &order, int i) {
  auto g = co_await m.lock();
  std::lock_guard lock(order_mutex);
  order.push_back(i);
}
} // namespace

// The first task holds the lock while 20 more queue behind it. Waiting for the queue to grow by
// one after each spawn makes the spawn order the queue order, so the order the lock is granted in
// must be 0 to 19.
TEST(AsyncMutex, GrantsTheLockInTheOrderAsked) {
  core::AsyncMutex m;
  std::mutex order_mutex;
  std::vector<int> order;
  std::promise<void> release_first;
  std::promise<void> first_done, acquired;
  Runtime::get().spawn(hold(m, acquired, release_first.get_future().share()),
                       [&](std::exception_ptr) { first_done.set_value(); });
  auto wait_for_queue = [&m](std::size_t n) {
    while (m.waiting() != n)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
  };
  acquired.get_future().wait();

  constexpr int kWaiters = 20;
  std::atomic<int> finished{0};
  for (int i = 0; i < kWaiters; ++i) {
    Runtime::get().spawn(take_turn(m, order_mutex, order, i),
                         [&](std::exception_ptr) { ++finished; });
    // Each waiter is queued before the next one asks.
    wait_for_queue(static_cast<std::size_t>(i) + 1);
  }
  release_first.set_value();
  first_done.get_future().wait();
  while (finished < kWaiters)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i)
    expected[i] = i;
  EXPECT_EQ(order, expected);
}

// Tried waits that catch something keep every later ask tried. Misses space the tries out.
TEST(WaitOdds, WaitsThatCatchNothingGrowRarerAndOneThatCatchesResetsThem) {
  core::WaitOdds odds;
  // The waits tried out of the next `n` asked for.
  auto tried_of = [&odds](int n, bool caught) {
    int tried = 0;
    for (int i = 0; i < n; ++i)
      if (odds.worth_trying()) {
        ++tried;
        odds.tried(caught);
      }
    return tried;
  };
  EXPECT_EQ(tried_of(10, true), 10);
  // Missing: tried at asks 1, 3, 7, 15, 31, 63, then every 64th.
  EXPECT_EQ(tried_of(64, false), 6);
  EXPECT_EQ(tried_of(640, false), 10);
  // One that catches brings the waits back at once.
  while (!odds.worth_trying()) {
  }
  odds.tried(true);
  EXPECT_EQ(tried_of(5, true), 5);
}

namespace {
// User plus system CPU time of the whole process, in seconds.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}
} // namespace

// The 20 block_on calls wake the workers. Once they report asleep, the process may use under 50 ms
// of CPU over 200 ms of waiting.
TEST(Runtime, WorkersWithNothingToDoSleepAfterAMoment) {
  for (int i = 0; i < 20; ++i) {
    auto task = []() -> Task<int> { co_return 1; };
    EXPECT_EQ(Runtime::get().block_on(task()), 1);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Runtime::get().worker_awake() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  EXPECT_FALSE(Runtime::get().worker_awake());
  // Asleep means asleep: a worker left spinning would take the processor.
  const double before = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(cpu_seconds() - before, 0.05);
}

// Each task is spawned only after the previous one finished, so each arrives just as a worker may
// be settling back to sleep. All 500 must run.
TEST(Runtime, TasksPostedOneAfterAnotherAllRunWhileAWorkerLingers) {
  // Each task is posted when the last is done, as a page's calls come.
  std::atomic<int> done{0};
  for (int i = 0; i < 500; ++i) {
    std::promise<void> finished;
    auto task = [](std::atomic<int> &d) -> Task<void> {
      ++d;
      co_return;
    };
    Runtime::get().spawn(task(done), [&finished](std::exception_ptr) { finished.set_value(); });
    finished.get_future().wait();
  }
  EXPECT_EQ(done.load(), 500);
}
