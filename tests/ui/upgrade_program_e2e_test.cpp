// The firmware-upgrade page in the running program: tavrel-toolbox-sim under
// a virtual X server, its page open from the saved state, a local HTTP
// service offering version 2 for device 12, a firmware file for it in dev_fm/,
// an application-mode device and a boot loader plugged in through the control
// pipe. Screenshots: build/screenshots/upgrade-program-scale-<s>.png.
#include <atomic>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/storage.hpp"
#include "program_test_support.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tq::test;

bool send_wm_delete(unsigned long window);  // tests/platform/x_close.cpp

namespace {

class UpgradeProgram : public ProgramFixture<::testing::TestWithParam<const char*>> {
 protected:
  UpgradeProgram() : ProgramFixture("tq-upgrade-e2e") {}

  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(work_ / "dev_fm" / "X_12_2") << std::string(0x10000 + 640, 'a');
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    st->set_string("app", state_text({"💾 PX FW Upgrade"}, GetParam()));
    // Right of the backend panel.
    st->set_string("runner.window", "0 0 1280 1000");
    st->set_string("runner.imgui_ini", "[Window][💾 PX FW Upgrade]\nPos=205,60\nCollapsed=0\n\n");
    ASSERT_TRUE(st->flush());
    make_control_pipe();
  }
  void start() {
    ProgramFixture::start(TQ_SIM_BINARY, {
                                             {"TAVREL_BENCH_CONTINUOUS", "1"},
                                             {"TAVREL_SIM_CONTROL", control_.string()},
                                         });
  }
};

TEST_P(UpgradeProgram, RowAndBarShowInTheProgram) {
  std::atomic<int> queries = 0;
  tq::api::test::Service service([&](httplib::Server& s) {
    s.Post("/v1/getVersion", [&](const httplib::Request&, httplib::Response& res) {
      ++queries;
      res.set_content(R"({"errCode":0,"data":{"devVersion":[{"devId":12,"version":"2","lowestAppVersion":"1"}]}})",
                      "application/json");
    });
  });
  start();
  const std::string found = wait_for_window("^Tavrel Toolbox$");
  ASSERT_FALSE(found.empty()) << "no window; stderr:\n" << err();
  const unsigned long id = std::stoul(found);

  send("plug app path=/dev/sim/kb vid=0x3554 pid=0xF508 usage=1 usage_page=0xFF02 interface=2 version=258 dev_id=12 "
       "boot_pid=0xF5FF");
  // A boot loader with no path waiting gets "X": its bar stays at 0 %.
  send("plug boot path=/dev/sim/boot vid=0x3554 pid=0xF5FF usage=1 usage_page=0xFF02 interface=0 app_pid=0xF508");
  const std::string inserted = " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 13652, product_id: 62975 }";
  wait_until([&] { return out().find(inserted) != std::string::npos; }, 30s);
  ASSERT_NE(out().find(inserted), std::string::npos) << out() << err();
  wait_until([&] { return queries != 0; }, 10s);
  EXPECT_GE(queries, 1);
  std::this_thread::sleep_for(1500ms);  // the refresh applied, frames drawn

  screenshot(kBuildDir / "screenshots" / ("upgrade-program-scale-" + std::string(GetParam()) + ".png"));

  ASSERT_TRUE(send_wm_delete(id));
  EXPECT_EQ(wait_exit(60s), 0) << err();
  // Only the write to the placeholder "X" ends with a line.
  const std::string e = err();
  EXPECT_NE(e.find("write_firmware failed: cannot read X"), std::string::npos) << e;
  EXPECT_EQ(e.find("refresh_versions failed"), std::string::npos) << e;
}

INSTANTIATE_TEST_SUITE_P(Scales, UpgradeProgram, ::testing::Values("1", "1.5", "2"),
                         [](const auto& info) { return scale_name(info.param); });

}  // namespace
