// Failures that end the detection task: one line on standard error. Each
// runs in a fresh process (the detection is once per process).
#include <gtest/gtest.h>

#include <hidapi.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "detect_test_support.hpp"

// The test links with --wrap=hid_open_path: the detection's calls come
// here, and can run out of memory on demand.
std::atomic<bool> g_open_runs_out{false};
extern "C" hid_device* __real_hid_open_path(const char* path);
extern "C" hid_device* __wrap_hid_open_path(const char* path) {
  if (g_open_runs_out) throw std::bad_alloc();
  return __real_hid_open_path(path);
}

namespace {

using namespace detect_test;

// Sends standard error into a pipe, waits for its first whole line (at most
// `limit`), puts standard error back and writes the line to it.
class FirstErrorLine {
 public:
  FirstErrorLine() {
    if (::pipe(pipe_) != 0) std::_Exit(3);
    saved_ = ::dup(2);
    ::dup2(pipe_[1], 2);
  }
  void pass_on(std::chrono::milliseconds limit) {
    std::string line;
    pollfd p{pipe_[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, static_cast<int>(limit.count())) == 1 && ::read(pipe_[0], &c, 1) == 1) {
      line += c;
      if (c == '\n') break;
    }
    ::dup2(saved_, 2);
    std::fputs(line.c_str(), stderr);
  }

 private:
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

class DetectFailure : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

rt::Task<tq::WatcherMutex*> start_without_subscriber() { co_return co_await tq::watcher(); }

// The whole of standard error: exactly one line.
constexpr const char* kOneLine = "^detect_loop failed: [^\n]*\n$";

TEST_F(DetectFailure, UnreadableSupportFile) {
  EXPECT_EXIT(
      {
        enter_workdir(/*with_config=*/false);
        tq::sim::add_device(app("/dev/sim/a"));
        auto rx = subscribe();
        auto e = next_event(rx, 2s);
        std::_Exit(e ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), kOneLine);
  EXPECT_EXIT(
      {
        enter_workdir(false);
        std::ofstream("support_config.toml") << "[[support]]\nvid = 65536\n";
        auto rx = subscribe();
        (void)next_event(rx, 2s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^detect_loop failed: [^\n]*support_config[^\n]*\n$");
}

TEST_F(DetectFailure, AnnouncementWithoutAnyReceiver) {
  EXPECT_EXIT(
      {
        enter_workdir();
        tq::sim::add_device(app("/dev/sim/a"));
        rt::Runtime::ensure();
        rt::block_on(start_without_subscriber());
        std::this_thread::sleep_for(2s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^detect_loop failed: no receiver left for DetectEvent: ADD : TQDeviceInfo \\{ device_info: "
      "HidDeviceInfo \\{ vendor_id: 12625, product_id: 16401 \\}, dev_type: VKTDev, test: None \\}\n$");
}

// Running out of memory while opening a device is no reason to skip it
// quietly (or to go on with a device that was never opened): the detection
// ends with its line.
TEST_F(DetectFailure, RunningOutOfMemoryWhileOpeningADevice) {
  EXPECT_EXIT(
      {
        enter_workdir();
        FirstErrorLine err;
        g_open_runs_out = true;
        tq::sim::add_device(app("/dev/sim/a"));
        auto rx = subscribe();
        err.pass_on(60s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^detect_loop failed: std::bad_alloc\n$");
}

}  // namespace
