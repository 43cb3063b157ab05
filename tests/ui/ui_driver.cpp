/*
 * Records every widget ImGui adds during a frame through its test-engine item hooks into a
 * file-level recorder, which each frame() empties first, so the lookups see only the latest frame.
 * UiDriver runs headless frames, logs their text into a memory stream and stores it as the last
 * text. It plays mouse and keyboard input as a sequence of frames so ImGui sees hover, press and
 * release in turn. It reads drawn glyphs back by matching draw-list vertex UVs against the font's
 * glyphs.
 */
#include "ui_driver.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

namespace {

// Filled by ImGui's item hooks during a frame.
struct Recorder {
  // Bounding boxes from ItemAdd by id; ItemInfo prefers these over LastItemData.Rect.
  std::unordered_map<ImGuiID, ImRect> rects;
  std::vector<tq::test::DrawnItem> items;
};
Recorder g_recorder;

// ClipWithFull can leave Max below Min when the rect lies outside the clip; e.g. x 0..10 clipped
// to 20..30 gives Min 20, Max 10, clamped to 20, so width 0 and click refuses it.
ImRect clipped(ImRect r, const ImGuiWindow* w) {
  if (w) r.ClipWithFull(w->ClipRect);
  r.Max.x = std::max(r.Max.x, r.Min.x);
  r.Max.y = std::max(r.Max.y, r.Min.y);
  return r;
}

}  // namespace

// ImGui's item hooks, in place of the program's empty ones.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, const ImRect& bb, ImGuiID id) { g_recorder.rects[id] = bb; }

// The root window's name is stored, so widgets in child windows are listed under their top-level
// window.
void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
  ImRect rect = ctx->LastItemData.Rect;
  if (auto it = g_recorder.rects.find(id); it != g_recorder.rects.end()) rect = it->second;
  const ImGuiWindow* w = ctx->CurrentWindow;
  g_recorder.items.push_back({w ? w->RootWindow->Name : "", label ? label : "", id, rect, clipped(rect, w)});
}

namespace tq::test {
namespace {

// Windows not drawn in the current frame count as absent.
ImGuiWindow* top_window(std::string_view name) {
  ImGuiWindow* w = ImGui::FindWindowByName(std::string(name).c_str());
  return (w && w->Active) ? w : nullptr;
}

void append_utf8(std::string& out, unsigned c) {
  char buf[5] = {};
  ImTextCharToUtf8(buf, c);
  out += buf;
}

}  // namespace

UiDriver::UiDriver(std::function<void()> draw) : draw_(std::move(draw)) {
  ImGuiIO& io = ImGui::GetIO();
  // KeysDown['A'] in type_into reaches ImGui only through this mapping.
  io.KeyMap[ImGuiKey_A] = 'A';
  io.KeyMap[ImGuiKey_Enter] = 13;
  // ImGui calls the item hooks above only while this is set.
  GImGui->TestEngineHookItems = true;
  // A position of -FLT_MAX means no mouse, so nothing is hovered until an action moves it.
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

std::string UiDriver::frame() {
  g_recorder = Recorder{};
  char* buf = nullptr;
  std::size_t len = 0;
  gui_.frame([&] {
    // Logged into a memory file: the first top-level window's End finishes
    // the log and closes the file, which leaves the text in `buf`.
    std::FILE* f = ::open_memstream(&buf, &len);
    ImGui::LogBegin(ImGuiLogType_File, -1);
    GImGui->LogFile = f;
    draw_();
    // Finishes the log only if no window's End already did.
    if (GImGui->LogEnabled) ImGui::LogFinish();
  });
  text_.assign(buf ? buf : "", len);
  std::free(buf);
  return text_;
}

// cond is checked after each frame, before the deadline, so at least one frame runs and a success
// on the last frame still counts.
bool UiDriver::frames_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    frame();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

const std::vector<DrawnItem>& UiDriver::all_items() const { return g_recorder.items; }

std::vector<DrawnItem> UiDriver::items(std::string_view window, std::string_view label) const {
  std::vector<DrawnItem> found;
  for (const auto& it : g_recorder.items)
    if (it.window == window && it.label == label) found.push_back(it);
  // Stable sort keeps recording order among items with the same top edge.
  std::stable_sort(found.begin(), found.end(),
                   [](const DrawnItem& a, const DrawnItem& b) { return a.rect.Min.y < b.rect.Min.y; });
  return found;
}

void UiDriver::release_mouse() {
  ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  frame();
}

bool UiDriver::click(const DrawnItem& item) {
  if (item.visible.GetWidth() < 1.0f || item.visible.GetHeight() < 1.0f) return false;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = item.visible.GetCenter();
  frame();
  // The hover frame comes first so ImGui knows the hovered widget when the press arrives on the
  // next frame.
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();  // a button is clicked on release
  release_mouse();
  return true;
}

bool UiDriver::type_into(const DrawnItem& field, std::string_view text) {
  if (field.visible.GetWidth() < 1.0f || field.visible.GetHeight() < 1.0f) return false;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = field.visible.GetCenter();
  frame();
  io.MouseDown[0] = true;
  frame();
  io.MouseDown[0] = false;
  frame();
  // Ctrl+A is held for one frame and released on the next, before the characters are queued.
  io.KeyCtrl = true;
  io.KeysDown['A'] = true;
  frame();
  io.KeysDown['A'] = false;
  io.KeyCtrl = false;
  frame();
  io.AddInputCharactersUTF8(std::string(text).c_str());
  frame();
  release_mouse();
  return true;
}

std::vector<DrawnGlyph> UiDriver::glyphs(std::string_view window) const {
  std::vector<DrawnGlyph> out;
  ImGuiWindow* top = top_window(window);
  if (!top) return out;
  // A glyph's quad is four vertices in a row: its texture corners tell the
  // glyph, its corners where and how large it was drawn.
  ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
  // Keyed by a glyph's top-left UV, invisible glyphs left out.
  std::map<std::pair<float, float>, const ImFontGlyph*> by_uv;
  for (const ImFontGlyph& g : font->Glyphs)
    if (g.Visible) by_uv.emplace(std::pair{g.U0, g.V0}, &g);
  for (ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active || w->RootWindow != top) continue;
    const ImDrawList* dl = w->DrawList;
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      if (cmd.ElemCount == 0 || cmd.UserCallback) continue;
      unsigned lo = UINT32_MAX, hi = 0;
      for (unsigned i = cmd.IdxOffset; i < cmd.IdxOffset + cmd.ElemCount; ++i) {
        lo = std::min<unsigned>(lo, dl->IdxBuffer[static_cast<int>(i)]);
        hi = std::max<unsigned>(hi, dl->IdxBuffer[static_cast<int>(i)]);
      }
      // Indices are relative to VtxOffset, so the range becomes absolute here.
      lo += cmd.VtxOffset;
      hi += cmd.VtxOffset;
      const ImRect clip(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
      // A quad matches when q[0] has the glyph's top-left UV, q[1] its U1 and q[3] its V1; a match
      // skips its four vertices (v += 3 plus ++v).
      for (unsigned v = lo; v + 3 <= hi; ++v) {
        const ImDrawVert* q = &dl->VtxBuffer[static_cast<int>(v)];
        auto it = by_uv.find({q[0].uv.x, q[0].uv.y});
        if (it == by_uv.end()) continue;
        const ImFontGlyph& g = *it->second;
        if (q[2].uv.x != g.U1 || q[2].uv.y != g.V1 || q[1].uv.x != g.U1 || q[3].uv.y != g.V1) continue;
        DrawnGlyph d;
        d.code = g.Codepoint;
        d.rect = ImRect(q[0].pos, q[2].pos);
        d.clip = clip;
        d.colour = q[0].col;
        // E.g. a quad 14 wide for a glyph with X1-X0 of 7 gives scale 2; with q[0].y at 110 and Y0
        // of 3, top is 104.
        d.scale = (q[2].pos.x - q[0].pos.x) / (g.X1 - g.X0);
        d.top = q[0].pos.y - g.Y0 * d.scale;
        out.push_back(d);
        v += 3;
      }
    }
  }
  return out;
}

std::vector<DrawnGlyph> UiDriver::glyphs_in(const std::vector<DrawnGlyph>& glyphs, const ImRect& area) {
  std::vector<DrawnGlyph> in;
  for (const auto& g : glyphs)
    if (area.Contains(g.rect.GetCenter())) in.push_back(g);
  return in;
}

std::string UiDriver::text_in(const std::vector<DrawnGlyph>& glyphs, const ImRect& area) {
  std::string s;
  for (const auto& g : glyphs_in(glyphs, area)) append_utf8(s, g.code);
  return s;
}

}  // namespace tq::test
