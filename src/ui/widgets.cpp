/*
 * Shared ImGui helpers for the panels, plus the process-wide state they need: the point-to-pixel
 * scale that pt() and begin_side_panel() read, a repaint flag under a mutex, the dragged
 * side-panel widths in points keyed by panel id, and one PanelEdge record per side. Each
 * begin_side_panel() call reads the other side's record to give way in a narrow window, then
 * writes its own. side_panel_edge() returns a record only for the same context and frame. The
 * width map is saved and restored as text, and clear_ui_memory() empties it along with each
 * window's scroll, size and stored state.
 */
#include "ui/widgets.hpp"

#include <mutex>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/fonts.hpp"
#include "ui/placement.hpp"

namespace tq::ui {
namespace {

// ImGui calls this when typed text outgrows the buffer. The string is resized to the new length,
// and Buf is pointed at its storage, which may have moved. Other callback events change nothing.
int grow_string(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    auto* s = static_cast<std::string*>(data->UserData);
    s->resize(static_cast<std::size_t>(data->BufTextLen));
    data->Buf = s->data();
  }
  return 0;
}

}  // namespace

// The string travels as UserData to grow_string, so the buffer grows with the text instead of
// being cut at its capacity.
bool text_field(const char* id, std::string& text, bool masked) {
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
  if (masked) flags |= ImGuiInputTextFlags_Password;
  // The field writes its terminating zero in place.
  return ImGui::InputText(id, text.data(), text.capacity() + 1, flags, grow_string, &text);
}

// Moves the cursor right by half the spare room. For example, 300 pixels available and a 100-pixel
// item move it 100. When the item is as wide as the room or wider, the cursor stays where it is.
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
  // Measured after the font switch, so the centring uses the heading's size and not the body
  // font's.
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
  // Copied because SetTooltip needs a zero-terminated string and a string_view need not end in
  // one. It is passed through "%s" so a '%' in the text is shown rather than read as a format.
  const std::string t(text);
  ImGui::SetTooltip("%s", t.c_str());
}

namespace {
float g_points_scale = 1.0f;
}  // namespace

void set_points_scale(float pixels_per_point) {
  // Anything outside (0, 100) falls back to 1, so a zero, negative or NaN scale cannot shrink
  // every size to nothing. NaN fails both comparisons.
  g_points_scale = (pixels_per_point > 0.0f && pixels_per_point < 100.0f) ? pixels_per_point : 1.0f;
}

// Example: 200 points at a scale of 1.5 are 300 pixels.
float pt(float points) { return points * g_points_scale; }

namespace {
std::mutex g_repaint_mu;
bool g_repaint_requested = false;
}  // namespace

void request_repaint() {
  // Under the mutex, a request may come from any thread while the frame loop takes it.
  std::lock_guard lk(g_repaint_mu);
  g_repaint_requested = true;
}

bool take_repaint_request() {
  std::lock_guard lk(g_repaint_mu);
  // Reads and clears in one locked step, so no request made between a read and a clear is lost.
  return std::exchange(g_repaint_requested, false);
}

float text_width(std::string_view text) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
}

// Uses the heading font at its own size when loaded. Otherwise it scales the body width by the
// same ratio that centred_heading's fallback uses.
float heading_width(std::string_view text) {
  if (ImFont* heading = platform::font(platform::FontRole::Heading)) {
    return heading->CalcTextSizeA(heading->FontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  }
  return text_width(text) * platform::kHeadingFontPoints / platform::kBodyFontPoints;
}

float button_width(std::string_view label) { return text_width(label) + 2.0f * ImGui::GetStyle().FramePadding.x; }

float check_width(std::string_view label) {
  return ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + text_width(label);
}

float collapsing_header_width(std::string_view label) {
  // The arrow, then the label between frame paddings.
  return ImGui::GetFontSize() + 4.0f * ImGui::GetStyle().FramePadding.x + text_width(label);
}

// Adds one item spacing between each pair of neighbours. For example, 50, 60 and 70 with spacing 8
// give 180 + 16 = 196. An empty list gives 0.
float row_width(std::initializer_list<float> items) {
  float w = 0.0f;
  for (float item : items) w += item;
  if (items.size() > 1) w += ImGui::GetStyle().ItemSpacing.x * static_cast<float>(items.size() - 1);
  return w;
}

namespace {

// Dragged widths, in points, by panel id.
std::map<std::string, float, std::less<>>& panel_widths() {
  static std::map<std::string, float, std::less<>> widths;
  return widths;
}

// What the last begin_side_panel call recorded for one side: the ImGui context and frame, the
// inner edge x in pixels, and the least width. Index 0 is the left side, 1 the right.
struct PanelEdge {
  const void* context = nullptr;
  int frame = -1;
  float x = 0.0f;
  float min_px = 0.0f;  // the least width it was given, in pixels
};
PanelEdge g_edges[2];

// Looks at the window and its active children. The window is found before Begin, so this reflects
// the last frame. A window not yet created (null) has no scroll bar.
bool has_scroll_bar(const ImGuiWindow* w) {
  if (!w) return false;
  if (w->ScrollbarY) return true;
  for (const ImGuiWindow* child : w->DC.ChildWindows) {
    if (child->Active && child->ScrollbarY) return true;
  }
  return false;
}

}  // namespace

// Example: 250 kept points at scale 2 are 500 pixels, but a 520-pixel minimum makes it 520.
float side_panel_pixels(float kept_points, float scale, float min_pixels) {
  return std::max(kept_points * scale, min_pixels);
}

std::optional<float> side_panel_edge(Side side) {
  const PanelEdge& e = g_edges[side == Side::Left ? 0 : 1];
  // A record from another context or an earlier frame gives no edge, and so does any record before
  // a context exists.
  if (!ImGui::GetCurrentContext() || e.context != ImGui::GetCurrentContext() || e.frame != ImGui::GetFrameCount())
    return std::nullopt;
  return e.x;
}

std::string side_panel_widths_text() {
  std::string out;
  char buf[32];
  // One "<id> <points>" line per kept width, with two decimals, in the map's key order.
  for (const auto& [id, w] : panel_widths()) {
    std::snprintf(buf, sizeof buf, " %.2f\n", static_cast<double>(w));
    out += id + buf;
  }
  return out;
}

// Replaces every kept width. The id is everything before the last space, so an id may hold spaces.
// For example, "tools panel 212.50" keeps 212.5 for "tools panel".
void restore_side_panel_widths(std::string_view text) {
  panel_widths().clear();
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    const std::string line(text.substr(pos, eol - pos));
    // After a last line without a newline, pos passes text.size(), which ends the loop.
    pos = eol + 1;
    const std::size_t sp = line.rfind(' ');
    if (sp == std::string::npos || sp == 0) continue;
    char* end = nullptr;
    const float w = std::strtof(line.c_str() + sp + 1, &end);
    // A line is skipped when it has no number after the space, has text after the number, or has a
    // width that is not finite or lies outside (0, 100000]. A line with no space, or whose only
    // space is at its start, was already skipped.
    if (end == line.c_str() + sp + 1 || *end != '\0' || !std::isfinite(w) || w <= 0.0f || w > 100000.0f) continue;
    panel_widths()[line.substr(0, sp)] = w;
  }
}

void forget_side_panel_widths() { panel_widths().clear(); }

bool begin_side_panel(const char* id, Side side, float default_width, float min_width, float widest_row) {
  const float scale = g_points_scale;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImGuiWindow* previous = ImGui::FindWindowByName(id);
  // The least width is the larger of min_width in pixels and the widest row plus padding on both
  // sides. Example: 200 points at scale 1, a 230-pixel row and padding 8 give 246. A scroll bar
  // seen last frame adds its width, and ceil avoids clipping the row by a fraction of a pixel.
  float min_px = std::max(pt(min_width), widest_row + 2.0f * style.WindowPadding.x);
  if (has_scroll_bar(previous)) min_px += style.ScrollbarSize;
  min_px = std::ceil(min_px);

  auto* vp = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport());
  const ImRect work = vp->GetBuildWorkRect();
  // At least one pixel high, so the fixed-height size constraint is never zero or negative.
  const float h = std::max(work.GetHeight(), 1.0f);

  // Where the window is too narrow for both panels at their widths (the
  // phone size), a panel gives way down to its least width: the left one to
  // the right one's least width of the last frame, the right one to the left
  // one as drawn in this frame.
  const PanelEdge& other = g_edges[side == Side::Left ? 1 : 0];
  const bool same_context = other.context == ImGui::GetCurrentContext();
  float room = FLT_MAX;
  // Example: in a 400-pixel work area, a right panel whose least width was 150 leaves the left one
  // at most 250.
  if (side == Side::Left && same_context && other.frame >= ImGui::GetFrameCount() - 1)
    room = work.GetWidth() - other.min_px;
  if (side == Side::Right && same_context && other.frame == ImGui::GetFrameCount()) room = work.Max.x - other.x;

  auto& widths = panel_widths();
  const auto kept = widths.find(id);
  const float points = kept != widths.end() ? kept->second : default_width;
  // Uses the kept points if dragged, else the default, scaled to pixels. The result is capped by
  // the room and then raised back to min_px, so the minimum beats the room. Example: 300 points at
  // scale 1 with room 250 and min 200 give 250.
  const float width = std::floor(std::max(std::min(side_panel_pixels(points, scale, min_px), room), min_px));

  if (side == Side::Left) {
    ImGui::SetNextWindowPos(work.Min, ImGuiCond_Always, ImVec2(0.0f, 0.0f));
  } else {
    ImGui::SetNextWindowPos(ImVec2(work.Max.x, work.Min.y), ImGuiCond_Always, ImVec2(1.0f, 0.0f));
  }
  // The constraint fixes the height and sets only a lower bound on width, so a drag of the inner
  // edge can widen the panel but never make it narrower than min_px.
  ImGui::SetNextWindowSize(ImVec2(width, h), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_px, h), ImVec2(FLT_MAX, h));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  const bool open = ImGui::Begin(id, nullptr,
                                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();

  // A drag of the edge changed the size within Begin: keep it, in points.
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  // A change of a pixel or more counts as a drag. It is stored in points, so 600 pixels at scale 2
  // keep 300.
  if (std::fabs(w->SizeFull.x - width) >= 1.0f) widths[id] = w->SizeFull.x / scale;
  PanelEdge& edge = g_edges[side == Side::Left ? 0 : 1];
  edge.context = ImGui::GetCurrentContext();
  edge.frame = ImGui::GetFrameCount();
  // The inner edge is the right side of a left panel and the left side of a right panel.
  edge.x = side == Side::Left ? w->Pos.x + w->SizeFull.x : w->Pos.x;
  edge.min_px = min_px;
  return open;
}

void end_side_panel() { ImGui::End(); }

bool is_dark_style() {
  const ImVec4 c = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  // The luma weights of ITU-R BT.601 applied to the window background; below one half counts as
  // dark.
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
  // True only in the frame the left button goes down while the label is hovered.
  return ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

void reset_window_areas() { organize_windows(); }

void clear_ui_memory() {
  ImGuiContext* g = ImGui::GetCurrentContext();
  if (!g) return;
  for (ImGuiWindow* w : g->Windows) {
    // Tooltips and popups are left alone. Child windows lose scroll and stored state but keep
    // their size and place.
    if (w->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) continue;
    w->Scroll = ImVec2(0.0f, 0.0f);
    w->ScrollTarget = ImVec2(FLT_MAX, FLT_MAX);
    w->StateStorage.Clear();
    if (w->Flags & ImGuiWindowFlags_ChildWindow) continue;
    // Fitted to the contents again, then placed like a new window.
    w->SizeFull = w->Size = ImVec2(0.0f, 0.0f);
    // Zero size with two auto-fit frames makes ImGui fit each window to its contents again, and
    // AutoFitOnlyGrows = false lets that fit shrink as well as grow.
    w->AutoFitFramesX = w->AutoFitFramesY = 2;
    w->AutoFitOnlyGrows = false;
    w->Collapsed = false;
    // With these conditions allowed again, the next positioning, sizing and collapsing calls that
    // use Once, FirstUseEver or Appearing take effect as for a new window.
    constexpr ImGuiCond again = ImGuiCond_Once | ImGuiCond_FirstUseEver | ImGuiCond_Appearing;
    w->SetWindowPosAllowFlags |= again;
    w->SetWindowSizeAllowFlags |= again;
    w->SetWindowCollapsedAllowFlags |= again;
  }
  forget_side_panel_widths();
}

}  // namespace tq::ui
