// The command test page and the receiver test page: what they decide, and
// the real pages in headless ImGui frames over the simulated HID layer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "fake_watcher.hpp"
#include "headless_imgui.hpp"
#include "headless_mouse.hpp"
#include "sim_control.hpp"
#include "ui/cmd_tmp_test.hpp"
#include "ui/test24_new.hpp"
#include "ui_driver.hpp"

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
  test::UiDriver ui([&] { page.show(open); });
  EXPECT_EQ(ui.frame(), "\n") << "nothing drawn";
  EXPECT_TRUE(page.source().paused()->get());
  EXPECT_FALSE(test::HeadlessImGui::shown("🎬 24 test mode"));
  auto closed = watcher.plug(sim_device("/dev/sim/closed"));
  // Taken and dropped once only the watcher and this test hold it.
  ASSERT_TRUE(wait_until([&] { return closed.use_count() == 2; }));

  open = true;
  ui.frame();
  EXPECT_FALSE(page.source().paused()->get());
  EXPECT_TRUE(test::HeadlessImGui::shown("🎬 24 test mode"));
  EXPECT_EQ(ui.frame(), "🎬 24 test mode\nSearching ...\n");
  auto device = sim_device("/dev/sim/open");
  device.vid = 0x1A2B;
  device.pid = 0x00FF;
  watcher.plug(device);
  ASSERT_TRUE(wait_until([&] { return entries(page.source()) == 1; }));
  {
    std::lock_guard lk(page.source().list()->mutex);
    EXPECT_EQ(page.source().list()->entries[0].device_info.path, "/dev/sim/open");
  }
  EXPECT_EQ(sim::sent_reports("/dev/sim/closed").size(), 1u) << "only the opening probe";
  EXPECT_EQ(sim::sent_reports("/dev/sim/open").size(), 2u) << "the probe and 7A";
  EXPECT_EQ(ui.frame(), "🎬 24 test mode\nvid : 1a2b   pid: ff\n--------------------------------\n\n");
}

using Bytes = std::vector<std::uint8_t>;

// The reports sent to a device after the receiver probe of its opening.
std::vector<Bytes> sent_after_probe(const std::string& path) {
  auto s = sim::sent_reports(path);
  if (!s.empty() && s.front()[1] == 0xFD) s.erase(s.begin());
  return s;
}

Bytes head_report(std::initializer_list<std::uint8_t> head) {
  Bytes r(REPORT_LEN, 0);
  std::copy(head.begin(), head.end(), r.begin() + 1);
  return r;
}

Bytes pattern_report() {
  Bytes r(REPORT_LEN, 0);
  for (int i = 0; i < 21; ++i) r[1 + i] = static_cast<std::uint8_t>(i);
  return r;
}

template <class F>
auto with_entries(CmdTmpTestPage& page, F f) {
  std::lock_guard lk(page.source().list()->mutex);
  return f(page.source().list()->entries);
}

// Two devices side by side: every control of the second row is used as a
// person uses it, and only the second device sees the reports, in the order
// of the clicks; then the first row's controls reach only the first device.
TEST_F(DevicePages, EachRowsControlsDriveOnlyItsOwnDevice) {
  watcher.plug(sim_device("/dev/sim/one"));
  watcher.plug(sim_device("/dev/sim/two"));
  CmdTmpTestPage page;
  ASSERT_TRUE(wait_until([&] { return entries(page.source()) == 2; }));
  bool open = true;
  test::UiDriver ui([&] { page.show(open); });
  const std::string title(kCmdTmpTestTitle);
  // The control `label` of row `i` (0: top) as this frame drew it.
  auto control = [&](const char* label, std::size_t i) {
    ui.frame();
    auto found = ui.items(title, label);
    EXPECT_EQ(found.size(), 2u) << label;
    return i < found.size() ? found[i] : test::DrawnItem{};
  };
  auto looping = [&](std::size_t i) {
    return with_entries(page, [&](auto& e) { return e.at(i).looping->get(); });
  };
  const std::string row = "{ 300 }\nMode: (x) mini21 ( ) 64\n[ send ]\n[ loop always ]\n[ stop loop ]\n";
  ASSERT_TRUE(ui.frames_until([&] { return ui.items(title, "send").size() == 2; }));
  EXPECT_EQ(ui.frame(), title + "\n" + row + row);

  // Row 2: the echo test ("64") with no delay, once.
  ASSERT_TRUE(ui.click(control("64", 1)));
  ASSERT_TRUE(ui.type_into(control("##delay", 1), "0"));
  EXPECT_EQ(ui.frame(), title + "\n" + row + "{ 0 }\nMode: ( ) mini21 (x) 64\n[ send ]\n[ loop always ]\n[ stop loop ]\n");
  ASSERT_TRUE(ui.click(control("send", 1)));
  EXPECT_FALSE(looping(1)) << "send runs no loop";
  ASSERT_TRUE(wait_until([&] { return sim::read_count("/dev/sim/two") == 2; }));  // the probe's and the echo's
  auto two = sent_after_probe("/dev/sim/two");
  ASSERT_EQ(two.size(), 1u);
  std::set<std::uint8_t> values(two[0].begin() + 1, two[0].end());
  EXPECT_EQ(values.size(), 64u) << "the 64 echo bytes";

  // Row 2: back to the pattern ("mini21"), in a loop that runs step after
  // step until "stop loop"; it ends after a whole step.
  ASSERT_TRUE(ui.click(control("mini21", 1)));
  ASSERT_TRUE(ui.click(control("loop always", 1)));
  EXPECT_TRUE(looping(1));
  EXPECT_FALSE(looping(0));
  ASSERT_TRUE(wait_until([&] { return sent_after_probe("/dev/sim/two").size() >= 1 + 3 * 2; }))
      << "the loop runs more than one step";
  ASSERT_TRUE(ui.click(control("stop loop", 1)));
  EXPECT_FALSE(looping(1));
  // The loop task holds the flag until it ends.
  auto flag = with_entries(page, [](auto& e) { return e.at(1).looping; });
  ASSERT_TRUE(wait_until([&] { return flag.use_count() == 2; })) << "the loop ended";
  two = sent_after_probe("/dev/sim/two");
  ASSERT_EQ((two.size() - 1) % 2, 0u) << "whole steps only";
  for (std::size_t i = 1; i < two.size(); i += 2) {
    EXPECT_EQ(two[i], head_report({0xFE, 0x15})) << i;
    EXPECT_EQ(two[i + 1], pattern_report()) << i;
  }
  EXPECT_TRUE(sent_after_probe("/dev/sim/one").empty()) << "the other row's device got nothing";
  EXPECT_EQ(sim::read_count("/dev/sim/one"), 1u);

  // Row 1: a delay that is no number shows in the error colour and "send"
  // starts nothing; a number again, and "send" runs one step of the pattern.
  ASSERT_TRUE(ui.type_into(control("##delay", 0), "3e2"));
  const auto field = control("##delay", 0);
  auto glyphs = test::UiDriver::glyphs_in(ui.glyphs(title), field.rect);
  EXPECT_EQ(test::UiDriver::text_in(glyphs, field.rect), "3e2");
  for (const auto& g : glyphs) EXPECT_EQ(g.colour, IM_COL32(255, 0, 0, 255));
  const auto good = control("##delay", 1);
  glyphs = test::UiDriver::glyphs_in(ui.glyphs(title), good.rect);
  ASSERT_EQ(test::UiDriver::text_in(glyphs, good.rect), "0");
  EXPECT_EQ(glyphs[0].colour, ImGui::GetColorU32(ImGuiCol_Text));
  ASSERT_TRUE(ui.click(control("send", 0)));
  ASSERT_TRUE(ui.click(control("loop always", 0)));
  EXPECT_FALSE(looping(0)) << "no loop with a bad delay";
  ASSERT_TRUE(ui.type_into(control("##delay", 0), "+0"));
  ASSERT_TRUE(ui.click(control("send", 0)));
  EXPECT_FALSE(looping(0));
  ASSERT_TRUE(wait_until([&] { return sent_after_probe("/dev/sim/one").size() >= 2; }));
  const auto one = sent_after_probe("/dev/sim/one");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0], head_report({0xFE, 0x15}));
  EXPECT_EQ(one[1], pattern_report());
  EXPECT_EQ(sent_after_probe("/dev/sim/two").size(), two.size()) << "row 2's device got nothing more";
  with_entries(page, [](auto& e) {
    EXPECT_EQ(e.at(0).mode, test24::MODE_PATTERN);
    EXPECT_EQ(e.at(0).delay_text, "+0");
    EXPECT_EQ(e.at(1).delay_text, "0");
    return 0;
  });
}

// A device plugged in while the window is open gets its row whole: the
// window grows with its contents (it has no scroll area).
TEST_F(DevicePages, ARowThatArrivesLaterIsShownWhole) {
  watcher.plug(sim_device("/dev/sim/one"));
  CmdTmpTestPage commands;
  Test24NewPage receivers;
  ASSERT_TRUE(wait_until([&] { return entries(commands.source()) == 1 && entries(receivers.source()) == 1; }));
  bool open = true;
  // The receiver test page first: a frame's text is its first window's.
  test::UiDriver ui([&] {
    receivers.show(open);
    commands.show(open);
  });
  for (int i = 0; i < 3; ++i) ui.frame();
  watcher.plug(sim_device("/dev/sim/two"));
  ASSERT_TRUE(wait_until([&] { return entries(commands.source()) == 2 && entries(receivers.source()) == 2; }));
  for (int i = 0; i < 3; ++i) ui.frame();
  const std::string title(kCmdTmpTestTitle);
  for (const char* label : {"##delay", "mini21", "64", "send", "loop always", "stop loop"}) {
    auto found = ui.items(title, label);
    ASSERT_EQ(found.size(), 2u) << label;
    for (const auto& it : found) EXPECT_TRUE(it.whole()) << label << " cut off";
  }
  const auto glyphs = ui.glyphs(kTest24NewTitle);
  std::string shown;
  for (const auto& g : glyphs) {
    EXPECT_TRUE(g.whole()) << "a glyph cut off: " << static_cast<char>(g.code);
    shown += static_cast<char>(g.code);
  }
  EXPECT_EQ(shown.substr(shown.size() - 2 * 16), "vid:3151pid:4011vid:3151pid:4011");
  const std::string row = "vid : 3151   pid: 4011\n--------------------------------\n";
  EXPECT_EQ(ui.text(), "🎬 24 test mode\n" + row + row + "\n");
}


// ---- the command test page as a person uses it ----------------------------------

// A row's widgets as the mouse finds them.
using test::click_at;
using test::Spot;
using test::spots_along;
using test::type_into;

struct RowSpots {
  Spot delay, mini21, echo64, send, loop_always, stop_loop;
};

class CmdTmpTestClicks : public DevicePages {
 protected:
  void SetUp() override {
    DevicePages::SetUp();
    page_ = std::make_unique<CmdTmpTestPage>();
  }
  void TearDown() override {
    page_.reset();
    DevicePages::TearDown();
  }
  void draw() {
    gui.frame([&] {
      bool open = true;
      page().show(open);
    });
  }
  // Down the left edge of the body: per row the delay field, the mode line
  // (its label is no widget), "send", "loop always" and "stop loop"; along
  // each mode line its two radio buttons.
  std::vector<RowSpots> rows() {
    for (int i = 0; i < 3; ++i) draw();  // the window fits its rows
    ImGuiWindow* w = test::HeadlessImGui::shown(std::string(kCmdTmpTestTitle).c_str());
    if (!w) return {};
    const ImRect body = w->InnerRect;
    const float x = w->ContentRegionRect.Min.x + 3.0f;
    auto d = [&] { draw(); };
    const auto column = spots_along(d, ImVec2(x, body.Min.y), ImVec2(x, body.Max.y));
    std::vector<RowSpots> out;
    if (column.size() % 4 != 0) {
      ADD_FAILURE() << column.size() << " widgets down the left edge";
      return out;
    }
    for (std::size_t i = 0; i < column.size(); i += 4) {
      RowSpots r;
      r.delay = column[i];
      r.send = column[i + 1];
      r.loop_always = column[i + 2];
      r.stop_loop = column[i + 3];
      const float y = (r.delay.at.y + r.send.at.y) / 2;
      const auto radios = spots_along(d, ImVec2(body.Min.x, y), ImVec2(body.Max.x, y));
      if (radios.size() != 2) {
        ADD_FAILURE() << radios.size() << " widgets on the mode line of row " << i / 4;
        return out;
      }
      r.mini21 = radios[0];
      r.echo64 = radios[1];
      out.push_back(r);
    }
    return out;
  }
  test24::Test24Entry entry(std::size_t i) {
    std::lock_guard lk(page().source().list()->mutex);
    return page().source().list()->entries.at(i);
  }
  // The loop tasks of row `i` still running: each holds the row's flag.
  long loops(std::size_t i) {
    std::lock_guard lk(page().source().list()->mutex);
    return page().source().list()->entries.at(i).looping.use_count() - 1;
  }
  CmdTmpTestPage& page() { return *page_; }

 private:
  std::unique_ptr<CmdTmpTestPage> page_;
};

bool is_pattern_step_report(const std::vector<std::uint8_t>& r) {
  std::vector<std::uint8_t> head(REPORT_LEN, 0), pattern(REPORT_LEN, 0);
  head[1] = 0xFE;
  head[2] = 0x15;
  for (int i = 0; i < 21; ++i) pattern[1 + i] = static_cast<std::uint8_t>(i);
  return r == head || r == pattern;
}
bool is_echo_report(const std::vector<std::uint8_t>& r) {
  std::vector<std::uint8_t> sorted(r.begin() + 1, r.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != i) return false;
  return r.size() == REPORT_LEN && r[0] == 0;
}

// Each row's widgets act on their own device: typing, the mode radios and
// the three buttons of row 2 never reach row 1 and the other way round.
// "loop always" repeats its step until "stop loop"; clicked twice, one
// "stop loop" ends both loops.
TEST_F(CmdTmpTestClicks, EachRowsWidgetsDriveItsOwnDevice) {
  watcher.plug(sim_device("/dev/sim/one"));
  watcher.plug(sim_device("/dev/sim/two"));
  ASSERT_TRUE(wait_until([&] { return entries(page().source()) == 2; }));
  const auto r = rows();
  ASSERT_EQ(r.size(), 2u);
  auto d = [&] { draw(); };

  // Row 2: the delay typed, then "send": one test pattern step on device two.
  type_into(d, r[1].delay.at, "0");
  EXPECT_EQ(entry(1).delay_text, "0");
  EXPECT_EQ(entry(0).delay_text, "300");
  click_at(d, r[1].send.at);
  ASSERT_TRUE(wait_until([&] { return sent_after_probe("/dev/sim/two").size() == 2; }));
  EXPECT_TRUE(is_pattern_step_report(sent_after_probe("/dev/sim/two")[0]));
  EXPECT_EQ(sent_after_probe("/dev/sim/two")[0][1], 0xFE) << "the header first";
  EXPECT_TRUE(sent_after_probe("/dev/sim/one").empty());

  // Row 1: delay 0, the "64" radio, "loop always": echo steps on device one
  // until "stop loop"; row 2 keeps "mini21".
  type_into(d, r[0].delay.at, "+0");
  click_at(d, r[0].echo64.at);
  EXPECT_EQ(entry(0).mode, 0);
  EXPECT_EQ(entry(1).mode, 1);
  click_at(d, r[0].loop_always.at);
  EXPECT_TRUE(entry(0).looping->get());
  EXPECT_FALSE(entry(1).looping->get());
  EXPECT_EQ(loops(0), 1);
  ASSERT_TRUE(wait_until([&] { return sim::read_count("/dev/sim/one") >= 1 + 5; })) << "the loop goes on";
  click_at(d, r[0].stop_loop.at);
  EXPECT_FALSE(entry(0).looping->get());
  ASSERT_TRUE(wait_until([&] { return loops(0) == 0; })) << "the loop ends after its step";
  const auto one = sent_after_probe("/dev/sim/one");
  EXPECT_EQ(one.size() + 1, sim::read_count("/dev/sim/one")) << "whole echo steps only";
  for (const auto& rep : one) EXPECT_TRUE(is_echo_report(rep));
  EXPECT_EQ(sent_after_probe("/dev/sim/two").size(), 2u);

  // Row 2: "loop always" twice, one "stop loop": both loops end.
  click_at(d, r[1].loop_always.at);
  click_at(d, r[1].loop_always.at);
  EXPECT_EQ(loops(1), 2);
  ASSERT_TRUE(wait_until([&] { return sent_after_probe("/dev/sim/two").size() >= 2 + 12; }));
  click_at(d, r[1].stop_loop.at);
  ASSERT_TRUE(wait_until([&] { return loops(1) == 0; })) << "both loops end";
  const auto two = sent_after_probe("/dev/sim/two");
  EXPECT_EQ(two.size() % 2, 0u) << "whole pattern steps only";
  for (const auto& rep : two) EXPECT_TRUE(is_pattern_step_report(rep));
  EXPECT_EQ(sent_after_probe("/dev/sim/one").size(), one.size()) << "row 2's clicks reach device one";
  EXPECT_EQ(sim::read_count("/dev/sim/two"), 1u) << "no echo on device two";
}

// The delay field has a width of its own: widening the window by hand
// widens no field, and left alone the window keeps its size frame after
// frame.
TEST_F(DevicePages, TheDelayFieldKeepsItsWidthInAWiderWindow) {
  watcher.plug(sim_device("/dev/sim/one"));
  CmdTmpTestPage page;
  ASSERT_TRUE(wait_until([&] { return entries(page.source()) == 1; }));
  const std::string title(kCmdTmpTestTitle);
  float width = 0.0f;  // the user's width; 0: none set
  bool open = true;
  test::UiDriver ui([&] {
    if (width > 0.0f) ImGui::SetNextWindowSize(ImVec2(width, 400.0f));
    page.show(open);
  });
  auto field_width = [&] {
    for (int i = 0; i < 4; ++i) ui.frame();
    const auto f = ui.items(title, "##delay");
    EXPECT_EQ(f.size(), 1u);
    EXPECT_TRUE(!f.empty() && f[0].whole());
    return f.empty() ? 0.0f : f[0].rect.GetWidth();
  };
  const float own = field_width();
  ASSERT_GT(own, 0.0f);
  const float fitted = test::HeadlessImGui::shown(title.c_str())->Size.x;
  for (float w : {2.0f * fitted, 1200.0f}) {
    width = w;
    EXPECT_EQ(field_width(), own) << "window " << w;
    EXPECT_EQ(test::HeadlessImGui::shown(title.c_str())->Size.x, w);
  }
  width = 0.0f;
  EXPECT_EQ(field_width(), own);
  EXPECT_EQ(test::HeadlessImGui::shown(title.c_str())->Size.x, 1200.0f) << "the window grew by itself";
}

}  // namespace
}  // namespace tq::ui
