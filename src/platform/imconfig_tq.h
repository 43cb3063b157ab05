#pragma once
// Build configuration of the project's own Dear ImGui (cmake/imgui.cmake).

// Pictographs above U+FFFF (page titles, menu items) need 32-bit characters.
#define IMGUI_USE_WCHAR32
// FreeType rasterises the fonts: better hinting and colour glyph support.
#define IMGUI_ENABLE_FREETYPE

// ImGui's own checks (an unmatched PushID/PopID, a window begun twice, ...)
// go to one handler whatever the build type. The program's handler
// (imgui_checks.cpp) ignores them, as a release build would; the test
// programs define a handler of their own that fails the test.
void tq_imgui_check_failed(const char* expr, const char* file, int line);
#define IM_ASSERT(_EXPR) ((_EXPR) ? (void)0 : tq_imgui_check_failed(#_EXPR, __FILE__, __LINE__))

// Item hooks: the test build of the program reports where each window and
// widget was drawn, so a test can aim at a button as a person does. They are
// called only while a context's TestEngineHookItems is set, which the
// program never does.
#define IMGUI_ENABLE_TEST_ENGINE
