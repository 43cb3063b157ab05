// The command test page and the receiver test page: what they decide, and
// the real pages in headless ImGui frames over the simulated HID layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fake_watcher.hpp"
#include "headless_imgui.hpp"
#include "sim_control.hpp"
#include "ui/cmd_tmp_test.hpp"
#include "ui/test24_new.hpp"

namespace tq::ui {
namespace {

using namespace device_test;

TEST(Test24NewLabel, LowerCaseHexWithoutPrefixOrLeadingZeros) {
  struct Case {
    std::uint16_t vid, pid;
    const char* text;
  };
  const Case cases[] = {
      {0x1A2B, 0x00FF, "vid : 1a2b   pid: ff"},
      {0, 0, "vid : 0   pid: 0"},
      {0xFFFF, 0x0001, "vid : ffff   pid: 1"},
      {0x3554, 0xF508, "vid : 3554   pid: f508"},
  };
  for (const auto& c : cases) EXPECT_EQ(device_label(c.vid, c.pid), c.text);
}

TEST(Test24NewLabel, SearchingOnlyForAnEmptyList) {
  auto v = test24_new_view({});
  EXPECT_TRUE(v.searching);
  EXPECT_TRUE(v.labels.empty());
  TQDeviceInfo a;
  a.device_info.vendor_id = 0x1A2B;
  a.device_info.product_id = 0xFF;
  v = test24_new_view({a, a});
  EXPECT_FALSE(v.searching);
  EXPECT_EQ(v.labels, (std::vector<std::string>{"vid : 1a2b   pid: ff", "vid : 1a2b   pid: ff"}));
}

TEST(CmdTmpTestRow, ErrorColourWhileTheDelayDoesNotParse) {
  struct Case {
    const char* text;
    bool error;
  };
  const Case cases[] = {{"300", false}, {"+300", false}, {"0", false},  {"", true},
                        {" ", true},    {"-1", true},    {"3e2", true}, {"18446744073709551616", true}};
  for (const auto& c : cases) {
    test24::Test24Entry e;
    e.delay_text = c.text;
    EXPECT_EQ(test24_row_view(e).delay_error, c.error) << '"' << c.text << '"';
  }
  test24::Test24Entry e;
  EXPECT_TRUE(test24_row_view(e).mini21_selected);
  EXPECT_FALSE(test24_row_view(e).echo64_selected);
  e.mode = 0;
  EXPECT_FALSE(test24_row_view(e).mini21_selected);
  EXPECT_TRUE(test24_row_view(e).echo64_selected);
}

TEST(SimControl, LinesToCommands) {
  std::string error;
  auto c = sim::parse_control_line(
      "plug app path=/dev/sim/kb vid=0x3554 pid=0xF508 usage=1 usage_page=0xFF02 interface=2 boot_pid=62975", &error);
  ASSERT_TRUE(c) << error;
  const auto& s = std::get<sim::PlugCommand>(*c).device;
  EXPECT_EQ(s.path, "/dev/sim/kb");
  EXPECT_EQ(s.vid, 0x3554);
  EXPECT_EQ(s.pid, 0xF508);
  EXPECT_EQ(s.usage_page, 0xFF02);
  EXPECT_EQ(s.interface_number, 2);
  EXPECT_EQ(s.boot_pid, 0xF5FF);
  EXPECT_EQ(s.model, sim::Model::App);
  c = sim::parse_control_line("unplug path=/dev/sim/kb", &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(std::get<sim::UnplugCommand>(*c).path, "/dev/sim/kb");
  for (const char* bad : {"plug", "plug mouse path=/a", "plug app", "plug app path=/a vid=70000", "plug app path=/a vid=-1",
                          "plug app path=/a colour=1", "unplug", "unplug path=/a vid=1", "jump path=/a"}) {
    EXPECT_FALSE(sim::parse_control_line(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  EXPECT_FALSE(sim::parse_control_line("   ", &error));
  EXPECT_TRUE(error.empty());
}

class DevicePages : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& p : watcher.paths()) watcher.unplug(p);
    sim::reset();
    char tmpl[] = "/tmp/tq_pages_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::ofstream(dir_ / "rec24test_config.toml") << "before_time = 0\n";
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir_);
  }
  FakeWatcher& watcher = fake_watcher();
  test::HeadlessImGui gui;
  std::filesystem::path dir_;
};

template <class T>
std::size_t entries(device_list::DeviceListSource<T>& s) {
  std::lock_guard lk(s.list()->mutex);
  return s.list()->entries.size();
}

TEST_F(DevicePages, TheCommandTestPageListsEveryDeviceButBootMode) {
  watcher.plug(sim_device("/dev/sim/app"));
  CmdTmpTestPage page;
  EXPECT_EQ(page.name(), "🐛 CMD Tmp Test");
  ASSERT_TRUE(wait_until([&] { return entries(page.source()) == 1; }));
  watcher.plug(sim_device("/dev/sim/rx", sim::Model::Receiver));
  watcher.plug(sim_device("/dev/sim/boot", sim::Model::Boot));
  ASSERT_TRUE(wait_until([&] { return entries(page.source()) == 2; }));
  bool open = true;
  for (int i = 0; i < 3; ++i) gui.frame([&] { page.show(open); });
  ImGuiWindow* w = test::HeadlessImGui::shown("🐛 CMD Tmp Test");
  ASSERT_TRUE(w);
  // The window fits its rows and then keeps its size, frame after frame.
  const ImVec2 fitted = w->Size;
  for (int i = 0; i < 30; ++i) gui.frame([&] { page.show(open); });
  EXPECT_EQ(w->Size.x, fitted.x);
  EXPECT_EQ(w->Size.y, fitted.y);
  open = false;
  gui.frame([&] { page.show(open); });
  EXPECT_FALSE(test::HeadlessImGui::shown("🐛 CMD Tmp Test"));
  EXPECT_FALSE(page.source().paused()->get()) << "this page never pauses";
}

// The receiver test page pauses its source while its window is closed: a
// device plugged in then gets no command and is not listed when the window
// opens; one plugged in while it is open is tested and listed.
TEST_F(DevicePages, TheReceiverTestPageFollowsOnlyWhileOpen) {
  Test24NewPage page;
  EXPECT_EQ(page.name(), "🎬 24 test mode");
  ASSERT_TRUE(wait_until([&] { return watcher.subscribers() == 1; }));
  bool open = false;
  gui.frame([&] { page.show(open); });
  EXPECT_TRUE(page.source().paused()->get());
  EXPECT_FALSE(test::HeadlessImGui::shown("🎬 24 test mode"));
  watcher.plug(sim_device("/dev/sim/closed"));
  std::this_thread::sleep_for(300ms);

  open = true;
  gui.frame([&] { page.show(open); });
  EXPECT_FALSE(page.source().paused()->get());
  EXPECT_TRUE(test::HeadlessImGui::shown("🎬 24 test mode"));
  watcher.plug(sim_device("/dev/sim/open"));
  ASSERT_TRUE(wait_until([&] { return entries(page.source()) == 1; }));
  {
    std::lock_guard lk(page.source().list()->mutex);
    EXPECT_EQ(page.source().list()->entries[0].device_info.path, "/dev/sim/open");
  }
  EXPECT_EQ(sim::sent_reports("/dev/sim/closed").size(), 1u) << "only the opening probe";
  EXPECT_EQ(sim::sent_reports("/dev/sim/open").size(), 2u) << "the probe and 7A";
  gui.frame([&] { page.show(open); });
}

}  // namespace
}  // namespace tq::ui
