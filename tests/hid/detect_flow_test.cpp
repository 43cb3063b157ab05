// The detection through the simulated HID layer and the simulated
// notification source, with the real debounce and timers. The detection
// task is once per process: every case starts from an empty simulated bus
// and an empty watcher.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "detect_test_support.hpp"
#include "hid/commands.hpp"
#include "hid/windows_bind.hpp"

namespace {

using namespace detect_test;
using Kind = DetectEvent::Kind;

class DetectFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (anchor_) return;  // the derived suites share it
    enter_workdir();
    // Held for the whole run: a send must always find a live receiver.
    anchor_ = new rt::BroadcastReceiver<DetectEvent>(subscribe());
  }

  void SetUp() override {
    tq::sim::reset();
    // The cleared bus is noticed at the next scan.
    tq::device_change_callback(0);
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!watched_paths().empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(watched_paths().empty());
    rx_.emplace(subscribe());
  }

  DetectEvent expect_event(Kind kind, const std::string& path) {
    auto e = next_event(*rx_);
    EXPECT_TRUE(e.has_value()) << "no event for " << path;
    if (!e) return DetectEvent::init();
    EXPECT_EQ(e->kind, kind) << tq::debug_text(*e);
    EXPECT_EQ(path_of(*e), path) << tq::debug_text(*e);
    return *e;
  }
  void expect_quiet(std::chrono::milliseconds d = 1500ms) {
    auto e = next_event(*rx_, d);
    EXPECT_FALSE(e.has_value()) << tq::debug_text(*e);
  }

  static rt::BroadcastReceiver<DetectEvent>* anchor_;
  std::optional<rt::BroadcastReceiver<DetectEvent>> rx_;
};

rt::BroadcastReceiver<DetectEvent>* DetectFlow::anchor_ = nullptr;

TEST_F(DetectFlow, PlugAndUnplugAnnounceTheDevice) {
  tq::sim::add_device(app("/dev/sim/a"));
  auto add = expect_event(Kind::ADD, "/dev/sim/a");
  ASSERT_TRUE(add.device);
  EXPECT_FALSE(add.device->is_24g);
  EXPECT_EQ(add.device->info().dev_type, tq::DevType::VKTDev);
  // Probed with FD before anybody saw it.
  auto sent = tq::sim::sent_reports("/dev/sim/a");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0][1], 0xFD);
  EXPECT_EQ(watched_paths(), std::vector<std::string>{"/dev/sim/a"});

  tq::sim::remove_device("/dev/sim/a");
  auto rem = expect_event(Kind::REMOVE, "/dev/sim/a");
  EXPECT_EQ(rem.info.dev_type, tq::DevType::VKTDev);
  EXPECT_EQ(rem.info.device_info.vendor_id, kVid);
  EXPECT_TRUE(watched_paths().empty());
  // The watcher let go of it: the handle closes with the last holder (the
  // broadcast keeps an event until every receiver has taken it).
  add = DetectEvent::init();
  while (anchor_->try_recv()) {
  }
  EXPECT_EQ(tq::sim::open_handles("/dev/sim/a"), 0u);
}

TEST_F(DetectFlow, UnsupportedDeviceGivesNoEvent) {
  tq::sim::add_device(unsupported("/dev/sim/u"));
  expect_quiet();
  EXPECT_EQ(tq::sim::open_handles("/dev/sim/u"), 0u);
  tq::sim::add_device(app("/dev/sim/a"));
  expect_event(Kind::ADD, "/dev/sim/a");
  expect_quiet(500ms);
}

// A device that cannot be opened, or that does not answer the probe, gets no
// event and is tried again at the next scan.
struct FaultCase {
  const char* name;
  tq::sim::Faults faults;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class DetectFaults : public DetectFlow, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DetectFaults, SkippedAndRetriedAtTheNextScan) {
  {
    // The scan waits for the watcher, so the fault is in place before it
    // opens the device.
    auto hold = hold_watcher();
    tq::sim::add_device(app("/dev/sim/f"));
    tq::sim::set_faults("/dev/sim/f", GetParam().faults);
    std::this_thread::sleep_for(500ms);
  }
  expect_quiet();
  EXPECT_TRUE(watched_paths().empty());
  EXPECT_EQ(tq::sim::open_handles("/dev/sim/f"), 0u);

  tq::sim::set_faults("/dev/sim/f", {});
  tq::sim::add_device(unsupported("/dev/sim/other"));  // any change: a rescan
  auto add = expect_event(Kind::ADD, "/dev/sim/f");
  EXPECT_EQ(watched_paths(), std::vector<std::string>{"/dev/sim/f"});
}

tq::sim::Faults open_fails() {
  tq::sim::Faults f;
  f.fail_open = true;
  return f;
}
tq::sim::Faults probe_send_fails() {
  tq::sim::Faults f;
  f.fail_send = true;
  return f;
}
tq::sim::Faults probe_read_fails() {
  tq::sim::Faults f;
  f.fail_read = true;
  return f;
}

INSTANTIATE_TEST_SUITE_P(Faults, DetectFaults,
                         ::testing::Values(FaultCase{"open_fails", open_fails()},
                                           FaultCase{"probe_send_fails", probe_send_fails()},
                                           FaultCase{"probe_read_fails", probe_read_fails()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectFlow, BootDeviceIsAnnouncedWithoutAnyCommand) {
  tq::sim::add_device(boot("/dev/sim/b"));
  auto add = expect_event(Kind::ADD, "/dev/sim/b");
  ASSERT_TRUE(add.device);
  EXPECT_EQ(add.device->info().dev_type, tq::DevType::VKTBoot);
  EXPECT_FALSE(add.device->is_24g);
  EXPECT_TRUE(tq::sim::log("/dev/sim/b").empty());
}

// The probe's answer decides is_24g: AA 55 at the start, whatever follows.
struct ProbeCase {
  const char* name;
  std::vector<std::uint8_t> reply;
  bool is_24g;
};
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class DetectProbe : public DetectFlow, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(DetectProbe, ReceiverIsKnownByItsProbeAnswer) {
  auto def = app("/dev/sim/r");
  def.probe_reply = GetParam().reply;
  tq::sim::add_device(def);
  auto add = expect_event(Kind::ADD, "/dev/sim/r");
  ASSERT_TRUE(add.device);
  EXPECT_EQ(add.device->is_24g, GetParam().is_24g);
}

INSTANTIATE_TEST_SUITE_P(Answers, DetectProbe,
                         ::testing::Values(ProbeCase{"aa_55", {0xAA, 0x55}, true},
                                           ProbeCase{"aa_55_and_more", {0xAA, 0x55, 0x01, 0x02}, true},
                                           ProbeCase{"aa_54", {0xAA, 0x54}, false},
                                           ProbeCase{"55_aa", {0x55, 0xAA}, false},
                                           ProbeCase{"zeros", {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetectFlow, SimulatedReceiverIsA24gDevice) {
  tq::sim::add_device(receiver("/dev/sim/rx"));
  auto add = expect_event(Kind::ADD, "/dev/sim/rx");
  ASSERT_TRUE(add.device);
  EXPECT_TRUE(add.device->is_24g);
}

TEST_F(DetectFlow, AddsComeBeforeRemovesOfOneScan) {
  tq::sim::add_device(app("/dev/sim/a"));
  tq::sim::add_device(app("/dev/sim/b"));
  // One scan or two: collect both ADDs.
  std::vector<std::string> added;
  for (int i = 0; i < 2; ++i) {
    auto e = next_event(*rx_);
    ASSERT_TRUE(e && e->kind == Kind::ADD);
    added.push_back(path_of(*e));
  }
  EXPECT_EQ(added, (std::vector<std::string>{"/dev/sim/a", "/dev/sim/b"}));

  {
    // No enumeration between the three changes: one scan sees them all.
    std::lock_guard hold(tq::HID_API->lock);
    tq::sim::remove_device("/dev/sim/b");
    tq::sim::remove_device("/dev/sim/a");
    tq::sim::add_device(app("/dev/sim/c"));
  }
  expect_event(Kind::ADD, "/dev/sim/c");
  // REMOVEs in order of arrival, not of unplugging.
  expect_event(Kind::REMOVE, "/dev/sim/a");
  expect_event(Kind::REMOVE, "/dev/sim/b");
  EXPECT_EQ(watched_paths(), std::vector<std::string>{"/dev/sim/c"});
}

TEST_F(DetectFlow, ReEnumerationUnderANewPath) {
  auto def = app("/dev/sim/a");
  def.restart_path = "/dev/sim/a-boot";
  tq::sim::add_device(def);
  auto add = expect_event(Kind::ADD, "/dev/sim/a");
  ASSERT_TRUE(add.device);
  rt::block_on(tq::tq_device::enter_boot_mode(add.device));
  add = DetectEvent::init();

  // The device leaves and comes back at once: one scan, its ADD first.
  auto boot_add = expect_event(Kind::ADD, "/dev/sim/a-boot");
  ASSERT_TRUE(boot_add.device);
  EXPECT_EQ(boot_add.device->info().dev_type, tq::DevType::VKTBoot);
  auto rem = expect_event(Kind::REMOVE, "/dev/sim/a");
  EXPECT_EQ(rem.info.dev_type, tq::DevType::VKTDev);
  EXPECT_EQ(watched_paths(), std::vector<std::string>{"/dev/sim/a-boot"});
}

// The kernel hands a freed hidraw node to the next device: a device that
// restarts in the other mode can come back under the very path it left,
// both changes between two scans. The old device must go (first: removal
// goes by path) and the new one come.
struct ReusedPathCase {
  const char* name;
  tq::sim::DeviceSpec before;
  tq::sim::DeviceSpec after;
};
void PrintTo(const ReusedPathCase& c, std::ostream* os) { *os << c.name; }

class DetectReusedPath : public DetectFlow, public ::testing::WithParamInterface<ReusedPathCase> {};

TEST_P(DetectReusedPath, OldDeviceRemovedBeforeTheNewIsAdded) {
  const auto& c = GetParam();
  tq::sim::add_device(c.before);
  auto first = expect_event(Kind::ADD, c.before.path);
  ASSERT_TRUE(first.device);
  {
    // No enumeration between the two changes: one scan sees both.
    std::lock_guard hold(tq::HID_API->lock);
    tq::sim::remove_device(c.before.path);
    tq::sim::add_device(c.after);
  }
  auto rem = expect_event(Kind::REMOVE, c.after.path);
  EXPECT_EQ(rem.info.device_info.product_id, c.before.pid);
  auto add = expect_event(Kind::ADD, c.after.path);
  ASSERT_TRUE(add.device);
  EXPECT_NE(add.device, first.device);
  EXPECT_EQ(add.device->info().device_info.product_id, c.after.pid);
  EXPECT_EQ(add.device->info().device_info.serial_number, c.after.serial);
  EXPECT_EQ(watched_paths(), std::vector<std::string>{c.after.path});
  expect_quiet(500ms);
}

tq::sim::DeviceSpec with_serial(tq::sim::DeviceSpec s, std::wstring serial) {
  s.serial = std::move(serial);
  return s;
}
tq::sim::DeviceSpec with_release(tq::sim::DeviceSpec s, std::uint16_t release) {
  s.release = release;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, DetectReusedPath,
    ::testing::Values(ReusedPathCase{"app_to_boot", app("/dev/sim/p"), boot("/dev/sim/p")},
                      ReusedPathCase{"boot_to_app", boot("/dev/sim/p"), app("/dev/sim/p")},
                      ReusedPathCase{"other_serial", with_serial(app("/dev/sim/p"), L"A1"),
                                     with_serial(app("/dev/sim/p"), L"B2")},
                      ReusedPathCase{"other_release", app("/dev/sim/p"), with_release(app("/dev/sim/p"), 0x0201)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SameEnumerationRecord, ComparesTheIdentifyingFields) {
  tq::TQDeviceInfo a;
  a.device_info.path = "/dev/hidraw3";
  a.device_info.vendor_id = 1;
  a.device_info.product_id = 2;
  a.device_info.manufacturer_string = L"maker";
  EXPECT_TRUE(tq::same_enumeration_record(a, a));
  auto b = a;
  b.device_info.manufacturer_string = L"other";  // carried along, never read
  EXPECT_TRUE(tq::same_enumeration_record(a, b));
  for (auto change : std::vector<std::function<void(tq::HidDeviceInfo&)>>{
           [](auto& d) { d.path = "/dev/hidraw4"; }, [](auto& d) { d.vendor_id = 9; },
           [](auto& d) { d.product_id = 9; }, [](auto& d) { d.interface_number = -1; },
           [](auto& d) { d.usage_page = 9; }, [](auto& d) { d.usage = 9; },
           [](auto& d) { d.serial_number = L"s"; }, [](auto& d) { d.release_number = 9; }}) {
    auto c = a;
    change(c.device_info);
    EXPECT_FALSE(tq::same_enumeration_record(a, c));
  }
}

TEST_F(DetectFlow, SubscribersShareOneDetectionTask) {
  std::vector<rt::BroadcastReceiver<DetectEvent>> rxs;
  for (int i = 0; i < 3; ++i) rxs.push_back(subscribe());
  tq::sim::add_device(app("/dev/sim/a"));
  std::vector<std::shared_ptr<tq::TQDevice>> got;
  for (auto& rx : rxs) {
    auto e = next_event(rx);
    ASSERT_TRUE(e && e->kind == Kind::ADD);
    got.push_back(e->device);
  }
  // One open, one object for every subscriber.
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], got[2]);
  EXPECT_EQ(tq::sim::open_handles("/dev/sim/a"), 1u);
  EXPECT_EQ(tq::sim::sent_reports("/dev/sim/a").size(), 1u);
}

// A scan that meets a subscriber's section on the watcher waits for it: the
// change is announced without any further device change.
TEST_F(DetectFlow, ScanDuringASubscriptionLosesNothing) {
  std::optional<rt::BroadcastReceiver<DetectEvent>> late;
  {
    auto hold = hold_watcher();
    tq::sim::add_device(app("/dev/sim/a"));
    // Well past the debounce: the scan has enumerated and now waits here.
    std::this_thread::sleep_for(1500ms);
    late.emplace((*hold)->sender->subscribe());
  }
  expect_event(Kind::ADD, "/dev/sim/a");
  auto e = next_event(*late);
  ASSERT_TRUE(e);
  EXPECT_EQ(path_of(*e), "/dev/sim/a");
}

TEST(DetectEventText, DebugTexts) {
  tq::TQDeviceInfo info;
  info.device_info.vendor_id = 1;
  info.device_info.product_id = 2;
  info.dev_type = tq::DevType::VKTBoot;
  EXPECT_EQ(tq::debug_text(DetectEvent::remove(info)),
            "DetectEvent: REMOVE : TQDeviceInfo { device_info: HidDeviceInfo { vendor_id: 1, product_id: 2 }, "
            "dev_type: VKTBoot, test: None }");
  auto dev = std::make_shared<tq::TQDevice>(info, nullptr);
  EXPECT_EQ(tq::debug_text(DetectEvent::add(dev)),
            "DetectEvent: ADD : TQDeviceInfo { device_info: HidDeviceInfo { vendor_id: 1, product_id: 2 }, "
            "dev_type: VKTBoot, test: None }");
  EXPECT_EQ(tq::debug_text(DetectEvent::init()), "DetectEvent: INIT ");
}

TEST(RemoveDevicesByPath, KeepsTheOthersInOrder) {
  auto make = [](std::string path) {
    tq::TQDeviceInfo i;
    i.device_info.path = std::move(path);
    return i;
  };
  std::vector<std::shared_ptr<tq::TQDevice>> devices;
  for (auto p : {"a", "b", "c", "B"}) devices.push_back(std::make_shared<tq::TQDevice>(make(p), nullptr));
  auto b = devices[1];
  tq::remove_devices_by_path(devices, {make("b"), make("x")});
  std::vector<std::string> left;
  for (auto& d : devices) left.push_back(d->info().device_info.path);
  EXPECT_EQ(left, (std::vector<std::string>{"a", "c", "B"}));  // case matters
  EXPECT_EQ(b.use_count(), 1);  // the list's share was released
}

}  // namespace
