// The program's side of the hooks declared in imconfig_tq.h. Both are weak:
// a test program links definitions of its own in their place.
#include <imgui.h>
#include <imgui_internal.h>

__attribute__((weak)) void tq_imgui_check_failed(const char*, const char*, int) {}

__attribute__((weak)) void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, const ImRect&, ImGuiID) {}
__attribute__((weak)) void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID, const char*, ImGuiItemStatusFlags) {}
__attribute__((weak)) void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
__attribute__((weak)) const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
