#include "core/workers.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using core::Job;
using core::Workers;
using namespace std::chrono_literals;

namespace {
// Long enough that no linger ends while a test runs.
constexpr auto kLongLinger = std::chrono::microseconds(10s);

// Waits until `done` holds, for at most ten seconds.
template <class F> bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(100us);
  }
  return true;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Posts a task and waits until it has run; returns the thread it ran on.
std::thread::id run_and_wait(Workers &w) {
  std::promise<std::thread::id> ran;
  auto on = ran.get_future();
  w.post(Job([&ran] { ran.set_value(std::this_thread::get_id()); }));
  return on.get();
}
} // namespace

TEST(Workers, EveryTaskRunsExactlyOnce) {
  // Posters at once, and lingers short enough to end (and race a post)
  // thousands of times.
  for (const auto linger : {std::chrono::microseconds(0), std::chrono::microseconds(20)}) {
    Workers w(4, linger);
    constexpr int kPosters = 4, kEach = 5000;
    std::vector<std::atomic<int>> runs(kPosters * kEach);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < kEach; ++i) {
          w.post(Job([&runs, n = p * kEach + i] { ++runs[n]; }));
          if (i % 64 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(i % 50));
        }
      });
    for (auto &t : posters)
      t.join();
    EXPECT_TRUE(eventually([&] {
      for (const auto &r : runs)
        if (r.load() == 0)
          return false;
      return true;
    }));
    for (std::size_t n = 0; n < runs.size(); ++n)
      ASSERT_EQ(runs[n].load(), 1) << "task " << n;
  }
}

TEST(Workers, CallsMadeOneAfterAnotherAllRunWhileAWorkerLingers) {
  // Each task is posted when the last is done, as a page's calls come; the
  // lingers end now and then between two.
  Workers w(4, std::chrono::microseconds(30));
  for (int i = 0; i < 3000; ++i) {
    run_and_wait(w);
    if (i % 100 == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(40));
  }
}

TEST(Workers, TasksStartInTheOrderPosted) {
  Workers w(1, std::chrono::microseconds(0));
  std::promise<void> release;
  auto gate = release.get_future().share();
  w.post(Job([gate] { gate.wait(); })); // holds the one worker while the rest queue
  std::vector<int> order;
  std::promise<void> last;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i)
    w.post(Job([&order, &last, i] {
      order.push_back(i); // one worker: no two tasks at once
      if (i == kTasks - 1)
        last.set_value();
    }));
  release.set_value();
  last.get_future().wait();
  for (int i = 0; i < kTasks; ++i)
    ASSERT_EQ(order[i], i);
}

TEST(Workers, ALingeringWorkerTakesTheNextTasksAndNobodyElseWakes) {
  constexpr int kThreads = 4;
  Workers w(kThreads, kLongLinger);
  // Every worker busy at once, so that every wake sent so far has been
  // taken up; then one lingers and the others sleep.
  std::atomic<int> busy{0};
  for (int i = 0; i < kThreads; ++i)
    w.post(Job([&busy] {
      ++busy;
      while (busy.load() < kThreads)
        std::this_thread::yield();
    }));
  ASSERT_TRUE(eventually([&] { return w.lingering() && w.sleeping() == kThreads - 1; }));
  // Every task posted now goes to the worker that lingers: the others sleep
  // on, since no post wakes them.
  std::set<std::thread::id> ran_on;
  for (int i = 0; i < 200; ++i) {
    // Between its task's end and its next linger the worker is not yet
    // watching, and a post then rightly wakes another.
    ASSERT_TRUE(eventually([&] { return w.lingering(); }));
    ran_on.insert(run_and_wait(w));
  }
  EXPECT_EQ(ran_on.size(), 1u);
}

TEST(Workers, StopLetsTheRunningTaskFinishAndDropsTheQueued) {
  auto w = std::make_unique<Workers>(1, std::chrono::microseconds(0));
  std::promise<void> started, release;
  std::atomic<bool> finished{false};
  w->post(Job([&started, &finished, gate = release.get_future().share()] {
    started.set_value();
    gate.wait();
    finished = true;
  }));
  started.get_future().wait();
  auto held = std::make_shared<int>(0); // each queued task keeps a copy
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i)
    w->post(Job([held, &ran] { ++ran; }));
  EXPECT_EQ(held.use_count(), 11);
  w->stop();
  EXPECT_EQ(held.use_count(), 1); // the queued tasks are gone, unrun
  w->post(Job([held, &ran] { ++ran; }));
  EXPECT_EQ(held.use_count(), 1); // and so is one posted after
  release.set_value();
  w.reset(); // joins: the running task ends first
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(ran.load(), 0);
}

TEST(Workers, WorkersWithNothingToDoSleep) {
  Workers w(4, std::chrono::microseconds(1000));
  for (int i = 0; i < 50; ++i)
    run_and_wait(w);
  ASSERT_TRUE(eventually([&] { return !w.lingering(); }));
  // Asleep means asleep: a worker left spinning would take the processor.
  const double before = cpu_seconds();
  std::this_thread::sleep_for(200ms);
  EXPECT_LT(cpu_seconds() - before, 0.05);
}

namespace {
asio::awaitable<std::thread::id> hop_and_report(Workers &w) {
  co_await asio::post(w.get_executor(), asio::use_awaitable);
  EXPECT_TRUE(w.running_in_this_thread());
  co_return std::this_thread::get_id();
}
} // namespace

TEST(Workers, CoroutinesRunOnTheWorkers) {
  Workers w(2, std::chrono::microseconds(0));
  auto ran_on = asio::co_spawn(w.get_executor(), hop_and_report(w), asio::use_future).get();
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_FALSE(w.running_in_this_thread());
}
