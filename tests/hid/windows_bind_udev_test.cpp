// The Linux source's mapping of udev actions and its choice of netlink group.
#include <gtest/gtest.h>

#include <string>

#include "platform/notify_source.hpp"

namespace {

TEST(UdevSource, ActionsBecomeFlags) {
  struct Row {
    const char* action;
    int flag;
  };
  const Row rows[] = {{"add", 1}, {"remove", 0}, {"change", -1}, {"bind", -1},
                      {"unbind", -1}, {"move", -1}, {"", -1}, {"Add", -1}, {nullptr, -1}};
  for (const auto& r : rows) {
    EXPECT_EQ(tq::platform::udev_action_flag(r.action), r.flag) << (r.action ? r.action : "(none)");
  }
}

TEST(UdevSource, ListensToTheDaemonOnlyWhenOneRuns) {
  EXPECT_EQ(std::string(tq::platform::udev_monitor_group(true)), "udev");
  EXPECT_EQ(std::string(tq::platform::udev_monitor_group(false)), "kernel");
}

}  // namespace
