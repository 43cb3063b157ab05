/*
 * Exercises the runtime's channels and locks by driving coroutines to completion with block_on.
 * Watch channels keep only the latest value, broadcast channels hand each value to every
 * subscriber and report lag, and the async mutex serves waiters in order and is released by
 * failing holders. The unbounded channel buffers without limit, and first_of races two awaitables
 * and returns a variant whose index names the winner. Several tests send from a plain thread to
 * check cross-thread wakeups. The first_of tests check that the losing side neither takes a value
 * nor keeps a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "runtime/async_mutex.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/unbounded.hpp"
#include "runtime/watch.hpp"

using namespace std::chrono_literals;
using tq::rt::Task;

TEST(Watch, StreamStartsWithCurrentValueAndSkipsReplacedOnes) {
  tq::rt::block_on([]() -> Task<void> {
    auto [tx, rx] = tq::rt::watch_channel<int>(0);
    tq::rt::WatchStream<int> stream(rx);
    // A fresh stream yields the value held when it was made before it waits for any change.
    EXPECT_EQ(co_await stream.next(), 0);
    tx.send(1);
    tx.send(2);
    tx.send(3);
    EXPECT_EQ(co_await stream.next(), 3);  // 1 and 2 were never seen
    {
      auto tx2 = tx;  // a second sender keeps the stream open
      { auto gone = std::move(tx); }
      tx2.send(4);
      EXPECT_EQ(co_await stream.next(), 4);
    }
    EXPECT_EQ(co_await stream.next(), std::nullopt);  // every sender gone
  }());
}

TEST(Watch, WaitingReceiverWakesOnSendFromAnotherThread) {
  auto [tx, rx] = tq::rt::watch_channel<std::string>("Init");
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(30ms);
    tx.send("Add");
  });
  // next_value waits for a change, so the initial Init is passed over and the value sent from the
  // other thread is returned.
  auto got = tq::rt::block_on([](tq::rt::WatchReceiver<std::string> r) -> Task<std::optional<std::string>> {
    co_return co_await r.next_value();
  }(rx));
  sender.join();
  EXPECT_EQ(got, "Add");
}

TEST(Watch, SendFailsWithoutReceivers) {
  auto [tx, rx] = tq::rt::watch_channel<int>(0);
  EXPECT_TRUE(tx.send(1));
  { auto gone = std::move(rx); }
  // With the only receiver dropped, send returns false.
  EXPECT_FALSE(tx.send(2));
}

TEST(Broadcast, EveryReceiverGetsEveryValueInOrder) {
  tq::rt::block_on([]() -> Task<void> {
    // Capacity 4 holds all three values, so neither receiver lags.
    tq::rt::BroadcastSender<int> tx(4);
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(tx.send(i));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ((co_await a.recv()).value, i);
      EXPECT_EQ((co_await b.recv()).value, i);
    }
    auto late = tx.subscribe();  // sees only what is sent after it came
    tx.send(9);
    EXPECT_EQ((co_await late.recv()).value, 9);
  }());
}

TEST(Broadcast, LaggingReceiverLosesOldestAndIsTold) {
  tq::rt::block_on([]() -> Task<void> {
    tq::rt::BroadcastSender<int> tx(32);
    auto rx = tx.subscribe();
    // With capacity 32, the 35 sends overwrite values 0, 1 and 2 before rx reads anything, so rx
    // first reports Lagged with 3 skipped and then resumes at 3.
    for (int i = 0; i < 35; ++i) tx.send(i);
    auto r = co_await rx.recv();
    EXPECT_EQ(r.status, tq::rt::RecvStatus::Lagged);
    EXPECT_EQ(r.skipped, 3u);
    r = co_await rx.recv();
    EXPECT_EQ(r.status, tq::rt::RecvStatus::Value);
    EXPECT_EQ(r.value, 3);
  }());
}

TEST(Broadcast, SendWithoutReceiverFailsAndClosedAfterLastSender) {
  tq::rt::block_on([]() -> Task<void> {
    auto tx = std::make_unique<tq::rt::BroadcastSender<int>>(8);
    // With no subscriber yet, send fails and 1 is not kept for the later subscriber, so rx first
    // sees 2.
    EXPECT_FALSE(tx->send(1));
    auto rx = tx->subscribe();
    EXPECT_TRUE(tx->send(2));
    // Destroying the last sender closes the channel while 2 is still buffered.
    tx.reset();
    EXPECT_EQ((co_await rx.recv()).value, 2);  // buffered values come first
    EXPECT_EQ((co_await rx.recv()).status, tq::rt::RecvStatus::Closed);
  }());
}

TEST(Broadcast, ValueIsReleasedOnceEveryReceiverTookIt) {
  tq::rt::block_on([]() -> Task<void> {
    tq::rt::BroadcastSender<std::shared_ptr<int>> tx(32);
    auto a = tx.subscribe();
    auto b = tx.subscribe();
    auto obj = std::make_shared<int>(1);
    std::weak_ptr<int> weak = obj;
    tx.send(std::move(obj));
    { auto v = co_await a.recv(); }
    EXPECT_FALSE(weak.expired());  // b has yet to take it
    { auto gone = std::move(b); }
    EXPECT_TRUE(weak.expired());
  }());
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  // The waiters share one strand, so a waiter notes its turn and parks on the
  // lock in one uninterrupted step: the notes give the exact order of asking,
  // whatever order the timers let them ask in.
  constexpr int kWaiters = 6;
  using Mutex = tq::rt::AsyncMutex<std::vector<int>>;
  struct Asked {
    std::mutex mu;
    std::vector<int> order;
    std::size_t size() {
      std::lock_guard lk(mu);
      return order.size();
    }
  };
  Asked asked;
  std::vector<int> served;
  tq::rt::block_on([](Asked* asked, std::vector<int>* served) -> Task<void> {
    Mutex m;
    // The outer task holds the lock first, so every waiter has to queue behind it.
    auto first = co_await m.lock();
    auto strand = tq::rt::Runtime::current().task_executor();
    std::atomic<int> finished{0};
    for (int i = 0; i < kWaiters; ++i) {
      asio::co_spawn(
          strand,
          [](Mutex* m, Asked* asked, std::atomic<int>* finished, int i) -> Task<void> {
            // The delay (kWaiters - i) % 3 gives 0, 2, 1, 0, 2, 1 ms for i = 0 to 5, so the
            // waiters ask in a shuffled order rather than in spawn order.
            co_await tq::rt::sleep_for(std::chrono::milliseconds((kWaiters - i) % 3));
            {
              std::lock_guard lk(asked->mu);
              asked->order.push_back(i);
            }
            auto g = co_await m->lock();
            g->push_back(i);
            ++*finished;
          }(&m, asked, &finished, i),
          asio::detached);
    }
    while (asked->size() < kWaiters) co_await tq::rt::sleep_for(1ms);
    first.unlock();
    while (finished < kWaiters) co_await tq::rt::sleep_for(1ms);
    *served = *co_await m.lock();
  }(&asked, &served));
  ASSERT_EQ(asked.order.size(), static_cast<std::size_t>(kWaiters));
  EXPECT_EQ(served, asked.order);
}

TEST(AsyncMutex, HolderThatFailsReleasesTheLock) {
  // Stderr is captured and then discarded around the run.
  testing::internal::CaptureStderr();
  bool got = tq::rt::block_on([]() -> Task<bool> {
    tq::rt::AsyncMutex<int> m(0);
    tq::rt::spawn([](tq::rt::AsyncMutex<int>* m) -> Task<void> {
      auto g = co_await m->lock();
      *g = 1;
      throw std::runtime_error("boom");
    }(&m), "holder");
    // Gives the spawned holder time to lock, write 1 and throw.
    co_await tq::rt::sleep_for(30ms);
    auto g = co_await m.lock();
    // Seeing 1 shows the holder ran, and that its guard was released as the exception unwound.
    co_return *g == 1;
  }());
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got);
}

TEST(AsyncMutex, GuardOutlivingTheMutexReleasesIt) {
  // The guard keeps the lock's state alive on its own; its release must be
  // over with that state before dropping it (ThreadSanitizer sees a mutex
  // unlocked after it was freed).
  using Mutex = tq::rt::AsyncMutex<std::string>;
  // The guard comes from try_lock on one pass and from an awaited lock on the other.
  for (bool by_try_lock : {true, false}) {
    auto m = std::make_unique<Mutex>("kept");
    std::optional<Mutex::Guard> g =
        by_try_lock ? m->try_lock() : tq::rt::block_on([](Mutex* m) -> Task<std::optional<Mutex::Guard>> {
          co_return co_await m->lock();
        }(m.get()));
    ASSERT_TRUE(g);
    // Destroys the mutex while the guard is still alive; the guard must still reach the value
    // through the state it keeps.
    m.reset();
    EXPECT_EQ(**g, "kept");
    g->unlock();
    g->unlock();  // a second release is a no-op
  }
}

TEST(Unbounded, ReceiverDrainsBufferThenLearnsSendersAreGone) {
  tq::rt::block_on([]() -> Task<void> {
    auto [tx, rx] = tq::rt::unbounded_channel<int>();
    // Every send succeeds while nothing is awaiting, because the buffer has no limit.
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.send(i));
    { auto gone = std::move(tx); }
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(co_await rx.recv(), i);
    // The buffer is drained and every sender is gone, so the receiver gets nullopt.
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  }());
  auto [tx, rx] = tq::rt::unbounded_channel<int>();
  { auto gone = std::move(rx); }
  // Once the receiver is dropped, send fails and the sender sees the channel as closed.
  EXPECT_FALSE(tx.send(1));
  EXPECT_TRUE(tx.is_closed());
}

TEST(FirstOf, TimerWinsAndLosingWatchWaitConsumesNothing) {
  tq::rt::block_on([]() -> Task<void> {
    auto [tx, rx] = tq::rt::watch_channel<int>(0);
    tq::rt::WatchStream<int> stream(rx);
    (void)co_await stream.next();
    // Nothing was sent, so the 20 ms timer wins with index 1 and the watch wait is abandoned.
    auto r = co_await tq::rt::first_of(stream.next(), tq::rt::sleep_for(20ms));
    EXPECT_EQ(r.index(), 1u);
    tx.send(5);
    // The change to 5 is pending, so next is ready at once and beats the 5 s timer; this shows the
    // abandoned wait did not mark 5 as seen.
    auto r2 = co_await tq::rt::first_of(stream.next(), tq::rt::sleep_for(5s));
    EXPECT_EQ(r2.index(), 0u);
    if (r2.index() == 0) {
      EXPECT_EQ(std::get<0>(r2), 5);
    }
  }());
}

TEST(FirstOf, EventFromAnotherThreadBeatsTheTimer) {
  auto [tx, rx] = tq::rt::watch_channel<int>(0);
  std::thread t([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(1);
  });
  auto start = std::chrono::steady_clock::now();
  auto idx = tq::rt::block_on([](tq::rt::WatchReceiver<int> r) -> Task<std::size_t> {
    auto res = co_await tq::rt::first_of(r.next_value(), tq::rt::sleep_for(10s));
    co_return res.index();
  }(rx));
  t.join();
  EXPECT_EQ(idx, 0u);
  // The bound shows the 10 s sleep was cut short by the send rather than waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(FirstOf, LosingReceiveNeverSwallowsAValue) {
  // A value that arrives just as the timer wins must stay in the channel.
  constexpr int kValues = 3000;
  // A capacity above kValues means the receiver can never lag, so any missing or reordered value
  // can only come from a losing receive.
  tq::rt::BroadcastSender<int> tx(kValues + 1);
  auto rx = tx.subscribe();
  std::atomic<bool> sent_all{false};
  std::thread sender([&tx, &sent_all] {
    for (int i = 0; i < kValues; ++i) {
      tx.send(i);
      // Pausing every eighth send makes values arrive close to the 5 µs timer's expiry, which is
      // the race under test.
      if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    sent_all = true;
  });
  std::vector<int> got = tq::rt::block_on(
      [](tq::rt::BroadcastReceiver<int>* r, std::atomic<bool>* done) -> Task<std::vector<int>> {
        std::vector<int> seen;
        while (static_cast<int>(seen.size()) < kValues) {
          // A very short timer makes the receive lose often, each time possibly just as a value
          // lands.
          auto res = co_await tq::rt::first_of(r->recv(), tq::rt::sleep_for(std::chrono::microseconds(5)));
          if (res.index() == 0) {
            seen.push_back(*std::get<0>(res).value);
          } else if (*done) {
            // Everything was sent: what is left is taken without racing.
            while (auto left = r->try_recv()) seen.push_back(*left->value);
            break;
          }
        }
        co_return seen;
      }(&rx, &sent_all));
  sender.join();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kValues));
  for (int i = 0; i < kValues; ++i) ASSERT_EQ(got[i], i);
}

TEST(FirstOf, AbandonedLockWaitDoesNotKeepTheLock) {
  using Mutex = tq::rt::AsyncMutex<int>;
  tq::rt::block_on([]() -> Task<void> {
    Mutex m(0);
    for (int i = 0; i < 500; ++i) {
      // The guard sits in a shared pointer so the spawned task can drop it from outside this loop.
      auto held = std::make_shared<std::optional<Mutex::Guard>>(co_await m.lock());
      auto released = std::make_shared<std::atomic<bool>>(false);
      // Another task lets go of the lock at about the time the timer ends.
      tq::rt::spawn([](std::shared_ptr<std::optional<Mutex::Guard>> h,
                       std::shared_ptr<std::atomic<bool>> done) -> Task<void> {
        h->reset();
        *done = true;
        co_return;
      }(held, released));
      // Dropping the local copy leaves the spawned task as the only owner, so the lock is freed
      // when that task resets it.
      held.reset();
      (void)co_await tq::rt::first_of(m.lock(), tq::rt::sleep_for(std::chrono::microseconds(1)));
      while (!*released) co_await tq::rt::sleep_for(std::chrono::microseconds(50));
      // Whichever side won, nobody holds the mutex now.
      EXPECT_TRUE(m.try_lock().has_value());
    }
  }());
}
