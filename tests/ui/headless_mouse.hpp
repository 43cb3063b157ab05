#pragma once
// A person's mouse and keyboard in headless ImGui frames: widgets are found
// where the mouse finds them, clicked and typed into one frame at a time.
// `draw` builds one whole frame (HeadlessImGui::frame around the page).
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace tq::test {

// A widget a person can aim at: its id and the middle of where the mouse
// finds it.
struct Spot {
  ImGuiID id = 0;
  ImVec2 at;
};

// Moves the mouse from `from` to `to`, one frame per step, and gives the
// widgets it passes over in order: each run of steps over one widget is one
// spot. Two widgets that share an id but lie apart are two spots.
template <class Draw>
std::vector<Spot> spots_along(Draw&& draw, ImVec2 from, ImVec2 to, float step = 2.0f) {
  std::vector<Spot> out;
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 d(to.x - from.x, to.y - from.y);
  const int n = std::max(1, static_cast<int>(std::max(std::abs(d.x), std::abs(d.y)) / step));
  ImGuiID run = 0;
  ImVec2 first, last;
  auto close_run = [&] {
    if (run) out.push_back(Spot{run, ImVec2((first.x + last.x) / 2, (first.y + last.y) / 2)});
  };
  for (int i = 0; i <= n; ++i) {
    const ImVec2 p(from.x + d.x * i / n, from.y + d.y * i / n);
    io.MousePos = p;
    draw();
    const ImGuiID id = GImGui->HoveredId;
    if (id != run) {
      close_run();
      run = id;
      first = p;
    }
    last = p;
  }
  close_run();
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  draw();
  return out;
}

// A left click at `at`, one frame per step; with `ctrl` a click into a text
// field selects its whole text.
template <class Draw>
void click_at(Draw&& draw, ImVec2 at, bool ctrl = false) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = at;
  io.KeyCtrl = ctrl;
  draw();
  io.MouseDown[0] = true;
  draw();
  io.MouseDown[0] = false;
  draw();
  io.KeyCtrl = false;
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  draw();
}

// Replaces the text of the field at `at` by typing.
template <class Draw>
void type_into(Draw&& draw, ImVec2 at, const char* text) {
  click_at(draw, at, true);
  for (const char* c = text; *c; ++c) ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(*c));
  draw();
}

}  // namespace tq::test
