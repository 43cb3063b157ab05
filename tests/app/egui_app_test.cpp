#include "app/egui_app.hpp"

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../ui/headless_imgui.hpp"
#include "ui/device_page_widgets.hpp"
#include "ui/placement.hpp"
#include "ui/widgets.hpp"

namespace tq::app {
namespace {

class FakeFrame : public platform::Frame {
 public:
  std::optional<float> cpu = 0.002f;
  bool closed = false;
  int repaints = 0;
  double time = 0.0;
  std::vector<std::pair<float, float>> sizes;
  float ppp = 1.0f;
  std::vector<float> ppp_set;
  std::optional<float> native = 1.0f;
  bool everything = false;

  std::optional<float> cpu_usage() const override { return cpu; }
  void close() override { closed = true; }
  void request_repaint() override { ++repaints; }
  double input_time() const override { return time; }
  void set_window_size(float w, float h) override { sizes.emplace_back(w, h); }
  float pixels_per_point() const override { return ppp; }
  void set_pixels_per_point(float v) override { ppp_set.push_back(v); }
  std::optional<float> native_pixels_per_point() const override { return native; }
  bool everything_visible() const override { return everything; }
};

class FakeStorage : public platform::Storage {
 public:
  std::map<std::string, std::string, std::less<>> values;
  std::optional<std::string> get_string(std::string_view key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void set_string(std::string_view key, std::string value) override { values[std::string(key)] = std::move(value); }
  bool flush() override { return true; }
};

class CountedPage : public ui::Page {
 public:
  CountedPage(std::string title, int* alive) : title_(std::move(title)), alive_(alive) { ++*alive_; }
  ~CountedPage() override { --*alive_; }
  std::string_view name() const override { return title_; }
  void show(bool& open) override {
    ui::PageWindow w(title_, open);
    if (w) ImGui::TextUnformatted("page body");
  }

 private:
  std::string title_;
  int* alive_;
};

class EguiAppFrames : public ::testing::Test {
 protected:
  test::HeadlessImGui imgui;
  int alive = 0;
  FakeFrame frame;
  std::unique_ptr<EguiApp> app;

  void SetUp() override {
    ui::PageTypes types;
    for (std::size_t i = 0; i < ui::kPageCount; ++i) {
      types.set(static_cast<ui::PagePosition>(i),
                [this, i] { return std::make_unique<CountedPage>(std::string(ui::kPageTitles[i]), &alive); });
    }
    std::vector<ui::Selection> all(5, ui::Selection{0, true, "p"});
    app = std::make_unique<EguiApp>(ui::Pages::make(types, all));
  }

  // The runner's order: setup, one warm-up frame, then the loop.
  void start(platform::Storage* storage) {
    app->setup(frame, storage);
    frame.everything = true;
    next_frame();
    frame.everything = false;
  }
  void next_frame() {
    imgui.frame([&] { app->update(frame); });
    frame.time += 0.1;
  }
  // Started at (native) scale 2 with the default panel widths, one frame
  // drawn: the backend panel as shown.
  ImGuiWindow* start_at_scale_2() {
    ui::forget_side_panel_widths();
    frame.ppp = 2.0f;
    frame.native = 2.0f;
    start(nullptr);
    next_frame();
    return test::HeadlessImGui::shown("backend_panel");
  }
};

TEST_F(EguiAppFrames, ApplicationInterfaceFigures) {
  EXPECT_EQ(app->name(), "Tavrel Toolbox");
  EXPECT_TRUE(app->warm_up_enabled());
  EXPECT_EQ(app->auto_save_interval(), std::chrono::seconds(30));
  EXPECT_EQ(app->max_size_points(), (std::array<float, 2>{300.0f, 300.0f}));
  EXPECT_EQ(app->clear_color(), (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(EguiAppFrames, FirstRunShowsTheBackendPanelAndSavesTheDefaultTextThenTheScale) {
  FakeStorage storage;
  start(&storage);
  app->save(storage);
  EXPECT_EQ(storage.values.at("app"), default_saved_text());
  next_frame();
  EXPECT_EQ(app->backend_panel.frame_history.total_count(), 2u);  // warm-up frame included
  ImGuiWindow* left = test::HeadlessImGui::shown("backend_panel");
  ASSERT_NE(left, nullptr);
  EXPECT_FLOAT_EQ(left->Pos.x, 0.0f);
  // 200 points, or wider when a row that cannot wrap needs more.
  const float widest = ui::BackendPanel::widest_row(true) + 2.0f * ImGui::GetStyle().WindowPadding.x;
  EXPECT_FLOAT_EQ(left->Size.x, std::floor(std::max(200.0f, std::ceil(widest))));
  EXPECT_GE(left->Pos.y, 20.0f);  // below the top bar
  ASSERT_NE(test::HeadlessImGui::shown("egui_demo_panel"), nullptr);
  ImGuiWindow* back = test::HeadlessImGui::shown("central_panel");
  ASSERT_NE(back, nullptr);
  // The backdrop lies under the panels: it must not take their pointer.
  EXPECT_EQ(GImGui->Windows[0], back);
  EXPECT_EQ(frame.repaints, 0);  // reactive
  EXPECT_FALSE(frame.closed);

  // The scale row has run: the native factor is now the chosen scale.
  app->save(storage);
  EXPECT_EQ(storage.values.at("app"), first_run_saved_text(1.0f));
}

TEST_F(EguiAppFrames, AClosedBackendPanelIsBuiltOnlyInTheWarmUpFrame) {
  FakeStorage storage;
  storage.values["app"] = "(page_windows: (), label: \"Hello World!\", value: 2.7, backend_panel: (open: false))";
  app->setup(frame, &storage);
  frame.everything = true;
  next_frame();
  EXPECT_NE(test::HeadlessImGui::shown("backend_panel"), nullptr);
  frame.everything = false;
  next_frame();
  EXPECT_EQ(test::HeadlessImGui::shown("backend_panel"), nullptr);
  EXPECT_EQ(app->backend_panel.frame_history.total_count(), 2u);  // sampled while hidden too
}

TEST_F(EguiAppFrames, ContinuousModeAsksForARepaintEveryFrame) {
  start(nullptr);
  app->backend_panel.run_mode = ui::RunMode::Continuous;
  next_frame();
  next_frame();
  EXPECT_EQ(frame.repaints, 2);
}

TEST_F(EguiAppFrames, RestoredStateOpensItsPagesWithoutRebuildingThem) {
  EXPECT_EQ(alive, 5);
  FakeStorage storage;
  storage.values["app"] =
      "(page_windows: (pages: (open: [\"🎬 24 test mode\", \"gone page\"])), label: \"L\", value: 1,"
      " backend_panel: (egui_windows: (settings: true, inspection: false, memory: true)))";
  start(&storage);
  EXPECT_EQ(alive, 5);  // the one page list is kept
  EXPECT_NE(test::HeadlessImGui::shown("🎬 24 test mode"), nullptr);
  EXPECT_NE(test::HeadlessImGui::shown("🔧 Settings"), nullptr);
  EXPECT_NE(test::HeadlessImGui::shown("📝 Memory"), nullptr);
  EXPECT_EQ(app->label, "L");
  app->save(storage);
  const auto st = read_saved_state(storage.values.at("app"));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->open, (std::set<std::string>{"🎬 24 test mode", "gone page"}));
}

TEST_F(EguiAppFrames, ARejectedTextLeavesTheDefaults) {
  app->page_windows.pages.open = {"💾 PX FW Upgrade"};
  app->backend_panel.run_mode = ui::RunMode::Continuous;
  FakeStorage storage;
  storage.values["app"] = "(page_windows: (), value: 2.7, backend_panel: ())";  // no label
  start(&storage);
  EXPECT_TRUE(app->page_windows.pages.open.empty());
  EXPECT_EQ(app->backend_panel.run_mode, ui::RunMode::Reactive);
  EXPECT_EQ(app->saved_state(), SavedState{});
  EXPECT_EQ(alive, 5);
}

TEST_F(EguiAppFrames, TheScaleRowWaitsForAFrameWithoutAScaleAndResetScaleIsStoredWhileHidden) {
  frame.native = 1.5f;
  frame.ppp = 1.5f;
  start(nullptr);
  // The warm-up frame carries the runner's scale: no scale row yet.
  EXPECT_FALSE(app->backend_panel.pixels_per_point);
  next_frame();
  EXPECT_EQ(app->backend_panel.pixels_per_point, 1.5f);
  EXPECT_TRUE(frame.ppp_set.empty());  // already in use

  app->backend_panel.open = false;
  app->backend_panel.pixels_per_point = 1.0f;  // what "Reset Scale" does
  next_frame();
  EXPECT_TRUE(frame.ppp_set.empty());
  EXPECT_EQ(app->saved_state().backend_panel.pixels_per_point, 1.0f);

  app->backend_panel.open = true;
  next_frame();
  EXPECT_EQ(frame.ppp_set, (std::vector<float>{1.0f}));
}

TEST_F(EguiAppFrames, ClearMemoryAndOrganizeAreAppliedBetweenFrames) {
  app->page_windows.pages.open = {"⬆ FW Upload"};
  start(nullptr);
  next_frame();
  ImGuiWindow* w = test::HeadlessImGui::shown("⬆ FW Upload");
  ASSERT_NE(w, nullptr);
  w->Pos = ImVec2(700.0f, 500.0f);
  app->page_windows.organize_requested = true;
  next_frame();
  EXPECT_FALSE(app->page_windows.organize_requested);
  next_frame();
  EXPECT_NE(w->Pos.x, 700.0f);
  EXPECT_EQ(app->page_windows.pages.open, (std::set<std::string>{"⬆ FW Upload"}));

  app->backend_panel.clear_memory_requested = true;
  next_frame();
  next_frame();
  EXPECT_FALSE(app->backend_panel.clear_memory_requested);
  EXPECT_NE(test::HeadlessImGui::shown("⬆ FW Upload"), nullptr);
}

TEST_F(EguiAppFrames, TheOpenedGraphAndTheToolkitWindowsAreDrawn) {
  start(nullptr);
  next_frame();
  ImGuiWindow* left = test::HeadlessImGui::shown("backend_panel");
  ASSERT_NE(left, nullptr);
  const int closed_vertices = left->DrawList->VtxBuffer.Size;
  left->StateStorage.SetInt(left->GetID("📊 CPU usage history"), 1);  // as a click on the header
  app->backend_panel.egui_windows.inspection = true;
  for (int i = 0; i < 30; ++i) next_frame();
  EXPECT_GT(left->DrawList->VtxBuffer.Size, closed_vertices);
  EXPECT_NE(test::HeadlessImGui::shown("Dear ImGui Metrics/Debugger"), nullptr);
  // The pointer over the graph: the hover line and its text.
  for (float y = 40.0f; y < 700.0f; y += 10.0f) {
    ImGui::GetIO().MousePos = ImVec2(100.0f, y);
    next_frame();
  }
  // One second of samples at 0.1 s a frame.
  EXPECT_GE(app->backend_panel.frame_history.samples().size(), 10u);
  EXPECT_LE(app->backend_panel.frame_history.samples().size(), 11u);
}

// The panels' widths are kept in points: the same at every scale, the
// user's dragged width too, and never below the widest row.
TEST_F(EguiAppFrames, PanelWidthsAreKeptInPointsAtEveryScale) {
  ui::forget_side_panel_widths();
  start(nullptr);
  for (float scale : {1.0f, 1.5f, 2.0f, 3.0f}) {
    SCOPED_TRACE(scale);
    frame.ppp = scale;
    frame.native = scale;
    next_frame();
    const float pad = 2.0f * ImGui::GetStyle().WindowPadding.x;
    ImGuiWindow* left = test::HeadlessImGui::shown("backend_panel");
    ImGuiWindow* right = test::HeadlessImGui::shown("egui_demo_panel");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_FLOAT_EQ(left->Size.x, std::floor(std::max(200.0f * scale, std::ceil(ui::BackendPanel::widest_row(true) + pad))));
    EXPECT_GE(right->Size.x, std::floor(190.0f * scale));
    EXPECT_GE(right->Size.x, app->page_windows.widest_row() + pad);
  }
  // A width the user dragged to (kept in points) follows the scale too.
  ui::restore_side_panel_widths("backend_panel 260\negui_demo_panel 300\n");
  frame.ppp = 2.0f;
  next_frame();
  EXPECT_FLOAT_EQ(test::HeadlessImGui::shown("backend_panel")->Size.x, 520.0f);
  EXPECT_FLOAT_EQ(test::HeadlessImGui::shown("egui_demo_panel")->Size.x, 600.0f);
  // A dragged width below the widest row shows the row whole.
  ui::restore_side_panel_widths("backend_panel 10\n");
  frame.ppp = 1.0f;
  next_frame();
  EXPECT_GE(test::HeadlessImGui::shown("backend_panel")->Size.x, ui::BackendPanel::widest_row(true));
  ui::forget_side_panel_widths();
}

TEST_F(EguiAppFrames, DraggingThePanelEdgeKeepsTheWidthInPoints) {
  ImGuiWindow* left = start_at_scale_2();
  ASSERT_NE(left, nullptr);
  const float edge = left->Pos.x + left->Size.x;
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;  // resizing from edges needs it
  io.ConfigWindowsResizeFromEdges = true;
  const float y = 500.0f;
  io.MousePos = ImVec2(edge - 1.0f, y);
  next_frame();
  next_frame();
  io.MouseDown[0] = true;
  next_frame();
  for (int i = 1; i <= 10; ++i) {
    io.MousePos = ImVec2(edge - 1.0f + 10.0f * i, y);
    next_frame();
  }
  io.MouseDown[0] = false;
  next_frame();
  const float dragged = left->Size.x;
  EXPECT_NEAR(dragged, edge + 100.0f, 2.0f);
  // Kept in points: half as many pixels at scale 1.
  frame.ppp = 1.0f;
  io.MousePos = ImVec2(900.0f, 900.0f);
  next_frame();
  next_frame();
  EXPECT_NEAR(test::HeadlessImGui::shown("backend_panel")->Size.x, dragged / 2.0f, 1.0f);
  const std::string kept = ui::side_panel_widths_text();
  EXPECT_EQ(kept.rfind("backend_panel ", 0), 0u) << kept;
  // Saved beside the app's text, and restored from there.
  FakeStorage storage;
  app->save(storage);
  EXPECT_EQ(storage.values.at("app.panel_widths"), kept);
  ui::forget_side_panel_widths();
  app->setup(frame, &storage);
  EXPECT_EQ(ui::side_panel_widths_text(), kept);
  ui::forget_side_panel_widths();
}

// The scale slider is 90 points wide: found by pointing at it.
TEST_F(EguiAppFrames, TheScaleSliderIs90PointsWide) {
  ImGuiWindow* left = start_at_scale_2();
  ASSERT_NE(left, nullptr);
  const ImGuiID slider = ImHashStr("Scale", 0, left->ID);
  const float x0 = left->Pos.x + ImGui::GetStyle().WindowPadding.x;
  ImGuiIO& io = ImGui::GetIO();
  auto hovered_at = [&](float x, float y) {
    io.MousePos = ImVec2(x, y);
    next_frame();
    return GImGui->HoveredId == slider;
  };
  float row = -1.0f;
  for (float y = left->Pos.y; y < left->Pos.y + left->Size.y && row < 0; y += 4.0f) {
    if (hovered_at(x0 + 2.0f, y)) row = y;
  }
  ASSERT_GE(row, 0.0f) << "no slider found";
  EXPECT_TRUE(hovered_at(x0 + 2.0f * 90.0f - 3.0f, row));
  EXPECT_FALSE(hovered_at(x0 + 2.0f * 90.0f + 3.0f, row));
}

// Windows keep their places in points when the scale changes, also those
// remembered from a run that ended at another scale.
TEST_F(EguiAppFrames, WindowPlacesFollowTheScale) {
  struct Case {
    std::optional<std::string> saved_scale;  // of the remembered places
    float expected;                          // x of a window left at 300 px
  };
  const Case cases[] = {{std::nullopt, 300.0f}, {"1.500000", 200.0f}, {"1.000000", 300.0f}, {"junk", 300.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved_scale.value_or("none"));
    test::HeadlessImGui fresh;  // a new context, as the runner makes
    const std::string name = "Remembered " + c.saved_scale.value_or("none");
    fresh.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(300.0f, 300.0f));
      ImGui::Begin(name.c_str());
      ImGui::End();
    });
    FakeStorage storage;
    if (c.saved_scale) storage.values["app.layout_scale"] = *c.saved_scale;
    frame.ppp = 1.0f;
    app->setup(frame, &storage);
    fresh.frame([&] { app->update(frame); });
    ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Pos.x, c.expected);
    // A scale change while running: twice the pixels for the same points.
    frame.ppp = 2.0f;
    fresh.frame([&] { app->update(frame); });
    EXPECT_FLOAT_EQ(w->Pos.x, 2.0f * c.expected);
    app->save(storage);
    EXPECT_EQ(storage.values.at("app.layout_scale"), "2.000000");
  }
}

// A window open from the very first frame (restored) goes below the menu
// bar too, although the toolkit's work area takes the bar in only later.
TEST_F(EguiAppFrames, AWindowOfTheFirstFrameIsPlacedBelowTheMenuBar) {
  test::HeadlessImGui fresh;
  FakeStorage storage;
  storage.values["app"] =
      "(page_windows: (), label: \"L\", value: 1, backend_panel: (egui_windows: (settings: false, inspection: false, "
      "memory: true)))";
  app->setup(frame, &storage);
  fresh.frame([&] { app->update(frame); });
  ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
  ImGuiWindow* memory = ImGui::FindWindowByName("📝 Memory");
  ASSERT_NE(bar, nullptr);
  ASSERT_NE(memory, nullptr);
  EXPECT_GE(memory->Pos.y, bar->Pos.y + bar->Size.y);
  EXPECT_GE(memory->Pos.x, test::HeadlessImGui::shown("backend_panel")->Size.x);
}

bool overlap(const ImGuiWindow* a, const ImGuiWindow* b) {
  return ui::overlap_area(ui::Box{a->Pos.x, a->Pos.y, a->Size.x, a->Size.y},
                          ui::Box{b->Pos.x, b->Pos.y, b->Size.x, b->Size.y}) > 0.0f;
}

// New windows, pages and the toolkit's own, go between the panels and not on
// each other; "Organize windows" lays them out anew.
TEST_F(EguiAppFrames, NewWindowsArePlacedBetweenThePanelsWithoutOverlap) {
  ui::forget_side_panel_widths();
  start(nullptr);
  next_frame();
  app->page_windows.pages.open = {"💾 PX FW Upgrade", "⬆ FW Upload", "🐛 CMD Tmp Test"};
  app->backend_panel.egui_windows.memory = true;
  for (int i = 0; i < 4; ++i) next_frame();
  app->page_windows.pages.open.insert("🎬 24 test mode");
  for (int i = 0; i < 4; ++i) next_frame();
  const float left = test::HeadlessImGui::shown("backend_panel")->Pos.x + test::HeadlessImGui::shown("backend_panel")->Size.x;
  const float right = test::HeadlessImGui::shown("egui_demo_panel")->Pos.x;
  std::vector<ImGuiWindow*> shown;
  for (const char* name : {"💾 PX FW Upgrade", "⬆ FW Upload", "🐛 CMD Tmp Test", "🎬 24 test mode", "📝 Memory"}) {
    ImGuiWindow* w = test::HeadlessImGui::shown(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_GE(w->Pos.x, left) << name;
    EXPECT_LE(w->Pos.x + w->Size.x, right) << name;
    EXPECT_GE(w->Pos.y, 20.0f) << name;  // not over the menu bar
    shown.push_back(w);
  }
  for (std::size_t i = 0; i < shown.size(); ++i)
    for (std::size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(overlap(shown[i], shown[j])) << shown[i]->Name << " / " << shown[j]->Name;

  // Piled up by hand, then organized: side by side again.
  for (ImGuiWindow* w : shown) ImGui::SetWindowPos(w, ImVec2(300.0f, 300.0f), 0);
  app->page_windows.organize_requested = true;
  next_frame();
  next_frame();
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_GE(shown[i]->Pos.x, left) << shown[i]->Name;
    for (std::size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(overlap(shown[i], shown[j])) << shown[i]->Name << " / " << shown[j]->Name;
  }
}

// Windows the program placed stay between the panels and apart when the
// scale changes (a stored scale comes a frame after the first windows):
// kept in points where they still fit, placed anew where they do not, never
// stretched over the panels.
TEST_F(EguiAppFrames, PlacedWindowsStayBetweenThePanelsWhenTheScaleChanges) {
  ui::forget_side_panel_widths();
  start(nullptr);
  next_frame();
  app->page_windows.pages.open = {"💾 PX FW Upgrade", "⬆ FW Upload", "🐛 CMD Tmp Test", "🎬 24 test mode"};
  for (int i = 0; i < 4; ++i) next_frame();
  frame.ppp = 2.0f;
  for (int i = 0; i < 6; ++i) next_frame();
  const float left = test::HeadlessImGui::shown("backend_panel")->Pos.x + test::HeadlessImGui::shown("backend_panel")->Size.x;
  const float right = test::HeadlessImGui::shown("egui_demo_panel")->Pos.x;
  std::vector<ImGuiWindow*> shown;
  for (const char* name : {"💾 PX FW Upgrade", "⬆ FW Upload", "🐛 CMD Tmp Test", "🎬 24 test mode"}) {
    ImGuiWindow* w = test::HeadlessImGui::shown(name);
    ASSERT_NE(w, nullptr) << name;
    EXPECT_GE(w->Pos.x, left) << name;
    EXPECT_LE(w->Pos.x + w->Size.x, right) << name;
    shown.push_back(w);
  }
  for (std::size_t i = 0; i < shown.size(); ++i)
    for (std::size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(overlap(shown[i], shown[j])) << shown[i]->Name << " / " << shown[j]->Name;
}

// Remembered from the last run at scale 1, then shown at 1.5: a window that
// still fits between the panels keeps its place in points, one that no
// longer does is placed anew between them; also one that is opened only
// after the change.
TEST_F(EguiAppFrames, WindowsThatNoLongerFitArePlacedAnewAfterAScaleChange) {
  struct Case {
    const char* title;
    float x, y, w, h;  // at scale 1
    bool kept;
    bool open = true;  // else opened after the change
  };
  const Case cases[] = {
      {"💾 PX FW Upgrade", 220, 40, 300, 150, true},
      {"⬆ FW Upload", 700, 40, 300, 150, false},     // over the page list at 1.5
      {"🐛 CMD Tmp Test", 220, 420, 200, 150, false},  // past the bottom at 1.5
      {"🎬 24 test mode", 400, 300, 150, 100, true},
      {"🏆 Mirth Loot User", 650, 100, 250, 100, false, false},
  };
  ui::forget_side_panel_widths();
  test::HeadlessImGui fresh;
  std::string ini;
  for (const Case& c : cases) {
    ini += std::string("[Window][") + c.title + "]\nPos=" + std::to_string(int(c.x)) + "," + std::to_string(int(c.y)) +
           "\nSize=" + std::to_string(int(c.w)) + "," + std::to_string(int(c.h)) + "\nCollapsed=0\n\n";
    if (c.open) app->page_windows.pages.open.insert(c.title);
  }
  ImGui::LoadIniSettingsFromMemory(ini.c_str(), ini.size());
  FakeStorage storage;
  storage.values["app.layout_scale"] = "1.000000";
  storage.values["app"] = write_saved_state(app->saved_state());
  frame.ppp = 1.0f;
  app->setup(frame, &storage);
  auto step = [&] {
    fresh.frame([&] { app->update(frame); });
    frame.time += 0.1;
  };
  step();
  for (const Case& c : cases) {
    if (!c.open) continue;
    ImGuiWindow* w = ImGui::FindWindowByName(c.title);
    ASSERT_NE(w, nullptr) << c.title;
    ASSERT_EQ(w->Pos.x, c.x) << c.title;  // restored as it was
  }
  frame.ppp = 1.5f;
  for (int i = 0; i < 6; ++i) step();
  for (const Case& c : cases) app->page_windows.pages.open.insert(c.title);
  for (int i = 0; i < 6; ++i) step();
  const ui::Area area = ui::free_area();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ImGuiWindow* w = test::HeadlessImGui::shown(c.title);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(w->Hidden);
    if (c.kept) {
      EXPECT_EQ(w->Pos.x, std::floor(c.x * 1.5f));
      EXPECT_EQ(w->Pos.y, std::floor(c.y * 1.5f));
      EXPECT_EQ(w->Size.x, std::floor(c.w * 1.5f));
    } else {
      // Placed anew, fitted to its contents as a new window is.
      EXPECT_NE(w->Pos.x, std::floor(c.x * 1.5f));
      const ImVec2 fitted = ImGui::CalcWindowNextAutoFitSize(w);
      EXPECT_NEAR(w->Size.x, fitted.x, 1.0f);
      EXPECT_NEAR(w->Size.y, fitted.y, 1.0f);
    }
    EXPECT_TRUE(ui::fits(ui::Box{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y}, area, 0.5f))
        << w->Pos.x << "," << w->Pos.y << " " << w->Size.x << "x" << w->Size.y;
  }
}

// A page whose body is of a given size, and that grows with it as the device
// pages do.
class SizedPage : public ui::Page {
 public:
  SizedPage(std::string title, ImVec2* body) : title_(std::move(title)), body_(body) {}
  std::string_view name() const override { return title_; }
  void show(bool& open) override {
    if (open) ui::grow_to_content(title_);
    ui::PageWindow w(title_, open);
    if (w) ImGui::Dummy(ImVec2(body_->x * ui::pt(1.0f), body_->y * ui::pt(1.0f)));
  }

 private:
  std::string title_;
  ImVec2* body_;
};

class SizedPages : public EguiAppFrames {
 protected:
  ImVec2 body[ui::kPageCount];  // points

  void SetUp() override {
    for (auto& b : body) b = ImVec2(150.0f, 60.0f);
    ui::PageTypes types;
    for (std::size_t i = 0; i < ui::kPageCount; ++i) {
      types.set(static_cast<ui::PagePosition>(i),
                [this, i] { return std::make_unique<SizedPage>(std::string(ui::kPageTitles[i]), &body[i]); });
    }
    app = std::make_unique<EguiApp>(ui::Pages::make(types, std::vector<ui::Selection>(5, ui::Selection{0, true, "p"})));
    ui::forget_side_panel_widths();
  }
  float left_edge() const {
    const ImGuiWindow* p = test::HeadlessImGui::shown("backend_panel");
    return p->Pos.x + p->Size.x;
  }
  float right_edge() const { return test::HeadlessImGui::shown("egui_demo_panel")->Pos.x; }
};

// A window that grows wider than the room between the panels (rows of
// devices at scale 2) stays between them, and shows in every frame.
TEST_F(SizedPages, AGrowingWindowKeepsOffThePanels) {
  frame.ppp = 2.0f;
  frame.native = 2.0f;
  start(nullptr);
  next_frame();
  app->page_windows.pages.open = {"🐛 CMD Tmp Test"};
  for (int i = 0; i < 6; ++i) next_frame();
  ImGuiWindow* w = test::HeadlessImGui::shown("🐛 CMD Tmp Test");
  ASSERT_NE(w, nullptr);
  body[2] = ImVec2(900.0f, 200.0f);  // 1800 pixels: more than the whole window
  for (int i = 0; i < 4; ++i) next_frame();
  for (int i = 0; i < 10; ++i) {
    next_frame();
    EXPECT_FALSE(w->Hidden) << "frame " << i;
    EXPECT_GE(w->Pos.x, left_edge()) << "frame " << i;
    EXPECT_LE(w->Pos.x + w->Size.x, right_edge()) << "frame " << i;
  }
}

// A window that grew with its body keeps its size in points when the scale
// goes down: it shrinks with its body instead of keeping what the body took
// at the old scale.
TEST_F(SizedPages, AGrownWindowShrinksWithTheScale) {
  frame.ppp = 2.0f;
  frame.native = 2.0f;
  start(nullptr);
  next_frame();
  app->page_windows.pages.open = {"🐛 CMD Tmp Test"};
  for (int i = 0; i < 6; ++i) next_frame();
  body[2] = ImVec2(200.0f, 300.0f);
  for (int i = 0; i < 4; ++i) next_frame();
  ImGuiWindow* w = test::HeadlessImGui::shown("🐛 CMD Tmp Test");
  ASSERT_NE(w, nullptr);
  // Where it fits at either scale (the menu bar does not scale in these
  // frames).
  ImGui::SetWindowPos(w, ImVec2(450.0f, 100.0f), 0);
  next_frame();
  const ImVec2 at_2 = w->Size;
  EXPECT_GE(at_2.y, 600.0f);
  frame.ppp = 1.0f;
  for (int i = 0; i < 6; ++i) next_frame();
  // The body is 300 pixels high now; the title bar and padding are not
  // scaled in these frames.
  EXPECT_EQ(w->Pos.x, 225.0f);  // kept its place in points
  EXPECT_LT(w->Size.y, at_2.y * 0.75f) << at_2.x << "x" << at_2.y << " -> " << w->Size.x << "x" << w->Size.y;
  EXPECT_GE(w->Size.y, 300.0f);
}

// Windows the program laid out side by side, when opened or by "Organize
// windows": when the first grows over the second, the second moves aside
// and the first keeps its place.
TEST_F(SizedPages, AWindowThatGrowsOverAnotherMakesItMoveAside) {
  start(nullptr);
  next_frame();
  app->page_windows.pages.open = {std::string(ui::kPageTitles[0]), std::string(ui::kPageTitles[1])};
  for (int i = 0; i < 6; ++i) next_frame();
  ImGuiWindow* a = test::HeadlessImGui::shown(std::string(ui::kPageTitles[0]).c_str());
  ImGuiWindow* b = test::HeadlessImGui::shown(std::string(ui::kPageTitles[1]).c_str());
  ASSERT_TRUE(a && b);
  for (const float width : {450.0f, 700.0f}) {
    SCOPED_TRACE(width);
    if (width > 450.0f) {
      app->page_windows.organize_requested = true;
      for (int i = 0; i < 4; ++i) next_frame();
    }
    ASSERT_EQ(overlap(a, b), false);
    ASSERT_LT(a->Pos.x, b->Pos.x);  // side by side
    // A click on its title bar (it comes to the front) leaves it the
    // program's.
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(b->Pos.x + 20.0f, b->Pos.y + b->TitleBarHeight() * 0.5f);
    next_frame();
    io.MouseDown[0] = true;
    next_frame();
    io.MouseDown[0] = false;
    next_frame();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    next_frame();
    const ImVec2 a_at = a->Pos, b_at = b->Pos;
    body[0].x = width;
    for (int i = 0; i < 6; ++i) next_frame();
    EXPECT_GT(a->Size.x + a->Pos.x, b_at.x);  // where the second was
    EXPECT_EQ(a->Pos.x, a_at.x);
    EXPECT_EQ(a->Pos.y, a_at.y);
    EXPECT_FALSE(overlap(a, b));
    EXPECT_LE(b->Pos.x + b->Size.x, right_edge());
  }
}

// A window the user has sized (by its edge or its corner) is his: when one
// the program placed grows over it, it stays where it is and the grown one
// goes aside.
TEST_F(SizedPages, AWindowTheUserSizedStaysWhenAnotherGrowsOverIt) {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;  // resizing from edges needs it
  io.ConfigWindowsResizeFromEdges = true;
  start(nullptr);
  next_frame();
  for (const bool by_corner : {false, true}) {
    SCOPED_TRACE(by_corner ? "by its corner" : "by its edge");
    body[0] = body[1] = ImVec2(150.0f, 60.0f);
    app->page_windows.pages.open = {std::string(ui::kPageTitles[0]), std::string(ui::kPageTitles[1])};
    for (int i = 0; i < 6; ++i) next_frame();
    ImGuiWindow* a = test::HeadlessImGui::shown(std::string(ui::kPageTitles[0]).c_str());
    ImGuiWindow* b = test::HeadlessImGui::shown(std::string(ui::kPageTitles[1]).c_str());
    ASSERT_TRUE(a && b);
    ASSERT_LT(a->Pos.x, b->Pos.x);
    // Its right side dragged 50 pixels further.
    const ImVec2 grip = by_corner ? ImVec2(b->Pos.x + b->Size.x - 3.0f, b->Pos.y + b->Size.y - 3.0f)
                                  : ImVec2(b->Pos.x + b->Size.x - 1.0f, b->Pos.y + b->Size.y * 0.5f);
    const float width = b->Size.x;
    io.MousePos = grip;
    next_frame();
    next_frame();
    io.MouseDown[0] = true;
    next_frame();
    for (int i = 1; i <= 5; ++i) {
      io.MousePos = ImVec2(grip.x + 10.0f * i, grip.y);
      next_frame();
    }
    io.MouseDown[0] = false;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    next_frame();
    ASSERT_NEAR(b->Size.x, width + 50.0f, 2.0f);
    const ImVec2 b_at = b->Pos;
    body[0].x = b->Pos.x - a->Pos.x + 50.0f;  // over its left part (scale 1)
    for (int i = 0; i < 6; ++i) next_frame();
    EXPECT_FALSE(overlap(a, b));
    EXPECT_EQ(b->Pos.x, b_at.x);
    EXPECT_EQ(b->Pos.y, b_at.y);
    // Closed and forgotten for the next round.
    app->page_windows.pages.open.clear();
    app->backend_panel.clear_memory_requested = true;
    next_frame();
    next_frame();
  }
}

// A window placed or moved is hidden in that frame: the application asks
// for the next one. Windows at rest ask for none.
TEST_F(SizedPages, PlacingAWindowAsksForTheNextFrame) {
  start(nullptr);
  next_frame();
  app->page_windows.pages.open = {std::string(ui::kPageTitles[0])};
  int hidden_frames = 0;
  for (int i = 0; i < 8; ++i) {
    const int asked = frame.repaints;
    next_frame();
    ImGuiWindow* w = ImGui::FindWindowByName(std::string(ui::kPageTitles[0]).c_str());
    ASSERT_NE(w, nullptr);
    if (w->Hidden) {
      ++hidden_frames;
      EXPECT_GT(frame.repaints, asked) << "frame " << i;
    }
  }
  EXPECT_GT(hidden_frames, 0);
  EXPECT_FALSE(ImGui::FindWindowByName(std::string(ui::kPageTitles[0]).c_str())->Hidden);
  const int at_rest = frame.repaints;
  for (int i = 0; i < 5; ++i) next_frame();
  EXPECT_EQ(frame.repaints, at_rest);
}

// Dragged over a panel by its title bar, or its right edge dragged over
// it, a window follows the pointer; let go, it moves back between the
// panels, and the next frame is asked for.
TEST_F(SizedPages, AWindowDraggedOverAPanelComesBackWhenLetGo) {
  ImGuiIO& io = ImGui::GetIO();
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;  // resizing from edges needs it
  io.ConfigWindowsResizeFromEdges = true;
  start(nullptr);
  next_frame();
  app->page_windows.pages.open = {"⬆ FW Upload"};
  for (int i = 0; i < 6; ++i) next_frame();
  ImGuiWindow* w = test::HeadlessImGui::shown("⬆ FW Upload");
  ASSERT_NE(w, nullptr);
  for (const bool by_edge : {false, true}) {
    SCOPED_TRACE(by_edge ? "its right edge" : "its title bar");
    const ImVec2 grip = by_edge ? ImVec2(w->Pos.x + w->Size.x - 1.0f, w->Pos.y + w->Size.y * 0.5f)
                                : ImVec2(w->Pos.x + 40.0f, w->Pos.y + w->TitleBarHeight() * 0.5f);
    io.MousePos = grip;
    next_frame();
    next_frame();
    io.MouseDown[0] = true;
    next_frame();
    for (int i = 1; i <= 10; ++i) {
      io.MousePos = ImVec2(grip.x + 100.0f * i, grip.y);
      next_frame();
    }
    EXPECT_GT(w->Pos.x + w->Size.x, right_edge());  // held over the page list
    io.MouseDown[0] = false;
    const int asked = frame.repaints;
    next_frame();
    EXPECT_GT(frame.repaints, asked);
    next_frame();
    EXPECT_LE(w->Pos.x + w->Size.x, right_edge());
    EXPECT_GE(w->Pos.x, left_edge());
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    next_frame();
  }
}

// More windows than the room between the panels holds: "Organize windows"
// stacks them so that every title bar shows, none over a panel.
TEST_F(SizedPages, OrganizeLeavesEveryTitleBarInSight) {
  for (auto& b : body) b = ImVec2(200.0f, 150.0f);
  frame.ppp = 2.0f;
  frame.native = 2.0f;
  start(nullptr);
  next_frame();
  for (const auto title : ui::kPageTitles) app->page_windows.pages.open.emplace(title);
  for (int i = 0; i < 6; ++i) next_frame();
  app->page_windows.organize_requested = true;
  for (int i = 0; i < 4; ++i) next_frame();
  std::vector<ImGuiWindow*> stacked;  // back to front
  for (ImGuiWindow* w : GImGui->Windows)
    for (const auto title : ui::kPageTitles)
      if (w->Active && w->Name == std::string(title)) stacked.push_back(w);
  ASSERT_EQ(stacked.size(), ui::kPageCount);
  const float top = ImGui::FindWindowByName("##MainMenuBar")->Size.y;
  for (std::size_t k = 0; k < stacked.size(); ++k) {
    const ImGuiWindow* w = stacked[k];
    SCOPED_TRACE(w->Name);
    EXPECT_FALSE(w->Hidden);
    EXPECT_GE(w->Pos.x, left_edge());
    EXPECT_LE(w->Pos.x + w->Size.x, right_edge());
    EXPECT_GE(w->Pos.y, top);
    const ui::Box title{w->Pos.x, w->Pos.y, w->Size.x, w->TitleBarHeight()};
    for (std::size_t above = k + 1; above < stacked.size(); ++above) {
      const ImGuiWindow* o = stacked[above];
      EXPECT_EQ(ui::overlap_area(title, ui::Box{o->Pos.x, o->Pos.y, o->Size.x, o->Size.y}), 0.0f)
          << "under " << o->Name;
    }
  }
}

TEST(EguiAppTexts, ThemeSwitchAndBackdrop) {
  EXPECT_EQ(theme_switch(true).label, "☀");
  EXPECT_EQ(theme_switch(true).hover, "Switch to light mode");
  EXPECT_EQ(theme_switch(false).label, "🌙");
  EXPECT_EQ(theme_switch(false).hover, "Switch to dark mode");
  const auto c = backdrop_colour({0.1f, 0.2f, 0.3f, 0.54f});
  EXPECT_EQ(c[0], 0.1f);
  EXPECT_EQ(c[2], 0.3f);
  EXPECT_FLOAT_EQ(c[3] * 255.0f, 180.0f);
  EXPECT_FLOAT_EQ(13.0f + 2 * top_bar_padding_y(13.0f, 3.0f), 20.0f);
  EXPECT_FLOAT_EQ(top_bar_padding_y(20.0f, 3.0f), 3.0f);
}

// What a close request says while firmware writes run; with none the
// program closes.
TEST(EguiAppTexts, HeldCloseLine) {
  EXPECT_EQ(close_held_line(0), std::nullopt);
  EXPECT_EQ(close_held_line(1),
            "1 firmware write is running: the program closes when it ends; a second close request ends it at once");
  EXPECT_EQ(close_held_line(3),
            "3 firmware writes are running: the program closes when they end; a second close request ends it at once");
}

}  // namespace
}  // namespace tq::app
