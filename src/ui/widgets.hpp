#pragma once
// Small drawing helpers shared by the panels (ImGui only, no decisions).
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tq::ui {

// A heading line, centred in the available width.
void centred_heading(std::string_view text);
// The hover text of the last item.
void hover_text(std::string_view text);
// Starts a centred item of the given width on the current line.
void centre_next(float width);

// Sizes are given in points; ImGui works in physical pixels. The application
// sets the scale once per frame, before anything is drawn.
void set_points_scale(float pixels_per_point);
float pt(float points);

// Widths of what a row holds, in pixels at the current font and style, for
// rows that cannot wrap.
float text_width(std::string_view text);
float heading_width(std::string_view text);
float button_width(std::string_view label);
// A check box or a radio button with its label.
float check_width(std::string_view label);
float collapsing_header_width(std::string_view label);
// Items side by side on one line (the toolkit's item spacing between them).
float row_width(std::initializer_list<float> items);

enum class Side { Left, Right };
// A panel fixed to one edge of the window, from below the top bar to the
// bottom: no title bar, not movable, resizable by its inner edge. Its width
// is kept in points, so it stays the same at every scale: the default until
// the user drags the edge, then the dragged width. It is never narrower than
// `min_width` points nor than `widest_row` pixels (the widest row that
// cannot wrap) plus the panel's padding and scroll bar. Always pair with
// end_side_panel().
bool begin_side_panel(const char* id, Side side, float default_width, float min_width, float widest_row);
void end_side_panel();

// The inner edge (x, pixels) of the side's panel when it was drawn in this
// frame.
std::optional<float> side_panel_edge(Side side);

// The panel width to show, in pixels: the kept width in points at the scale,
// but never less than the minimum in pixels.
float side_panel_pixels(float kept_points, float scale, float min_pixels);

// The dragged panel widths, in points, as a text for the storage
// ("<id> <points>" lines), and back; forget them (the defaults again).
std::string side_panel_widths_text();
void restore_side_panel_widths(std::string_view text);
void forget_side_panel_widths();

// A single-line text field bound to a std::string; true when edited in this
// frame. `masked` shows every character as "*" (and copying is off).
bool text_field(const char* id, std::string& text, bool masked = false);

// A link: the label in the link colour, underlined while hovered; true when
// clicked.
bool link(std::string_view label, std::string_view hover);
// Whether the current look is a dark one (from the window background).
bool is_dark_style();

// A page that animates (a progress bar on its way) asks for the next frame
// without input; the application passes the request on to the runner once
// per frame.
void request_repaint();
// Whether a repaint was asked for since the last call; clears the request.
bool take_repaint_request();

// The toolkit's memory of windows, changed between frames:
// forget where every window is and lay the open ones out anew between the
// side panels (see ui/placement.hpp) ...
void reset_window_areas();
// ... or forget everything remembered: places, sizes, scrolling, open
// sections, panel widths; windows are placed anew.
void clear_ui_memory();

}  // namespace tq::ui
