#pragma once
// A page driven in headless frames as a person drives it: widgets found by
// their label and where they were drawn, the mouse pressed and released on
// them, text selected and typed into fields; and what a frame showed: its
// text (as ImGui's log writes it) and the glyphs in its draw lists with
// their colour, size and place.
//
// Link ui_driver.cpp into the test program: it records the widgets through
// ImGui's item hooks.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "headless_imgui.hpp"

namespace tq::test {

// A labelled widget (button, radio, field, ...) of the last frame.
struct DrawnItem {
  std::string window;  // the name of its top-level window
  std::string label;   // as given to ImGui, "##" part included
  ImGuiID id = 0;
  ImRect rect;
  ImRect visible;  // the part inside its window's clip rectangle
  bool whole() const {
    return visible.Min.x == rect.Min.x && visible.Min.y == rect.Min.y && visible.Max.x == rect.Max.x &&
           visible.Max.y == rect.Max.y;
  }
};

// One character drawn by the font in the last frame.
struct DrawnGlyph {
  unsigned code = 0;
  ImRect rect;   // the glyph's quad
  ImRect clip;   // the clip rectangle it was drawn under
  ImU32 colour = 0;
  float scale = 1.0f;  // 1: the font's own size
  float top = 0.0f;    // the top of its line of text
  bool whole() const { return clip.Contains(rect); }
};

class UiDriver {
 public:
  // `draw` builds the frame's windows (a page's show()).
  explicit UiDriver(std::function<void()> draw);

  // One frame; the text it drew (labels, "[ button ]", "{ field }",
  // "(x) radio").
  std::string frame();
  // Frames until `cond` holds (a few ms apart); false after `limit`.
  bool frames_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(30));
  const std::string& text() const { return text_; }

  // The widgets of the last frame labelled `label` in `window`, top to
  // bottom as drawn.
  std::vector<DrawnItem> items(std::string_view window, std::string_view label) const;
  const std::vector<DrawnItem>& all_items() const;

  // Presses and releases the left button on the middle of the widget's
  // visible part; false when nothing of it is visible.
  bool click(const DrawnItem& item);
  // Clicks the field, selects all its text (Ctrl+A) and types `text`.
  bool type_into(const DrawnItem& field, std::string_view text);

  // The glyphs the last frame drew in `window` and its child windows.
  std::vector<DrawnGlyph> glyphs(std::string_view window) const;
  // The characters (UTF-8, no blanks: blanks draw nothing) of the glyphs
  // whose middle lies in `area`, in drawing order.
  static std::string text_in(const std::vector<DrawnGlyph>& glyphs, const ImRect& area);
  static std::vector<DrawnGlyph> glyphs_in(const std::vector<DrawnGlyph>& glyphs, const ImRect& area);

 private:
  void release_mouse();
  std::function<void()> draw_;
  HeadlessImGui gui_;
  std::string text_;
};

}  // namespace tq::test
