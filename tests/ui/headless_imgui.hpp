#pragma once
// A Dear ImGui context without window or GPU: frames are built and
// tessellated, nothing is shown.
#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

namespace tq::test {

class HeadlessImGui {
 public:
  HeadlessImGui() {
    ctx_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280.0f, 800.0f);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  ~HeadlessImGui() { ImGui::DestroyContext(ctx_); }
  HeadlessImGui(const HeadlessImGui&) = delete;
  HeadlessImGui& operator=(const HeadlessImGui&) = delete;

  // One frame around `body`; the window and style stacks must be balanced.
  template <class F>
  void frame(F&& body) {
    ImGui::SetCurrentContext(ctx_);
    ImGui::NewFrame();
    body();
    ImGuiContext& g = *GImGui;
    EXPECT_EQ(g.CurrentWindowStack.Size, 1) << "unbalanced Begin/End";
    EXPECT_EQ(g.StyleVarStack.Size, 0) << "unbalanced style variables";
    EXPECT_EQ(g.ColorStack.Size, 0) << "unbalanced style colours";
    ImGui::Render();
  }

  // The window of this name, when it was drawn in the last frame.
  static ImGuiWindow* shown(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return (w && w->Active) ? w : nullptr;
  }

 private:
  ImGuiContext* ctx_;
};

}  // namespace tq::test
