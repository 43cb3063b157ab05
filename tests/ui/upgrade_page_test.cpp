// The firmware-upgrade page drawn in headless ImGui frames, with the real
// device-list source over the simulated HID layer, the real folder watcher
// and a local HTTP service.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <fstream>
#include <thread>

#include "api/messages.hpp"
#include "hid/detect_hid.hpp"
#include "sim_hid.hpp"
#include "ui/vkt_upgrade.hpp"
#include "ui/widgets.hpp"
#include "ui_driver.hpp"
#include "upgrade_page_driver.hpp"
#include "upgrade_test_support.hpp"
// Last: the HTTP peer pulls in system headers that define ADD as a macro.
#include "service_test_util.hpp"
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
  // A row drawn for the first time may wrap in that frame: the window takes
  // the row's width from the next one.
  const auto on_one_line = [&](const std::string& line) {
    return driver.frames_until([&] { return driver.last().find(line) != std::string::npos; }, 10s);
  };
  EXPECT_TRUE(on_one_line("💻   Verion : 1/0x1   ID : 12  [ None :L 0/0x0 :S 2/0x2 ] [ upgrade : X ]")) << driver.last();
  auto shown = driver.last();
  EXPECT_EQ(shown.find("Searching ..."), std::string::npos) << shown;

  ASSERT_TRUE(driver.click("/dev/hidraw5", "None :L 0/0x0 :S 2/0x2"));
  ASSERT_TRUE(driver.frames_until([&] { return row_with_id(page, 12)->local_version == 2; })) << driver.last();
  EXPECT_TRUE(on_one_line("[ equal :L 2/0x2 :S 2/0x2 ] [ upgrade : dev_fm/X_12_2 ]")) << driver.last();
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

std::size_t boot_commands(const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : sim::sent_reports(path)) n += r[1] == 0x7F;
  return n;
}

// Four devices whose local and service versions hit each status word, with
// the largest and smallest 64-bit versions: each status button reads its
// numbers in decimal and 16-digit hexadecimal, in the word's colour, and
// only "None" and "smaller" can be clicked; a click fetches the service's
// firmware for that row's device and version.
TEST_F(UpgradePage, StatusButtonsAtTheExtremesOfTheVersions) {
  fs::create_directory("dev_fm");
  for (const char* name : {"X_12_-9223372036854775808", "X_13_9223372036854775807", "X_14_5"})
    std::ofstream(fs::path("dev_fm") / name) << "old";
  std::mutex mu;
  std::vector<std::string> downloads;
  api::test::Service service([&](httplib::Server& s) {
    s.Post("/v1/getVersion", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"errCode":0,"data":{"devVersion":[)"
                      R"({"devId":11,"version":"7","lowestAppVersion":"1"},)"
                      R"({"devId":12,"version":"9223372036854775807","lowestAppVersion":"1"},)"
                      R"({"devId":13,"version":"-1","lowestAppVersion":"1"},)"
                      R"({"devId":14,"version":"5","lowestAppVersion":"1"}]}})",
                      "application/json");
    });
    s.Post("/v1/downloadDevUpgradeFile", [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      downloads.push_back(req.body);
      if (nlohmann::json::parse(req.body) == nlohmann::json{{"deviceId", 12}}) {
        res.set_content("new", "application/octet-stream");
      } else {
        res.status = 404;
      }
    });
  });
  VktUpgradePage page;
  bool open = true;
  test::UiDriver ui([&] { page.show(open); });
  for (auto [path, id] : {std::pair{"/dev/sim/a", 11u}, {"/dev/sim/b", 12u}, {"/dev/sim/c", 13u}, {"/dev/sim/d", 14u}})
    sim::add_device(app_device(path, 0x0102, id));
  ASSERT_TRUE(ui.frames_until([&] {
    auto r = rows(page);
    return r.size() == 4 && std::all_of(r.begin(), r.end(), [](auto& a) { return a.server_version != 0; });
  })) << ui.text();
  ui.frame();
  EXPECT_NE(ui.text().find("Verion : 258/0x102   ID : 12 "), std::string::npos) << ui.text();

  struct Case {
    const char* text;
    std::array<std::uint8_t, 3> colour;
    bool enabled;
  };
  const Case cases[] = {
      {"None :L 0/0x0 :S 7/0x7", {255, 0, 0}, true},
      {"smaller :L -9223372036854775808/0x8000000000000000 :S 9223372036854775807/0x7fffffffffffffff",
       {255, 255, 0},
       true},
      {"bigger :L 9223372036854775807/0x7fffffffffffffff :S -1/0xffffffffffffffff", {0, 0, 255}, false},
      {"equal :L 5/0x5 :S 5/0x5", {11, 188, 22}, false},
  };
  const std::string title(kVktUpgradeTitle);
  const auto glyphs = ui.glyphs(title);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto button = ui.items(title, c.text);
    ASSERT_EQ(button.size(), 1u);
    std::string squeezed = c.text;
    std::erase(squeezed, ' ');
    const auto caption = test::UiDriver::glyphs_in(glyphs, button[0].rect);
    EXPECT_EQ(test::UiDriver::text_in(caption, button[0].rect), squeezed);
    for (const auto& g : caption) {
      EXPECT_EQ(g.colour & 0x00FFFFFFu, IM_COL32(c.colour[0], c.colour[1], c.colour[2], 0));
      EXPECT_EQ(g.colour >> IM_COL32_A_SHIFT == 255, c.enabled) << "a button that cannot be clicked looks dimmed";
    }
  }

  test::FdCapture err(2);
  auto click = [&](const char* text) {
    ui.frame();
    const auto b = ui.items(title, text);
    return b.size() == 1 && ui.click(b[0]);
  };
  ASSERT_TRUE(click(cases[2].text));
  ASSERT_TRUE(click(cases[3].text));
  ASSERT_TRUE(click(cases[0].text));  // the service has nothing for device 11
  EXPECT_NE(err.wait_for("\n").find("download_dev_upgrade_file failed"), std::string::npos) << err.text();
  ASSERT_TRUE(click(cases[1].text));
  ASSERT_TRUE(eventually([] { return fs::exists("dev_fm/X_12_9223372036854775807"); }));
  std::lock_guard lk(mu);
  EXPECT_EQ(downloads, (std::vector<std::string>{R"({"deviceId":11})", R"({"deviceId":12})"}))
      << "only the clickable buttons fetch, each for its own device";
}

// Three devices that look alike (same id, version and firmware file): the
// second row's upgrade switches the second device, and only it, to boot
// mode; its firmware is written and it comes back, the others untouched.
TEST_F(UpgradePage, TheSecondOfThreeLikeRowsUpgradesOnlyItsDevice) {
  const auto body = pseudo_body(640);
  fs::create_directory("dev_fm");
  std::ofstream(fs::path("dev_fm") / "X_12_2", std::ios::binary) << firmware_file(body);
  VktUpgradePage page;
  bool open = true;
  test::UiDriver ui([&] { page.show(open); });
  for (const char* path : {"/dev/sim/a", "/dev/sim/b", "/dev/sim/c"}) {
    auto d = app_device(path, 1, 12);
    d.new_version = 2;
    sim::add_device(d);
    ASSERT_TRUE(ui.frames_until([&] {
      auto r = rows(page);
      return !r.empty() && r.back().device->info().device_info.path == path && r.back().local_version == 2;
    }));
  }
  const std::string title(kVktUpgradeTitle);
  ui.frame();
  const auto buttons = ui.items(title, "upgrade : dev_fm/X_12_2");
  ASSERT_EQ(buttons.size(), 3u);
  const std::size_t sent_a = sim::sent_reports("/dev/sim/a").size();
  const std::size_t sent_c = sim::sent_reports("/dev/sim/c").size();
  ASSERT_TRUE(ui.click(buttons[1]));
  ASSERT_TRUE(ui.frames_until([&] { return sim::firmware(sim::successor("/dev/sim/b")).accepted; }));
  EXPECT_TRUE(sim::firmware(sim::successor("/dev/sim/b")).body == body);
  EXPECT_EQ(boot_commands("/dev/sim/b"), 1u);
  ASSERT_TRUE(ui.frames_until([&] { return rows(page).size() == 3 && !bar(page); })) << ui.text();
  auto left = rows(page);
  EXPECT_EQ(left[0].device->info().device_info.path, "/dev/sim/a");
  EXPECT_EQ(left[1].device->info().device_info.path, "/dev/sim/c");
  EXPECT_EQ(left[2].version, 2) << "back with its new version, at the end";
  EXPECT_EQ(sim::sent_reports("/dev/sim/a").size(), sent_a);
  EXPECT_EQ(sim::sent_reports("/dev/sim/c").size(), sent_c);
  EXPECT_EQ(boot_commands("/dev/sim/a") + boot_commands("/dev/sim/c"), 0u);
}

// A firmware write under way redraws the page without input; a page
// without one waits for input. A boot loader that nobody upgrades gets
// nothing to write: its bar stays at 0 %.
TEST_F(UpgradePage, ABarBelowFullAsksForTheNextFrame) {
  VktUpgradePage page;
  bool open = true;
  test::UiDriver ui([&] { page.show(open); });
  sim::add_device(app_device("/dev/sim/app", 1, 12));
  ASSERT_TRUE(ui.frames_until([&] { return rows(page).size() == 1; }));
  take_repaint_request();
  ui.frame();
  EXPECT_FALSE(take_repaint_request());
  auto boot = sim::family::sim_device("/dev/sim/boot", sim::Model::Boot);
  boot.app_pid = kAppPid;
  sim::add_device(boot);
  ASSERT_TRUE(ui.frames_until([&] { return bar(page) != nullptr; }));
  ui.frame();
  EXPECT_NE(ui.text().find("0%"), std::string::npos) << ui.text();
  EXPECT_TRUE(take_repaint_request());
}

// Rows are drawn whole: on one line while the window has room, and when it
// has not (even by a few pixels) the buttons that do not fit go below. The
// window grows with its rows, but not past the display.
TEST_F(UpgradePage, RowsAreWholeOnOneLineOrWrapped) {
  fs::create_directory("dev_fm");
  std::ofstream(fs::path("dev_fm") / "X_12_-9223372036854775808") << "old";
  VktUpgradePage page;
  bool open = true;
  test::UiDriver ui([&] {
    ImGui::SetNextWindowPos(ImVec2(20.0f, 20.0f), ImGuiCond_FirstUseEver);
    page.show(open);
  });
  ImGui::GetIO().DisplaySize = ImVec2(600.0f, 800.0f);  // a narrow display first
  sim::add_device(app_device("/dev/sim/a", 0xFFFF, 12));
  for (std::uint32_t id = 13; id < 19; ++id) sim::add_device(app_device("/dev/sim/" + std::to_string(id), 1, id));
  ASSERT_TRUE(ui.frames_until([&] { return rows(page).size() == 7 && rows(page)[0].local_version == INT64_MIN; }));
  const std::string title(kVktUpgradeTitle);
  const std::string label = "💻   Verion : 65535/0xffff   ID : 12 ";
  const std::string status = "smaller :L -9223372036854775808/0x8000000000000000 :S 0/0x0";
  const std::string upgrade = "upgrade : dev_fm/X_12_-9223372036854775808";
  // The width of the window that holds the long row on one line.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float one_line = 2.0f * style.WindowPadding.x + ImGui::CalcTextSize(label.c_str()).x +
                         2.0f * style.ItemSpacing.x + ImGui::CalcTextSize(status.c_str()).x +
                         ImGui::CalcTextSize(upgrade.c_str()).x + 4.0f * style.FramePadding.x;
  // The window is placed 20 pixels in; its right edge stays a padding off
  // the display's.
  const float just_short = 20.0f + one_line - 4.0f + style.WindowPadding.x;
  for (float width : {600.0f, just_short, 1280.0f}) {
    SCOPED_TRACE(width);
    ImGui::GetIO().DisplaySize = ImVec2(width, 800.0f);
    for (int i = 0; i < 4; ++i) ui.frame();
    ImGuiWindow* w = test::HeadlessImGui::shown(title.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_LE(w->Pos.x + w->Size.x, width) << "the window stays on the display";
    if (width == just_short) {
      EXPECT_NEAR(w->Size.x, one_line - 4.0f, 0.5f);
    }
    const auto s = ui.items(title, status);
    const auto u = ui.items(title, upgrade);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(u.size(), 1u);
    for (const auto& it : ui.all_items()) EXPECT_TRUE(it.whole()) << it.label;
    ASSERT_EQ(ui.items(title, "upgrade : X").size(), 6u);
    for (const auto& g : ui.glyphs(title)) EXPECT_TRUE(g.whole()) << "cut off: " << g.code;
    EXPECT_EQ(u[0].rect.Min.y == s[0].rect.Min.y, width == 1280.0f) << "the upgrade button on the status line";
    // The label shares its line of text with the buttons beside it.
    const auto line = test::UiDriver::glyphs_in(ui.glyphs(title), ImRect(-FLT_MAX, s[0].rect.Min.y, FLT_MAX, s[0].rect.Max.y));
    ASSERT_GT(line.size(), 40u);
    for (const auto& g : line) EXPECT_NEAR(g.top, line.back().top, 0.5f) << g.code;
    EXPECT_EQ(s[0].rect.Min.y < ui.items(title, "upgrade : X")[0].rect.Min.y, true);
  }
}

}  // namespace
}  // namespace tq::ui
