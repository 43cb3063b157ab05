#pragma once
// The tool's fonts, built from Debian's font packages into ImGui's atlas:
// DejaVu Sans (Latin, symbols), Noto Sans CJK SC (Chinese), Symbola (symbols
// and pictographs, monochrome), the pictographs the tool shows in colour from
// Noto Color Emoji, and a drawn four-pane window logo at U+E61F.
#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace tq::platform {

// Text sizes in points; the atlas holds them at size * pixels_per_point.
inline constexpr float kBodyFontPoints = 14.0f;
inline constexpr float kHeadingFontPoints = 20.0f;
inline constexpr float kMonoFontPoints = 13.0f;

// The code point of the drawn window logo (a private-use character).
inline constexpr char32_t kWindowLogoCodepoint = 0xE61F;

enum class FontRole { Body, Heading, Monospace };

struct FontLoadResult {
  // Font files that were not found (their glyphs are missing).
  std::vector<std::string> missing_files;
  // Pictographs drawn in colour.
  int colour_glyphs = 0;
};

// Clears `atlas` and loads every font at the given scale (physical pixels per
// point), builds the atlas and fills the colour and drawn glyphs. The body
// font is the atlas's first font, ImGui's default. No OpenGL needed.
FontLoadResult load_fonts(ImFontAtlas& atlas, float pixels_per_point);

// The font of a role in the current ImGui context's atlas (after load_fonts),
// or nullptr when fonts were not loaded by load_fonts. Ask every frame: a
// scale change rebuilds the atlas and its fonts.
ImFont* font(FontRole role);

}  // namespace tq::platform
