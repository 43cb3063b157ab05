// The first subscription of the process starts the detection: devices that
// were plugged in before are announced after the first scan. One case per
// process, so it is alone in its binary.
#include <gtest/gtest.h>

#include <thread>

#include "detect_test_support.hpp"
#include "hid/windows_bind.hpp"

namespace tq::testing {
int notify_source_starts();
}

namespace {

using namespace detect_test;
using Kind = DetectEvent::Kind;
using Clock = std::chrono::steady_clock;

TEST(DetectStartup, DevicesPluggedBeforeStartComeInEnumerationOrder) {
  enter_workdir();
  tq::sim::add_device(app("/dev/sim/a"));
  tq::sim::add_device(unsupported("/dev/sim/u"));
  tq::sim::add_device(receiver("/dev/sim/r"));
  tq::sim::add_device(boot("/dev/sim/b"));

  auto t0 = Clock::now();
  std::vector<rt::BroadcastReceiver<DetectEvent>> rxs;
  for (int i = 0; i < 3; ++i) rxs.push_back(subscribe());

  const std::vector<std::string> order{"/dev/sim/a", "/dev/sim/r", "/dev/sim/b"};
  std::vector<std::vector<std::shared_ptr<tq::TQDevice>>> seen(rxs.size());
  for (std::size_t i = 0; i < rxs.size(); ++i) {
    for (const auto& path : order) {
      auto e = next_event(rxs[i]);
      ASSERT_TRUE(e) << "subscriber " << i << " missed " << path;
      ASSERT_EQ(e->kind, Kind::ADD);
      EXPECT_EQ(path_of(*e), path);
      seen[i].push_back(e->device);
    }
  }
  // The first scan follows the initial Init after its pause.
  EXPECT_GE(Clock::now() - t0, 300ms);
  // One detection task: the very same devices for every subscriber.
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], seen[2]);
  EXPECT_FALSE(seen[0][0]->is_24g);
  EXPECT_TRUE(seen[0][1]->is_24g);
  EXPECT_EQ(seen[0][2]->info().dev_type, tq::DevType::VKTBoot);
  EXPECT_EQ(tq::sim::open_handles("/dev/sim/u"), 0u);

  // Later streams share the one debounce task and notification source.
  (void)tq::device_change_stream();
  (void)tq::device_change_stream();
  EXPECT_EQ(tq::testing::notify_source_starts(), 1);

  // And the source now reports plugging.
  tq::sim::add_device(app("/dev/sim/c"));
  auto e = next_event(rxs[0]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, Kind::ADD);
  EXPECT_EQ(path_of(*e), "/dev/sim/c");
}

}  // namespace
