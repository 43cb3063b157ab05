// Where the page windows go in the running program (tavrel-toolbox-sim under
// a virtual X server), told from the rectangles it reports drawing: five
// pages open, first laid out by the program at scale 1 and saved; then
// restored at scale 1.5, the scale set to 2 with the backend panel's slider,
// devices plugged in (the device pages grow), "Organize windows" clicked,
// and the scale set back to 1. At every step no page window lies over a
// side panel and every page's title bar can be seen. Screenshots:
// build/placement-<step>.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage.hpp"
#include "program_test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tq::test;

bool send_wm_delete(unsigned long window);  // tests/platform/x_close.cpp

namespace {

const std::vector<std::string> kPages{"💾 PX FW Upgrade", "⬆ FW Upload", "🐛 CMD Tmp Test", "🎬 24 test mode",
                                      "🏆 Mirth Loot User"};
constexpr float kWindowW = 1280.0f;
constexpr float kWindowH = 1000.0f;

float overlap(const LayoutRect& a, const LayoutRect& b) {
  const float w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
  const float h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
  return (w > 0.5f && h > 0.5f) ? w * h : 0.0f;
}

// A top-level window by its exact name (the layout's lookup takes prefixes,
// which would also find a panel's scroll area).
const LayoutWindow* exact(const Layout& l, const std::string& name) {
  for (const auto& w : l.windows)
    if (w.name == name) return &w;
  return nullptr;
}

std::string windows_text(const Layout& l) {
  std::ostringstream s;
  for (const auto& w : l.windows)
    s << w.name << ' ' << w.rect.x << ' ' << w.rect.y << ' ' << w.rect.w << ' ' << w.rect.h << '\n';
  return s.str();
}

class PlacementProgram : public ProgramFixture<> {
 protected:
  PlacementProgram() : ProgramFixture("tq-placement-e2e") {}

  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    st->set_string("app", state_text(kPages, "1"));
    st->set_string("runner.window", "0 0 1280 1000");
    ASSERT_TRUE(st->flush());
    make_control_pipe();
  }

  void start() {
    ProgramFixture::start(TQ_SIM_BINARY, {
                                             {"TAVREL_FRAME_TRACE", "1"},
                                             // Frames follow one another without input.
                                             {"TAVREL_BENCH_CONTINUOUS", "1"},
                                             {"TAVREL_SIM_CONTROL", control_.string()},
                                             {"TAVREL_SIM_LAYOUT", layout_file().string()},
                                         });
    const std::string found = wait_for_window("^Tavrel Toolbox$");
    ASSERT_FALSE(found.empty()) << "no window; stderr:\n" << err();
    id_ = std::stoul(found);
  }
  void quit() {
    ASSERT_TRUE(send_wm_delete(id_));
    EXPECT_EQ(wait_exit(60s), 0) << err();
  }

  fs::path layout_file() const { return root_ / "layout.txt"; }

  // The number of the last frame drawn ("frame <n> ..." lines on stderr).
  long last_frame() const {
    const std::string e = err();
    const auto at = e.rfind("frame ");
    return at == std::string::npos ? -1 : std::atol(e.c_str() + at + 6);
  }
  // Waits until `n` more frames are drawn: input held that long is seen.
  void frames(long n) {
    const long from = last_frame();
    EXPECT_TRUE(wait_until([&] { return last_frame() >= from + n; })) << err();
  }
  static bool at_scale(const Layout& l, float scale) {
    // The scale slider is 90 points wide.
    const auto slider = l.items_in("backend_panel", "Scale");
    return !slider.empty() && std::fabs(slider[0].rect.w - 90.0f * scale) < 1.5f;
  }

  // The layout once the program runs at `scale` and has drawn the same
  // picture for ten frames (the report is written when the picture changes).
  Layout settled(float scale) {
    Layout l;
    const bool ok = wait_until([&] {
      l = read_layout(layout_file());
      return at_scale(l, scale) && l.frame >= 0 && last_frame() >= l.frame + 10;
    });
    EXPECT_TRUE(ok) << "not settled at scale " << scale << "; last layout:\n" << windows_text(l) << err();
    return l;
  }

  void click_at(float x, float y) {
    sh("xdotool mousemove --window " + std::to_string(id_) + " " + std::to_string(std::lround(x)) + " " +
       std::to_string(std::lround(y)) + " click 1");
    park_pointer();
  }
  // Out of the way of every window, so no hover text shows.
  void park_pointer() { sh("xdotool mousemove --window " + std::to_string(id_) + " 1275 5"); }

  // Types the scale into the backend panel's slider (Ctrl+click makes it a
  // text field that starts with all selected). Keys are held for some frames:
  // the toolkit reads them once a frame.
  void set_scale(const std::string& value) {
    const float scale = std::stof(value);
    for (int attempt = 0; attempt < 3; ++attempt) {
      const auto slider = read_layout(layout_file()).items_in("backend_panel", "Scale");
      ASSERT_FALSE(slider.empty());
      const LayoutRect& r = slider[0].visible;
      sh("xdotool mousemove --window " + std::to_string(id_) + " " + std::to_string(std::lround(r.cx())) + " " +
         std::to_string(std::lround(r.cy())) + " keydown ctrl click 1");
      frames(3);
      sh("xdotool keyup ctrl type '" + value + "'");
      frames(3);
      sh("xdotool keydown Return");
      frames(3);
      sh("xdotool keyup Return");
      park_pointer();
      if (wait_until([&] { return at_scale(read_layout(layout_file()), scale); }, 20s)) return;
    }
    ADD_FAILURE() << "the scale did not change to " << value;
  }

  // Every page window shown, none over a side panel, every title bar inside
  // the free area and under no other page window. Prints the rectangles.
  void check(const Layout& l, const std::string& step) {
    SCOPED_TRACE(step);
    screenshot(kBuildDir / ("placement-" + step + ".png"));
    const LayoutWindow* left = exact(l, "backend_panel");
    const LayoutWindow* right = exact(l, "egui_demo_panel");
    const LayoutWindow* bar = exact(l, "##MainMenuBar");
    ASSERT_TRUE(left && right && bar) << windows_text(l);
    const float x0 = left->rect.x + left->rect.w, x1 = right->rect.x;
    const float y0 = bar->rect.y + bar->rect.h;
    char line[96];
    std::snprintf(line, sizeof line, "%-14s", step.c_str());
    table_ += line;
    std::vector<std::size_t> order;  // of the pages in the drawing order
    for (std::size_t i = 0; i < l.windows.size(); ++i)
      for (const auto& p : kPages)
        if (l.windows[i].name == p) order.push_back(i);
    ASSERT_EQ(order.size(), kPages.size()) << windows_text(l);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const LayoutWindow& w = l.windows[order[k]];
      std::snprintf(line, sizeof line, " | %s %.0f,%.0f %.0fx%.0f", w.name.c_str(), w.rect.x, w.rect.y, w.rect.w,
                    w.rect.h);
      table_ += line;
      EXPECT_EQ(overlap(w.rect, left->rect), 0.0f) << w.name << " over the backend panel";
      EXPECT_EQ(overlap(w.rect, right->rect), 0.0f) << w.name << " over the page list";
      const LayoutRect& t = w.title;
      EXPECT_FALSE(t.empty()) << w.name;
      EXPECT_TRUE(t.x >= x0 - 0.5f && t.x + t.w <= x1 + 0.5f && t.y >= y0 - 0.5f && t.y + t.h <= kWindowH + 0.5f)
          << w.name << " title bar " << t.x << "," << t.y << " " << t.w << "x" << t.h << " outside " << x0 << ".."
          << x1;
      for (std::size_t above = k + 1; above < order.size(); ++above) {
        const LayoutWindow& o = l.windows[order[above]];
        EXPECT_EQ(overlap(t, o.rect), 0.0f) << w.name << "'s title bar under " << o.name;
      }
    }
    table_ += "\n";
  }

  void TearDown() override {
    // The rectangles of every step, back to front, for a person to read.
    std::printf("page windows (x,y wxh in pixels, back to front):\n%s", table_.c_str());
    ProgramFixture::TearDown();
  }

  unsigned long id_ = 0;
  std::string table_;
};

TEST_F(PlacementProgram, PageWindowsStayBetweenThePanelsAtEveryScale) {
  // The program lays the five windows out at scale 1; that is saved.
  start();
  check(settled(1.0f), "scale-1.0");
  quit();

  // The same storage with the scale 1.5 chosen.
  {
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->get_string("runner.imgui_ini"));
    st->set_string("app", state_text(kPages, "1.5"));
    ASSERT_TRUE(st->flush());
  }
  start();
  park_pointer();
  Layout l = settled(1.5f);
  check(l, "scale-1.5");

  set_scale("2");
  l = settled(2.0f);
  check(l, "scale-2.0");

  // Rows on the device pages: they grow.
  ASSERT_NE(exact(l, kPages[3]), nullptr);
  const float receiver_page_h = exact(l, kPages[3])->rect.h;
  send("plug app path=/dev/sim/keyboard vid=0x3554 pid=0xF508 usage=1 usage_page=0xFF02 interface=2");
  send("plug receiver path=/dev/sim/receiver vid=0x3554 pid=0xF509 usage=1 usage_page=0xFF02 interface=2");
  ASSERT_TRUE(wait_until([&] {
    const Layout now = read_layout(layout_file());
    const LayoutWindow* receiver_page = exact(now, kPages[3]);
    return now.items_in(kPages[2], "send").size() == 2 && receiver_page && receiver_page->rect.h > receiver_page_h;
  })) << err();
  l = settled(2.0f);
  check(l, "devices-2.0");

  const auto organize = l.items_in("egui_demo_panel", "Organize windows");
  ASSERT_EQ(organize.size(), 1u);
  ASSERT_FALSE(organize[0].visible.empty());
  click_at(organize[0].visible.cx(), organize[0].visible.cy());
  l = settled(2.0f);
  check(l, "organized-2.0");

  const Layout at_2 = l;
  set_scale("1");
  l = settled(1.0f);
  check(l, "back-1.0");
  // Sizes are kept in points: the upgrade page, whose rows need less than
  // its height, is half as high as at scale 2, not as high as its rows were
  // there.
  ASSERT_TRUE(exact(at_2, kPages[0]) && exact(l, kPages[0]));
  EXPECT_LE(exact(l, kPages[0])->rect.h, exact(at_2, kPages[0])->rect.h / 2.0f + 1.0f);
  quit();
}

}  // namespace
