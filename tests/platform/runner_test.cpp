// The native runner with a small test App, under a virtual X server
// (registered through with_xvfb.sh).
#include "platform/runner.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imgui.h"
#include "platform/storage.hpp"

namespace fs = std::filesystem;
using namespace tq::platform;

namespace {

// What the runner did, in order, as seen by the app.
struct Log {
  std::mutex m;
  std::vector<std::string> events;
  std::atomic<int> updates{0};
  std::atomic<int> saves{0};
  std::atomic<GLFWwindow*> window{nullptr};
  std::optional<std::string> restored;  // the "app" text setup found
  std::atomic<bool> holding{false};      // close_held() holds the close
  std::atomic<int> held_asks{0};         // close_held() calls while holding
  bool setup_had_storage = false;
  ImVec2 probe_pos_in_loop{-1, -1};
  ImVec2 display_after_resize{0, 0};
  int win_x = -1, win_y = -1, win_w = 0, win_h = 0;
  float font_size_before = 0, font_size_after = 0, padding_before = 0, padding_after = 0, ppp_after = 0;
  void add(std::string e) {
    std::lock_guard<std::mutex> l(m);
    events.push_back(std::move(e));
  }
};

struct Script {
  int close_at_update = 3;       // Frame::close() at this update (0 = never)
  bool move_kept_window = false;  // move the "Kept" window to (321, 234)
  bool resize = false;            // ask for 375 x 812 points
  bool rescale = false;           // switch to 2 pixels per point
  std::chrono::seconds autosave{30};
  std::string app_text = "app state v1";
  int signal_at_update = 0;  // raise `signal` at this update
  int signal = SIGINT;
  int signals = 1;  // how many times
  // Close requests of a road each, at these updates (once each).
  enum class Road { Frame, Window, Signal };
  std::vector<std::pair<int, Road>> requests;
  bool repaint = false;  // ask for the next frame at every frame
  int release_at_update = 0;  // the app lets go of a held close at this update
};

class TestApp final : public App {
 public:
  TestApp(std::shared_ptr<Log> log, Script s) : log_(std::move(log)), s_(std::move(s)) {}
  std::string name() const override {
    log_->add("name");
    return "Tavrel Runner Test";
  }
  void setup(Frame&, Storage* storage) override {
    log_->setup_had_storage = storage != nullptr;
    if (storage) log_->restored = storage->get_string("app");
    log_->add("setup");
  }
  void update(Frame& frame) override {
    const int n = ++log_->updates;
    log_->window = glfwGetCurrentContext();
    log_->add(frame.everything_visible() ? "update:visible" : "update");
    // The warm-up frame puts the probe window somewhere; that must be forgotten.
    if (frame.everything_visible()) ImGui::SetNextWindowPos(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    ImGui::Begin("Probe");
    ImGui::TextUnformatted("probe");
    if (!frame.everything_visible() && log_->probe_pos_in_loop.x < 0) log_->probe_pos_in_loop = ImGui::GetWindowPos();
    ImGui::End();
    ImGui::Begin("Kept");
    if (s_.move_kept_window && !frame.everything_visible()) ImGui::SetWindowPos(ImVec2(321, 234));
    ImGui::End();
    if (s_.resize) {
      if (n == 2) frame.set_window_size(375, 812);
      if (n > 2) log_->display_after_resize = ImGui::GetIO().DisplaySize;
      if (n < 40 && log_->display_after_resize.y != 812) frame.request_repaint();
    }
    if (n == 2) {
      GLFWwindow* w = glfwGetCurrentContext();
      glfwGetWindowPos(w, &log_->win_x, &log_->win_y);
      glfwGetWindowSize(w, &log_->win_w, &log_->win_h);
    }
    if (s_.rescale && n == 2) {
      log_->font_size_before = ImGui::GetFontSize();
      log_->padding_before = ImGui::GetStyle().WindowPadding.x;
      frame.set_pixels_per_point(2.0f);
    }
    if (s_.rescale && n == 3) {
      log_->font_size_after = ImGui::GetFontSize();
      log_->padding_after = ImGui::GetStyle().WindowPadding.x;
      log_->ppp_after = frame.pixels_per_point();
    }
    if (s_.signal_at_update == n) {
      for (int i = 0; i < s_.signals; ++i) std::raise(s_.signal);
    }
    for (auto [at, road] : s_.requests) {
      if (at != n) continue;
      if (road == Script::Road::Frame) frame.close();
      if (road == Script::Road::Window) glfwSetWindowShouldClose(glfwGetCurrentContext(), GLFW_TRUE);
      if (road == Script::Road::Signal) std::raise(SIGTERM);
    }
    if (s_.repaint) frame.request_repaint();
    if (s_.release_at_update == n) log_->holding = false;
    if (s_.close_at_update > 0 && n >= s_.close_at_update &&
        (!s_.resize || log_->display_after_resize.y == 812 || n >= 40))
      frame.close();
  }
  void save(Storage& storage) override {
    ++log_->saves;
    log_->add("save");
    storage.set_string("app", s_.app_text);
  }
  void on_exit() override { log_->add("on_exit"); }
  std::optional<std::string> close_held() const override {
    if (!log_->holding) return std::nullopt;
    ++log_->held_asks;
    return "held by the test app";
  }
  std::chrono::seconds auto_save_interval() const override { return s_.autosave; }
  std::array<float, 2> max_size_points() const override { return {300, 300}; }
  std::array<float, 4> clear_color() const override { return {0, 0, 0, 0}; }

 private:
  std::shared_ptr<Log> log_;
  Script s_;
};

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/platform/with_xvfb.sh";
    std::string tmpl = (fs::temp_directory_path() / "tq-runner-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    data_ = tmpl;
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(data_);
  }
  std::shared_ptr<Log> run(Script s, int* status = nullptr) {
    auto log = std::make_shared<Log>();
    const int rc = run_native(std::make_unique<TestApp>(log, std::move(s)), NativeOptions{true});
    if (status) *status = rc;
    return log;
  }
  fs::path data_;
};

TEST_F(RunnerTest, CallsTheAppInOrderAndSavesAtExit) {
  int rc = -1;
  auto log = run(Script{}, &rc);
  EXPECT_EQ(rc, 0);
  const std::vector<std::string> expected = {"name", "setup", "update:visible", "update", "update", "on_exit", "save"};
  EXPECT_EQ(log->events, expected);
  EXPECT_TRUE(log->setup_had_storage);
  EXPECT_FALSE(log->restored);

  auto st = FileStorage::open(data_ / "Tavrel Runner Test");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->get_string("app"), "app state v1");
  EXPECT_TRUE(st->get_string("runner.window"));
  EXPECT_TRUE(st->get_string("runner.imgui_ini"));

  // The next run restores it before the first frame.
  auto second = run(Script{});
  EXPECT_EQ(second->restored, "app state v1");
}

TEST_F(RunnerTest, WarmUpFrameIsForgottenButSavedWindowPlacesAreRestored) {
  Script first;
  first.move_kept_window = true;
  auto log = run(first);
  // The warm-up frame's placement of "Probe" (500, 400) is not remembered.
  EXPECT_NE(log->probe_pos_in_loop.x, 500.0f);
  EXPECT_NE(log->probe_pos_in_loop.y, 400.0f);

  auto st = FileStorage::open(data_ / "Tavrel Runner Test");
  ASSERT_TRUE(st);
  const std::string ini = st->get_string("runner.imgui_ini").value_or("");
  EXPECT_NE(ini.find("[Window][Kept]\nPos=321,234"), std::string::npos) << ini;
}

TEST_F(RunnerTest, WindowOpensWithTheSavedGeometryIfItIsOnAMonitor) {
  struct Case {
    const char* saved;
    int x, y, w, h;  // expected; x = -1: anywhere but the saved place
  };
  const Case cases[] = {
      {"40 30 700 500", 40, 30, 700, 500},
      {"3000 2500 700 500", -1, -1, 700, 500},
      {"garbage", -1, -1, 1280, 800},
  };
  for (const auto& c : cases) {
    {
      auto st = FileStorage::open(data_ / "Tavrel Runner Test");
      ASSERT_TRUE(st);
      st->set_string("runner.window", c.saved);
      ASSERT_TRUE(st->flush());
    }
    auto log = run(Script{});
    if (c.x >= 0) {
      EXPECT_EQ(log->win_x, c.x) << c.saved;
      EXPECT_EQ(log->win_y, c.y) << c.saved;
    } else {
      EXPECT_LT(log->win_x, 1280) << c.saved;
      EXPECT_LT(log->win_y, 1024) << c.saved;
    }
    EXPECT_EQ(log->win_w, c.w) << c.saved;
    EXPECT_EQ(log->win_h, c.h) << c.saved;
  }
}

TEST_F(RunnerTest, WindowSizeRequestIsInPoints) {
  Script s;
  s.resize = true;
  auto log = run(s);
  EXPECT_EQ(log->display_after_resize.x, 375.0f);
  EXPECT_EQ(log->display_after_resize.y, 812.0f);
}

TEST_F(RunnerTest, ScaleChangeRebuildsFontsAndStyleForTheNextFrame) {
  Script s;
  s.rescale = true;
  auto log = run(s);
  EXPECT_EQ(log->ppp_after, 2.0f);
  EXPECT_GT(log->font_size_before, 0.0f);
  EXPECT_EQ(log->font_size_after, 2.0f * log->font_size_before);
  EXPECT_EQ(log->padding_after, 2.0f * log->padding_before);
}

TEST_F(RunnerTest, ReactiveModeDrawsNothingWithoutInputAndAutoSaves) {
  Script s;
  s.close_at_update = 0;
  s.autosave = std::chrono::seconds(1);
  auto log = std::make_shared<Log>();
  std::thread closer([log] {
    // Wait for the first automatic save, then watch a quiet period.
    for (int i = 0; i < 200 && log->saves.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int before = log->updates.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    log->add("idle frames " + std::to_string(log->updates.load() - before));
    if (GLFWwindow* w = log->window.load()) glfwSetWindowShouldClose(w, GLFW_TRUE);
    glfwPostEmptyEvent();
  });
  const int rc = run_native(std::make_unique<TestApp>(log, s), NativeOptions{});
  closer.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(log->saves.load(), 2) << "at least one automatic save and the one at exit";
  // The warm-up frame and a few settling frames (after start and after the
  // server's first expose), then nothing while idle.
  EXPECT_LE(log->updates.load(), 10);
  const auto& ev = log->events;
  EXPECT_NE(std::find(ev.begin(), ev.end(), "idle frames 0"), ev.end());
  EXPECT_EQ(ev.back(), "save");
  EXPECT_EQ(ev[ev.size() - 2], "on_exit");
}

TEST_F(RunnerTest, WithoutAStorageFolderTheAppRunsAndIsNeverSaved) {
  std::ofstream(data_ / "file") << "x";
  setenv("XDG_DATA_HOME", (data_ / "file").c_str(), 1);
  testing::internal::CaptureStderr();
  auto log = run(Script{});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(log->setup_had_storage);
  EXPECT_EQ(log->saves.load(), 0);
  EXPECT_NE(err.find("Saving disabled"), std::string::npos) << err;
  EXPECT_EQ(log->events.back(), "on_exit");
}

TEST_F(RunnerTest, InterruptAndTerminateCloseTheWindowTheNormalWay) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    Script s;
    s.close_at_update = 0;
    s.signal_at_update = 3;
    s.signal = sig;
    s.app_text = "saved at signal " + std::to_string(sig);
    int rc = -1;
    auto log = run(s, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(log->updates.load(), 3) << "the loop ends after the frame that saw the signal";
    ASSERT_GE(log->events.size(), 2u);
    EXPECT_EQ(log->events[log->events.size() - 2], "on_exit");
    EXPECT_EQ(log->events.back(), "save");
    auto st = FileStorage::open(data_ / "Tavrel Runner Test");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->get_string("app"), s.app_text);
    // The handler is gone once the runner has returned.
    struct sigaction now {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

TEST_F(RunnerTest, AnIdleLoopWakesUpForASignalFromAnotherThread) {
  Script s;
  s.close_at_update = 0;
  auto log = std::make_shared<Log>();
  std::thread sender([log] {
    for (int i = 0; i < 400 && log->updates.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the loop is waiting for input now
    kill(getpid(), SIGTERM);
  });
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = run_native(std::make_unique<TestApp>(log, s), NativeOptions{});
  sender.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(log->events.back(), "save");
  // Without a wake-up it would sleep until the 30 s automatic save.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(25));
}

TEST_F(RunnerTest, ASecondSignalEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Script s;
  s.close_at_update = 0;
  s.signal_at_update = 2;
  s.signals = 2;
  EXPECT_EXIT(run(s), ::testing::KilledBySignal(SIGINT), "");
}

// A close request the app holds (work under way) waits: frames go on, and
// the program closes the normal way, state saved, once the app lets go.
TEST_F(RunnerTest, AHeldCloseWaitsForTheAppAndThenClosesTheNormalWay) {
  for (auto road : {Script::Road::Frame, Script::Road::Window, Script::Road::Signal}) {
    SCOPED_TRACE(static_cast<int>(road));
    Script s;
    s.close_at_update = 0;
    s.requests = {{3, road}};
    s.repaint = true;
    s.app_text = "saved after the hold " + std::to_string(static_cast<int>(road));
    auto log = std::make_shared<Log>();
    log->holding = true;
    std::atomic<bool> done{false};
    std::thread release([log, &done] {
      // Frames still come while the close is held.
      while (!done && (log->held_asks.load() == 0 || log->updates.load() < 12))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      log->holding = false;
    });
    testing::internal::CaptureStderr();
    const int rc = run_native(std::make_unique<TestApp>(log, s), NativeOptions{});
    done = true;
    const std::string err = testing::internal::GetCapturedStderr();
    release.join();
    EXPECT_EQ(rc, 0);
    EXPECT_GE(log->updates.load(), 12);
    EXPECT_EQ(err, "held by the test app\n");
    ASSERT_GE(log->events.size(), 2u);
    EXPECT_EQ(log->events[log->events.size() - 2], "on_exit");
    EXPECT_EQ(log->events.back(), "save");
    auto st = FileStorage::open(data_ / "Tavrel Runner Test");
    ASSERT_TRUE(st);
    EXPECT_EQ(st->get_string("app"), s.app_text);
  }
}

// Without frames asked for, the loop still looks again while a close is
// held (else it would sleep until the next input or automatic save).
TEST_F(RunnerTest, AnIdleLoopNoticesTheHoldEnd) {
  Script s;
  s.close_at_update = 0;
  s.requests = {{3, Script::Road::Frame}};
  s.autosave = std::chrono::seconds(3600);
  auto log = std::make_shared<Log>();
  log->holding = true;
  std::atomic<bool> done{false};
  std::thread release([log, &done] {
    // Let go once the idle loop has looked twice.
    while (!done && log->held_asks.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    log->holding = false;
  });
  testing::internal::CaptureStderr();
  const int rc = run_native(std::make_unique<TestApp>(log, s), NativeOptions{});
  done = true;
  testing::internal::GetCapturedStderr();
  release.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GE(log->held_asks.load(), 2);
  EXPECT_EQ(log->events.back(), "save");
}

// A held close draws a frame at once: what the close waits for may have
// changed since the last frame of an idle loop.
TEST_F(RunnerTest, AHeldCloseDrawsAFrameAtOnce) {
  Script s;
  s.close_at_update = 0;
  s.autosave = std::chrono::seconds(3600);
  auto log = std::make_shared<Log>();
  log->holding = true;
  std::atomic<bool> done{false};
  std::atomic<int> at_close{-1}, after_hold{-1};
  std::thread closer([&] {
    // The first frame may be slow to come on a loaded machine: a pause
    // without frames only counts once the window is there.
    while (!done && log->window.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Until the settling frames after start are over.
    for (int before = -1; !done && before != log->updates.load();) {
      before = log->updates.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    at_close = log->updates.load();
    if (GLFWwindow* w = log->window.load()) glfwSetWindowShouldClose(w, GLFW_TRUE);
    glfwPostEmptyEvent();
    // The held loop looks again every so often; twenty looks are plenty.
    while (!done && log->updates.load() == at_close && log->held_asks.load() < 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    after_hold = log->updates.load();
    log->holding = false;
  });
  testing::internal::CaptureStderr();
  const int rc = run_native(std::make_unique<TestApp>(log, s), NativeOptions{});
  testing::internal::GetCapturedStderr();
  done = true;
  closer.join();
  EXPECT_EQ(rc, 0);
  EXPECT_GT(after_hold.load(), at_close.load());
}

// A second request while the close is held closes at once, whichever road
// each came by.
TEST_F(RunnerTest, ASecondRequestClosesAtOnceWhileHeld) {
  using R = Script::Road;
  for (auto [first, second] : {std::pair{R::Frame, R::Window}, {R::Window, R::Frame}, {R::Signal, R::Window}}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(first)) + " then " + std::to_string(static_cast<int>(second)));
    Script s;
    s.close_at_update = 0;
    s.requests = {{3, first}, {6, second}};
    s.repaint = true;
    s.release_at_update = 40;  // a runner that missed the second request ends here
    auto log = std::make_shared<Log>();
    log->holding = true;
    testing::internal::CaptureStderr();
    const int rc = run_native(std::make_unique<TestApp>(log, s), NativeOptions{});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(log->updates.load(), 6) << "the loop ends after the frame of the second request";
    EXPECT_EQ(err, "held by the test app\n");
    EXPECT_EQ(log->events.back(), "save");
  }
}

}  // namespace
