#include "ui/placement.hpp"

#include <algorithm>
#include <cfloat>
#include <tuple>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/widgets.hpp"

namespace tq::ui {

float overlap_area(const Box& a, const Box& b) {
  const float w = std::min(a.right(), b.right()) - std::max(a.x, b.x);
  const float h = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
  return (w > 0.0f && h > 0.0f) ? w * h : 0.0f;
}

namespace {

// Candidate coordinates along one axis: the area's two ends and both sides
// of every other window, kept only where the window lies within the area.
std::vector<float> candidates(float size, float lo, float hi, const std::vector<float>& ends,
                              const std::vector<float>& starts, float gap) {
  if (hi - lo < size) return {lo};  // does not fit: at the start edge
  std::vector<float> out{lo, hi - size};
  for (float e : ends) out.push_back(e + gap);
  for (float s : starts) out.push_back(s - gap - size);
  std::erase_if(out, [&](float v) { return v < lo || v + size > hi; });
  return out;
}

// One window under another, each a title bar lower than the one before
// (less when the area is too short for that), all at the area's left edge.
std::vector<Box> cascade(const std::vector<std::pair<float, float>>& sizes, const Area& area, float title_h) {
  const std::size_t n = sizes.size();
  float step = title_h;
  if (n > 1) step = std::clamp((area.y1 - area.y0 - title_h) / static_cast<float>(n - 1), 0.0f, title_h);
  std::vector<Box> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float y = area.y0 + step * static_cast<float>(i);
    out.push_back(Box{area.x0, y, sizes[i].first, std::min(sizes[i].second, std::max(area.y1 - y, title_h))});
  }
  return out;
}

}  // namespace

Box place_window(float w, float h, const Area& area, const std::vector<Box>& others, float gap, float title_h) {
  std::vector<float> rights, lefts, bottoms, tops;
  std::vector<Box> titles;
  for (const Box& o : others) {
    rights.push_back(o.right());
    lefts.push_back(o.x);
    bottoms.push_back(o.bottom());
    tops.push_back(o.y);
    if (title_h > 0.0f) {
      titles.push_back(Box{o.x, o.y, o.w, std::min(title_h, o.h)});
      bottoms.push_back(o.y + std::min(title_h, o.h));  // just below its title bar
    }
  }
  const auto xs = candidates(w, area.x0, area.x1, rights, lefts, gap);
  const auto ys = candidates(h, area.y0, area.y1, bottoms, tops, gap);
  Box best{area.x0, area.y0, w, h};
  std::tuple<int, int, float, float, float> best_key{INT32_MAX, INT32_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
  for (float y : ys) {
    for (float x : xs) {
      const Box b{x, y, w, h};
      const auto hidden =
          std::count_if(titles.begin(), titles.end(), [&b](const Box& t) { return overlap_area(b, t) > 0.0f; });
      // Keeping `gap` clear around the window counts as not touching.
      const Box padded{x - gap * 0.5f, y - gap * 0.5f, w + gap, h + gap};
      int covered = 0;
      float area_covered = 0.0f;
      for (const Box& o : others) {
        const float a = overlap_area(padded, o);
        if (a > 0.0f) {
          ++covered;
          area_covered += overlap_area(b, o);
        }
      }
      const std::tuple<int, int, float, float, float> key{static_cast<int>(hidden), covered, area_covered, y, x};
      if (key < best_key) {
        best_key = key;
        best = b;
      }
    }
  }
  return best;
}

bool fits(const Box& b, const Area& area, float slack) {
  return b.x >= area.x0 - slack && b.y >= area.y0 - slack && b.right() <= area.x1 + slack &&
         b.bottom() <= area.y1 + slack;
}

Box off_the_panels(const Box& b, const Area& area, const Area& gap, float min_w) {
  // Half a pixel of rounding is not lying over a panel.
  if (b.x >= gap.x0 - 0.5f && b.right() <= gap.x1 + 0.5f) return b;
  Area room = area;
  if (room.x1 - room.x0 < min_w) room = gap;
  if (room.x1 - room.x0 < min_w) return b;  // the panels leave no room: nothing helps
  Box out = b;
  out.w = std::min(b.w, room.x1 - room.x0);
  out.x = std::clamp(b.x, room.x0, room.x1 - out.w);
  return out;
}

std::vector<Box> lay_out_windows(const std::vector<std::pair<float, float>>& wanted, const Area& area, float gap,
                                 float title_h) {
  std::vector<std::pair<float, float>> sizes = wanted;
  for (auto& [w, h] : sizes) {
    w = std::min(w, std::max(area.x1 - area.x0, 1.0f));
    h = std::min(h, std::max(area.y1 - area.y0, title_h));
  }
  std::vector<Box> out;
  out.reserve(sizes.size());
  float x = area.x0, y = area.y0, row_h = 0.0f;
  for (const auto& [w, h] : sizes) {
    if (x > area.x0 && x + w > area.x1) {  // next row
      x = area.x0;
      y += row_h + gap;
      row_h = 0.0f;
    }
    if (x + w > area.x1 || y + h > area.y1) return cascade(sizes, area, title_h);
    out.push_back(Box{x, y, w, h});
    x += w + gap;
    row_h = std::max(row_h, h);
  }
  return out;
}

std::vector<Box> make_way(const std::vector<Box>& fixed, const std::vector<Box>& placed, const Area& area, float gap,
                          float title_h) {
  std::vector<Box> settled = fixed;
  std::vector<Box> out;
  out.reserve(placed.size());
  // Title bars hidden, then windows covered.
  const auto cost = [&settled, title_h](const Box& b) {
    std::pair<int, int> c{0, 0};
    for (const Box& o : settled) {
      if (overlap_area(b, o) <= 0.0f) continue;
      ++c.second;
      if (overlap_area(b, Box{o.x, o.y, o.w, std::min(title_h, o.h)}) > 0.0f) ++c.first;
    }
    return c;
  };
  for (const Box& b : placed) {
    Box at = b;
    if (const auto now = cost(b); now.second > 0) {
      const Box there = place_window(b.w, b.h, area, settled, gap, title_h);
      if (cost(there) < now) at = there;
    }
    out.push_back(at);
    settled.push_back(at);
  }
  return out;
}

bool hides_a_title_bar(const std::vector<Box>& back_to_front, float title_h) {
  for (std::size_t i = 0; i < back_to_front.size(); ++i) {
    const Box& b = back_to_front[i];
    const Box title{b.x, b.y, b.w, std::min(title_h, b.h)};
    for (std::size_t above = i + 1; above < back_to_front.size(); ++above)
      if (overlap_area(title, back_to_front[above]) > 0.0f) return true;
  }
  return false;
}

std::vector<std::size_t> title_bar_stacking(const std::vector<Box>& back_to_front, float title_h) {
  std::vector<std::size_t> order(back_to_front.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (!hides_a_title_bar(back_to_front, title_h)) return order;
  // A window in front of all that stand higher can only hide a title bar
  // level with its own.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return back_to_front[a].y < back_to_front[b].y; });
  return order;
}

// ---- ImGui ---------------------------------------------------------------------

namespace {

// Movable top-level windows: the page windows and the toolkit's tool
// windows; not the panels, the backdrop, the menu bar, popups or tooltips.
bool is_floating(const ImGuiWindow* w) {
  constexpr ImGuiWindowFlags not_floating = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Popup |
                                            ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_ChildMenu |
                                            ImGuiWindowFlags_NoMove;
  return !(w->Flags & not_floating) && !w->IsFallbackWindow;
}

bool remembers_position(const ImGuiWindow* w) { return !(w->SetWindowPosAllowFlags & ImGuiCond_FirstUseEver); }

void forget_position(ImGuiWindow* w) {
  w->SetWindowPosAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
}

// The size the window is drawn with from the next frame on (a new window
// still fits itself to its contents).
ImVec2 next_size(ImGuiWindow* w) {
  if (w->Collapsed) return w->Size;
  if (w->AutoFitFramesX <= 0 && w->AutoFitFramesY <= 0) return w->SizeFull;
  const ImVec2 fit = ImGui::CalcWindowNextAutoFitSize(w);
  return ImVec2(w->AutoFitFramesX > 0 ? fit.x : w->SizeFull.x, w->AutoFitFramesY > 0 ? fit.y : w->SizeFull.y);
}

void move_to(ImGuiWindow* w, const Box& b) {
  const ImVec2 old = w->Pos;
  ImGui::SetWindowPos(w, ImVec2(b.x, b.y), 0);
  if (w->Pos.x == old.x && w->Pos.y == old.y) return;
  // Drawn at the old place in this frame: skip drawing it until the next.
  if (!w->Hidden) w->Hidden = true;
}

bool fitting(const ImGuiWindow* w) { return w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0; }

Box box_of(const ImGuiWindow* w) { return Box{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y}; }

// Fitted to its contents again, then placed like a new window (hidden until
// then).
void place_anew(ImGuiWindow* w) {
  w->SizeFull = w->Size = ImVec2(0.0f, 0.0f);
  w->AutoFitFramesX = w->AutoFitFramesY = 2;
  w->AutoFitOnlyGrows = false;
  forget_position(w);
  w->SetWindowSizeAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
  w->Hidden = true;
}

// The user is dragging the window or its edge (or holds a widget in it).
bool held_by_user(const ImGuiContext* g, const ImGuiWindow* w) {
  if (g->MovingWindow && g->MovingWindow->RootWindow == w) return true;
  return g->ActiveId != 0 && g->ActiveIdWindow && g->ActiveIdWindow->RootWindow == w;
}

// The user is dragging one of the window's edges or corners.
bool sized_by_user(const ImGuiContext* g, ImGuiWindow* w) {
  if (g->ActiveId == 0 || g->ActiveIdWindow != w) return false;
  for (int n = 0; n < 4; ++n)
    if (g->ActiveId == ImGui::GetWindowResizeCornerID(w, n)) return true;
  for (ImGuiDir d : {ImGuiDir_Left, ImGuiDir_Right, ImGuiDir_Up, ImGuiDir_Down})
    if (g->ActiveId == ImGui::GetWindowResizeBorderID(w, d)) return true;
  return false;
}

// What this context knows of its windows: those it placed by itself, in
// placing order, with the position given (one the user moves or sizes since
// is his and leaves the list); and those to check against the free area
// when next shown, after a scale change.
struct Placed {
  ImGuiID id;
  ImVec2 pos;
};
struct WindowRecord {
  ImGuiContext* context = nullptr;
  std::vector<Placed> placed;
  std::vector<ImGuiID> check_fit;
};
// A context made after another was destroyed may have its address; the
// record then starts anew at its first frame.
WindowRecord& window_record(ImGuiContext* g) {
  static WindowRecord record;
  static int last_frame = 0;
  const int frame = g->FrameCount;
  if (record.context != g || frame < last_frame) record = WindowRecord{g, {}, {}};
  last_frame = frame;
  return record;
}

void remember_placed(ImGuiContext* g, const ImGuiWindow* w) {
  auto& list = window_record(g).placed;
  std::erase_if(list, [w](const Placed& p) { return p.id == w->ID; });
  list.push_back(Placed{w->ID, w->Pos});
}

// A placed window the program moved stays one the program placed.
void note_moved(ImGuiContext* g, const ImGuiWindow* w, ImVec2 from) {
  for (Placed& p : window_record(g).placed)
    if (p.id == w->ID && p.pos.x == from.x && p.pos.y == from.y) p.pos = w->Pos;
}

// Placed windows shown in this frame that grew over others, moved aside.
// True when one moved.
bool make_way_for_grown(ImGuiContext* g) {
  auto& list = window_record(g).placed;
  std::erase_if(list, [g](const Placed& p) {
    ImGuiWindow* w = ImGui::FindWindowByID(p.id);
    return !w || w->Pos.x != p.pos.x || w->Pos.y != p.pos.y || sized_by_user(g, w);
  });
  std::vector<ImGuiWindow*> shown;
  std::vector<Box> placed;
  for (const Placed& p : list) {
    ImGuiWindow* w = ImGui::FindWindowByID(p.id);
    if (!w->Active || w->Hidden) continue;
    const ImVec2 size = next_size(w);
    shown.push_back(w);
    placed.push_back(Box{w->Pos.x, w->Pos.y, size.x, size.y});
  }
  if (shown.empty()) return false;
  std::vector<Box> fixed;
  for (ImGuiWindow* w : g->Windows) {
    if (!w->Active || w->Hidden || !is_floating(w) || std::find(shown.begin(), shown.end(), w) != shown.end()) continue;
    fixed.push_back(box_of(w));
  }
  const auto boxes = make_way(fixed, placed, free_area(), ImGui::GetStyle().ItemSpacing.x, ImGui::GetFrameHeight());
  bool moved = false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (boxes[i] == placed[i]) continue;
    move_to(shown[i], boxes[i]);
    remember_placed(g, shown[i]);
    moved = true;
  }
  return moved;
}

// Windows shown for the first time since a scale change: placed anew when
// they no longer fit between the panels.
bool fit_after_rescale(ImGuiContext* g, const Area& gap) {
  bool anew = false;
  std::erase_if(window_record(g).check_fit, [&](ImGuiID id) {
    ImGuiWindow* w = ImGui::FindWindowByID(id);
    if (!w) return false;                       // not made yet: when it is
    if (!remembers_position(w)) return true;    // placed like a new one anyway
    if (!w->Active || w->Hidden || fitting(w)) return false;
    if (fits(box_of(w), gap, 1.0f)) return true;
    place_anew(w);
    anew = true;
    return true;
  });
  return anew;
}

// Every window shown keeps off the side panels, unless the user holds it.
bool keep_off_the_panels(ImGuiContext* g, const Area& area, const Area& gap) {
  const float min_w = ImGui::GetStyle().WindowMinSize.x;
  bool moved = false;
  for (ImGuiWindow* w : g->Windows) {
    if (!w->Active || w->Hidden || !is_floating(w) || fitting(w) || held_by_user(g, w)) continue;
    const Box b = box_of(w);
    const Box to = off_the_panels(b, area, gap, min_w);
    if (to == b) continue;
    const ImVec2 from = w->Pos;
    if (to.w != b.w) ImGui::SetWindowSize(w, ImVec2(to.w, w->SizeFull.y), 0);
    move_to(w, to);
    w->Hidden = true;  // drawn at its old size in this frame
    note_moved(g, w, from);
    moved = true;
  }
  return moved;
}

// The windows the program placed, restacked when one hides the title bar
// of another.
void show_placed_title_bars(ImGuiContext* g) {
  const auto& placed = window_record(g).placed;
  std::vector<ImGuiWindow*> shown;  // back to front
  std::vector<Box> boxes;
  for (ImGuiWindow* w : g->Windows) {
    if (!w->Active) continue;
    if (std::none_of(placed.begin(), placed.end(), [w](const Placed& p) { return p.id == w->ID; })) continue;
    shown.push_back(w);
    boxes.push_back(Box{w->Pos.x, w->Pos.y, w->SizeFull.x, w->Collapsed ? w->Size.y : w->SizeFull.y});
  }
  const auto order = title_bar_stacking(boxes, ImGui::GetFrameHeight());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (order[k] == k) continue;
    for (std::size_t i : order) ImGui::BringWindowToDisplayFront(shown[i]);
    return;
  }
}

}  // namespace

Area panel_gap() {
  // As the panels see it: below the menu bar of this frame, which the
  // viewport's work area takes in only from the next frame on.
  auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  const ImRect work = vp->GetBuildWorkRect();
  Area a{work.Min.x, work.Min.y, work.Max.x, work.Max.y};
  if (const auto left = side_panel_edge(Side::Left)) a.x0 = *left;
  if (const auto right = side_panel_edge(Side::Right)) a.x1 = *right;
  return a;
}

Area free_area() {
  Area a = panel_gap();
  const ImVec2 pad = ImGui::GetStyle().WindowPadding;
  a.x0 += pad.x;
  a.x1 -= pad.x;
  a.y0 += pad.y;
  a.y1 -= pad.y;
  return a;
}

bool place_new_windows() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return false;
  const Area gap = panel_gap();
  const Area area = free_area();
  const bool anew = fit_after_rescale(g, gap);
  std::vector<ImGuiWindow*> fresh;
  std::vector<Box> others;
  bool waiting = false;
  for (ImGuiWindow* w : g->Windows) {
    if (!w->Active || !is_floating(w)) continue;
    if (remembers_position(w)) {
      others.push_back(box_of(w));
    } else if (fitting(w)) {
      // Still fitting itself to its contents: kept out of sight until its
      // size is known.
      w->Hidden = true;
      waiting = true;
    } else {
      fresh.push_back(w);
    }
  }
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  for (ImGuiWindow* w : fresh) {
    ImVec2 size = next_size(w);
    // Never wider or taller than the free area, so it stays off the panels
    // (its contents scroll instead).
    const ImVec2 room(std::max(area.x1 - area.x0, 1.0f), std::max(area.y1 - area.y0, 1.0f));
    if (size.x > room.x || size.y > room.y) {
      size = ImVec2(std::min(size.x, room.x), std::min(size.y, room.y));
      ImGui::SetWindowSize(w, size, 0);
    }
    const Box b = place_window(size.x, size.y, area, others, spacing, ImGui::GetFrameHeight());
    move_to(w, b);
    // On top, as a new window is: its own title bar shows too.
    ImGui::BringWindowToDisplayFront(w);
    remember_placed(g, w);
    others.push_back(b);
  }
  const bool made_way = make_way_for_grown(g);
  const bool kept_off = keep_off_the_panels(g, area, gap);
  // Only when the program moved windows: the stacking is the user's else.
  const bool moved = anew || made_way || kept_off || !fresh.empty();
  if (moved) show_placed_title_bars(g);
  return moved || waiting;
}

void rescale_windows(float ratio) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || !(ratio > 0.0f) || ratio == 1.0f) return;
  WindowRecord& record = window_record(g);
  const auto check = [&record](ImGuiID id) {
    if (std::find(record.check_fit.begin(), record.check_fit.end(), id) == record.check_fit.end())
      record.check_fit.push_back(id);
  };
  const auto scaled = [ratio](ImVec2 v) { return ImFloor(ImVec2(v.x * ratio, v.y * ratio)); };
  for (ImGuiWindow* w : g->Windows) {
    if (!is_floating(w)) continue;
    if (!remembers_position(w) && fitting(w)) {
      // A new window still fitting itself measured its contents at the old
      // scale: it starts its fitting again.
      w->SizeFull = w->Size = ImVec2(0.0f, 0.0f);
      w->AutoFitFramesX = w->AutoFitFramesY = 2;
      w->AutoFitOnlyGrows = false;
      w->SetWindowSizeAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
      continue;
    }
    // Its place and size kept in points, as the side panels' widths are.
    const ImVec2 from = w->Pos;
    w->Pos = scaled(w->Pos);
    w->SizeFull = scaled(w->SizeFull);
    w->Size = scaled(w->Size);
    // What its contents took in the last frame, as a window that grows with
    // them reads it in this one (and Begin measures it anew from).
    w->ContentSize = scaled(w->ContentSize);
    w->ContentSizeIdeal = scaled(w->ContentSizeIdeal);
    w->DC.CursorStartPos = scaled(w->DC.CursorStartPos);
    w->DC.CursorMaxPos = scaled(w->DC.CursorMaxPos);
    w->DC.IdealMaxPos = scaled(w->DC.IdealMaxPos);
    note_moved(g, w, from);
    if (remembers_position(w)) check(w->ID);
  }
  for (ImGuiWindowSettings* s = g->SettingsWindows.begin(); s; s = g->SettingsWindows.next_chunk(s)) {
    if (ImGui::FindWindowByID(s->ID)) continue;  // live: done above
    s->Pos = ImVec2ih(static_cast<short>(s->Pos.x * ratio), static_cast<short>(s->Pos.y * ratio));
    s->Size = ImVec2ih(static_cast<short>(s->Size.x * ratio), static_cast<short>(s->Size.y * ratio));
    check(s->ID);
  }
}

void organize_windows() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return;
  // In their stacking order, back to front: a cascade then shows every
  // title bar.
  std::vector<ImGuiWindow*> open;
  std::vector<std::pair<float, float>> sizes;
  float title_h = 0.0f;
  for (ImGuiWindow* w : g->Windows) {
    if (!is_floating(w)) continue;
    if (!w->Active) {
      forget_position(w);
      continue;
    }
    const ImVec2 size = next_size(w);
    open.push_back(w);
    sizes.emplace_back(size.x, size.y);
    title_h = std::max(title_h, w->TitleBarHeight());
  }
  const auto boxes = lay_out_windows(sizes, free_area(), ImGui::GetStyle().ItemSpacing.x, title_h);
  // Windows laid out apart count as placed by the program: one that grows
  // makes way (make_way). In a cascade they overlap on purpose.
  bool apart = true;
  for (std::size_t i = 0; i < boxes.size(); ++i)
    for (std::size_t j = i + 1; j < boxes.size(); ++j) apart = apart && overlap_area(boxes[i], boxes[j]) == 0.0f;
  auto& record = window_record(g);
  record.placed.clear();
  record.check_fit.clear();
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (boxes[i].w != sizes[i].first || boxes[i].h != sizes[i].second) {
      ImGui::SetWindowSize(open[i], ImVec2(boxes[i].w, boxes[i].h), 0);
      open[i]->Hidden = true;
    }
    move_to(open[i], boxes[i]);
    if (apart) remember_placed(g, open[i]);
  }
}

}  // namespace tq::ui
