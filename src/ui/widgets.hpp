#pragma once
// Small drawing helpers shared by the panels (ImGui only, no decisions).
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

enum class Side { Left, Right };
// A panel fixed to one edge of the window, from below the top bar to the
// bottom: no title bar, not movable, resizable by its inner edge. Widths in
// points. Always pair with end_side_panel().
bool begin_side_panel(const char* id, Side side, float default_width, float min_width);
void end_side_panel();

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
// forget where every window is (they are placed anew) ...
void reset_window_areas();
// ... or forget everything remembered: places, sizes, scrolling, open
// sections.
void clear_ui_memory();

}  // namespace tq::ui
