// The device pages in the running program: tavrel-toolbox-sim under a
// virtual X server, two simulated devices plugged in through its control
// pipe, both device pages open from the saved state, at the scales 1, 1.5
// and 2. Screenshots: build/device-pages-scale-<s>.png.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/storage.hpp"
#include "program_test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tq::test;

bool send_wm_delete(unsigned long window);  // tests/platform/x_close.cpp

namespace {

class DevicePagesProgram : public ProgramFixture<::testing::TestWithParam<const char*>> {
 protected:
  DevicePagesProgram() : ProgramFixture("tq-pages-e2e") {}

  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(work_ / "rec24test_config.toml") << "before_time = 100\n";
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    // The saved state with both device pages open at the given scale.
    st->set_string("app", state_text({"🎬 24 test mode", "🐛 CMD Tmp Test"}, GetParam()));
    // Tall enough for both windows at scale 2; the program places them
    // between the panels itself.
    st->set_string("runner.window", "0 0 1280 1000");
    ASSERT_TRUE(st->flush());
    make_control_pipe();
  }

  void start() {
    ProgramFixture::start(TQ_SIM_BINARY, {
                                             {"TAVREL_FRAME_TRACE", "1"},
                                             // New data shows at the next frame; nothing else would cause one here.
                                             {"TAVREL_BENCH_CONTINUOUS", "1"},
                                             {"TAVREL_SIM_CONTROL", control_.string()},
                                             {"TAVREL_SIM_LAYOUT", (root_ / "layout.txt").string()},
                                         });
  }
};

TEST_P(DevicePagesProgram, TwoDevicesShowOnBothDevicePages) {
  start();
  const std::string found = wait_for_window("^Tavrel Toolbox$");
  ASSERT_FALSE(found.empty()) << "no window; stderr:\n" << err();
  const unsigned long id = std::stoul(found);

  // The devices of the sample support file: a keyboard and its receiver.
  send("plug app path=/dev/sim/keyboard vid=0x3554 pid=0xF508 usage=1 usage_page=0xFF02 interface=2");
  send("plug receiver path=/dev/sim/receiver vid=0x3554 pid=0xF509 usage=1 usage_page=0xFF02 interface=2");
  // Each of the three device sources announces each device; the receiver
  // test then waits before_time and sends its command.
  const std::string keyboard = " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 13652, product_id: 62728 }";
  const std::string receiver = " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 13652, product_id: 62729 }";
  wait_until([&] { return count_of(out(), keyboard) >= 2 && count_of(out(), receiver) >= 2; }, 30s);
  ASSERT_GE(count_of(out(), keyboard), 2u) << out() << err();
  ASSERT_GE(count_of(out(), receiver), 2u) << out() << err();
  std::this_thread::sleep_for(1500ms);  // both commands sent, some frames drawn

  screenshot(kBuildDir / ("device-pages-scale-" + std::string(GetParam()) + ".png"));

  // Where the rows were drawn: the command test page has a row of buttons
  // per device, each inside its window and below the one before. A frame
  // may leave out a window being placed anew: the first frame that shows
  // both pages and both rows.
  Layout layout;
  ASSERT_TRUE(wait_until([&] {
    layout = read_layout(root_ / "layout.txt");
    // Both windows drawn in that frame (one the program moves is hidden
    // for the frame of the move).
    return layout.items_in("🐛 CMD Tmp Test", "send").size() == 2 && layout.window("🐛 CMD Tmp Test") &&
           layout.window("🎬 24 test mode");
  }, 30s)) << "layout frame " << layout.frame;
  const LayoutWindow* page = layout.window("🐛 CMD Tmp Test");
  ASSERT_NE(page, nullptr);
  const auto sends = layout.items_in("🐛 CMD Tmp Test", "send");
  for (const auto& b : sends) {
    EXPECT_FALSE(b.visible.empty());
    EXPECT_GE(b.visible.x, page->rect.x);
    EXPECT_LE(b.visible.x + b.visible.w, page->rect.x + page->rect.w);
    EXPECT_GE(b.visible.y, page->title.y + page->title.h);
    EXPECT_LE(b.visible.y + b.visible.h, page->rect.y + page->rect.h);
  }
  EXPECT_GT(sends[1].rect.y, sends[0].rect.y + sends[0].rect.h);
  EXPECT_NE(layout.window("🎬 24 test mode"), nullptr);

  ASSERT_TRUE(send_wm_delete(id));
  EXPECT_EQ(wait_exit(60s), 0) << err();
  std::string e = err();
  // No HTTP service here: the upgrade page's version refreshes end with
  // their line, as they should.
  for (std::size_t at; (at = e.find("refresh_versions failed")) != std::string::npos;)
    e.erase(at, e.find('\n', at) == std::string::npos ? std::string::npos : e.find('\n', at) - at + 1);
  EXPECT_EQ(e.find("failed"), std::string::npos) << e;
  // Both device pages stayed open and were saved so.
  auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
  ASSERT_TRUE(st);
  const auto saved = st->get_string("app");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"🐛 CMD Tmp Test\""), std::string::npos);
  EXPECT_NE(saved->find("\"🎬 24 test mode\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scales, DevicePagesProgram, ::testing::Values("1", "1.5", "2"),
                         [](const auto& info) { return scale_name(info.param); });

}  // namespace
