// The real window under a virtual X server (registered through
// tests/platform/with_xvfb.sh): the application object with the real fonts,
// at the scales 1, 1.5 and 2 and at the phone size. Every row of the side
// panels that cannot wrap must show whole, page windows and the toolkit's
// windows must open between the panels without covering each other. A
// screenshot of each state goes to <build>/screens/ for a person to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "app/egui_app.hpp"
#include "platform/fonts.hpp"
#include "platform/runner.hpp"
#include "ui/placement.hpp"
#include "ui/widgets.hpp"

namespace fs = std::filesystem;

namespace tq::app {
namespace {

// A page whose window holds a line of non-Latin text, a plain line and a button, so each page
// window gets real content and size; the body is skipped when PageWindow reports it is not to be
// drawn.
class BodyPage : public ui::Page {
 public:
  explicit BodyPage(std::string title) : title_(std::move(title)) {}
  std::string_view name() const override { return title_; }
  void show(bool& open) override {
    ui::PageWindow w(title_, open);
    if (!w) return;
    ImGui::TextUnformatted("检测到设备插入 : /dev/hidraw3");
    ImGui::TextUnformatted("A page body of a few lines");
    ImGui::Button("A button");
  }

 private:
  std::string title_;
};

// Registers a factory for each of the kPageCount positions, building a BodyPage titled from
// kPageTitles at that index; Pages::make is given five equal selections.
ui::Pages all_pages() {
  ui::PageTypes types;
  for (std::size_t i = 0; i < ui::kPageCount; ++i) {
    types.set(static_cast<ui::PagePosition>(i),
              [i] { return std::make_unique<BodyPage>(std::string(ui::kPageTitles[i])); });
  }
  return ui::Pages::make(types, std::vector<ui::Selection>(5, ui::Selection{0, true, "p"}));
}

// One screen state. width and height are in points, so the display is expected to reach width ×
// scale pixels; windows_fit false closes the page and memory windows and skips the checks on them.
struct State {
  std::string name;
  float scale;
  float width, height;  // window, points
  bool windows_fit;      // the page windows fit between the panels
};

// Filled in during the frame loop and only turned into test failures after run_native returns, so
// a problem in one frame does not stop the run.
struct Findings {
  std::vector<std::string> failures;
  std::vector<std::string> figures;
  std::vector<std::string> shots;
  int states_done = 0;
};

// Width in pixels of one unwrapped line of text at the font's own size.
float text_w(ImFont* font, const char* text) {
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, text).x;
}

// A panel's inner width (and that of its scroll area when it has one) and
// whether anything reaches beyond it.
void check_panel(const char* name, float scale, Findings& f, const std::vector<std::pair<std::string, float>>& rows) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  if (!w || !w->Active) {
    f.failures.push_back(std::string(name) + " not shown");
    return;
  }
  std::vector<ImGuiWindow*> areas{w};
  for (ImGuiWindow* c : w->DC.ChildWindows) areas.push_back(c);
  for (ImGuiWindow* a : areas) {
    const float inner = a->ContentRegionRect.GetWidth();
    if (a->ContentSize.x > inner + 0.5f)
      f.failures.push_back(std::string(a->Name) + ": contents " + std::to_string(a->ContentSize.x) +
                           " px wider than " + std::to_string(inner));
  }
  // The last area is the last child window when there is one, the panel itself otherwise; the rows
  // are measured against it.
  const float inner = areas.back()->ContentRegionRect.GetWidth();
  for (const auto& [label, width] : rows) {
    if (width > inner + 0.5f)
      f.failures.push_back(std::string(name) + ": \"" + label + "\" needs " + std::to_string(width) + " px, has " +
                           std::to_string(inner));
  }
  f.figures.push_back(std::string(name) + " " + std::to_string(w->Size.x / scale) + " pt (" +
                      std::to_string(w->Size.x) + " px)");
}

// Forwards everything to an EguiApp and drives it through the states in update. For each state it
// sets the scale, waits until the frame uses it, then asks for the window size. It waits for six
// frames in a row with the expected display size, then takes a screenshot, runs the checks and
// moves on. It closes the window once all states are done or after 2000 frames.
class ScreensApp final : public platform::App {
 public:
  ScreensApp(std::vector<State> states, Findings* findings)
      : app_(std::make_unique<EguiApp>(all_pages())), states_(std::move(states)), f_(findings) {}

  std::string name() const override { return "Tavrel Toolbox Screens"; }
  void setup(platform::Frame& frame, platform::Storage* storage) override { app_->setup(frame, storage); }
  void save(platform::Storage& storage) override { app_->save(storage); }
  std::array<float, 2> max_size_points() const override { return app_->max_size_points(); }
  std::array<float, 4> clear_color() const override { return app_->clear_color(); }

  void update(platform::Frame& frame) override {
    app_->update(frame);
    if (frame.everything_visible()) return;
    frame.request_repaint();
    // frames_ counts every driven frame of the whole run, so 2000 is a budget for all states
    // together. On overrun the stuck state is reported with the scale and display size it reached.
    if (++frames_ > 2000 || state_ >= states_.size()) {
      if (state_ < states_.size())
        f_->failures.push_back("gave up at " + states_[state_].name + ": scale " +
                               std::to_string(frame.pixels_per_point()) + ", display " +
                               std::to_string(ImGui::GetIO().DisplaySize.x) + " x " +
                               std::to_string(ImGui::GetIO().DisplaySize.y));
      frame.close();
      return;
    }
    const State& s = states_[state_];
    // Only the first frame of a state sets things up. The pages and the memory window opened for
    // state 0 stay open for the later states whose windows fit, and each phone state closes them.
    if (waited_ == 0) {
      app_->backend_panel.pixels_per_point = s.scale;
      if (state_ == 0) {
        app_->page_windows.pages.open = {"💾 PX FW Upgrade", "⬆ FW Upload", "🏆 Mirth Loot User"};
        app_->backend_panel.egui_windows.memory = true;
      }
      if (!s.windows_fit) {  // nothing over the panels: they are what is looked at
        app_->page_windows.pages.open.clear();
        app_->backend_panel.egui_windows.memory = false;
      }
    }
    ++waited_;
    // The size is asked for in points at the scale in use: first the scale.
    if (frame.pixels_per_point() != s.scale) return;
    // The size is asked for once per state; size_asked_ is reset when the state ends.
    if (!size_asked_) {
      frame.set_window_size(s.width, s.height);
      size_asked_ = true;
      return;
    }
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // 1.5 px either way; for example 1100 points at scale 1.5 must give a display width between
    // 1648.5 and 1651.5.
    const bool settled = std::abs(display.x - s.width * s.scale) < 1.5f && std::abs(display.y - s.height * s.scale) < 1.5f;
    if (!settled) {
      settled_frames_ = 0;
      return;
    }
    // Any frame off the expected size resets the count, so six means six frames in a row.
    if (++settled_frames_ == 6) {
      // The frame before this one is on the screen and looked the same.
      const fs::path shot = fs::path(TQ_BUILD_DIR) / "screens" / (s.name + ".png");
      fs::create_directories(shot.parent_path());
      // Grabs the root window with ImageMagick's import. A failure is recorded, but the path is
      // still listed and the checks still run.
      if (std::system(("import -window root '" + shot.string() + "'").c_str()) != 0)
        f_->failures.push_back("no screenshot " + shot.string());
      f_->shots.push_back(shot.string());
      check(s);
      ++state_;
      waited_ = 0;
      settled_frames_ = 0;
      size_asked_ = false;
      ++f_->states_done;
    }
  }

 private:
  // Builds each panel row's width from the real fonts and style: box is a check or radio square
  // with its inner spacing, and button adds the frame padding on both sides. The Scale row also
  // has an item 90 points wide, scaled to pixels.
  void check(const State& s) {
    ImFont* body = platform::font(platform::FontRole::Body);
    ImFont* heading = platform::font(platform::FontRole::Heading);
    if (!body || !heading) {
      f_->failures.push_back("fonts not loaded");
      return;
    }
    const ImGuiStyle& st = ImGui::GetStyle();
    const float box = ImGui::GetFrameHeight() + st.ItemInnerSpacing.x;
    const float button = 2.0f * st.FramePadding.x;
    const size_t before = f_->failures.size();
    check_panel("backend_panel", s.scale, *f_,
                {{"💻 Backend", text_w(heading, "💻 Backend")},
                 // The mode row may wrap, its radio buttons not.
                 {"Mode: Continuous", text_w(body, "Mode:") + st.ItemSpacing.x + box + text_w(body, "Continuous")},
                 {"Reactive", box + text_w(body, "Reactive")},
                 {"Clear memory", text_w(body, "Clear memory") + button},
                 {"Scale Reset", 90.0f * s.scale + st.ItemInnerSpacing.x + text_w(body, "Scale") + st.ItemSpacing.x +
                                     text_w(body, "Reset") + button},
                 {"📱 Phone Size", text_w(body, "📱 Phone Size") + button},
                 {"🔍 Inspection", box + text_w(body, "🔍 Inspection")}});
    std::vector<std::pair<std::string, float>> right{{"✨ Tavrel Toolbox", text_w(heading, "✨ Tavrel Toolbox")},
                                                     {"Organize windows", text_w(body, "Organize windows") + button}};
    for (const auto title : ui::kPageTitles) right.emplace_back(std::string(title), box + text_w(body, std::string(title).c_str()));
    check_panel("egui_demo_panel", s.scale, *f_, right);
    // Side by side: neither panel lies over the other's rows.
    const ImGuiWindow* lp = ImGui::FindWindowByName("backend_panel");
    const ImGuiWindow* rp = ImGui::FindWindowByName("egui_demo_panel");
    if (lp && rp && lp->Pos.x + lp->Size.x > rp->Pos.x + 0.5f)
      f_->failures.push_back("the panels overlap by " + std::to_string(lp->Pos.x + lp->Size.x - rp->Pos.x) + " px");
    // Prefixes the failures of this state with its name and joins the two panel figures just
    // recorded into one line for the state.
    for (size_t i = before; i < f_->failures.size(); ++i) f_->failures[i] = s.name + ": " + f_->failures[i];
    f_->figures.push_back(s.name + ": " + f_->figures[f_->figures.size() - 2] + ", " + f_->figures.back());

    // Each of the four windows must have its top-left corner inside free_area's left and top
    // edges, and no two may overlap.
    if (!s.windows_fit) return;
    const ui::Area area = ui::free_area();
    std::vector<ImGuiWindow*> shown;
    for (const char* n : {"💾 PX FW Upgrade", "⬆ FW Upload", "🏆 Mirth Loot User", "📝 Memory"}) {
      ImGuiWindow* w = ImGui::FindWindowByName(n);
      if (!w || !w->Active) {
        f_->failures.push_back(s.name + ": window " + n + " not shown");
        continue;
      }
      shown.push_back(w);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
      const ImGuiWindow* w = shown[i];
      if (w->Pos.x < area.x0 - 0.5f || w->Pos.y < area.y0 - 0.5f)
        f_->failures.push_back(s.name + ": " + w->Name + " not between the panels");
      for (size_t j = i + 1; j < shown.size(); ++j) {
        const ImGuiWindow* o = shown[j];
        if (ui::overlap_area({w->Pos.x, w->Pos.y, w->Size.x, w->Size.y}, {o->Pos.x, o->Pos.y, o->Size.x, o->Size.y}) > 0)
          f_->failures.push_back(s.name + ": " + w->Name + " covers " + o->Name);
      }
    }
  }

  std::unique_ptr<EguiApp> app_;
  std::vector<State> states_;
  Findings* f_;
  std::size_t state_ = 0;
  int frames_ = 0, waited_ = 0, settled_frames_ = 0;
  bool size_asked_ = false;
};

// DISPLAY must be set by the X server wrapper. XDG_DATA_HOME points at a fresh directory for the
// run and is removed and unset afterwards. Side-panel widths are forgotten first, so earlier runs
// do not change the layout.
TEST(Screens, PanelsShowEveryRowWholeAndWindowsOpenBetweenThem) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/platform/with_xvfb.sh";
  char tmpl[] = "/tmp/tq-screens-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  setenv("XDG_DATA_HOME", tmpl, 1);
  ui::forget_side_panel_widths();
  Findings f;
  const std::vector<State> states{
      {"scale-1.0", 1.0f, 1100.0f, 800.0f, true},
      {"scale-1.5", 1.5f, 1100.0f, 800.0f, true},
      {"scale-2.0", 2.0f, 1100.0f, 800.0f, true},
      {"phone-1.0", 1.0f, 375.0f, 812.0f, false},
      {"phone-2.0", 2.0f, 375.0f, 812.0f, false},
  };
  const int rc = platform::run_native(std::make_unique<ScreensApp>(states, &f), platform::NativeOptions{true});
  fs::remove_all(tmpl);
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(rc, 0);
  // A run that closes early still returns 0, so the count of finished states shows whether every
  // state was reached.
  EXPECT_EQ(f.states_done, static_cast<int>(states.size()));
  for (const auto& line : f.figures) std::printf("panel widths %s\n", line.c_str());
  for (const auto& shot : f.shots) std::printf("screenshot %s\n", shot.c_str());
  for (const auto& failure : f.failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace tq::app
