#pragma once
// Where floating windows go: a window shown for the first time (no
// remembered position) is put in the free area between the two side panels
// where it covers the fewest other windows; "Organize windows" lays the open
// windows out in that area in rows, without overlap where they fit, and in
// a cascade that shows every title bar where they do not. After a scale
// change a window keeps its place in points as long as it still fits in the
// free area, and is placed anew like a new window when it does not. No
// window lies over a side panel. The geometry is worked out by the plain
// functions; the ImGui part applies it to every movable top-level window
// (page windows and the toolkit's own).
#include <cstddef>
#include <optional>
#include <utility>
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
// hiding the fewest title bars (the top `title_h` of each of `others`),
// then covering the fewest of `others`; then the least covered area, then
// the highest, then the leftmost place.
Box place_window(float w, float h, const Area& area, const std::vector<Box>& others, float gap,
                 float title_h = 0.0f);

// Whether the box lies inside the area, give or take `slack` pixels of
// rounding.
bool fits(const Box& b, const Area& area, float slack);

// The box moved sideways into `area` (narrowed when it is wider) when it
// reaches past `gap`, the room between the panels (the area lies inside it);
// as it is when it does not, or when not even `gap` is `min_w` wide.
Box off_the_panels(const Box& b, const Area& area, const Area& gap, float min_w);

// The windows in their stacking order (the last on top) laid out anew in
// the area, none wider or taller than it: in rows from its top-left corner,
// `gap` apart, in the given order, when they all fit; else in a cascade,
// each a title bar (`title_h`) below the one before, so that every title
// bar shows.
std::vector<Box> lay_out_windows(const std::vector<std::pair<float, float>>& sizes, const Area& area, float gap,
                                 float title_h);

// Windows placed automatically that grow (a device page gaining rows) may
// come to cover windows placed after them. `placed` are such windows in the
// order they were placed, `fixed` all other windows; an earlier window keeps
// its place and a later one that it now covers moves, but only to a place
// where it hides fewer title bars (`title_h` high), or as many and covers
// fewer windows. Gives each window's box, moved or not.
std::vector<Box> make_way(const std::vector<Box>& fixed, const std::vector<Box>& placed, const Area& area, float gap,
                          float title_h = 0.0f);

// Windows given back to front: whether a window hides the title bar
// (`title_h` high) of one behind it.
bool hides_a_title_bar(const std::vector<Box>& back_to_front, float title_h);
// The order (indices, back to front) in which none of them hides the title
// bar of one behind it where their places allow: as given when none does,
// else by their tops, the highest at the back (ties keep their order).
std::vector<std::size_t> title_bar_stacking(const std::vector<Box>& back_to_front, float title_h);

// ---- applied to ImGui's windows (between the end of a frame's windows and
// its rendering) ------------------------------------------------------------

// The room between the side panels drawn in this frame, below the top bar;
// free_area() is that inset by the window padding.
Area panel_gap();
Area free_area();
// Once the windows of a frame are built: places the windows shown that have
// no remembered position, and those that no longer fit after a scale
// change; moves placed windows that the user has not moved out of the way
// of earlier ones that grew over them (make_way); and moves every window
// that reaches over a side panel off it, unless the user is dragging it.
// A window moved while it was visible is hidden for this frame only, so it
// never flashes at its old place. True when a window was placed or moved
// (another frame is then wanted).
bool place_new_windows();
// The scale changed by `ratio`: floating windows keep their places and sizes
// in points (as the side panels do); remembered windows not shown yet too.
// Each is checked against the free area the first time it is shown at the
// new scale (place_new_windows).
void rescale_windows(float ratio);
// Lays the windows shown in this frame out anew; closed windows forget their
// place and are placed when shown again.
void organize_windows();

}  // namespace tq::ui
