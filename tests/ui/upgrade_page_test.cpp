// The firmware-upgrade page drawn in headless ImGui frames, with the real
// device-list source over the simulated HID layer, the real folder watcher
// and a local HTTP service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "api/messages.hpp"
#include "hid/detect_hid.hpp"
#include "sim_hid.hpp"
#include "ui/vkt_upgrade.hpp"
#include "upgrade_page_driver.hpp"
#include "upgrade_test_support.hpp"
// Last: the HTTP peer pulls in system headers that define ADD as a macro.
#include "support.hpp"

namespace tq::ui {
namespace {

using namespace upgrade_test;
using namespace test_driver;
using vkt_upgrade::AppDevice;
using vkt_upgrade::Upgrading;

rt::Task<void> clear_cache_task() { *co_await vkt_upgrade::DEV_VERSION_LIST->lock() = std::nullopt; }

class UpgradePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rt::Runtime::ensure();
    workdir_ = enter_workdir(/*per_delay=*/1);
    // Pages of finished tests let go of their subscriptions; the detection
    // must always find a receiver, as it does in the program.
    if (!anchor_) anchor_ = new rt::BroadcastReceiver<DetectEvent>(sim::subscribe_watcher());
  }
  static void TearDownTestSuite() {
    fs::current_path("/");
    fs::remove_all(workdir_);
  }
  static inline fs::path workdir_;
  static rt::BroadcastReceiver<DetectEvent>* anchor_;
  void SetUp() override { rt::block_on(clear_cache_task()); }
  void TearDown() override {
    for (auto& p : sim::present_paths()) sim::remove_device(p);
    EXPECT_TRUE(eventually([] { return sim::watched_paths().empty(); }));
    fs::remove_all("dev_fm");
  }
};

rt::BroadcastReceiver<DetectEvent>* UpgradePage::anchor_ = nullptr;

TEST_F(UpgradePage, EmptyListShowsSearching) {
  VktUpgradePage page;
  PageDriver driver(page);
  driver.frame();  // a new window is measured first
  EXPECT_NE(driver.frame().find("Searching ..."), std::string::npos);
}

TEST_F(UpgradePage, UpgradeOfAMiddleRowRemovesItInTheSameFrame) {
  VktUpgradePage page;
  PageDriver driver(page);
  for (auto [path, id] : {std::pair{"/dev/sim/a", 1u}, {"/dev/sim/b", 2u}, {"/dev/sim/c", 3u}}) {
    sim::add_device(app_device(path, 0x0102, id));
    ASSERT_TRUE(driver.frames_until([&] { return row_with_id(page, id).has_value(); }));
  }
  EXPECT_NE(driver.last().find("💻   Verion : 258/0x102   ID : 2 "), std::string::npos) << driver.last();
  EXPECT_NE(driver.last().find("None :L 0/0x0 :S 0/0x0"), std::string::npos) << driver.last();

  auto drawn = driver.click("/dev/sim/b", "upgrade : X");
  ASSERT_TRUE(drawn);
  // The row below moved up and was still drawn in the frame of the click.
  EXPECT_NE(drawn->find("ID : 3 "), std::string::npos) << *drawn;
  auto next = driver.frame();
  EXPECT_EQ(next.find("ID : 2 "), std::string::npos) << next;
  EXPECT_NE(next.find("ID : 1 "), std::string::npos) << next;
  EXPECT_LT(next.find("ID : 1 "), next.find("ID : 3 ")) << next;
  auto left = rows(page);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].dev_id, 1);
  EXPECT_EQ(left[1].dev_id, 3);

  // The placeholder "X" goes over: the boot loader gets nothing, the bar
  // stays at 0%.
  ASSERT_TRUE(driver.frames_until([&] { return bar(page) != nullptr; }));
  std::this_thread::sleep_for(500ms);
  driver.frames_until([] { return true; });
  EXPECT_EQ(bar(page)->progress(), 0.0f);
  EXPECT_NE(driver.last().find("0%"), std::string::npos) << driver.last();
  EXPECT_TRUE(sim::log(sim::successor("/dev/sim/b")).empty());
}

// The main road: plug, versions, fetch the firmware, upgrade, watch the bar,
// the device back with its new version.
TEST_F(UpgradePage, MainRoadEndToEnd) {
  const auto body = pseudo_body(64 * 1024 + 100);
  const std::string file = firmware_file(body);
  std::atomic<int> downloads{0};
  api::test::Service service([&](httplib::Server& s) {
    s.Post("/v1/getVersion", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"errCode":0,"data":{"devVersion":[{"devId":12,"version":"2","lowestAppVersion":"1"}]}})",
                      "application/json");
    });
    s.Post("/v1/downloadDevUpgradeFile", [&](const httplib::Request& req, httplib::Response& res) {
      if (nlohmann::json::parse(req.body) != nlohmann::json{{"deviceId", 12}}) {
        res.status = 400;
        return;
      }
      ++downloads;
      res.set_content(file, "application/octet-stream");
    });
  });

  VktUpgradePage page;
  PageDriver driver(page);
  // The kernel may hand the freed node to the boot loader: the device comes
  // back under the very path it left.
  auto def = app_device("/dev/hidraw5", 1, 12);
  def.restart_path = "/dev/hidraw5";
  def.new_version = 2;
  sim::add_device(def);

  ASSERT_TRUE(driver.frames_until([&] {
    auto r = row_with_id(page, 12);
    return r && r->server_version == 2;
  })) << driver.last();
  auto r = *row_with_id(page, 12);
  EXPECT_EQ(row_view(r).label, "💻   Verion : 1/0x1   ID : 12 ");
  EXPECT_EQ(row_view(r).status_text, "None :L 0/0x0 :S 2/0x2");
  auto shown = driver.frame();
  EXPECT_NE(shown.find("💻   Verion : 1/0x1   ID : 12  [ None :L 0/0x0 :S 2/0x2 ] [ upgrade : X ]"), std::string::npos)
      << shown;

  ASSERT_TRUE(driver.click("/dev/hidraw5", "None :L 0/0x0 :S 2/0x2"));
  ASSERT_TRUE(driver.frames_until([&] { return row_with_id(page, 12)->local_version == 2; })) << driver.last();
  shown = driver.frame();
  EXPECT_NE(shown.find("[ equal :L 2/0x2 :S 2/0x2 ] [ upgrade : dev_fm/X_12_2 ]"), std::string::npos) << shown;
  EXPECT_EQ(downloads, 1);
  // "equal" is not clickable.
  ASSERT_TRUE(driver.click("/dev/hidraw5", "equal :L 2/0x2 :S 2/0x2"));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(downloads, 1);

  auto drawn = driver.click("/dev/hidraw5", "upgrade : dev_fm/X_12_2");
  ASSERT_TRUE(drawn);
  EXPECT_FALSE(row_with_id(page, 12));
  EXPECT_NE(drawn->find("Searching ..."), std::string::npos) << *drawn;

  std::shared_ptr<vkt_upgrade::UpgradeState> state;
  ASSERT_TRUE(driver.frames_until([&] { return (state = bar(page)) != nullptr; })) << driver.last();
  EXPECT_EQ(state->info.dev_type, DevType::VKTBoot);
  EXPECT_EQ(state->info.device_info.path, "/dev/hidraw5");
  ASSERT_TRUE(driver.frames_until([&] { return state->progress() == 1.0f; })) << driver.last();
  auto fw = sim::firmware("/dev/hidraw5");
  EXPECT_TRUE(fw.accepted);
  EXPECT_TRUE(fw.body == body);

  // Back in application mode with the new version; the bar is gone.
  ASSERT_TRUE(driver.frames_until([&] {
    auto back = row_with_id(page, 12);
    return back && back->version == 2 && !bar(page);
  })) << driver.last();
  shown = driver.frame();
  EXPECT_NE(shown.find("💻   Verion : 2/0x2   ID : 12 "), std::string::npos) << shown;
  EXPECT_EQ(rows(page).size(), 1u);
}

}  // namespace
}  // namespace tq::ui
