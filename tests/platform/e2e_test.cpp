// End to end: the real program under a virtual X server (registered through
// with_xvfb.sh), started in a working folder with the sample configs and an empty
// per-user data folder, closed through its window like a window manager's
// close button does (WM_DELETE_WINDOW), then its storage is checked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/storage.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifndef TQ_TOOL_BINARY
#error "TQ_TOOL_BINARY must name the program"
#endif

namespace {

const fs::path kSourceDir = TQ_SOURCE_DIR;
const fs::path kBuildDir = TQ_BUILD_DIR;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

struct Child {
  pid_t pid = -1;
  // Exit status, or -1 when it had to be killed.
  int wait_for(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = waitpid(pid, &st, WNOHANG);
      if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/platform/with_xvfb.sh";
    char tmpl[] = "/tmp/tq-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    data_ = root_ / "data";
    fs::create_directories(work_);
    fs::create_directories(data_);
    for (const auto& e : fs::directory_iterator(kSourceDir / "config")) {
      if (e.path().extension() == ".toml") fs::copy_file(e.path(), work_ / e.path().filename());
    }
    // Until the sample set holds a selection file, a valid one of the test's.
    if (!fs::exists(work_ / "selections_config.toml"))
      fs::copy_file(kSourceDir / "tests/platform/selections_config.toml", work_ / "selections_config.toml");
    fs::create_directories(work_ / "dev_fm");
  }
  void TearDown() override { fs::remove_all(root_); }

  Child start() {
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
      if (chdir(work_.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", data_.c_str(), 1);
      setenv("TAVREL_FRAME_TRACE", "1", 1);
      if (no_display_) unsetenv("DISPLAY");
      freopen((root_ / "stdout.txt").c_str(), "w", stdout);
      freopen((root_ / "stderr.txt").c_str(), "w", stderr);
      execl(TQ_TOOL_BINARY, TQ_TOOL_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
    return c;
  }
  std::string err() const { return read_file(root_ / "stderr.txt"); }

  fs::path root_, work_, data_;
  bool no_display_ = false;
};

}  // namespace

bool send_wm_delete(unsigned long window);  // x_close.cpp

namespace {

TEST_F(ProgramTest, FirstRunShowsTheWindowAndSavesTheDefaultStateWhenClosed) {
  Child c = start();
  const std::string found = run_capture("timeout 60 xdotool search --sync --name '^Tavrel Toolbox$' 2>/dev/null");
  ASSERT_FALSE(found.empty()) << "no window titled \"Tavrel Toolbox\"; stderr:\n" << err();
  const unsigned long id = std::stoul(found);
  // Wait until the frame loop has drawn (the warm-up frame is frame 0).
  for (int i = 0; i < 600 && err().find("frame 2 ") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(err().find("frame 2 "), std::string::npos) << err();
  const fs::path shot = kBuildDir / "tavrel-toolbox-first-run.png";
  EXPECT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);
  EXPECT_TRUE(fs::exists(shot));

  ASSERT_TRUE(send_wm_delete(id));
  EXPECT_EQ(c.wait_for(60s), 0) << err();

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
    Child c = start();
    for (int i = 0; i < 1200 && err().find("frame 2 ") == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
    ASSERT_NE(err().find("frame 2 "), std::string::npos) << err();
    std::this_thread::sleep_for(300ms);  // idle: the loop waits for input
    ASSERT_EQ(kill(c.pid, sig), 0);
    EXPECT_EQ(c.wait_for(60s), 0) << err();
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
  Child c = start();
  const int status = c.wait_for(60s);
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
  Child c = start();
  EXPECT_EQ(c.wait_for(60s), 1);
  const std::string e = err();
  // One line about the window (other areas may report their own failures).
  int window_lines = 0;
  std::istringstream lines(e);
  for (std::string l; std::getline(lines, l);) window_lines += l.find("window") != std::string::npos || l.find("GLFW") != std::string::npos;
  EXPECT_EQ(window_lines, 1) << e;
  EXPECT_NE(e.find("Cannot open the window: "), std::string::npos) << e;
}

}  // namespace
