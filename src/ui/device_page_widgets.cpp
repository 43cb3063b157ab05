#include "ui/device_page_widgets.hpp"

#include <algorithm>
#include <cfloat>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/placement.hpp"

namespace tq::ui {

void grow_to_content(std::string_view title) {
  const std::string t(title);
  ImGuiWindow* w = ImGui::FindWindowByName(t.c_str());
  if (!w || w->Collapsed) return;
  // The title bar: collapse arrow, title and close button side by side.
  const ImGuiStyle& style = ImGui::GetStyle();
  const float title_bar = ImGui::CalcTextSize(t.c_str(), nullptr, true).x + style.FramePadding.x * 4.0f +
                      ImGui::GetFontSize() * 2.0f + style.ItemInnerSpacing.x * 2.0f;
  ImVec2 min(std::max(w->ContentSizeIdeal.x + w->WindowPadding.x * 2.0f, title_bar),
             w->ContentSizeIdeal.y + w->WindowPadding.y * 2.0f + w->TitleBarHeight());
  // Never wider than the room between the side panels: the window keeps off
  // them (rows are clipped instead).
  const Area area = free_area();
  min.x = std::min(min.x, std::max(area.x1 - area.x0, 0.0f));
  ImGui::SetNextWindowSizeConstraints(min, ImVec2(FLT_MAX, FLT_MAX));
}

}  // namespace tq::ui
