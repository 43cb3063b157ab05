#pragma once
// Build configuration of the project's own Dear ImGui (cmake/imgui.cmake).

// Pictographs above U+FFFF (page titles, menu items) need 32-bit characters.
#define IMGUI_USE_WCHAR32
// FreeType rasterises the fonts: better hinting and colour glyph support.
#define IMGUI_ENABLE_FREETYPE
