// The native runner on GLFW + OpenGL 3 with Dear ImGui.
#include <GLFW/glfw3.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "platform/fonts.hpp"
#include "platform/runner.hpp"
#include "platform/storage.hpp"
#include "runtime/log.hpp"

namespace tq::platform {
namespace {

// The runner's own keys in the storage.
constexpr const char* kKeyImguiIni = "runner.imgui_ini";
constexpr const char* kKeyWindow = "runner.window";

// ImGui settles hover, focus and layout changes over a couple of frames.
constexpr int kFramesAfterInput = 3;
// While a text field is active its cursor blinks.
constexpr double kCursorBlinkSeconds = 0.5;
// While a close waits for the app, the loop looks again this often.
constexpr double kHeldClosePollSeconds = 0.1;
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 800;

using Clock = std::chrono::steady_clock;
// Close to the process start: the reference of the start-up figures.
const Clock::time_point g_process_start = Clock::now();

double since_start() { return std::chrono::duration<double>(Clock::now() - g_process_start).count(); }

long env_long(const char* name, long fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  return (end && *end == '\0') ? n : fallback;
}

struct WindowGeometry {
  int x = 0, y = 0, width = kDefaultWidth, height = kDefaultHeight;
  bool has_position = false;
};

std::optional<WindowGeometry> parse_geometry(const std::string& text) {
  std::istringstream in(text);
  WindowGeometry g;
  if (!(in >> g.x >> g.y >> g.width >> g.height)) return std::nullopt;
  if (g.width < 64 || g.height < 64 || g.width > 16384 || g.height > 16384) return std::nullopt;
  g.has_position = true;
  return g;
}

// A saved position is used only while its title bar area lies on a monitor
// (a monitor may have been unplugged since).
bool position_on_a_monitor(int x, int y, int width) {
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    int mx = 0, my = 0, mw = 0, mh = 0;
    glfwGetMonitorWorkarea(monitors[i], &mx, &my, &mw, &mh);
    const int probe_x = x + std::min(width, 100) / 2;
    if (probe_x >= mx && probe_x < mx + mw && y >= my - 50 && y < my + mh - 20) return true;
  }
  return false;
}

// SIGINT and SIGTERM close the window the normal way (state saved, status
// 0). The handler only notes the signal and writes a byte to a pipe; a
// thread of its own turns that into an empty GLFW event, which wakes the
// frame loop, where the note is read. A second signal ends the process at
// once, as if there were no handler.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> g_wake_fd{-1};

extern "C" void on_stop_signal(int sig) {
  if (g_stop_signal.exchange(sig) != 0) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return;
  }
  const int saved_errno = errno;
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

class StopSignals {
 public:
  StopSignals() {
    g_stop_signal = 0;
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      rt::err_line(std::string("Ctrl+C will not save: no pipe: ") + std::strerror(errno));
      fds_[0] = fds_[1] = -1;
      return;
    }
    g_wake_fd = fds_[1];
    waker_ = std::thread([fd = fds_[0]] {
      char byte = 0;
      for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the write end was closed: the runner is done
        glfwPostEmptyEvent();
      }
    });
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
  }
  ~StopSignals() {
    if (fds_[1] < 0) return;
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    g_wake_fd = -1;
    ::close(fds_[1]);
    waker_.join();
    ::close(fds_[0]);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static bool requested() { return g_stop_signal.load() != 0; }

 private:
  int fds_[2] = {-1, -1};
  std::thread waker_;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

class GlfwRunner final : public Frame {
 public:
  GlfwRunner(std::unique_ptr<App> app, const NativeOptions& opts) : app_(std::move(app)), opts_(opts) {}

  int run();

  // Frame
  std::optional<float> cpu_usage() const override { return cpu_usage_; }
  void close() override { quit_requested_ = true; }
  void request_repaint() override { repaint_requested_ = true; }
  double input_time() const override { return input_time_; }
  void set_window_size(float width, float height) override { size_request_ = {width, height}; }
  float pixels_per_point() const override { return pending_ppp_.value_or(ppp_); }
  void set_pixels_per_point(float ppp) override {
    if (!std::isfinite(ppp) || ppp <= 0.0f) return;
    ppp = std::clamp(ppp, 0.25f, 8.0f);
    if (std::fabs(ppp - ppp_) < 1e-4f) {
      pending_ppp_.reset();
      return;
    }
    pending_ppp_ = ppp;
  }
  std::optional<float> native_pixels_per_point() const override {
    if (!window_) return std::nullopt;
    float sx = 1.0f, sy = 1.0f;
    glfwGetWindowContentScale(window_, &sx, &sy);
    if (!std::isfinite(sx) || sx <= 0.0f) return std::nullopt;
    return sx;
  }
  bool everything_visible() const override { return everything_visible_; }

 private:
  bool open_window();
  void create_imgui(const std::string& ini, const ImGuiStyle* style, bool with_backends);
  void destroy_imgui();
  void apply_scale(float ppp);
  void draw_frame(bool present);
  void save_all();
  void install_callbacks();
  void on_input() { frames_owed_ = kFramesAfterInput; }
  // Whether a close was asked for since the last call; each request counts
  // once.
  bool take_close_request();
  // Whether the loop ends now: a first close request waits while the app
  // holds it; a second one does not wait.
  bool should_leave();

  std::unique_ptr<App> app_;
  NativeOptions opts_;
  std::optional<StopSignals> stop_signals_;
  std::unique_ptr<FileStorage> storage_;
  GLFWwindow* window_ = nullptr;
  ImFontAtlas atlas_;
  ImGuiStyle base_style_;  // unscaled sizes
  float ppp_ = 1.0f;
  std::optional<float> pending_ppp_;
  std::optional<float> cpu_usage_;
  double input_time_ = 0.0;
  bool quit_requested_ = false;
  bool signal_seen_ = false;
  bool close_held_ = false;
  bool repaint_requested_ = false;
  bool everything_visible_ = false;
  std::optional<std::pair<float, float>> size_request_;
  int frames_owed_ = 0;
  long frame_index_ = 0;  // frames drawn, the warm-up frame included
  double cpu_sum_ = 0.0;  // of the loop's frames, for the frame stats
  long bench_frames_ = 0;
  bool bench_continuous_ = false;
  bool frame_trace_ = false;
  const char* glsl_version_ = nullptr;
  std::string name_;
  bool backends_ = false;
};

bool g_glfw_opening = false;
std::string g_glfw_error;

GlfwRunner* runner_of(GLFWwindow* w) { return static_cast<GlfwRunner*>(glfwGetWindowUserPointer(w)); }

void GlfwRunner::install_callbacks() {
  // Installed before ImGui's backend, which chains to them; each marks input.
  glfwSetWindowUserPointer(window_, this);
  glfwSetMouseButtonCallback(window_, [](GLFWwindow* w, int, int, int) { runner_of(w)->on_input(); });
  glfwSetScrollCallback(window_, [](GLFWwindow* w, double, double) { runner_of(w)->on_input(); });
  glfwSetKeyCallback(window_, [](GLFWwindow* w, int, int, int, int) { runner_of(w)->on_input(); });
  glfwSetCharCallback(window_, [](GLFWwindow* w, unsigned int) { runner_of(w)->on_input(); });
  glfwSetCursorEnterCallback(window_, [](GLFWwindow* w, int) { runner_of(w)->on_input(); });
  glfwSetWindowFocusCallback(window_, [](GLFWwindow* w, int) { runner_of(w)->on_input(); });
  glfwSetCursorPosCallback(window_, [](GLFWwindow* w, double, double) { runner_of(w)->on_input(); });
  glfwSetWindowSizeCallback(window_, [](GLFWwindow* w, int, int) { runner_of(w)->on_input(); });
  glfwSetWindowRefreshCallback(window_, [](GLFWwindow* w) { runner_of(w)->on_input(); });
  glfwSetWindowContentScaleCallback(window_, [](GLFWwindow* w, float, float) { runner_of(w)->on_input(); });
}

bool GlfwRunner::open_window() {
  // Errors while the window is being opened end up in the one failure line
  // (or are moot when a fallback works); later ones get a line each.
  g_glfw_opening = true;
  g_glfw_error.clear();
  glfwSetErrorCallback([](int code, const char* text) {
    const std::string what = "GLFW error " + std::to_string(code) + ": " + (text ? text : "");
    if (g_glfw_opening) {
      g_glfw_error = what;
    } else {
      rt::err_line(what);
    }
  });
  if (!glfwInit()) {
    rt::err_line("Cannot open the window: " + g_glfw_error);
    return false;
  }
  // Before the window shows: from then on a close may have to wait for the
  // app (a firmware write), and a signal must not end it unasked.
  stop_signals_.emplace();
  WindowGeometry geometry;
  if (storage_) {
    if (auto text = storage_->get_string(kKeyWindow)) {
      if (auto g = parse_geometry(*text)) geometry = *g;
    }
  }
  auto try_create = [&](int major, int minor, bool core) {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, major);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, minor);
    if (core) glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_TRANSPARENT_FRAMEBUFFER, opts_.transparent ? GLFW_TRUE : GLFW_FALSE);
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_FALSE);
    return glfwCreateWindow(geometry.width, geometry.height, name_.c_str(), nullptr, nullptr);
  };
  const char* glsl = "#version 330 core";
  window_ = try_create(3, 3, true);
  if (!window_) {
    glsl = "#version 130";
    window_ = try_create(3, 0, false);
  }
  if (!window_) {
    rt::err_line("Cannot open the window with an OpenGL 3 context: " + g_glfw_error);
    stop_signals_.reset();
    glfwTerminate();
    return false;
  }
  g_glfw_opening = false;
  if (geometry.has_position && position_on_a_monitor(geometry.x, geometry.y, geometry.width))
    glfwSetWindowPos(window_, geometry.x, geometry.y);
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);
  install_callbacks();
  glsl_version_ = glsl;
  return true;
}

void GlfwRunner::create_imgui(const std::string& ini, const ImGuiStyle* style, bool with_backends) {
  ImGui::CreateContext(&atlas_);
  ImGuiIO& io = ImGui::GetIO();
  // The settings live in the storage, not in files of the working folder.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (style) {
    ImGui::GetStyle() = *style;
  } else {
    ImGui::StyleColorsDark();
    base_style_ = ImGui::GetStyle();
    ImGui::GetStyle().ScaleAllSizes(ppp_);
  }
  if (!ini.empty()) ImGui::LoadIniSettingsFromMemory(ini.data(), ini.size());
  backends_ = with_backends;
  if (with_backends) {
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    ImGui_ImplOpenGL3_Init(glsl_version_);
  }
}

void GlfwRunner::destroy_imgui() {
  if (backends_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
  }
  ImGui::DestroyContext();
}

void GlfwRunner::apply_scale(float ppp) {
  if (backends_) ImGui_ImplOpenGL3_DestroyFontsTexture();
  load_fonts(atlas_, ppp);
  if (backends_) ImGui_ImplOpenGL3_CreateFontsTexture();
  ImGuiStyle& current = ImGui::GetStyle();
  ImGuiStyle scaled = base_style_;
  std::copy(std::begin(current.Colors), std::end(current.Colors), std::begin(scaled.Colors));
  scaled.ScaleAllSizes(ppp);
  current = scaled;
  ppp_ = ppp;
}

void GlfwRunner::draw_frame(bool present) {
  if (pending_ppp_) {
    apply_scale(*pending_ppp_);
    pending_ppp_.reset();
  }
  input_time_ = glfwGetTime();
  if (backends_) {
    // The first call also creates the GL objects: not part of the frame's time.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
  } else {
    // The warm-up frame: no input, only the window's size.
    ImGuiIO& io = ImGui::GetIO();
    int w = 0, h = 0, fw = 0, fh = 0;
    glfwGetWindowSize(window_, &w, &h);
    glfwGetFramebufferSize(window_, &fw, &fh);
    io.DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
    if (w > 0 && h > 0) io.DisplayFramebufferScale = ImVec2(static_cast<float>(fw) / w, static_cast<float>(fh) / h);
    io.DeltaTime = 1.0f / 60.0f;
  }
  const auto t0 = Clock::now();
  ImGui::NewFrame();
  app_->update(*this);
  ImGui::Render();
  const float cpu = std::chrono::duration<float>(Clock::now() - t0).count();
  if (present && backends_) {
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window_, &fw, &fh);
    glViewport(0, 0, fw, fh);
    const auto c = app_->clear_color();
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
  }
  cpu_usage_ = cpu;
  if (frame_index_ > 0) cpu_sum_ += cpu;
  if (frame_trace_) {
    char line[64];
    std::snprintf(line, sizeof line, "frame %ld %.6f", frame_index_, since_start());
    rt::err_line(line);
  }
  ++frame_index_;
  if (size_request_) {
    // In points at the scale the app sees (a scale change asked for in the
    // same frame included).
    const int w = static_cast<int>(std::lround(size_request_->first * pixels_per_point()));
    const int h = static_cast<int>(std::lround(size_request_->second * pixels_per_point()));
    if (w > 0 && h > 0) glfwSetWindowSize(window_, w, h);
    size_request_.reset();
  }
}

void GlfwRunner::save_all() {
  if (!storage_) return;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(window_, &x, &y);
  glfwGetWindowSize(window_, &w, &h);
  storage_->set_string(kKeyWindow, std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                                       std::to_string(h));
  size_t ini_size = 0;
  const char* ini = ImGui::SaveIniSettingsToMemory(&ini_size);
  storage_->set_string(kKeyImguiIni, std::string(ini, ini_size));
  app_->save(*storage_);
  if (!storage_->flush()) rt::err_line("Saving failed: " + storage_->last_error());
}

bool GlfwRunner::take_close_request() {
  bool asked = quit_requested_;
  quit_requested_ = false;
  if (glfwWindowShouldClose(window_)) {
    asked = true;
    glfwSetWindowShouldClose(window_, GLFW_FALSE);
  }
  if (!signal_seen_ && StopSignals::requested()) {
    asked = true;
    signal_seen_ = true;
  }
  return asked;
}

bool GlfwRunner::should_leave() {
  if (take_close_request()) {
    if (close_held_) return true;
    if (auto held = app_->close_held()) {
      rt::err_line(*held);
      close_held_ = true;
      // Shows what the close waits for, which may have changed without a
      // frame since.
      frames_owed_ = std::max(frames_owed_, 1);
      return false;
    }
    return true;
  }
  return close_held_ && !app_->close_held();
}

int GlfwRunner::run() {
  name_ = app_->name();
  storage_ = open_user_storage(name_);
  bench_frames_ = std::max(0L, env_long("TAVREL_BENCH_FRAMES", 0));
  bench_continuous_ = env_long("TAVREL_BENCH_CONTINUOUS", 0) != 0;
  frame_trace_ = env_long("TAVREL_FRAME_TRACE", 0) != 0;

  if (!open_window()) return 1;
  ppp_ = native_pixels_per_point().value_or(1.0f);
  const FontLoadResult fonts = load_fonts(atlas_, ppp_);
  for (const auto& f : fonts.missing_files) rt::err_line("Font missing, some glyphs will not show: " + f);

  const std::string ini = storage_ ? storage_->get_string(kKeyImguiIni).value_or("") : std::string();
  // Setup and the warm-up frame run in a context of their own; everything
  // the warm-up frame leaves in ImGui's memory (windows, positions, sizes,
  // open sections) goes with it. The look (style) is not memory and is kept.
  create_imgui(ini, nullptr, false);
  app_->setup(*this, storage_.get());
  if (app_->warm_up_enabled()) {
    everything_visible_ = true;
    draw_frame(false);
    everything_visible_ = false;
  }
  const ImGuiStyle style = ImGui::GetStyle();
  destroy_imgui();
  create_imgui(ini, &style, true);

  const auto interval = std::max<std::chrono::seconds>(app_->auto_save_interval(), std::chrono::seconds(1));
  auto next_save = Clock::now() + interval;
  frames_owed_ = kFramesAfterInput;
  long loop_frames = 0;
  double first_frame_at = -1.0;

  while (!should_leave()) {
    bool want = frames_owed_ > 0 || repaint_requested_ || bench_continuous_;
    if (want) {
      glfwPollEvents();
    } else {
      double timeout = storage_ ? std::chrono::duration<double>(next_save - Clock::now()).count() : -1.0;
      const bool blinking = ImGui::GetIO().WantTextInput;
      if (blinking) timeout = timeout < 0 ? kCursorBlinkSeconds : std::min(timeout, kCursorBlinkSeconds);
      if (close_held_) timeout = timeout < 0 ? kHeldClosePollSeconds : std::min(timeout, kHeldClosePollSeconds);
      if (timeout < 0) {
        glfwWaitEvents();
      } else {
        glfwWaitEventsTimeout(std::max(timeout, 0.0));
      }
      if (blinking) frames_owed_ = std::max(frames_owed_, 1);
    }
    if (should_leave()) break;
    want = frames_owed_ > 0 || repaint_requested_ || bench_continuous_;
    if (want) {
      repaint_requested_ = false;
      if (frames_owed_ > 0) --frames_owed_;
      draw_frame(true);
      ++loop_frames;
      if (first_frame_at < 0) first_frame_at = since_start();
      if (bench_frames_ > 0 && loop_frames >= bench_frames_) break;
    }
    if (storage_ && Clock::now() >= next_save) {
      save_all();
      next_save = Clock::now() + interval;
    }
    if (!glfwGetWindowAttrib(window_, GLFW_FOCUSED)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  app_->on_exit();
  save_all();
  if (bench_frames_ > 0) {
    char line[160];
    std::snprintf(line, sizeof line, "frame stats: frames=%ld mean_cpu_ms=%.4f first_frame_s=%.4f", loop_frames,
                  loop_frames > 0 ? cpu_sum_ / static_cast<double>(loop_frames) * 1000.0 : 0.0, first_frame_at);
    rt::err_line(line);
  }
  destroy_imgui();
  glfwDestroyWindow(window_);
  window_ = nullptr;
  // GLFW stays initialised until the process ends: terminating it closes the
  // X connection, and Mesa then unloads its driver with blocks that are still
  // in use, which leak checkers can neither attribute nor suppress.
  glfwPollEvents();
  stop_signals_.reset();
  return 0;
}

}  // namespace

int run_native(std::unique_ptr<App> app, const NativeOptions& opts) {
  GlfwRunner runner(std::move(app), opts);
  return runner.run();
}

}  // namespace tq::platform
