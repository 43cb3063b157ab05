#pragma once
// The firmware-upgrade page in headless ImGui frames, driven as a person
// uses it: frames drawn one by one, buttons clicked with the mouse.
#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "headless_imgui.hpp"
#include "ui/vkt_upgrade.hpp"
#include "upgrade_test_support.hpp"

namespace tq::ui::test_driver {

using namespace std::chrono_literals;
using vkt_upgrade::AppDevice;
using vkt_upgrade::Upgrading;

// Draws the page frame by frame and clicks its buttons like a mouse does.
class PageDriver {
 public:
  explicit PageDriver(VktUpgradePage& page) : page_(page) {}

  // One frame; the text it drew (labels, button texts, bar overlays).
  std::string frame() {
    char* buf = nullptr;
    std::size_t len = 0;
    imgui_.frame([&] {
      // Logged into a memory file: the window's End finishes the log and
      // closes the file, which leaves the text in `buf`.
      std::FILE* f = ::open_memstream(&buf, &len);
      ImGui::LogBegin(ImGuiLogType_File, -1);
      GImGui->LogFile = f;
      bool open = true;
      page_.show(open);
      ImGui::LogFinish();
    });
    std::string drawn(buf ? buf : "", len);
    std::free(buf);
    return drawn;
  }

  // Frames until `cond` holds (a few ms apart); false after `limit`.
  bool frames_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 30s) {
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      last_ = frame();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }
  const std::string& last() const { return last_; }

  // Clicks the button `label` of the row of device `path`; the text drawn in
  // the frame of the click (the release). False when no such button is drawn.
  std::optional<std::string> click(const std::string& path, const std::string& label) {
    ImGuiWindow* w = ImGui::FindWindowByName(std::string(kVktUpgradeTitle).c_str());
    if (!w) return std::nullopt;
    const ImGuiID id = ImHashStr(label.c_str(), 0, ImHashStr(path.c_str(), 0, w->ID));
    auto& io = ImGui::GetIO();
    std::optional<ImVec2> at;
    const ImRect r = w->Rect();
    for (float y = r.Min.y + 2; y < r.Max.y && !at; y += 4) {
      for (float x = r.Min.x + 2; x < r.Max.x && !at; x += 8) {
        io.MousePos = ImVec2(x, y);
        frame();
        if (GImGui->HoveredId == id) at = io.MousePos;
      }
    }
    if (!at) return std::nullopt;
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    std::string drawn = frame();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    return drawn;
  }

 private:
  VktUpgradePage& page_;
  test::HeadlessImGui imgui_;
  std::string last_;
};

std::vector<AppDevice> rows(VktUpgradePage& page) { return upgrade_test::app_rows(page.list()); }
std::optional<AppDevice> row_with_id(VktUpgradePage& page, std::int64_t dev_id) {
  for (auto& r : rows(page))
    if (r.dev_id == dev_id) return r;
  return std::nullopt;
}
std::shared_ptr<vkt_upgrade::UpgradeState> bar(VktUpgradePage& page) {
  std::lock_guard lk(page.list()->mutex);
  for (auto& e : page.list()->entries)
    if (auto* u = std::get_if<Upgrading>(&e)) return u->state;
  return nullptr;
}

}  // namespace tq::ui::test_driver
