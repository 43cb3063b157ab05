// Entries and the hand-over against the simulated HID layer (no detection:
// the tests open the devices and call the per-device operation themselves).
#include <gtest/gtest.h>

#include "device_test_util.hpp"
#include "hid/commands.hpp"
#include "upgrade_test_support.hpp"

namespace tq::vkt_upgrade {
namespace {

using namespace upgrade_test;
using test::StderrToFile;

sim::DeviceSpec boot_spec(std::string path) {
  auto s = app_device(std::move(path), 0, 0);
  s.model = sim::Model::Boot;
  s.pid = kBootPid;
  s.app_pid = kAppPid;
  return s;
}

std::shared_ptr<TQDevice> open_path(const std::string& path) {
  auto def = sim::device_def(path);
  return rt::block_on(TQDevice::open(test::info_for(*def, sim::dev_type_of(*def))));
}

std::optional<UpgradeEntry> entry_for(std::shared_ptr<TQDevice> d) { return rt::block_on(device_entry(std::move(d))); }

// The row the page hands over when its upgrade button is clicked.
AppDevice row_of(std::shared_ptr<TQDevice> d, std::string path, std::int64_t dev_id = 1) {
  AppDevice a;
  a.device = std::move(d);
  a.dev_id = dev_id;
  a.path = std::move(path);
  return a;
}

// A firmware file in dev_fm/; its body.
std::vector<std::uint8_t> put_firmware(const std::string& path, std::size_t body_len, std::uint8_t salt = 0) {
  fs::create_directories("dev_fm");
  auto body = pseudo_body(body_len);
  for (auto& b : body) b = static_cast<std::uint8_t>(b + salt);
  std::ofstream(path, std::ios::binary) << firmware_file(body);
  return body;
}

class UpgradeDevices : public test::SimTest {
 protected:
  static void SetUpTestSuite() {
    rt::Runtime::ensure();
    workdir_ = enter_workdir();
  }
  static void TearDownTestSuite() {
    fs::current_path("/");
    fs::remove_all(workdir_);
  }
  static inline fs::path workdir_;
  void SetUp() override {
    test::SimTest::SetUp();
    UPGRADE_SLOT->take();
  }
};

TEST_F(UpgradeDevices, ApplicationDeviceGivesItsVersionAndId) {
  auto d = test::plug_and_open(app_device("/dev/sim/a", 0x0102, 0xFFFFFFFF));
  auto e = entry_for(d);
  ASSERT_TRUE(e);
  const auto& app = std::get<AppDevice>(*e);
  EXPECT_EQ(app.version, 258);
  EXPECT_EQ(app.dev_id, 4294967295);  // unsigned, not -1
  EXPECT_EQ(app.server_version, 0);
  EXPECT_EQ(app.local_version, 0);
  EXPECT_EQ(app.path, "X");
  EXPECT_EQ(path_of(*e), "/dev/sim/a");
  auto sent = sim::sent_reports("/dev/sim/a");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], test::report({0x00, 0x80}, {{8, 0x7F}}));
  EXPECT_EQ(sent[1], test::report({0x00, 0x8F}, {{8, 0x70}}));
}

TEST_F(UpgradeDevices, ReceiverGetsNoEntryAndNoCommand) {
  auto d = test::plug_and_open(app_device("/dev/sim/r", 1, 1), /*is_24g=*/true);
  EXPECT_FALSE(entry_for(d));
  EXPECT_TRUE(sim::log("/dev/sim/r").empty());
}

TEST_F(UpgradeDevices, FailingQueriesGiveNoEntry) {
  // Unplugged after the version query and its reply: the identity query fails.
  auto d = test::plug_and_open(app_device("/dev/sim/a", 1, 1));
  sim::Faults f;
  f.unplug_after = 2;
  sim::set_faults("/dev/sim/a", f);
  EXPECT_FALSE(entry_for(d));
  EXPECT_EQ(sim::sent_reports("/dev/sim/a").size(), 1u);

  auto e = test::plug_and_open(app_device("/dev/sim/b", 1, 1));
  sim::Faults g;
  g.fail_read = true;
  sim::set_faults("/dev/sim/b", g);
  EXPECT_FALSE(entry_for(e));
}

TEST_F(UpgradeDevices, BootDeviceTakesTheWaitingPathAndTheBarFills) {
  auto body = pseudo_body(1000);
  fs::create_directories("dev_fm");
  std::ofstream("dev_fm/X_5_2", std::ios::binary) << firmware_file(body);
  ASSERT_TRUE(UPGRADE_SLOT->store_if_empty("dev_fm/X_5_2"));
  // A boot-mode device that nobody told to restart takes the waiting path.
  auto boot = test::plug_and_open(boot_spec("/dev/sim/b"));
  auto e = entry_for(boot);
  ASSERT_TRUE(e);
  auto state = std::get<Upgrading>(*e).state;
  EXPECT_EQ(state->info.device_info.path, "/dev/sim/b");
  EXPECT_FALSE(UPGRADE_SLOT->peek());
  ASSERT_TRUE(eventually([&] { return state->progress() == 1.0f; }));
  auto fw = sim::firmware("/dev/sim/b");
  EXPECT_TRUE(fw.accepted);
  EXPECT_EQ(fw.body, body);
  fs::remove_all("dev_fm");
}

TEST_F(UpgradeDevices, BootDeviceWithEmptySlotWritesXAndStaysAtZero) {
  StderrToFile err;
  auto boot = test::plug_and_open(boot_spec("/dev/sim/b"));
  auto e = entry_for(boot);
  ASSERT_TRUE(e);
  std::string text = err.wait_lines(1);
  EXPECT_NE(text.find("write_firmware failed"), std::string::npos) << text;
  EXPECT_EQ(std::get<Upgrading>(*e).state->progress(), 0.0f);
  EXPECT_TRUE(sim::log("/dev/sim/b").empty());
}

TEST_F(UpgradeDevices, SecondUpgradeWaitsForTheSlot) {
  auto a = test::plug_and_open(app_device("/dev/sim/a", 1, 1));
  auto b = test::plug_and_open(app_device("/dev/sim/b", 1, 2));
  const auto body_a = put_firmware("dev_fm/X_1_2", 300, 1);
  const auto body_b = put_firmware("dev_fm/X_2_2", 300, 2);
  auto list = std::make_shared<UpgradeList>();
  upgrade(list, row_of(std::move(a), "dev_fm/X_1_2", 1));
  ASSERT_TRUE(eventually([] { return !sim::successor("/dev/sim/a").empty(); }));
  // Gone from application mode: its handle is let go while the path waits.
  EXPECT_TRUE(eventually([] { return sim::open_handles("/dev/sim/a") == 0; }));
  upgrade(list, row_of(b, "dev_fm/X_2_2", 2));
  // B checks every 300 ms but must not get the slot while A's path waits.
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(sim::successor("/dev/sim/b").empty());
  EXPECT_EQ(UPGRADE_SLOT->peek(), "dev_fm/X_1_2");

  // A comes back in boot mode and takes its path; then B goes.
  auto a_boot = open_path(sim::successor("/dev/sim/a"));
  auto e = entry_for(a_boot);
  ASSERT_TRUE(e && std::holds_alternative<Upgrading>(*e));
  ASSERT_TRUE(eventually([] { return !sim::successor("/dev/sim/b").empty(); }));
  EXPECT_EQ(UPGRADE_SLOT->peek(), "dev_fm/X_2_2");
  auto b_boot = open_path(sim::successor("/dev/sim/b"));
  EXPECT_TRUE(entry_for(b_boot));
  EXPECT_FALSE(UPGRADE_SLOT->peek());
  // Each boot loader got its own device's file.
  for (auto [app, body] : {std::pair{"/dev/sim/a", &body_a}, {"/dev/sim/b", &body_b}}) {
    const std::string boot = sim::successor(app);
    EXPECT_TRUE(eventually([&] { return sim::firmware(boot).ended; })) << app;
    EXPECT_TRUE(sim::firmware(boot).accepted) << app;
    EXPECT_EQ(sim::firmware(boot).body, *body) << app;
  }
  EXPECT_TRUE(list->entries.empty());
  fs::remove_all("dev_fm");
}

TEST_F(UpgradeDevices, FailedBootCommandTakesItsPathBack) {
  auto a = test::plug_and_open(app_device("/dev/sim/a", 1, 1));
  sim::Faults f;
  f.fail_send = true;
  sim::set_faults("/dev/sim/a", f);
  put_firmware("dev_fm/X_1_2", 64);
  StderrToFile err;
  upgrade(std::make_shared<UpgradeList>(), row_of(a, "dev_fm/X_1_2"));
  std::string text = err.wait_lines(1);
  EXPECT_NE(text.find("upgrade_task failed: HidApiError"), std::string::npos) << text;
  EXPECT_FALSE(UPGRADE_SLOT->peek());
  // Another device's boot loader does not get A's file.
  auto boot = test::plug_and_open(boot_spec("/dev/sim/other"));
  auto e = entry_for(boot);
  ASSERT_TRUE(e);
  text = err.wait_lines(2);
  EXPECT_EQ(text.find("dev_fm/X_1_2", text.find('\n')), std::string::npos) << text;
  fs::remove_all("dev_fm");
}

TEST_F(UpgradeDevices, UnpluggedMidWriteTheBarStaysWhereItWas) {
  fs::create_directories("dev_fm");
  std::ofstream("dev_fm/X_5_3", std::ios::binary) << firmware_file(pseudo_body(64 * 40));
  ASSERT_TRUE(UPGRADE_SLOT->store_if_empty("dev_fm/X_5_3"));
  auto boot = test::plug_and_open(boot_spec("/dev/sim/b"));
  sim::Faults f;
  f.unplug_after = 12;  // the start command, its reply and ten chunks
  sim::set_faults("/dev/sim/b", f);
  StderrToFile err;
  auto e = entry_for(boot);
  ASSERT_TRUE(e);
  std::string text = err.wait_lines(1);
  EXPECT_NE(text.find("write_firmware failed"), std::string::npos) << text;
  auto state = std::get<Upgrading>(*e).state;
  // Fractions e / 40 after chunk e: ten chunks went, the eleventh failed.
  EXPECT_TRUE(eventually([&] { return state->progress() == 9.0f / 40.0f; })) << state->progress();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(state->progress(), 9.0f / 40.0f);
  fs::remove_all("dev_fm");
}

// A path that no boot-mode device takes in time goes back out of the slot:
// an upgrade waiting behind it goes on, and a boot loader announced later
// gets "X", not the stale file.
TEST_F(UpgradeDevices, AHandOverNobodyTakesIsWithdrawn) {
  auto a = test::plug_and_open(app_device("/dev/sim/a", 1, 1));
  auto b = test::plug_and_open(app_device("/dev/sim/b", 1, 2));
  put_firmware("dev_fm/X_1_2", 300, 1);
  const auto body_b = put_firmware("dev_fm/X_2_2", 300, 2);
  auto list = std::make_shared<UpgradeList>();
  StderrToFile err;
  // A restarts, but its boot loader is never announced (unplugged at once,
  // or not in the support list).
  rt::spawn(upgrade_task(list, row_of(a, "dev_fm/X_1_2", 1), 1250ms), "upgrade_task");
  ASSERT_TRUE(eventually([] { return UPGRADE_SLOT->peek() == "dev_fm/X_1_2"; }));
  upgrade(list, row_of(b, "dev_fm/X_2_2", 2));
  ASSERT_TRUE(eventually([] { return !sim::successor("/dev/sim/b").empty(); }));
  EXPECT_EQ(UPGRADE_SLOT->peek(), "dev_fm/X_2_2");
  const std::string line = err.wait_lines(1);
  EXPECT_EQ(line,
            "upgrade of /dev/sim/a (ID 1): no boot-mode device took dev_fm/X_1_2 within 1.25 s; the path is withdrawn\n");

  auto b_boot = open_path(sim::successor("/dev/sim/b"));
  auto e = entry_for(b_boot);
  ASSERT_TRUE(e);
  ASSERT_TRUE(eventually([&] { return std::get<Upgrading>(*e).state->progress() == 1.0f; }));
  EXPECT_TRUE(sim::firmware(b_boot->info().device_info.path).accepted);
  EXPECT_EQ(sim::firmware(b_boot->info().device_info.path).body, body_b);

  // A's boot loader, announced late, gets "X": no file of that name here.
  ASSERT_FALSE(sim::successor("/dev/sim/a").empty());
  auto a_boot = open_path(sim::successor("/dev/sim/a"));
  ASSERT_TRUE(entry_for(a_boot));
  EXPECT_EQ(err.wait_lines(2), line + "write_firmware failed: cannot read X: No such file or directory\n");
  EXPECT_TRUE(sim::log(a_boot->info().device_info.path).empty());
  EXPECT_TRUE(list->entries.empty());
  fs::remove_all("dev_fm");
}

TEST(UpgradeSlot, OnlyItsOwnTicketTakesAPathBack) {
  UpgradeSlot slot;
  auto t1 = slot.store_if_empty("p");
  ASSERT_TRUE(t1);
  EXPECT_FALSE(slot.store_if_empty("q"));
  EXPECT_EQ(slot.take(), "p");
  EXPECT_EQ(slot.take(), "X");
  auto t2 = slot.store_if_empty("p");  // the same text, stored by another upgrade
  EXPECT_FALSE(slot.withdraw(*t1));
  EXPECT_EQ(slot.peek(), "p");
  EXPECT_FALSE(slot.holds(*t1));
  EXPECT_TRUE(slot.holds(*t2));
  EXPECT_TRUE(slot.withdraw(*t2));
  EXPECT_FALSE(slot.holds(*t2));
  EXPECT_FALSE(slot.peek());
}

}  // namespace
}  // namespace tq::vkt_upgrade
