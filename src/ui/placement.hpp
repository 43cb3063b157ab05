#pragma once
// Where floating windows go: a window shown for the first time (no
// remembered position) is put in the free area between the two side panels
// where it covers the fewest other windows; "Organize windows" lays the open
// windows out in that area in rows, without overlap where they fit. The
// geometry is worked out by the plain functions; the ImGui part applies it
// to every movable top-level window (page windows and the toolkit's own).
#include <optional>
#include <vector>

namespace tq::ui {

struct Box {
  float x = 0.0f, y = 0.0f, w = 0.0f, h = 0.0f;
  float right() const { return x + w; }
  float bottom() const { return y + h; }
  bool operator==(const Box&) const = default;
};

// The area's width or height is negative when the panels overlap.
struct Area {
  float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
};

// The overlap of two boxes (0 when they only touch).
float overlap_area(const Box& a, const Box& b);

// A place for a window of the given size: inside `area` when it fits (else
// at its left or top edge), at `gap` from the other windows where possible,
// covering the fewest of `others`; then the least covered area, then the
// highest, then the leftmost place.
Box place_window(float w, float h, const Area& area, const std::vector<Box>& others, float gap);

// Rows from the area's top-left corner, `gap` apart, in the given order;
// a window that no longer fits in the area is then placed like a new one,
// covering the fewest of those already laid out.
std::vector<Box> lay_out_windows(const std::vector<std::pair<float, float>>& sizes, const Area& area, float gap);

// Windows placed automatically that grow (a device page gaining rows) may
// come to cover windows placed after them. `placed` are such windows in the
// order they were placed, `fixed` all other windows; an earlier window keeps
// its place and a later one that it now covers moves, but only to a place
// that covers fewer windows. Gives each window's box, moved or not.
std::vector<Box> make_way(const std::vector<Box>& fixed, const std::vector<Box>& placed, const Area& area, float gap);

// ---- applied to ImGui's windows (between the end of a frame's windows and
// its rendering) ------------------------------------------------------------

// The area between the side panels drawn in this frame, below the top bar,
// inset by the window padding.
Area free_area();
// Places the windows shown in this frame that have no remembered position,
// and moves placed windows that the user has not moved out of the way of
// earlier ones that grew over them (make_way).
// A window moved while it was visible is hidden for this frame only, so it
// never flashes at its old place. True when a window was placed (another
// frame is then wanted).
bool place_new_windows();
// The scale changed by `ratio`: floating windows keep their places and sizes
// in points (as the side panels do), so what lay between the panels still
// does; remembered windows not shown yet too.
void rescale_windows(float ratio);
// Lays the windows shown in this frame out anew; closed windows forget their
// place and are placed when shown again.
void organize_windows();

}  // namespace tq::ui
