/*
 * Implements the developer panel's logic and drawing. FrameHistory keeps one (input time, CPU
 * seconds) sample per frame, trimmed by count and age, and derives the frame rate and mean CPU
 * time from them. Plain functions turn these into texts and scale decisions, and GraphMap maps
 * samples into the graph's inner rectangle. Per frame, note_native_scale must run before ui,
 * because ui shows the scale row only when the input did not carry a scale. ui stores the frame's
 * input time in graph_now_ so that graph() places samples by their age, and end_of_frame draws the
 * toolkit's diagnostic windows last.
 */
#include "ui/backend_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <imgui.h>

#include "platform/fonts.hpp"
#include "ui/widgets.hpp"

namespace tq::ui {

// ---- frame history -----------------------------------------------------------

void FrameHistory::on_new_frame(double now, float previous_cpu) {
  // The newest sample was added with the time known one frame ago; the
  // previous frame's real time is known only now.
  if (!samples_.empty()) samples_.back().second = previous_cpu;
  // Counts every call and is never trimmed, so it keeps growing past kMaxLen.
  ++total_count_;
  // The new sample holds previous_cpu only as a placeholder until the next call overwrites it. The
  // trimming that follows keeps at least one sample, even when that sample is older than kMaxAge.
  samples_.emplace_back(now, previous_cpu);
  while (samples_.size() > kMaxLen) samples_.pop_front();
  while (samples_.size() > 1 && samples_.front().first < now - kMaxAge) samples_.pop_front();
}

float FrameHistory::fps() const {
  const std::size_t n = samples_.size();
  // Fewer than two samples give no interval, and fixed_text prints the infinity as "inf".
  if (n < 2) return INFINITY;
  // This is the mean spacing of the sample times. For example, 61 samples spanning 1.0 s give an
  // interval of 1/60 s and 60 fps. Equal times give an interval of 0 and an infinite rate.
  const float interval = static_cast<float>(samples_.back().first - samples_.front().first) / static_cast<float>(n - 1);
  return 1.0f / interval;
}

float FrameHistory::mean_frame_time() const {
  if (samples_.empty()) return 0.0f;
  float sum = 0.0f;
  // This includes the newest sample, whose CPU value is still the placeholder copied from the
  // previous frame.
  for (const auto& s : samples_) sum += s.second;
  return sum / static_cast<float>(samples_.size());
}

// ---- texts -------------------------------------------------------------------

std::string fixed_text(float v, int decimals) {
  // NaN and the infinities get fixed spellings before printf is reached.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  // The precision comes from decimals, so fixed_text(16.666f, 1) gives "16.7".
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(v));
  return buf;
}

// Any mode other than Continuous is labelled Reactive.
std::string_view run_mode_label(RunMode mode) { return mode == RunMode::Continuous ? "Continuous" : "Reactive"; }

std::string_view run_mode_hover(RunMode mode) {
  return mode == RunMode::Continuous ? "Repaint everything each frame"
                                     : "Repaint when there are animations or input (e.g. mouse movement)";
}

std::string run_mode_text(RunMode mode, const FrameHistory& history) {
  if (mode == RunMode::Continuous) return "Repainting the UI each frame. FPS: " + fixed_text(history.fps(), 1);
  return "Only running UI code when there are animations or input";
}

std::string total_frames_text(const FrameHistory& history) {
  return "Total frames painted: " + std::to_string(history.total_count());
}

std::string mean_cpu_text(const FrameHistory& history) {
  // The mean is in seconds, and scaling by 1e3 gives ms: 0.0042 becomes "4.20 ms / frame".
  return "Mean CPU usage: " + fixed_text(1e3f * history.mean_frame_time(), 2) + " ms / frame";
}

std::string reset_scale_hover(float native) { return "Reset scale to native value (" + fixed_text(native, 1) + ")"; }

// This is an exact float comparison, so any difference from the native value enables Reset.
bool reset_scale_enabled(float pixels_per_point, float native) { return pixels_per_point != native; }

float initial_scale(std::optional<float> native, float current) { return native ? *native : current; }

// A NaN choice falls back to the fallback, and then to 1.0 if that is also NaN. The result is
// clamped to the slider's range, so 7.0 becomes 5.0.
float applicable_scale(float chosen, float fallback) {
  if (std::isnan(chosen)) chosen = fallback;
  if (std::isnan(chosen)) chosen = 1.0f;
  return std::clamp(chosen, kMinScale, kMaxScale);
}

// ---- graph geometry ------------------------------------------------------------

GraphLine GraphMap::sample_line(double time, float cpu) const {
  // Age is in seconds before the frame's input time. The next line gives x = left + (1 - age) *
  // width, so with left 0, right 200 and age 0.25 s, x is 150. x is not clamped.
  const float age = static_cast<float>(now - time);
  // age 1 s at the left edge, 0 at the right edge
  const float x = left + (age - static_cast<float>(FrameHistory::kMaxAge)) /
                             (0.0f - static_cast<float>(FrameHistory::kMaxAge)) * (right - left);
  // The fraction of the 10 ms top: 4 ms gives t = 0.4 (40% up from bottom), and 15 ms clamps to 1
  // (the top).
  const float t = std::clamp(cpu / kGraphTopCpu, 0.0f, 1.0f);
  const float y = bottom + t * (top - bottom);
  // A sample at or above 10 ms draws a bar to the top without a dot.
  return GraphLine{{x, bottom}, {x, y}, cpu < kGraphTopCpu};
}

float GraphMap::cpu_at(float y) const {
  // This guards the division below when the rectangle has no height.
  if (top == bottom) return 0.0f;
  return (y - bottom) / (top - bottom) * kGraphTopCpu + 0.0f;  // no "-0.0" at the bottom
}

// This inverts sample_line's height mapping. With bottom 100 and top 0, y = 60 gives 0.4 * 0.010 =
// 0.004 s, which shows as "4.0 ms".
std::string GraphMap::hover_text(float y) const { return fixed_text(1e3f * cpu_at(y), 1) + " ms"; }

std::vector<GraphLine> graph_lines(const FrameHistory& history, const GraphMap& map) {
  std::vector<GraphLine> out;
  // Each kept sample yields exactly one line, oldest first.
  out.reserve(history.samples().size());
  for (const auto& [time, cpu] : history.samples()) out.push_back(map.sample_line(time, cpu));
  return out;
}

// ---- the panel -------------------------------------------------------------------

void BackendPanel::note_native_scale(std::optional<float> native) {
  // True on the first call, and whenever the native value differs from the last one, including
  // when it appears or vanishes.
  input_carries_scale_ = !native_seen_ || native != last_native_;
  native_seen_ = true;
  last_native_ = native;
}

void BackendPanel::ui(platform::Frame& frame) {
  // Kept for graph(), which runs later inside frame_history_ui and measures sample ages against
  // this frame.
  graph_now_ = frame.input_time();
  centred_heading("💻 Backend");
  ImGui::Separator();

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Mode:");
  for (RunMode m : {RunMode::Continuous, RunMode::Reactive}) {
    const std::string label(run_mode_label(m));
    ImGui::SameLine();
    // Onto the next line rather than cut by the panel's edge.
    if (ImGui::GetContentRegionAvail().x < check_width(label)) ImGui::NewLine();
    // A click changes the mode at once, so the text below already describes the new mode.
    if (ImGui::RadioButton(label.c_str(), run_mode == m)) run_mode = m;
    hover_text(run_mode_hover(m));
  }
  ImGui::TextWrapped("%s", run_mode_text(run_mode, frame_history).c_str());

  // This only raises a flag, and nothing is cleared here.
  if (ImGui::Button("Clear memory")) clear_memory_requested = true;
  hover_text("Forget scroll, positions, sizes etc");
  ImGui::Separator();

  frame_history_ui();

  if (!input_carries_scale_) {
    ImGui::Separator();
    // The first time the row is shown, the chosen scale starts from the native scale, or from the
    // current one if there is no native scale.
    if (!pixels_per_point) pixels_per_point = initial_scale(frame.native_pixels_per_point(), frame.pixels_per_point());
    scale_row(frame);
    // While any widget is held with the mouse, such as the slider during a drag, the chosen value
    // is stored but not applied until release.
    const bool pointer_in_use = ImGui::IsAnyItemActive() && ImGui::IsAnyMouseDown();
    if (!pointer_in_use) {
      const float scale = applicable_scale(*pixels_per_point, frame.pixels_per_point());
      // The scale is set only when it differs, so an unchanged scale is not set again each frame.
      if (scale != frame.pixels_per_point()) frame.set_pixels_per_point(scale);
    }
  }

  if (ImGui::Button("📱 Phone Size")) frame.set_window_size(kPhoneWidth, kPhoneHeight);
  hover_text("Resize the window to be small like a phone.");
  ImGui::Separator();

  ImGui::TextUnformatted("egui windows:");
  ImGui::Checkbox("🔧 Settings", &egui_windows.settings);
  ImGui::Checkbox("🔍 Inspection", &egui_windows.inspection);
  ImGui::Checkbox("📝 Memory", &egui_windows.memory);

  ImGui::Separator();
  if (ImGui::Button("Quit")) frame.close();
}

// The mode radios are measured one by one because their row wraps. The scale row adds the Reset
// button only when reset_button is set.
float BackendPanel::widest_row(bool reset_button) {
  // The mode row wraps its radio buttons when the panel is narrow.
  const float mode = std::max({text_width("Mode:"), check_width(run_mode_label(RunMode::Continuous)),
                               check_width(run_mode_label(RunMode::Reactive))});
  // Width of the slider plus the gap before its "Scale" label.
  const float slider = pt(kScaleSliderWidth) + ImGui::GetStyle().ItemInnerSpacing.x + text_width("Scale");
  const float scale = reset_button ? row_width({slider, button_width("Reset")}) : slider;
  return std::max({heading_width("💻 Backend"), mode, button_width("Clear memory"),
                   collapsing_header_width("📊 CPU usage history"), text_width("egui CPU usage history"), scale,
                   button_width("📱 Phone Size"), text_width("egui windows:"), check_width("🔧 Settings"),
                   check_width("🔍 Inspection"), check_width("📝 Memory"), button_width("Quit")});
}

// Requires pixels_per_point to be set, which ui does first. The slider shows the applicable value,
// but the stored choice changes only on an edit or on Reset.
void BackendPanel::scale_row(platform::Frame& frame) {
  ImGui::SetNextItemWidth(pt(kScaleSliderWidth));
  float v = applicable_scale(*pixels_per_point, frame.pixels_per_point());
  if (ImGui::SliderFloat("Scale", &v, kMinScale, kMaxScale, "%.2f",
                         ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_AlwaysClamp)) {
    pixels_per_point = std::clamp(v, kMinScale, kMaxScale);
  }
  hover_text("Physical pixels per point.");
  if (const auto native = frame.native_pixels_per_point()) {
    ImGui::SameLine();
    // Disabled while the chosen scale equals the native one exactly.
    ImGui::BeginDisabled(!reset_scale_enabled(*pixels_per_point, *native));
    if (ImGui::Button("Reset")) pixels_per_point = *native;
    ImGui::EndDisabled();
    hover_text(reset_scale_hover(*native));
  }
}

void BackendPanel::frame_history_ui() {
  ImGui::TextWrapped("%s", total_frames_text(frame_history).c_str());
  hover_text("Includes this frame.");
  ImGui::TextWrapped("%s", mean_cpu_text(frame_history).c_str());
  hover_text("Includes egui layout and tessellation time.\nDoes not include GPU usage, nor overhead for sending data to GPU.");
  if (ImGui::CollapsingHeader("📊 CPU usage history")) graph();
}

void BackendPanel::graph() {
  ImGui::TextUnformatted("egui CPU usage history");
  // The width is at least 1, so the reserved area never collapses.
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 1.0f), pt(kGraphHeight));
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + size.x, p0.y + size.y);
  // This reserves the space in the layout, and the graph is then drawn directly onto the window's
  // draw list over that area.
  ImGui::Dummy(size);

  const ImGuiStyle& style = ImGui::GetStyle();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(p0, p1, ImGui::GetColorU32(ImGuiCol_FrameBg), style.FrameRounding);
  dl->AddRect(p0, p1, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);

  const float inset = pt(4.0f);
  const GraphMap map{p0.x + inset, p0.y + inset, p1.x - inset, p1.y - inset, graph_now_};
  const ImU32 color = ImGui::GetColorU32(ImGuiCol_Text);
  const ImVec2 mouse = ImGui::GetIO().MousePos;
  if (ImGui::IsWindowHovered() && map.contains(mouse.x, mouse.y)) {
    dl->AddLine(ImVec2(map.left, mouse.y), ImVec2(map.right, mouse.y), color, 1.0f);
    const std::string text = map.hover_text(mouse.y);
    ImFont* mono = platform::font(platform::FontRole::Monospace);
    if (!mono) mono = ImGui::GetFont();
    // The current font is used at its current size, and any other font at its own size.
    const float size = mono == ImGui::GetFont() ? ImGui::GetFontSize() : mono->FontSize;
    // Anchored at its bottom-left corner.
    dl->AddText(mono, size, ImVec2(map.left, mouse.y - size), color, text.c_str());
  }
  // The samples are drawn after the hover line and text, on top of them.
  for (const GraphLine& l : graph_lines(frame_history, map)) {
    dl->AddLine(ImVec2(l.from.x, l.from.y), ImVec2(l.to.x, l.to.y), color, 1.0f);
    if (l.circle) dl->AddCircleFilled(ImVec2(l.to.x, l.to.y), pt(2.0f), color);
  }
}

void BackendPanel::end_of_frame() {
  if (egui_windows.settings) {
    // End is called whatever Begin returns.
    if (ImGui::Begin("🔧 Settings", &egui_windows.settings)) ImGui::ShowStyleEditor();
    ImGui::End();
  }
  if (egui_windows.inspection) ImGui::ShowMetricsWindow(&egui_windows.inspection);
  if (egui_windows.memory) {
    ImGui::SetNextWindowSize(ImVec2(pt(420.0f), pt(360.0f)), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("📝 Memory", &egui_windows.memory, ImGuiWindowFlags_NoResize)) {
      std::size_t len = 0;
      // The settings text comes with its length, so it is printed with an explicit end pointer.
      const char* ini = ImGui::SaveIniSettingsToMemory(&len);
      ImGui::TextUnformatted("Remembered user-interface settings:");
      ImGui::Separator();
      ImGui::BeginChild("remembered", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_HorizontalScrollbar);
      ImGui::TextUnformatted(ini, ini + len);
      ImGui::EndChild();
    }
    ImGui::End();
  }
}

}  // namespace tq::ui
