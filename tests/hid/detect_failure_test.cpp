// Failures that end the detection task: one line on standard error. Each
// runs in a fresh process (the detection is once per process).
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "detect_test_support.hpp"

namespace {

using namespace detect_test;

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

}  // namespace
