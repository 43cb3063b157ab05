#pragma once
// The developer panel on the left: repaint mode, frame rate, CPU time per
// frame and its graph, the scale, the phone size, the toolkit's diagnostic
// windows and "Quit". The texts and the graph's geometry are worked out by
// the plain functions below; the panel's ImGui code only draws them.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace tq::ui {

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  bool operator==(const Vec2&) const = default;
};

// Which of the toolkit's three diagnostic windows are open.
struct EguiWindows {
  bool settings = false;
  bool inspection = false;
  bool memory = false;
  bool operator==(const EguiWindows&) const = default;
};

enum class RunMode { Reactive, Continuous };

// CPU times of the last frames: at most 300 samples, none older than 1 s.
class FrameHistory {
 public:
  static constexpr std::size_t kMaxLen = 300;
  static constexpr double kMaxAge = 1.0;

  // One sample per frame: `now` is the frame's input time, `previous_cpu`
  // the CPU seconds the previous frame took (0 when unknown).
  void on_new_frame(double now, float previous_cpu);

  const std::deque<std::pair<double, float>>& samples() const { return samples_; }
  std::uint64_t total_count() const { return total_count_; }
  // Frames per second over the kept samples; infinite below two samples.
  float fps() const;
  // Mean CPU seconds per frame; 0 without samples.
  float mean_frame_time() const;

 private:
  std::deque<std::pair<double, float>> samples_;
  std::uint64_t total_count_ = 0;
};

// The stored part of the panel, in its stored order.
struct BackendPanelState {
  bool open = true;
  std::optional<float> pixels_per_point;
  Vec2 max_size_points_ui{300.0f, 300.0f};
  Vec2 max_size_points_active{300.0f, 300.0f};
  EguiWindows egui_windows;
  bool operator==(const BackendPanelState&) const = default;
};

// ---- texts and decisions -------------------------------------------------

inline constexpr float kMinScale = 0.5f;
inline constexpr float kMaxScale = 5.0f;
inline constexpr float kPhoneWidth = 375.0f;
inline constexpr float kPhoneHeight = 812.0f;
// The graph's top stands for this many CPU seconds.
inline constexpr float kGraphTopCpu = 0.010f;
// The graph's height: the toolkit's slider width.
inline constexpr float kGraphHeight = 100.0f;
// The panel's default and least width, and the scale slider's width (points).
inline constexpr float kBackendPanelWidth = 200.0f;
inline constexpr float kBackendPanelMinWidth = 96.0f;
inline constexpr float kScaleSliderWidth = 90.0f;

// A float with a fixed number of decimals; "inf", "-inf", "NaN" otherwise.
std::string fixed_text(float v, int decimals);
std::string_view run_mode_label(RunMode mode);
std::string_view run_mode_hover(RunMode mode);
// The line under the mode radios.
std::string run_mode_text(RunMode mode, const FrameHistory& history);
std::string total_frames_text(const FrameHistory& history);
std::string mean_cpu_text(const FrameHistory& history);
std::string reset_scale_hover(float native);
bool reset_scale_enabled(float pixels_per_point, float native);
// The scale the row starts from when none was chosen yet.
float initial_scale(std::optional<float> native, float current);
// The scale actually applied: within the slider's range, never NaN.
float applicable_scale(float chosen, float fallback);

struct GraphPoint {
  float x = 0.0f;
  float y = 0.0f;
};

struct GraphLine {
  GraphPoint from, to;
  bool circle = false;  // a dot at `to`: the time is below the graph's top
};

// The graph's mapping inside its inner rectangle: age 1 s at the left edge
// to 0 at the right, CPU 0 at the bottom to 10 ms at the top (clamped).
struct GraphMap {
  float left = 0, top = 0, right = 0, bottom = 0;
  double now = 0;

  GraphLine sample_line(double time, float cpu) const;
  bool contains(float x, float y) const { return x >= left && x <= right && y >= top && y <= bottom; }
  // The CPU seconds the height y stands for, and its text ("4.2 ms").
  float cpu_at(float y) const;
  std::string hover_text(float y) const;
};

std::vector<GraphLine> graph_lines(const FrameHistory& history, const GraphMap& map);

// ---- the panel -------------------------------------------------------------

class BackendPanel : public BackendPanelState {
 public:
  RunMode run_mode = RunMode::Reactive;
  FrameHistory frame_history;

  // Called once per frame before anything is drawn: notes whether the
  // runner's scale factor came with this frame's input (the first frame and
  // after the window's scale changed), when the scale row is left out.
  void note_native_scale(std::optional<float> native);
  bool input_carries_scale() const { return input_carries_scale_; }

  // The panel's contents (inside the left side panel).
  void ui(platform::Frame& frame);
  // The widest of the panel's rows that cannot wrap, in pixels at the
  // current font and style (the scale row with its "Reset" button when the
  // runner reports a native scale).
  static float widest_row(bool reset_button);
  // The toolkit's diagnostic windows, after everything else.
  void end_of_frame();

  // Set by "Clear memory"; the application applies it between frames.
  bool clear_memory_requested = false;

 private:
  void scale_row(platform::Frame& frame);
  void frame_history_ui();
  void graph();

  bool input_carries_scale_ = true;
  double graph_now_ = 0.0;
  bool native_seen_ = false;
  std::optional<float> last_native_;
};

}  // namespace tq::ui
