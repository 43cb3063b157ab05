/*
 * Exercises the coroutine runtime, the blocking thread pool and Lazy. A detached task's failure
 * must show on standard error as one line under its label while later work still runs. Sleeping
 * tasks must run concurrently, and a blocking job's result or exception must come back to the
 * awaiting task. The pool may add threads only as jobs wait and never beyond its limit. A Lazy
 * value must be created at most once, even when first used concurrently or when creation throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>

#include "runtime/blocking_pool.hpp"
#include "runtime/lazy.hpp"
#include "runtime/runtime.hpp"

using namespace std::chrono_literals;
using tq::rt::Task;

namespace {

// Counts one call in `hits` and completes with 7; passed straight to block_on to show a plain
// returning task's value coming back.
Task<int> failing_then_value(std::atomic<int>& hits) {
  ++hits;
  co_return 7;
}

}  // namespace

TEST(Runtime, FailedDetachedTaskPrintsOneLineAndOthersGoOn) {
  auto& rt = tq::rt::Runtime::ensure();
  (void)rt;
  // Standard error is captured from here so the check below sees the exact text: the spawn label,
  // then "failed:", then the exception message.
  testing::internal::CaptureStderr();
  std::atomic<bool> after{false};
  tq::rt::block_on([]() -> Task<void> {
    tq::rt::spawn([]() -> Task<void> {
      co_await tq::rt::sleep_for(1ms);
      throw std::runtime_error("device gone");
    }(), "firmware write");
    // The outer task outlives the spawned task's 1 ms sleep, so the throw happens while this
    // block_on is still running.
    co_await tq::rt::sleep_for(50ms);
  }());
  // A second block_on after the failure shows the runtime still carries out new work.
  tq::rt::block_on([&]() -> Task<void> {
    after = true;
    co_return;
  }());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "firmware write failed: device gone\n");
  EXPECT_TRUE(after);
}

TEST(Runtime, SleepingTasksOverlap) {
  // Many tasks sleeping at once finish in about one sleep, not their sum.
  auto start = std::chrono::steady_clock::now();
  std::atomic<int> done{0};
  tq::rt::block_on([&]() -> Task<void> {
    for (int i = 0; i < 50; ++i) {
      // Coroutine lambdas take what they need as parameters: the closure
      // object is gone once spawn returns.
      tq::rt::spawn([](std::atomic<int>* d) -> Task<void> {
        co_await tq::rt::sleep_for(100ms);
        ++*d;
      }(&done));
    }
    while (done < 50) co_await tq::rt::sleep_for(5ms);
  }());
  EXPECT_EQ(done, 50);
  // Fifty sleeps of 100 ms in a row would take 5 s, so the 3 s bound only holds if they overlap.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Runtime, BlockingJobResultAndExceptionReachTheTask) {
  int v = tq::rt::block_on([]() -> Task<int> {
    co_return co_await tq::rt::spawn_blocking([] { return 41 + 1; });
  }());
  EXPECT_EQ(v, 42);
  EXPECT_THROW(tq::rt::block_on([]() -> Task<void> {
                 co_await tq::rt::spawn_blocking([]() -> int { throw std::runtime_error("no file"); });
               }()),
               std::runtime_error);
  std::atomic<int> hits{0};
  EXPECT_EQ(tq::rt::block_on(failing_then_value(hits)), 7);
}

TEST(BlockingPool, GrowsOnDemandUpToItsLimit) {
  {
    tq::rt::BlockingPool pool(64);
    std::latch all_in(20);
    std::latch release(1);
    std::atomic<int> left{20};
    for (int i = 0; i < 20; ++i) {
      // Each job holds its thread until `release`, so all 20 can reach the latch only if 20
      // threads exist at once.
      pool.submit([&] {
        all_in.count_down();
        release.wait();
        --left;
      });
    }
    all_in.wait();  // 20 jobs run at once: the pool grew to 20 threads
    EXPECT_EQ(pool.thread_count(), 20u);
    // Frees the jobs, and the loop below keeps the latches alive until every job has left them.
    release.count_down();
    while (left > 0) std::this_thread::sleep_for(1ms);
  }
  tq::rt::BlockingPool pool(3);
  std::atomic<int> running{0}, peak{0}, finished{0};
  for (int i = 0; i < 12; ++i) {
    pool.submit([&] {
      int now = ++running;
      int p = peak.load();
      // Raises `peak` to `now` unless a higher count is already stored; compare_exchange_weak
      // reloads `p` on each failure.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(10ms);
      --running;
      ++finished;
    });
  }
  while (finished < 12) std::this_thread::sleep_for(5ms);
  // Twelve 10 ms jobs under a limit of 3 may never have more than 3 running together.
  EXPECT_LE(peak.load(), 3);
  EXPECT_LE(pool.thread_count(), 3u);
}

TEST(Lazy, CreatedOnceForConcurrentFirstUsers) {
  std::atomic<int> made{0};
  tq::rt::Lazy<int> value([&] {
    ++made;
    std::this_thread::sleep_for(30ms);
    return new int(5);
  });
  EXPECT_FALSE(value.is_created());
  std::vector<std::thread> users;
  std::atomic<int> sum{0};
  // Eight threads call get() while the 30 ms creation is in progress; each must see the same 5,
  // giving 40.
  for (int i = 0; i < 8; ++i) users.emplace_back([&] { sum += value.get(); });
  for (auto& t : users) t.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(sum, 40);
  delete &value.get();  // process-wide values are never freed; this one is local
}

TEST(Lazy, FailedCreationStaysFailedWithTheSameError) {
  std::atomic<int> tries{0};
  tq::rt::Lazy<int> value([&]() -> int* {
    ++tries;
    throw std::runtime_error("./upgrade_config.toml: missing key per_delay");
  });
  for (int i = 0; i < 3; ++i) {
    try {
      value.get();
      FAIL() << "expected failure";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "./upgrade_config.toml: missing key per_delay");
    }
  }
  // The creator ran once; the later get() calls rethrew the stored error with the same message.
  EXPECT_EQ(tries, 1);
}
