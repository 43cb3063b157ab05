// An upgrade whose firmware file or upgrade config would make the write
// fail never sends the boot-mode command: the device stays in application
// mode and its row comes back. Clicked on the page in headless frames, with
// the real device-list source over the simulated HID layer, the folder
// watcher and a local HTTP service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "device_test_util.hpp"
#include "hid/commands.hpp"
#include "hid/detect_hid.hpp"
#include "hid/firmware.hpp"
#include "sim_hid.hpp"
#include "upgrade_page_driver.hpp"
#include "upgrade_test_support.hpp"
// Last: the HTTP peer pulls in system headers that define ADD as a macro.
#include "support.hpp"

namespace tq::ui {
namespace {

using namespace upgrade_test;
using namespace test_driver;

constexpr const char* kGoodConfig = "before_start_delay = 0\nstart_delay = 0\nper_delay = 0\nend_delay = 0\n";
constexpr const char* kDevice = "/dev/sim/kb";

// The upgrade config is loaded once per process and a failed load stays
// failed, so each case needs a process of its own. ctest gives it one; run
// by hand, every case after the first runs again in a child process. True:
// run the case here.
bool run_here() {
  static bool used = false;
  if (!used || std::getenv("TQ_CASE_CHILD")) {
    used = true;
    return true;
  }
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string cmd = "TQ_CASE_CHILD=1 '" + self + "' --gtest_filter='" + info->test_suite_name() + "." +
                          info->name() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return false;
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct CheckCase {
  const char* name;
  std::function<void()> make_files;  // in the working folder, before the device is plugged in
  const char* config;                // upgrade_config.toml
  const char* path;                  // the row's firmware path
  const char* fault;                 // why, in the one line on standard error
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }

// A working folder of its own with the supported devices, the page and a
// device with id 12 plugged in; the service offers version 4 for it.
class UpgradeCheckFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    here_ = run_here();
    if (!here_) return;
    rt::Runtime::ensure();
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/tq_upgrade_checks_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::current_path(dir_);
    write_text("support_config.toml", sim::family::support_config());
    fs::create_directories("dev_fm");
    // The detection must always find a receiver, as it does in the program.
    anchor_ = std::make_unique<rt::BroadcastReceiver<DetectEvent>>(sim::subscribe_watcher());
  }
  // The page with the device's row showing `path`.
  void show_row(const std::string& path) {
    service_ = std::make_unique<api::test::Service>([](httplib::Server& s) {
      s.Post("/v1/getVersion", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"errCode":0,"data":{"devVersion":[{"devId":12,"version":"4","lowestAppVersion":"1"}]}})",
                        "application/json");
      });
    });
    page_ = std::make_unique<VktUpgradePage>();
    driver_ = std::make_unique<PageDriver>(*page_);
    sim::add_device(app_device(kDevice, 1, 12));
    ASSERT_TRUE(driver_->frames_until([&] {
      auto r = row_with_id(*page_, 12);
      return r && r->server_version == 4 && r->path == path;
    })) << driver_->last();
  }
  void TearDown() override {
    if (!here_) return;
    for (auto& p : sim::present_paths()) sim::remove_device(p);
    EXPECT_TRUE(eventually([] { return sim::watched_paths().empty(); }));
    if (!dir_.empty()) {
      fs::current_path(old_cwd_);
      fs::remove_all(dir_);
    }
  }

  bool here_ = false;
  fs::path old_cwd_, dir_;
  std::unique_ptr<rt::BroadcastReceiver<DetectEvent>> anchor_;
  std::unique_ptr<api::test::Service> service_;
  std::unique_ptr<VktUpgradePage> page_;
  std::unique_ptr<PageDriver> driver_;
};

class UpgradeChecks : public UpgradeCheckFixture, public ::testing::WithParamInterface<CheckCase> {};
using UpgradeOfX = UpgradeCheckFixture;

bool boot_mode_command_sent() {
  const test::Bytes boot = test::report({0x00, BOOT_MODE_CMD[0], BOOT_MODE_CMD[1], BOOT_MODE_CMD[2], BOOT_MODE_CMD[3],
                                         BOOT_MODE_CMD[4], BOOT_MODE_CMD[5], BOOT_MODE_CMD[6], BOOT_MODE_CMD[7]});
  for (const auto& r : sim::sent_reports(kDevice))
    if (r == boot) return true;
  return false;
}

std::size_t lines_in(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST_P(UpgradeChecks, AFailingCheckKeepsTheDeviceInApplicationMode) {
  if (!here_) return;
  const CheckCase& c = GetParam();
  write_text("upgrade_config.toml", c.config);
  c.make_files();
  show_row(c.path);
  VktUpgradePage& page = *page_;
  PageDriver& driver = *driver_;

  test::StderrToFile err;
  auto drawn = driver.click(kDevice, "upgrade : " + std::string(c.path));
  ASSERT_TRUE(drawn);
  EXPECT_NE(drawn->find("Searching ..."), std::string::npos) << *drawn;  // the row left with the click
  // Back in the list, the same device.
  ASSERT_TRUE(driver.frames_until([&] { return row_with_id(page, 12).has_value(); })) << driver.last();
  EXPECT_EQ(row_with_id(page, 12)->device->info().device_info.path, kDevice);
  EXPECT_EQ(rows(page).size(), 1u);
  EXPECT_NE(driver.frame().find("upgrade : " + std::string(c.path)), std::string::npos) << driver.last();
  EXPECT_EQ(err.wait_lines(1),
            "upgrade_task failed: " + std::string(c.fault) + "; /dev/sim/kb (ID 12) stays in application mode\n");
  EXPECT_FALSE(boot_mode_command_sent());
  EXPECT_EQ(sim::successor(kDevice), "");
  EXPECT_FALSE(vkt_upgrade::UPGRADE_SLOT->peek());

  // Mended, the row that came back upgrades without a re-plug; a failed
  // config load stays failed until the program restarts.
  const bool config_fault = std::string(c.config) != kGoodConfig;
  if (config_fault) {
    write_text("upgrade_config.toml", kGoodConfig);
  } else {
    fs::remove_all(c.path);
    write_text(c.path, firmware_file(pseudo_body(640)));
  }
  ASSERT_TRUE(driver.click(kDevice, "upgrade : " + std::string(c.path)));
  if (config_fault) {
    ASSERT_TRUE(driver.frames_until([&] { return row_with_id(page, 12).has_value(); })) << driver.last();
    EXPECT_EQ(lines_in(err.wait_lines(2)), 2u) << err.text();
    EXPECT_FALSE(boot_mode_command_sent());
    return;
  }
  ASSERT_TRUE(eventually([] { return sim::firmware(sim::successor(kDevice)).ended; }));
  EXPECT_TRUE(sim::firmware(sim::successor(kDevice)).accepted);
  EXPECT_EQ(sim::firmware(sim::successor(kDevice)).body, pseudo_body(640));
}

void make_folder() { fs::create_directory("dev_fm/X_12_4"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeChecks,
    ::testing::Values(
        // The row's path is built from the numbers in the name.
        CheckCase{"renamed_file", [] { write_text("dev_fm/X_12_4_old", firmware_file(pseudo_body(640))); }, kGoodConfig,
                  "dev_fm/X_12_4", "cannot read dev_fm/X_12_4: No such file or directory"},
        CheckCase{"empty_file", [] { write_text("dev_fm/X_12_4", ""); }, kGoodConfig, "dev_fm/X_12_4",
                  "dev_fm/X_12_4: file of 0 bytes is shorter than 65536 bytes"},
        CheckCase{"file_of_17_mib",
                  [] {
                    write_text("dev_fm/X_12_4", "x");
                    fs::resize_file("dev_fm/X_12_4", 17u << 20);
                  },
                  kGoodConfig, "dev_fm/X_12_4", "dev_fm/X_12_4: firmware body of 17760256 bytes is too large; the device takes at most 65535 chunks of 64 "
                  "bytes (4194240 bytes)"},
        CheckCase{"folder", make_folder, kGoodConfig, "dev_fm/X_12_4",
                  "cannot read dev_fm/X_12_4: not a regular file"},
        CheckCase{"negative_per_delay", [] { write_text("dev_fm/X_12_4", firmware_file(pseudo_body(640))); },
                  "before_start_delay = 0\nstart_delay = 0\nper_delay = -2\nend_delay = 0\n", "dev_fm/X_12_4",
                  "./upgrade_config.toml: `per_delay` = -2 is out of range (0 to 4294967295)"},
        // A download whose body was the service's error page.
        CheckCase{"error_page_body", [] { write_text("dev_fm/X_12_2", "<html>502 Bad Gateway</html>"); }, kGoodConfig,
                  "dev_fm/X_12_2", "dev_fm/X_12_2: file of 28 bytes is shorter than 65536 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// "X" puts a device into boot-loader mode on purpose: no check, the device
// restarts, and its boot loader writes a file named "X" in the working
// folder when there is one.
TEST_F(UpgradeOfX, GoesOverUncheckedAndTheDeviceRestarts) {
  if (!here_) return;
  write_text("upgrade_config.toml", kGoodConfig);
  show_row("X");
  test::StderrToFile err;
  ASSERT_TRUE(driver_->click(kDevice, "upgrade : X"));
  std::shared_ptr<vkt_upgrade::UpgradeState> state;
  ASSERT_TRUE(driver_->frames_until([&] { return (state = bar(*page_)) != nullptr; })) << driver_->last();
  EXPECT_TRUE(boot_mode_command_sent());
  EXPECT_EQ(state->info.device_info.path, sim::successor(kDevice));
  EXPECT_FALSE(vkt_upgrade::UPGRADE_SLOT->peek());
  // No file named "X" here: the write ends at once, the bar stays at 0 %.
  const std::string line = err.wait_lines(1);
  EXPECT_EQ(line, "write_firmware failed: cannot read X: No such file or directory\n");
  EXPECT_EQ(state->progress(), 0.0f);
  EXPECT_FALSE(row_with_id(*page_, 12));
}

rt::Task<std::shared_ptr<TQDevice>> watched_device(std::string path) {
  auto state = co_await WATCHER->lock();
  for (const auto& d : state->devices)
    if (d->info().device_info.path == path) co_return d;
  co_return nullptr;
}

std::size_t listed(const vkt_upgrade::UpgradeListPtr& list) {
  std::lock_guard lk(list->mutex);
  return list->entries.size();
}

// A row goes back only while the watcher still has its device (else its
// REMOVE has been sent, and a row put back would stay for good) and no row
// of its path is listed.
using UpgradePutBack = UpgradeCheckFixture;

TEST_F(UpgradePutBack, OnlyWhileTheWatcherHasTheDevice) {
  if (!here_) return;
  sim::add_device(app_device(kDevice, 1, 12));
  ASSERT_TRUE(eventually([] { return sim::watched_paths() == std::vector<std::string>{kDevice}; }));
  AppDevice row;
  row.device = rt::block_on(watched_device(kDevice));
  ASSERT_TRUE(row.device);
  row.dev_id = 12;
  row.path = "dev_fm/X_12_4";
  auto list = std::make_shared<vkt_upgrade::UpgradeList>();
  rt::block_on(vkt_upgrade::put_back(list, row));
  EXPECT_EQ(listed(list), 1u);
  rt::block_on(vkt_upgrade::put_back(list, row));
  EXPECT_EQ(listed(list), 1u) << "a row of its path is listed";
  list->entries.clear();

  sim::remove_device(kDevice);
  ASSERT_TRUE(eventually([] { return sim::watched_paths().empty(); }));
  rt::block_on(vkt_upgrade::put_back(list, row));
  EXPECT_EQ(listed(list), 0u) << "unplugged";
  // Plugged in again under the same path, it is another device.
  sim::add_device(app_device(kDevice, 1, 12));
  ASSERT_TRUE(eventually([] { return sim::watched_paths() == std::vector<std::string>{kDevice}; }));
  rt::block_on(vkt_upgrade::put_back(list, row));
  EXPECT_EQ(listed(list), 0u) << "plugged in again";
}

}  // namespace
}  // namespace tq::ui
