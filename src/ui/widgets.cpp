#include "ui/widgets.hpp"

#include <mutex>

#include <algorithm>
#include <cfloat>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/fonts.hpp"

namespace tq::ui {

void centre_next(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

void centred_heading(std::string_view text) {
  // The tool's heading font when the fonts are loaded, else the body font
  // scaled up.
  ImFont* heading = platform::font(platform::FontRole::Heading);
  if (heading) {
    ImGui::PushFont(heading);
  } else {
    ImGui::SetWindowFontScale(platform::kHeadingFontPoints / platform::kBodyFontPoints);
  }
  const char* b = text.data();
  const char* e = b + text.size();
  centre_next(ImGui::CalcTextSize(b, e).x);
  ImGui::TextUnformatted(b, e);
  if (heading) {
    ImGui::PopFont();
  } else {
    ImGui::SetWindowFontScale(1.0f);
  }
}

void hover_text(std::string_view text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  const std::string t(text);
  ImGui::SetTooltip("%s", t.c_str());
}

namespace {
float g_points_scale = 1.0f;
}  // namespace

void set_points_scale(float pixels_per_point) {
  g_points_scale = (pixels_per_point > 0.0f && pixels_per_point < 100.0f) ? pixels_per_point : 1.0f;
}

float pt(float points) { return points * g_points_scale; }

namespace {
std::mutex g_repaint_mu;
bool g_repaint_requested = false;
}  // namespace

void request_repaint() {
  std::lock_guard lk(g_repaint_mu);
  g_repaint_requested = true;
}

bool take_repaint_request() {
  std::lock_guard lk(g_repaint_mu);
  return std::exchange(g_repaint_requested, false);
}

bool begin_side_panel(const char* id, Side side, float default_width, float min_width) {
  default_width = pt(default_width);
  min_width = pt(min_width);
  auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  const ImRect work = vp->GetBuildWorkRect();
  const float h = std::max(work.GetHeight(), 1.0f);
  if (side == Side::Left) {
    ImGui::SetNextWindowPos(work.Min, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  } else {
    ImGui::SetNextWindowPos(ImVec2(work.Max.x, work.Min.y), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
  }
  ImGui::SetNextWindowSize(ImVec2(default_width, h), ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, h), ImVec2(FLT_MAX, h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool open = ImGui::Begin(id, nullptr,
                                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar();
  return open;
}

void end_side_panel() { ImGui::End(); }

bool is_dark_style() {
  const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z < 0.5f;
}

bool link(std::string_view label, std::string_view hover) {
  const ImVec4 colour = is_dark_style() ? ImVec4(0.35f, 0.63f, 1.0f, 1.0f) : ImVec4(0.0f, 0.33f, 0.8f, 1.0f);
  const char* b = label.data();
  const char* e = b + label.size();
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(b, e);
  ImGui::PopStyleColor();
  if (!ImGui::IsItemHovered()) return false;
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y), max, ImGui::GetColorU32(colour), 1.0f);
  ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  hover_text(hover);
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

namespace {
void reset_windows(bool everything) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return;
  int k = 0;
  for (ImGuiWindow* w : g->Windows) {
    if (w->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) continue;
    if (w->Flags & ImGuiWindowFlags_ChildWindow) {
      if (everything) {
        w->Scroll = ImVec2(0.0f, 0.0f);
        w->ScrollTarget = ImVec2(FLT_MAX, FLT_MAX);
        w->StateStorage.Clear();
      }
      continue;
    }
    const float step = 24.0f * static_cast<float>(k++ % 10);
    w->Pos = ImVec2(60.0f + step, 60.0f + step);
    w->SetWindowPosAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
    if (!everything) continue;
    w->SizeFull = w->Size = ImVec2(0.0f, 0.0f);
    w->AutoFitFramesX = w->AutoFitFramesY = 2;
    w->AutoFitOnlyGrows = false;
    w->SetWindowSizeAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
    w->Collapsed = false;
    w->SetWindowCollapsedAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
    w->Scroll = ImVec2(0.0f, 0.0f);
    w->ScrollTarget = ImVec2(FLT_MAX, FLT_MAX);
    w->StateStorage.Clear();
  }
}
}  // namespace

void reset_window_areas() { reset_windows(false); }
void clear_ui_memory() { reset_windows(true); }

}  // namespace tq::ui
