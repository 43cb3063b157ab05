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

}  // namespace

Box place_window(float w, float h, const Area& area, const std::vector<Box>& others, float gap) {
  std::vector<float> rights, lefts, bottoms, tops;
  for (const Box& o : others) {
    rights.push_back(o.right());
    lefts.push_back(o.x);
    bottoms.push_back(o.bottom());
    tops.push_back(o.y);
  }
  const auto xs = candidates(w, area.x0, area.x1, rights, lefts, gap);
  const auto ys = candidates(h, area.y0, area.y1, bottoms, tops, gap);
  Box best{area.x0, area.y0, w, h};
  std::tuple<int, float, float, float> best_key{INT32_MAX, FLT_MAX, FLT_MAX, FLT_MAX};
  for (float y : ys) {
    for (float x : xs) {
      const Box b{x, y, w, h};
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
      const std::tuple<int, float, float, float> key{covered, area_covered, y, x};
      if (key < best_key) {
        best_key = key;
        best = b;
      }
    }
  }
  return best;
}

std::vector<Box> lay_out_windows(const std::vector<std::pair<float, float>>& sizes, const Area& area, float gap) {
  std::vector<Box> out(sizes.size());
  std::vector<bool> fitted(sizes.size(), false);
  std::vector<Box> placed;
  float x = area.x0, y = area.y0, row_h = 0.0f;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const auto [w, h] = sizes[i];
    if (x > area.x0 && x + w > area.x1) {  // next row
      x = area.x0;
      y += row_h + gap;
      row_h = 0.0f;
    }
    if (x + w <= area.x1 && y + h <= area.y1) {
      out[i] = Box{x, y, w, h};
      fitted[i] = true;
      placed.push_back(out[i]);
      x += w + gap;
      row_h = std::max(row_h, h);
    }
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (fitted[i]) continue;
    out[i] = place_window(sizes[i].first, sizes[i].second, area, placed, gap);
    placed.push_back(out[i]);
  }
  return out;
}

std::vector<Box> make_way(const std::vector<Box>& fixed, const std::vector<Box>& placed, const Area& area, float gap) {
  std::vector<Box> settled = fixed;
  std::vector<Box> out;
  out.reserve(placed.size());
  const auto covered = [&settled](const Box& b) {
    return std::count_if(settled.begin(), settled.end(), [&b](const Box& o) { return overlap_area(b, o) > 0.0f; });
  };
  for (const Box& b : placed) {
    Box at = b;
    if (const auto now = covered(b); now > 0) {
      const Box there = place_window(b.w, b.h, area, settled, gap);
      if (covered(there) < now) at = there;
    }
    out.push_back(at);
    settled.push_back(at);
  }
  return out;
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

// The windows this context placed by itself, in placing order, with the
// position given; one the user moves since is his and leaves the list.
struct Placed {
  ImGuiID id;
  ImVec2 pos;
};
struct PlacedRecord {
  ImGuiContext* context = nullptr;
  std::vector<Placed> windows;
};
// A context made after another was destroyed may have its address; the
// record then starts anew at its first frame.
PlacedRecord& placed_record(ImGuiContext* g) {
  static PlacedRecord record;
  static int last_frame = 0;
  const int frame = g->FrameCount;
  if (record.context != g || frame < last_frame) record = PlacedRecord{g, {}};
  last_frame = frame;
  return record;
}

void remember_placed(ImGuiContext* g, const ImGuiWindow* w) {
  auto& list = placed_record(g).windows;
  std::erase_if(list, [w](const Placed& p) { return p.id == w->ID; });
  list.push_back(Placed{w->ID, w->Pos});
}

// Placed windows shown in this frame that grew over others, moved aside.
bool make_way_for_grown(ImGuiContext* g) {
  auto& list = placed_record(g).windows;
  std::erase_if(list, [](const Placed& p) {
    const ImGuiWindow* w = ImGui::FindWindowByID(p.id);
    return !w || w->Pos.x != p.pos.x || w->Pos.y != p.pos.y;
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
    fixed.push_back(Box{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y});
  }
  const auto boxes = make_way(fixed, placed, free_area(), ImGui::GetStyle().ItemSpacing.x);
  bool moved = false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (boxes[i] == placed[i]) continue;
    move_to(shown[i], boxes[i]);
    remember_placed(g, shown[i]);
    moved = true;
  }
  return moved;
}

}  // namespace

Area free_area() {
  // As the panels see it: below the menu bar of this frame, which the
  // viewport's work area takes in only from the next frame on.
  auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  const ImRect work = vp->GetBuildWorkRect();
  Area a{work.Min.x, work.Min.y, work.Max.x, work.Max.y};
  if (const auto left = side_panel_edge(Side::Left)) a.x0 = *left;
  if (const auto right = side_panel_edge(Side::Right)) a.x1 = *right;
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
  std::vector<ImGuiWindow*> fresh;
  std::vector<Box> others;
  bool waiting = false;
  for (ImGuiWindow* w : g->Windows) {
    if (!w->Active || !is_floating(w)) continue;
    if (remembers_position(w)) {
      others.push_back(Box{w->Pos.x, w->Pos.y, w->Size.x, w->Size.y});
    } else if (w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0) {
      // Still fitting itself to its contents: kept out of sight until its
      // size is known.
      w->Hidden = true;
      waiting = true;
    } else {
      fresh.push_back(w);
    }
  }
  const Area area = free_area();
  const float gap = ImGui::GetStyle().ItemSpacing.x;
  for (ImGuiWindow* w : fresh) {
    ImVec2 size = next_size(w);
    // Never wider or taller than the free area, so it stays off the panels
    // (its contents scroll instead).
    const ImVec2 room(std::max(area.x1 - area.x0, 1.0f), std::max(area.y1 - area.y0, 1.0f));
    if (size.x > room.x || size.y > room.y) {
      size = ImVec2(std::min(size.x, room.x), std::min(size.y, room.y));
      ImGui::SetWindowSize(w, size, 0);
    }
    const Box b = place_window(size.x, size.y, area, others, gap);
    move_to(w, b);
    remember_placed(g, w);
    others.push_back(b);
  }
  const bool moved = make_way_for_grown(g);
  return waiting || moved || !fresh.empty();
}

void rescale_windows(float ratio) {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g || !(ratio > 0.0f) || ratio == 1.0f) return;
  // Windows the program placed and the user left alone are fitted and placed
  // anew at the new scale (at start-up the stored scale comes a frame after
  // the first windows); stretching them could push them over the panels.
  auto& placed = placed_record(g).windows;
  const auto placed_untouched = [&placed](const ImGuiWindow* w) {
    return std::any_of(placed.begin(), placed.end(), [w](const Placed& p) {
      return p.id == w->ID && w->Pos.x == p.pos.x && w->Pos.y == p.pos.y;
    });
  };
  for (ImGuiWindow* w : g->Windows) {
    if (!is_floating(w)) continue;
    // A new window still fitting itself measured its contents at the old
    // scale: it starts its fitting again too.
    const bool fitting = !remembers_position(w) && (w->AutoFitFramesX > 0 || w->AutoFitFramesY > 0);
    if (fitting || placed_untouched(w)) {
      w->SizeFull = w->Size = ImVec2(0.0f, 0.0f);
      w->AutoFitFramesX = w->AutoFitFramesY = 2;
      w->AutoFitOnlyGrows = false;
      forget_position(w);
      w->SetWindowSizeAllowFlags |= ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
      continue;
    }
    const auto scaled = [ratio](ImVec2 v) { return ImFloor(ImVec2(v.x * ratio, v.y * ratio)); };
    w->Pos = scaled(w->Pos);
    w->SizeFull = scaled(w->SizeFull);
    w->Size = scaled(w->Size);
  }
  placed.clear();
  for (ImGuiWindowSettings* s = g->SettingsWindows.begin(); s; s = g->SettingsWindows.next_chunk(s)) {
    if (ImGui::FindWindowByID(s->ID)) continue;  // live: done above
    s->Pos = ImVec2ih(static_cast<short>(s->Pos.x * ratio), static_cast<short>(s->Pos.y * ratio));
    s->Size = ImVec2ih(static_cast<short>(s->Size.x * ratio), static_cast<short>(s->Size.y * ratio));
  }
}

void organize_windows() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return;
  std::vector<ImGuiWindow*> open;
  std::vector<std::pair<float, float>> sizes;
  for (ImGuiWindow* w : g->Windows) {
    if (!is_floating(w)) continue;
    if (!w->Active) {
      forget_position(w);
      continue;
    }
    const ImVec2 size = next_size(w);
    open.push_back(w);
    sizes.emplace_back(size.x, size.y);
  }
  const auto boxes = lay_out_windows(sizes, free_area(), ImGui::GetStyle().ItemSpacing.x);
  placed_record(g).windows.clear();
  for (std::size_t i = 0; i < open.size(); ++i) {
    move_to(open[i], boxes[i]);
    remember_placed(g, open[i]);
  }
}

}  // namespace tq::ui
