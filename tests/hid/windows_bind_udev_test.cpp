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

// The program's link set (tq_detect + tq_notify_udev + tq_hid_real): a scan
// through the real hidapi keeps nothing that the support file does not list.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hid/detect_hid.hpp"

namespace {

TEST(RealStack, ScanWithEmptyListsKeepsNothing) {
  // In the test program's temporary folder, removed when it ends (the
  // detection may still read the file after the test).
  std::string tmpl = (std::filesystem::temp_directory_path() / "tq_detect_real_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  std::ofstream(std::filesystem::path(tmpl) / "support_config.toml") << "support = []\nboot = []\n";
  std::filesystem::current_path(tmpl);
  EXPECT_TRUE(tq::scan_supported_devices().empty());
}

}  // namespace
