/*
 * Builds each frame of the application window and carries its state from one run to the next.
 * setup reads the saved text, the side panel widths and the layout scale from storage and puts
 * them in place through restore; save writes the same three keys back. update runs once per frame
 * in a fixed order: the scale is followed first, then the top bar, the backdrop, the backend side
 * panel and the page windows are built. Only after every window is built are new windows placed
 * and a requested memory clear or window reset carried out.
 */
#include "app/egui_app.hpp"

#include <algorithm>
#include <cstdlib>

#include <imgui.h>
#include <imgui_internal.h>

#include "hid/firmware.hpp"
#include "ui/placement.hpp"
#include "ui/widgets.hpp"

namespace tq::app {

ThemeSwitch theme_switch(bool dark) {
  // The label shows the mode the button switches to: a sun while the style is dark, a moon while
  // it is light.
  if (dark) return {"☀", "Switch to light mode"};
  return {"🌙", "Switch to dark mode"};
}

std::array<float, 4> backdrop_colour(std::array<float, 4> extreme_bg) {
  // Only the alpha changes, to 180/255 (about 0.706), whatever alpha the colour came with.
  return {extreme_bg[0], extreme_bg[1], extreme_bg[2], 180.0f / 255.0f};
}

std::optional<std::string> close_held_line(std::size_t writes) {
  // No running writes means nothing holds the close. For 1 the line reads "1 firmware write is
  // running: the program closes when it ends; ...", for 3 it reads "3 firmware writes are running:
  // ... when they end; ...".
  if (writes == 0) return std::nullopt;
  const bool one = writes == 1;
  return std::to_string(writes) + (one ? " firmware write is" : " firmware writes are") +
         " running: the program closes when " + (one ? "it ends" : "they end") +
         "; a second close request ends it at once";
}

float top_bar_padding_y(float font_size, float padding_y) {
  // The bar's height is the font size plus twice the padding, so half the gap to 20 is the padding
  // that reaches 20: font 13 with padding 3 gives max(3, 3.5) = 3.5 and a 20-point bar, while font
  // 16 keeps 3.
  return std::max(padding_y, (20.0f - font_size) * 0.5f);
}

EguiApp::EguiApp(ui::Pages pages) { page_windows.pages = std::move(pages); }

std::unique_ptr<EguiApp> EguiApp::make_default() { return std::make_unique<EguiApp>(ui::Pages::make_default()); }

std::array<float, 2> EguiApp::max_size_points() const {
  return {backend_panel.max_size_points_active.x, backend_panel.max_size_points_active.y};
}

std::optional<std::string> EguiApp::close_held() const { return close_held_line(running_firmware_writes()); }

SavedState EguiApp::saved_state() const {
  SavedState st;
  st.open = page_windows.pages.open;
  st.label = label;
  st.value = value;
  st.backend_panel = backend_panel;
  return st;
}

void EguiApp::restore(const SavedState& st) {
  page_windows.pages.open = st.open;
  page_windows.organize_requested = false;
  label = st.label;
  value = st.value;
  backend_panel = ui::BackendPanel{};  // run mode and frame history start anew
  // The assignment goes through the base reference, so only the stored part is replaced and the
  // rest of the fresh panel stays at its defaults.
  static_cast<ui::BackendPanelState&>(backend_panel) = st.backend_panel;
}

void EguiApp::setup(platform::Frame&, platform::Storage* storage) {
  // Without storage nothing is restored: the fields keep the values they were built with.
  if (!storage) return;
  std::optional<SavedState> st;
  if (auto text = storage->get_string(kStorageKey)) st = read_saved_state(*text);
  ui::restore_side_panel_widths(storage->get_string(kPanelWidthsKey).value_or(""));
  saved_layout_scale_.reset();
  if (auto text = storage->get_string(kLayoutScaleKey)) {
    char* end = nullptr;
    const float s = std::strtof(text->c_str(), &end);
    // The scale is kept only when strtof consumed the whole non-empty text and the value lies
    // within kMinScale..kMaxScale. "1.5" is kept; "1.5x" and "" are not, and a NaN fails both
    // comparisons.
    if (end != text->c_str() && *end == '\0' && s >= ui::kMinScale && s <= ui::kMaxScale) saved_layout_scale_ = s;
  }
  // A missing or rejected text leaves the defaults, without a word.
  restore(st.value_or(SavedState{}));
}

void EguiApp::save(platform::Storage& storage) {
  storage.set_string(kStorageKey, write_saved_state(saved_state()));
  storage.set_string(kPanelWidthsKey, ui::side_panel_widths_text());
  // The layout scale is written only once follow_scale has seen a toolkit context, so a save
  // before the first frame leaves the stored value as it is.
  if (layout_context_) storage.set_string(kLayoutScaleKey, std::to_string(layout_scale_));
}

void EguiApp::top_panel(platform::Frame& frame) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The padding must be in place while BeginMainMenuBar sizes the bar. It is popped right after,
  // so the menu's contents use the toolkit's own padding.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(style.FramePadding.x, top_bar_padding_y(ImGui::GetFontSize(), style.FramePadding.y)));
  const bool bar = ImGui::BeginMainMenuBar();
  ImGui::PopStyleVar();
  if (!bar) return;
  if (ImGui::BeginMenu("Setting")) {
    const ThemeSwitch sw = theme_switch(ui::is_dark_style());
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    const bool flip = ImGui::Button(std::string(sw.label).c_str());
    ImGui::PopStyleColor();
    ui::hover_text(sw.hover);
    if (flip) {
      if (ui::is_dark_style()) {
        ImGui::StyleColorsLight();
      } else {
        ImGui::StyleColorsDark();
      }
    }
    if (ImGui::Button("Reset Scale")) backend_panel.pixels_per_point = 1.0f;
    ImGui::Checkbox("💻 Backend", &backend_panel.open);
    if (ImGui::Button("Quit")) frame.close();
    ImGui::EndMenu();
  }
  ImGui::EndMainMenuBar();
}

void EguiApp::central_panel() {
  // The backdrop window is moved and resized to the viewport's work area on every frame, so it
  // follows window resizes.
  auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  const ImRect work = vp->GetBuildWorkRect();
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
  const auto fill = backdrop_colour({bg.x, bg.y, bg.z, bg.w});
  ImGui::SetNextWindowPos(work.Min, ImGuiCond_Always);
  ImGui::SetNextWindowSize(work.GetSize(), ImGuiCond_Always);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(fill[0], fill[1], fill[2], fill[3]));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("central_panel", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoNav);
  // The backdrop lies under everything, the side panels included.
  ImGui::BringWindowToDisplayBack(ImGui::GetCurrentWindow());
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();
}

void EguiApp::follow_scale(float scale) {
  // A new context holds the windows remembered from the last run, laid out
  // at the scale in use then. (A context made after another one was
  // destroyed may lie at the same address, as the runner's after the warm-up
  // frame: its frames count anew.)
  const int frame_count = ImGui::GetFrameCount();
  // A different context, or a frame count that has not advanced past the last one seen, counts as
  // a new context. Its windows are taken as laid out at the saved scale, or at the current scale
  // when none was saved.
  if (ImGui::GetCurrentContext() != layout_context_ || frame_count <= layout_frame_) {
    layout_context_ = ImGui::GetCurrentContext();
    layout_scale_ = saved_layout_scale_.value_or(scale);
  }
  layout_frame_ = frame_count;
  if (scale != layout_scale_) {
    // Example: windows laid out at 1.0 with a new scale of 1.5 are rescaled by 1.5/1.0 = 1.5, and
    // 1.5 then becomes the layout scale.
    ui::rescale_windows(scale / layout_scale_);
    layout_scale_ = scale;
  }
}

void EguiApp::update(platform::Frame& frame) {
  ui::set_points_scale(frame.pixels_per_point());
  follow_scale(frame.pixels_per_point());
  backend_panel.note_native_scale(frame.native_pixels_per_point());

  top_panel(frame);
  central_panel();

  backend_panel.frame_history.on_new_frame(frame.input_time(), frame.cpu_usage().value_or(0.0f));
  if (backend_panel.run_mode == ui::RunMode::Continuous) frame.request_repaint();

  if (backend_panel.open || frame.everything_visible()) {
    const float widest = ui::BackendPanel::widest_row(frame.native_pixels_per_point().has_value());
    if (ui::begin_side_panel("backend_panel", ui::Side::Left, ui::kBackendPanelWidth, ui::kBackendPanelMinWidth,
                             widest)) {
      backend_panel.ui(frame);
    }
    // end_side_panel is called whether or not the panel began, so begin and end stay paired.
    ui::end_side_panel();
  }

  page_windows.ui();
  if (ui::take_repaint_request()) frame.request_repaint();  // a page animates
  backend_panel.end_of_frame();

  // Every window shown for the first time goes to a free place between the
  // panels (the page windows and the toolkit's own alike).
  if (ui::place_new_windows()) frame.request_repaint();

  // Forgetting the toolkit's memory happens between frames, never inside a
  // window being built.
  if (backend_panel.clear_memory_requested) {
    // A memory clear wins over an organize request made in the same frame; both requests are
    // dropped afterwards either way.
    ui::clear_ui_memory();
  } else if (page_windows.organize_requested) {
    ui::reset_window_areas();
  }
  backend_panel.clear_memory_requested = false;
  page_windows.organize_requested = false;
}

}  // namespace tq::app
