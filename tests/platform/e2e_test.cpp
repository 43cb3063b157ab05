// End to end: the real program under a virtual X server (registered through
// with_xvfb.sh), started in a working folder with the sample configs and an empty
// per-user data folder, closed through its window like a window manager's
// close button does (WM_DELETE_WINDOW), then its storage is checked.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "platform/storage.hpp"
#include "program_test_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tq::test;

#ifndef TQ_TOOL_BINARY
#error "TQ_TOOL_BINARY must name the program"
#endif

namespace {

class ProgramTest : public ProgramFixture<> {
 protected:
  ProgramTest() : ProgramFixture("tq-e2e") {}

  void start() {
    Env env{{"TAVREL_FRAME_TRACE", "1"}};
    if (no_display_) env.emplace_back("DISPLAY", std::nullopt);
    ProgramFixture::start(TQ_TOOL_BINARY, env);
  }
  // Until the loop has drawn (the warm-up frame is frame 0).
  bool wait_for_frame_2(std::chrono::seconds limit) {
    return wait_until([&] { return err().find("frame 2 ") != std::string::npos; }, limit);
  }

  bool no_display_ = false;
};

}  // namespace

bool send_wm_delete(unsigned long window);  // x_close.cpp

namespace {

TEST_F(ProgramTest, FirstRunShowsTheWindowAndSavesTheDefaultStateWhenClosed) {
  start();
  const std::string found = wait_for_window("^Tavrel Toolbox$");
  ASSERT_FALSE(found.empty()) << "no window titled \"Tavrel Toolbox\"; stderr:\n" << err();
  const unsigned long id = std::stoul(found);
  ASSERT_TRUE(wait_for_frame_2(30s)) << err();
  const fs::path shot = kBuildDir / "tavrel-toolbox-first-run.png";
  screenshot(shot);
  EXPECT_TRUE(fs::exists(shot));

  ASSERT_TRUE(send_wm_delete(id));
  EXPECT_EQ(wait_exit(60s), 0) << err();

  auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
  ASSERT_TRUE(st);
  ASSERT_TRUE(fs::exists(data_ / "Tavrel Toolbox" / "storage.json"));
  // The golden file has plain line breaks; the saved text uses CR LF.
  std::string expected;
  for (char ch : read_file(kSourceDir / "tests/platform/default_app_state.txt")) {
    if (ch == '\n') expected += '\r';
    expected += ch;
  }
  // The backend panel is open by default, so its scale row ran and chose the
  // native scale (1 under Xvfb): the only difference to a new object's text.
  const std::string none = "pixels_per_point: None,";
  ASSERT_NE(expected.find(none), std::string::npos);
  expected.replace(expected.find(none), none.size(), "pixels_per_point: Some(1),");
  EXPECT_EQ(st->get_string("app"), expected);
  EXPECT_TRUE(st->get_string("runner.window"));
}

TEST_F(ProgramTest, InterruptAndTerminateSaveTheStateAndEndWithZero) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    fs::remove_all(data_);
    fs::create_directories(data_);
    fs::remove(root_ / "stderr.txt");  // the last run's frames are not this one's
    start();
    ASSERT_TRUE(wait_for_frame_2(60s)) << err();
    std::this_thread::sleep_for(300ms);  // idle: the loop waits for input
    ASSERT_EQ(kill(pid_, sig), 0);
    EXPECT_EQ(wait_exit(60s), 0) << err();
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    const auto app = st->get_string("app");
    ASSERT_TRUE(app) << "nothing saved";
    EXPECT_NE(app->find("pixels_per_point: Some(1),"), std::string::npos) << *app;
    EXPECT_TRUE(st->get_string("runner.window"));
  }
}

TEST_F(ProgramTest, WithoutTheSelectionFileItStopsBeforeAnyWindow) {
  fs::remove(work_ / "selections_config.toml");
  start();
  const int status = wait_exit(60s);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "it must stop by itself";
  const std::string e = err();
  EXPECT_NE(e.find("selections_config.toml"), std::string::npos) << e;
  EXPECT_EQ(e.find("frame 0"), std::string::npos) << "no frame may have been drawn: " << e;
  EXPECT_FALSE(fs::exists(data_ / "Tavrel Toolbox")) << "the runner must not have started";
  EXPECT_EQ(run_capture("xdotool search --name '^Tavrel Toolbox$' 2>/dev/null"), "");
}

}  // namespace

namespace {

TEST_F(ProgramTest, WithoutADisplayItFailsWithOneLine) {
  no_display_ = true;
  start();
  EXPECT_EQ(wait_exit(60s), 1);
  const std::string e = err();
  // One line about the window (other areas may report their own failures).
  int window_lines = 0;
  std::istringstream lines(e);
  for (std::string l; std::getline(lines, l);) window_lines += l.find("window") != std::string::npos || l.find("GLFW") != std::string::npos;
  EXPECT_EQ(window_lines, 1) << e;
  EXPECT_NE(e.find("Cannot open the window: "), std::string::npos) << e;
}

}  // namespace
