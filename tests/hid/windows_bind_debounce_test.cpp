// The debounce rule, driven on channels of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "hid/windows_bind.hpp"
#include "platform/notify_source.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace {

using namespace std::chrono_literals;
using tq::DeviceChange;
using Clock = std::chrono::steady_clock;
namespace rt = tq::rt;

// Long enough that "at once" and "after the window" stay apart on a loaded
// machine; the production window is the same rule with 300 ms.
constexpr auto kWindow = 600ms;

struct Seen {
  DeviceChange value;
  Clock::time_point at;
};

struct Record {
  std::mutex mu;
  std::vector<Seen> seen;
};

rt::Task<void> record_changes(rt::WatchReceiver<DeviceChange> rx, std::shared_ptr<Record> rec) {
  for (;;) {
    auto v = co_await rx.next_value();
    if (!v) co_return;
    std::lock_guard lk(rec->mu);
    rec->seen.push_back({*v, Clock::now()});
  }
}

// Own raw and debounced channels, a recorder on the debounced one.
struct Harness {
  Harness() : raw(rt::watch_channel(DeviceChange::Init)), debounced(rt::watch_channel(DeviceChange::Init)) {
    rt::Runtime::ensure();
    rt::spawn(record_changes(debounced.second, rec), "recorder");
  }
  void start() {
    started_at = Clock::now();
    rt::spawn(tq::debounce_device_change(raw.second, debounced.first, kWindow), "debounce");
  }
  Clock::time_point callback(std::int32_t flag) {
    auto t = Clock::now();
    tq::send_device_change(raw.first, flag);
    return t;
  }
  std::vector<Seen> seen() {
    std::lock_guard lk(rec->mu);
    return rec->seen;
  }
  // The recorder runs on its own; give it time to catch up.
  std::vector<Seen> wait_seen(std::size_t n) {
    auto until = Clock::now() + 5s;
    while (seen().size() < n && Clock::now() < until) std::this_thread::sleep_for(10ms);
    return seen();
  }

  std::pair<rt::WatchSender<DeviceChange>, rt::WatchReceiver<DeviceChange>> raw;
  std::pair<rt::WatchSender<DeviceChange>, rt::WatchReceiver<DeviceChange>> debounced;
  std::shared_ptr<Record> rec = std::make_shared<Record>();
  Clock::time_point started_at;
};

struct Step {
  std::chrono::milliseconds pause;  // before this callback
  std::int32_t flag;
};

struct Expect {
  DeviceChange value;
  int step;      // the callback it answers; -1: the start of the task
  bool at_once;  // forwarded before the window ran out, else only after it
};

struct DebounceCase {
  const char* name;
  std::vector<std::int32_t> before_start;  // stored before the task looks
  std::vector<Step> steps;
  std::vector<Expect> expected;
};
void PrintTo(const DebounceCase& c, std::ostream* os) { *os << c.name; }

// Callbacks after start wait out the window that the initial Init opens,
// except where a case is about that window.
constexpr auto kSettle = kWindow + 300ms;

const DebounceCase kCases[] = {
    {"lone_event_after_window", {}, {{kSettle, 1}}, {{DeviceChange::Add, 0, false}}},
    {"pair_forwards_second_at_once", {}, {{kSettle, 1}, {100ms, 0}}, {{DeviceChange::Remove, 1, true}}},
    {"three_events", {}, {{kSettle, 1}, {100ms, 0}, {100ms, 1}},
     {{DeviceChange::Remove, 1, true}, {DeviceChange::Add, 2, false}}},
    {"two_before_task_looks", {1, 0}, {}, {{DeviceChange::Remove, -1, false}}},
    {"callback_within_window_of_start", {}, {{250ms, 1}}, {{DeviceChange::Add, 0, true}}},
    {"flag_7_lone_is_dropped", {}, {{kSettle, 7}}, {}},
    {"flag_7_as_second_is_forwarded", {}, {{kSettle, 1}, {100ms, 7}}, {{DeviceChange::Init, 1, true}}},
    {"quiet_start_forwards_nothing", {}, {}, {}},
};

class DebounceTable : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(DebounceTable, ForwardsByThePairRule) {
  const auto& c = GetParam();
  Harness h;
  for (auto f : c.before_start) h.callback(f);
  h.start();
  std::vector<Clock::time_point> sent;
  for (const auto& s : c.steps) {
    std::this_thread::sleep_for(s.pause);
    sent.push_back(h.callback(s.flag));
  }
  // Everything due has come well before this; what has not come never will.
  auto quiet_until = (sent.empty() ? h.started_at : sent.back()) + 3 * kWindow;
  while (Clock::now() < quiet_until) {
    if (h.seen().size() > c.expected.size()) break;
    std::this_thread::sleep_for(20ms);
  }
  auto seen = h.seen();
  ASSERT_EQ(seen.size(), c.expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const auto& e = c.expected[i];
    EXPECT_EQ(seen[i].value, e.value) << "item " << i;
    auto from = e.step < 0 ? h.started_at : sent[static_cast<std::size_t>(e.step)];
    auto took = seen[i].at - from;
    if (e.at_once) {
      EXPECT_LT(took, kWindow) << "item " << i << " waited for the timer";
    } else {
      EXPECT_GE(took, kWindow) << "item " << i << " came before the window ran out";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DebounceTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Debounce, FlagMapping) {
  EXPECT_EQ(tq::device_change_from_flag(1), DeviceChange::Add);
  EXPECT_EQ(tq::device_change_from_flag(0), DeviceChange::Remove);
  for (int f : {-1, 2, 7}) EXPECT_EQ(tq::device_change_from_flag(f), DeviceChange::Init) << f;
  EXPECT_EQ(tq::debug_text(DeviceChange::Add), "Add");
  EXPECT_EQ(tq::debug_text(DeviceChange::Remove), "Remove");
  EXPECT_EQ(tq::debug_text(DeviceChange::Init), "Init");
}

// When the raw senders go while the timer runs, the pending event still goes
// out after the window and the task then ends.
TEST(Debounce, EndsAfterTheLastPendingEventWhenTheRawSideCloses) {
  Harness h;
  auto raw_tx = std::move(h.raw.first);
  auto worker = std::thread([tx = std::move(raw_tx)]() mutable {
    std::this_thread::sleep_for(kSettle);
    tq::send_device_change(tx, 0);
    // tx goes here: no raw sender is left.
  });
  auto t0 = Clock::now();
  rt::block_on(tq::debounce_device_change(h.raw.second, h.debounced.first, kWindow));
  worker.join();
  auto seen = h.wait_seen(1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].value, DeviceChange::Remove);
  EXPECT_GE(Clock::now() - t0, kSettle + kWindow);
}

// A forward that finds no receiver ends the task with its failure.
TEST(Debounce, SendWithoutReceiverFails) {
  auto raw = rt::watch_channel(DeviceChange::Init);
  auto deb = rt::watch_channel(DeviceChange::Init);
  auto tx = deb.first;
  { auto drop = std::move(deb.second); }
  tq::send_device_change(raw.first, 1);
  EXPECT_THROW(rt::block_on(tq::debounce_device_change(raw.second, tx, 50ms)), std::runtime_error);
  auto lone = rt::watch_channel(DeviceChange::Init);
  { auto drop = std::move(lone.second); }
  EXPECT_THROW(tq::send_device_change(lone.first, 1), std::runtime_error);
}

}  // namespace

// No notification source runs in this binary.
std::int32_t tq::platform::register_and_run(tq::platform::DeviceChangeCallback) { return 0; }
