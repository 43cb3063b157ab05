#pragma once
// The contract between the native window runner and the application object.
// The runner owns the window, the ImGui context and the frame loop; the
// application builds each frame with ImGui calls.
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tq::platform {

// Per-user key-value storage of texts, written to disk by the runner.
class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
  virtual void set_string(std::string_view key, std::string value) = 0;
  // Writes the store to disk (atomically); false when that failed.
  virtual bool flush() = 0;
};

// The runner's frame handle, valid during setup and update.
class Frame {
 public:
  virtual ~Frame() = default;
  // CPU seconds the previous frame took; empty when unknown.
  virtual std::optional<float> cpu_usage() const = 0;
  // Close the window after this frame.
  virtual void close() = 0;
  // Ask for one more frame even without input.
  virtual void request_repaint() = 0;
  // Input time of this frame, seconds since start.
  virtual double input_time() const = 0;
  // Window size request, in points.
  virtual void set_window_size(float width, float height) = 0;
  // The scale: physical pixels per point.
  virtual float pixels_per_point() const = 0;
  virtual void set_pixels_per_point(float ppp) = 0;
  virtual std::optional<float> native_pixels_per_point() const = 0;
  // Set only during the warm-up frame: everything is to be built.
  virtual bool everything_visible() const = 0;
};

class App {
 public:
  virtual ~App() = default;
  virtual void update(Frame& frame) = 0;
  virtual void setup(Frame& frame, Storage* storage) = 0;
  virtual bool warm_up_enabled() const { return true; }
  virtual void save(Storage& storage) = 0;
  virtual void on_exit() {}
  virtual std::string name() const = 0;
  virtual std::chrono::seconds auto_save_interval() const { return std::chrono::seconds(30); }
  virtual std::array<float, 2> max_size_points() const = 0;
  virtual std::array<float, 4> clear_color() const = 0;
  // Asked at a request to close (the window's close button, a frame's
  // close(), SIGINT, SIGTERM): nullopt lets the window close; a text holds
  // the close, and the runner writes it on standard error, keeps drawing
  // frames and closes as soon as this gives nullopt. A second request closes
  // at once.
  virtual std::optional<std::string> close_held() const { return std::nullopt; }
};

struct NativeOptions {
  bool transparent = false;
};

}  // namespace tq::platform
