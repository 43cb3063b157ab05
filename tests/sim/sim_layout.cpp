/*
 * Records the rectangle of each item ImGui reports through its test-engine hooks and, after each
 * frame, writes the drawn windows and items as tab-separated lines to a file. LayoutReport wraps
 * the program's App: update turns the hooks on, clears the shared recorder, runs the wrapped
 * update (the hook functions below fill the recorder meanwhile), then writes.
 */
#include "sim_layout.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

struct Item {
  const ImGuiWindow* in;  // alive until the frame's report is written
  std::string window;
  std::string label;
  ImRect rect;
  ImRect visible;
};

// Filled by ImGui's item hooks during one frame of the UI thread.
struct Recorder {
  // Filled by ItemAdd and read by ItemInfo for the same id, so an item keeps the rectangle it was
  // added with.
  std::unordered_map<ImGuiID, std::pair<ImRect, ImRect>> rects;  // id -> rect, visible part
  std::vector<Item> items;
  void clear() {
    rects.clear();
    items.clear();
  }
};
Recorder g_recorder;

// Clamping Max to Min keeps width and height from going negative; a clipped-away item reports 0,
// as the report's readers expect.
ImRect visible_part(const ImRect& r, const ImGuiWindow* w) {
  ImRect v = r;
  if (w) v.ClipWithFull(w->ClipRect);
  if (v.Max.x < v.Min.x) v.Max.x = v.Min.x;
  if (v.Max.y < v.Min.y) v.Max.y = v.Min.y;
  return v;
}

// Tabs and line breaks separate the report's fields and records, so they become blanks; a null
// text gives an empty field.
std::string clean(const char* text) {
  std::string s = text ? text : "";
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

void put_rect(std::ostream& out, const ImRect& r) {
  out << '\t' << r.Min.x << '\t' << r.Min.y << '\t' << r.GetWidth() << '\t' << r.GetHeight();
}

class LayoutReport final : public tq::platform::App {
 public:
  LayoutReport(std::unique_ptr<tq::platform::App> app, std::string path) : app_(std::move(app)), path_(std::move(path)) {}

  void update(tq::platform::Frame& frame) override {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Without this flag ImGui calls no item hooks and the recorder stays empty.
    g.TestEngineHookItems = true;
    g_recorder.clear();
    app_->update(frame);
    write(g);
  }
  void setup(tq::platform::Frame& frame, tq::platform::Storage* storage) override { app_->setup(frame, storage); }
  bool warm_up_enabled() const override { return app_->warm_up_enabled(); }
  void save(tq::platform::Storage& storage) override { app_->save(storage); }
  void on_exit() override { app_->on_exit(); }
  std::string name() const override { return app_->name(); }
  std::chrono::seconds auto_save_interval() const override { return app_->auto_save_interval(); }
  std::array<float, 2> max_size_points() const override { return app_->max_size_points(); }
  std::array<float, 4> clear_color() const override { return app_->clear_color(); }

 private:
  void write(ImGuiContext& g) {
    std::ostringstream body;
    for (ImGuiWindow* w : g.Windows) {
      // Skips windows not drawn this frame, and ImGui's fallback window unless something was
      // written into it.
      if (!w->Active || w->Hidden || (w->IsFallbackWindow && !w->WriteAccessed)) continue;
      body << "window\t" << clean(w->Name);
      put_rect(body, ImRect(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y)));
      // ImRect() is all zeros, written as 0 0 0 0.
      if (w->Flags & ImGuiWindowFlags_NoTitleBar)
        put_rect(body, ImRect());
      else
        put_rect(body, w->TitleBarRect());
      body << '\n';
    }
    for (const Item& it : g_recorder.items) {
      // A window hidden at the end of the frame (moved, or still measuring
      // itself) drew nothing, its widgets neither.
      const ImGuiWindow* root = it.in ? it.in->RootWindow : nullptr;
      if (root && (!root->Active || root->Hidden)) continue;
      body << "item\t" << it.window << '\t' << it.label;
      put_rect(body, it.rect);
      put_rect(body, it.visible);
      body << '\n';
    }
    // Compared without the frame line, so a frame with the same picture leaves the file alone.
    if (body.str() == last_) return;
    last_ = body.str();
    // Written beside the report and renamed over it, so a reader sees the old or the new report
    // whole; a failed rename keeps the old one.
    const std::string tmp = path_ + ".tmp";
    {
      std::ofstream out(tmp, std::ios::trunc);
      out << "frame\t" << g.FrameCount << '\n' << last_;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path_, ec);
  }

  std::unique_ptr<tq::platform::App> app_;
  std::string path_;
  std::string last_;
};

}  // namespace

// ImGui's item hooks (declared by imgui_internal.h), in place of the
// program's empty ones.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext* ctx, const ImRect& bb, ImGuiID id) {
  g_recorder.rects[id] = {bb, visible_part(bb, ctx->CurrentWindow)};
}

void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
  ImRect rect = ctx->LastItemData.Rect, visible = visible_part(rect, ctx->CurrentWindow);
  // The rectangle from ItemAdd wins; the last item's data serves only when none was recorded for
  // this id.
  if (auto it = g_recorder.rects.find(id); it != g_recorder.rects.end()) std::tie(rect, visible) = it->second;
  const ImGuiWindow* w = ctx->CurrentWindow;
  g_recorder.items.push_back({w, clean(w ? w->Name : ""), clean(label), rect, visible});
}

void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}

const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

namespace tq::sim {

std::unique_ptr<platform::App> with_layout_report(std::unique_ptr<platform::App> app, std::string path) {
  return std::make_unique<LayoutReport>(std::move(app), std::move(path));
}

}  // namespace tq::sim
