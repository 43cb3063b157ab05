#pragma once
// The application object: owns the page list and the backend panel, builds
// each frame, and is saved and restored under the storage key "app".
#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/saved_state.hpp"
#include "platform/app.hpp"
#include "ui/backend_panel.hpp"
#include "ui/page_windows.hpp"

namespace tq::app {

inline constexpr const char* kStorageKey = "app";
inline constexpr const char* kAppName = "Tavrel Toolbox";
// The side panels' dragged widths (in points), beside the saved text.
inline constexpr const char* kPanelWidthsKey = "app.panel_widths";
// The scale the toolkit's remembered window places were saved at.
inline constexpr const char* kLayoutScaleKey = "app.layout_scale";

// The light/dark switch of the "Setting" menu.
struct ThemeSwitch {
  std::string_view label;
  std::string_view hover;
};
ThemeSwitch theme_switch(bool dark);

// The central backdrop's fill: the given colour (red, green, blue, alpha in
// 0..1) with its alpha replaced by 180 of 255.
std::array<float, 4> backdrop_colour(std::array<float, 4> extreme_bg);

// The line a close request writes while `writes` firmware writes run (none
// for 0: the program closes).
std::optional<std::string> close_held_line(std::size_t writes);

// The top bar's frame padding: the toolkit's unless the bar would be lower
// than 20 points.
float top_bar_padding_y(float font_size, float padding_y);

class EguiApp final : public platform::App {
 public:
  // Fields in their stored order.
  ui::PageWindows page_windows;
  std::string label = "Hello World!";
  float value = 2.7f;
  ui::BackendPanel backend_panel;

  explicit EguiApp(ui::Pages pages);
  // `EguiApp::default`: builds the page list (which reads the selection file
  // on first use and throws SelectionsFileError when it cannot).
  static std::unique_ptr<EguiApp> make_default();

  void update(platform::Frame& frame) override;
  void setup(platform::Frame& frame, platform::Storage* storage) override;
  bool warm_up_enabled() const override { return true; }
  void save(platform::Storage& storage) override;
  void on_exit() override {}
  std::string name() const override { return kAppName; }
  std::chrono::seconds auto_save_interval() const override { return std::chrono::seconds(30); }
  std::array<float, 2> max_size_points() const override;
  std::array<float, 4> clear_color() const override { return {0.0f, 0.0f, 0.0f, 0.0f}; }
  // Held while a firmware write runs: cut short, it leaves the device half
  // written in boot-loader mode.
  std::optional<std::string> close_held() const override;

  // The stored fields, and putting a read state in place. The page objects
  // are kept as they are: one page list serves the whole run.
  SavedState saved_state() const;
  void restore(const SavedState& state);

 private:
  void top_panel(platform::Frame& frame);
  void central_panel();
  // Keeps the floating windows in points when the scale changes.
  void follow_scale(float scale);

  // The toolkit context and the scale its windows are laid out at; that of
  // the windows remembered from the last run.
  const void* layout_context_ = nullptr;
  int layout_frame_ = 0;
  float layout_scale_ = 1.0f;
  std::optional<float> saved_layout_scale_;
};

// Registers the page types at their fixed positions (before the first page
// list is built).
void register_page_types();

}  // namespace tq::app
