// The generic device-list source with a test entry type, against the
// simulated HID layer and a stand-in detection (fake_watcher.hpp).
#include "data_source/device_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>

#include "device_test_util.hpp"
#include "fake_watcher.hpp"

namespace tq::device_list_test {

// A test entry: counts its per-device operations and after_device steps, can
// be held at a gate, and gives nothing for boot-mode devices.
struct Probe {
  TQDeviceInfo info;
  std::shared_ptr<TQDevice> device;
};

struct ProbeState {
  std::mutex mu;
  std::map<std::string, int> calls;
  int after = 0;
  const void* created = nullptr;  // the list on_source_created was given
  bool closed_at_creation = true;
  bool gate_open = true;
  std::set<std::string> inside;  // paths whose operation runs right now
};
ProbeState& probe_state() {
  static ProbeState s;
  return s;
}
int calls(const std::string& path) {
  std::lock_guard lk(probe_state().mu);
  return probe_state().calls[path];
}
int afters() {
  std::lock_guard lk(probe_state().mu);
  return probe_state().after;
}
void set_gate(bool open) {
  std::lock_guard lk(probe_state().mu);
  probe_state().gate_open = open;
}
bool inside(const std::string& path) {
  std::lock_guard lk(probe_state().mu);
  return probe_state().inside.contains(path);
}

}  // namespace tq::device_list_test

template <>
struct tq::device_list::EntryTraits<tq::device_list_test::Probe> {
  using Probe = tq::device_list_test::Probe;
  static rt::Task<std::optional<Probe>> device_entry(std::shared_ptr<TQDevice> device) {
    auto& s = device_list_test::probe_state();
    const std::string path = device->info().device_info.path;
    {
      std::lock_guard lk(s.mu);
      ++s.calls[path];
      s.inside.insert(path);
    }
    for (;;) {
      {
        std::lock_guard lk(s.mu);
        if (s.gate_open) {
          s.inside.erase(path);
          break;
        }
      }
      co_await rt::sleep_for(std::chrono::milliseconds(5));
    }
    if (device->info().dev_type == DevType::VKTBoot) co_return std::nullopt;
    if (path.ends_with("/fails")) throw std::runtime_error("no answer from " + path);
    co_return Probe{device->info().clone(), device};
  }
  static const std::string& path_of(const Probe& p) { return p.info.device_info.path; }
  static void on_source_created(const ListPtr<Probe>& list, const FlagPtr& closed) {
    auto& s = device_list_test::probe_state();
    std::lock_guard lk(s.mu);
    s.created = list.get();
    s.closed_at_creation = closed->get();
  }
  static void after_device(const ListPtr<Probe>&) {
    auto& s = device_list_test::probe_state();
    std::lock_guard lk(s.mu);
    ++s.after;
  }
};

namespace tq::device_list_test {
namespace {

using namespace device_test;
using Source = device_list::DeviceListSource<Probe>;
using device_list::ListPtr;

std::vector<std::string> listed(const ListPtr<Probe>& list) {
  std::lock_guard lk(list->mutex);
  std::vector<std::string> out;
  for (const auto& e : list->entries) out.push_back(e.info.device_info.path);
  return out;
}

std::size_t count_of(const std::string& text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& p : watcher.paths()) watcher.unplug(p);
    sim::reset();
    std::lock_guard lk(probe_state().mu);
    probe_state().calls.clear();
    probe_state().after = 0;
    probe_state().created = nullptr;
    probe_state().gate_open = true;
  }
  std::unique_ptr<Source> make() { return Source::make(); }
  // Events are handled in order: once a marker device is listed, everything
  // sent before it was handled.
  void settle(const ListPtr<Probe>& list, const std::string& marker) {
    watcher.plug(sim_device(marker));
    ASSERT_TRUE(wait_until([&] {
      auto l = listed(list);
      return !l.empty() && l.back() == marker;
    })) << marker;
  }
  FakeWatcher& watcher = fake_watcher();
};

TEST(RemoveByPath, RemovesEveryEntryOfThePathAndKeepsTheOrder) {
  struct Case {
    std::vector<std::string> before;
    std::string path;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {{"a", "b", "a", "c"}, "a", {"b", "c"}},
      {{"a", "b"}, "x", {"a", "b"}},
      {{"a", "A"}, "A", {"a"}},  // byte for byte: case matters
      {{}, "a", {}},
      {{"ab", "a"}, "a", {"ab"}},
  };
  for (const auto& c : cases) {
    std::vector<Probe> entries;
    for (const auto& p : c.before) entries.push_back(Probe{info_of(sim_device(p)), nullptr});
    device_list::remove_by_path(entries, c.path);
    std::vector<std::string> got;
    for (const auto& e : entries) got.push_back(e.info.device_info.path);
    EXPECT_EQ(got, c.after) << c.path;
  }
}

TEST_F(DeviceListTest, TheStartSnapshotListsOpenDevicesWithOneLinePerEntry) {
  watcher.plug(sim_device("/dev/sim/a"));
  watcher.plug(sim_device("/dev/sim/boot", sim::Model::Boot));  // gives no entry
  watcher.plug(sim_device("/dev/sim/b"));
  testing::internal::CaptureStdout();
  auto source = make();
  {
    std::lock_guard lk(probe_state().mu);
    EXPECT_EQ(probe_state().created, source->list().get()) << "make() runs on_source_created with the list";
    EXPECT_FALSE(probe_state().closed_at_creation);
  }
  ASSERT_TRUE(wait_until([&] { return afters() == 3; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(listed(source->list()), (std::vector<std::string>{"/dev/sim/a", "/dev/sim/b"}));
  EXPECT_EQ(out, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!___ 联系我\n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!___ 联系我\n");
  EXPECT_EQ(calls("/dev/sim/a"), 1);
  EXPECT_EQ(calls("/dev/sim/boot"), 1);
}

TEST_F(DeviceListTest, AddRemoveAndInitEvents) {
  auto source = make();
  ASSERT_TRUE(wait_until([&] { return watcher.subscribers() == 1; }));
  const auto& list = source->list();

  testing::internal::CaptureStdout();
  watcher.plug(sim_device("/dev/sim/a"));
  watcher.plug(sim_device("/dev/sim/boot", sim::Model::Boot));
  watcher.send_init();
  settle(list, "/dev/sim/m1");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 12625, product_id: 16401 }\n"
            " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 12625, product_id: 20497 }\n"
            " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 12625, product_id: 16401 }\n");
  EXPECT_EQ(listed(list), (std::vector<std::string>{"/dev/sim/a", "/dev/sim/m1"}));
  EXPECT_EQ(afters(), 3);  // also after the operation that gave nothing

  // Two entries with one path: one REMOVE takes both; a REMOVE of a path
  // that is not listed only prints its line.
  {
    std::lock_guard lk(list->mutex);
    list->entries.push_back(list->entries.front());
  }
  testing::internal::CaptureStdout();
  watcher.unplug("/dev/sim/a");
  watcher.unplug("/dev/sim/boot");
  settle(list, "/dev/sim/m2");
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(listed(list), (std::vector<std::string>{"/dev/sim/m1", "/dev/sim/m2"}));
  EXPECT_EQ(count_of(out, "检测到设备移除 : TQDeviceInfo { device_info: HidDeviceInfo { vendor_id: 12625, "
                          "product_id: 16401 }, dev_type: VKTDev, test: None }\n"),
            1u)
      << out;
  EXPECT_EQ(count_of(out, "检测到设备移除 : TQDeviceInfo { device_info: HidDeviceInfo { vendor_id: 12625, "
                          "product_id: 20497 }, dev_type: VKTBoot, test: None }\n"),
            1u)
      << out;
  EXPECT_EQ(count_of(out, "\n"), 3u) << out;
}

// A device that went away is closed once its entry is gone: the source
// keeps no copy of the start snapshot's devices.
TEST_F(DeviceListTest, ARemovedDeviceOfTheSnapshotIsClosed) {
  watcher.plug(sim_device("/dev/sim/a"));
  auto source = make();
  const auto& list = source->list();
  ASSERT_TRUE(wait_until([&] { return listed(list).size() == 1; }));
  watcher.unplug("/dev/sim/a");
  settle(list, "/dev/sim/m");
  EXPECT_EQ(listed(list), std::vector<std::string>{"/dev/sim/m"});
  EXPECT_TRUE(wait_until([&] { return sim::open_handles("/dev/sim/a") == 0; })) << "still held open";
}

TEST_F(DeviceListTest, ADroppedSourceEndsAtTheNextEventWithoutALine) {
  auto source = make();
  ASSERT_TRUE(wait_until([&] { return watcher.subscribers() == 1; }));
  ListPtr<Probe> list = source->list();
  settle(list, "/dev/sim/a");
  source.reset();
  EXPECT_EQ(watcher.subscribers(), 1u) << "it lingers until the next event";
  testing::internal::CaptureStdout();
  watcher.plug(sim_device("/dev/sim/b"));
  ASSERT_TRUE(wait_until([&] { return watcher.subscribers() == 0 && list.use_count() == 1; }));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(listed(list), std::vector<std::string>{"/dev/sim/a"});
  EXPECT_EQ(calls("/dev/sim/b"), 0);
}

// A per-device operation that fails ends the source's task with one line
// naming it; the source leaves the watcher.
TEST_F(DeviceListTest, AFailingDeviceOperationEndsTheSourceWithOneLine) {
  auto source = make();
  ASSERT_TRUE(wait_until([&] { return watcher.subscribers() == 1; }));
  settle(source->list(), "/dev/sim/a");
  tq::test::StderrToFile err;
  watcher.plug(sim_device("/dev/sim/fails"));
  EXPECT_EQ(err.wait_lines(1), "device list source failed: no answer from /dev/sim/fails\n");
  EXPECT_TRUE(wait_until([&] { return watcher.subscribers() == 0; }));
  EXPECT_EQ(listed(source->list()), std::vector<std::string>{"/dev/sim/a"});
}

TEST_F(DeviceListTest, APausedSourceDropsEventsAndReopeningBringsNothingIn) {
  watcher.plug(sim_device("/dev/sim/old"));
  auto source = make();
  const auto& list = source->list();
  // The snapshot is handled whatever the paused flag says.
  source->set_paused(true);
  ASSERT_TRUE(wait_until([&] { return listed(list).size() == 1; }));

  testing::internal::CaptureStdout();
  watcher.plug(sim_device("/dev/sim/a"));
  watcher.unplug("/dev/sim/old");
  watcher.unplug("/dev/sim/a");
  watcher.plug(sim_device("/dev/sim/b"));
  auto m1 = watcher.plug(sim_device("/dev/sim/m1"));
  // Taken and dropped once only the watcher and this test hold it.
  ASSERT_TRUE(wait_until([&] { return m1.use_count() == 2; }));
  source->set_paused(false);
  settle(list, "/dev/sim/m2");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(listed(list), (std::vector<std::string>{"/dev/sim/old", "/dev/sim/m2"}));
  EXPECT_EQ(calls("/dev/sim/b"), 0);
  EXPECT_EQ(count_of(out, "\n"), 1u) << out;  // m2's insertion line only
}

// More than the broadcast holds arrive while the task is inside a slow
// per-device operation: the task reconciles with the watcher instead of
// freezing, and devices already listed get no second operation.
TEST_F(DeviceListTest, AnOverrunReconcilesWithTheWatchersDevices) {
  auto source = make();
  const auto& list = source->list();
  for (int i = 0; i < 4; ++i) watcher.plug(sim_device("/dev/sim/early" + std::to_string(i)));
  ASSERT_TRUE(wait_until([&] { return listed(list).size() == 4; }));

  set_gate(false);
  watcher.plug(sim_device("/dev/sim/slow"));
  ASSERT_TRUE(wait_until([&] { return inside("/dev/sim/slow"); }));
  for (int i = 0; i < 24; ++i) watcher.plug(sim_device("/dev/sim/burst" + std::to_string(i)));
  for (int i = 0; i < 12; ++i) watcher.unplug("/dev/sim/burst" + std::to_string(i));
  watcher.unplug("/dev/sim/early0");
  watcher.unplug("/dev/sim/early1");  // 38 events behind the slow one
  set_gate(true);

  const auto present = watcher.paths();
  ASSERT_EQ(present.size(), 2u + 1u + 12u);
  ASSERT_TRUE(wait_until([&] { return listed(list) == present; }))
      << "listed " << listed(list).size() << " of " << present.size();
  for (const auto& p : present) EXPECT_EQ(calls(p), 1) << p;
  for (int i = 0; i < 12; ++i) EXPECT_LE(calls("/dev/sim/burst" + std::to_string(i)), 1);

  // And it goes on following events.
  settle(list, "/dev/sim/after");
  watcher.unplug("/dev/sim/slow");
  settle(list, "/dev/sim/after2");
  const auto after = listed(list);
  EXPECT_EQ(std::count(after.begin(), after.end(), "/dev/sim/slow"), 0);
  // Nothing of the catching up holds the removed device open.
  EXPECT_TRUE(wait_until([&] { return sim::open_handles("/dev/sim/slow") == 0; })) << "still held open";
}

// An overrun while the source is paused (the receiver test's window closed)
// is dropped like every other event then: none of the devices plugged in
// meanwhile gets its operation or a row, none removed meanwhile leaves.
TEST_F(DeviceListTest, AnOverrunWhilePausedChangesNothing) {
  auto source = make();
  const auto& list = source->list();
  settle(list, "/dev/sim/early");
  set_gate(false);
  watcher.plug(sim_device("/dev/sim/slow"));
  ASSERT_TRUE(wait_until([&] { return inside("/dev/sim/slow"); }));
  source->set_paused(true);
  for (int i = 0; i < 40; ++i) watcher.plug(sim_device("/dev/sim/burst" + std::to_string(i)));
  watcher.unplug("/dev/sim/early");
  auto last = watcher.plug(sim_device("/dev/sim/last"));
  set_gate(true);
  // Taken and dropped once only the watcher and this test hold it.
  ASSERT_TRUE(wait_until([&] { return last.use_count() == 2; }));
  EXPECT_EQ(calls("/dev/sim/last"), 0);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(calls("/dev/sim/burst" + std::to_string(i)), 0) << i;
  EXPECT_EQ(listed(list), (std::vector<std::string>{"/dev/sim/early", "/dev/sim/slow"}));
}

// Devices announced while sources start: each is listed once and gets its
// operation once, whether it came before or after the subscription.
TEST_F(DeviceListTest, ADeviceAnnouncedWhileTheSourceStartsIsListedOnce) {
  constexpr int kRounds = 15;
  constexpr int kDevices = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::shared_ptr<TQDevice>> devices;
    for (int i = 0; i < kDevices; ++i)
      devices.push_back(watcher.open(sim_device("/dev/sim/r" + std::to_string(round) + "_" + std::to_string(i))));
    // The announcements run on the runtime while the source subscribes.
    std::atomic<bool> go{false};
    std::thread adder([&] {
      while (!go) std::this_thread::yield();
      for (auto& d : devices) {
        watcher.announce(d);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 4)));
      }
    });
    go = true;
    auto source = make();
    adder.join();
    const auto& list = source->list();
    std::vector<std::string> want;
    for (const auto& d : devices) want.push_back(d->info().device_info.path);
    ASSERT_TRUE(wait_until([&] {
      auto l = listed(list);
      return std::set<std::string>(l.begin(), l.end()) == std::set<std::string>(want.begin(), want.end());
    })) << "round " << round;
    settle(list, "/dev/sim/marker" + std::to_string(round));
    auto l = listed(list);
    EXPECT_EQ(l.size(), want.size() + 1) << "round " << round;
    for (const auto& p : want) EXPECT_EQ(calls(p), 1) << p;
    source.reset();
    for (const auto& p : watcher.paths()) watcher.unplug(p);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tq::device_list_test
