// Screenshots of the firmware-upgrade page drawn by the real runner: rows in
// each status, bars at 0 %, part way and 100 %. Run under an X server:
//   upgrade_page_shot <scale> <png file>
// The program grabs the screen itself (ImageMagick's import) once the page
// has settled, then closes its window.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <imgui.h>

#include "imgui_strict.hpp"
#include "platform/runner.hpp"
#include "ui/vkt_upgrade.hpp"
#include "ui/widgets.hpp"
#include "upgrade_test_support.hpp"

namespace {

using namespace tq;
using namespace tq::upgrade_test;

// ShotApp fills the upgrade page with fixed rows and bars once, redraws it every frame, and on the
// 30th frame grabs the whole X screen into the PNG path and closes its window.
class ShotApp final : public platform::App {
 public:
  ShotApp(float scale, std::string png) : scale_(scale), png_(std::move(png)) {}
  std::string name() const override { return "Tavrel Toolbox"; }
  // The entries are pushed while the list's mutex is held. In each case row, the third and fourth
  // columns are the local and server versions. Per the status rule tested elsewhere, (0,2) gives
  // None, (2,2) equal, (5,7) smaller and (9,-3) bigger, so the four status words are all shown.
  void setup(platform::Frame& frame, platform::Storage*) override {
    frame.set_pixels_per_point(scale_);
    frame.set_window_size(1000, 600);
    page_ = std::make_unique<ui::VktUpgradePage>();
    auto& list = *page_->list();
    std::lock_guard lk(list.mutex);
    const std::int64_t cases[][4] = {{258, 12, 0, 2}, {2, 12, 2, 2}, {1, 40, 5, 7}, {3, 7, 9, -3}};
    int n = 0;
    for (auto& c : cases) {
      auto row = app_row(c[1], c[0]);
      TQDeviceInfo info;
      // The counter gives every device its own hidraw path and keeps counting into the boot rows
      // below.
      info.device_info.path = "/dev/hidraw" + std::to_string(n++);
      row.device = std::make_shared<TQDevice>(info, nullptr);
      row.local_version = c[2];
      row.server_version = c[3];
      // The firmware path built from the row's id and local version becomes the caption of its
      // upgrade button.
      row.path = vkt_upgrade::firmware_path(row.dev_id, row.local_version);
      list.entries.push_back(row);
    }
    // Three boot-loader entries, with bars empty, part way and full.
    for (float f : {0.0f, 0.42f, 1.0f}) {
      TQDeviceInfo info;
      info.device_info.path = "/dev/hidraw-boot" + std::to_string(n++);
      auto state = std::make_shared<vkt_upgrade::UpgradeState>(info);
      state->set_progress(f);
      list.entries.push_back(vkt_upgrade::Upgrading{state});
    }
  }
  // Repainting is requested each frame so frames keep coming without input. frames_ only
  // increases, so the capture and close run exactly once.
  void update(platform::Frame& frame) override {
    ui::set_points_scale(frame.pixels_per_point());
    ImGui::SetNextWindowPos(ImVec2(ui::pt(10), ui::pt(10)), ImGuiCond_Always);
    page_->show(open_);
    frame.request_repaint();
    if (++frames_ == 30) {
      // The path is wrapped in single quotes for the shell. main has already made it absolute.
      std::string cmd = "import -window root '" + png_ + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "import failed\n");
      frame.close();
    }
  }
  void save(platform::Storage&) override {}
  std::array<float, 2> max_size_points() const override { return {4000, 4000}; }
  std::array<float, 4> clear_color() const override { return {0.1f, 0.1f, 0.1f, 1.0f}; }

 private:
  float scale_;
  std::string png_;
  std::unique_ptr<ui::VktUpgradePage> page_;
  bool open_ = true;
  int frames_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // The path is resolved against the starting directory before enter_workdir runs, so a relative
  // argument still lands there.
  std::string png = std::filesystem::absolute(argv[2]).string();
  auto dir = enter_workdir();
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  rt::Runtime::ensure();
  int rc = platform::run_native(std::make_unique<ShotApp>(std::stof(argv[1]), png), {});
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips normal shutdown, hence the explicit flushes. The exit code is 0 only if the runner
  // returned 0 and the PNG was written.
  std::_Exit(rc == 0 && std::filesystem::exists(png) ? 0 : 1);
}
