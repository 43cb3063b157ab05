// Reading the firmware folder: names, version texts, the scan's effect on
// the entries, and the folder watched with inotify.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "platform/dir_watcher.hpp"
#include "upgrade_test_support.hpp"

namespace tq::vkt_upgrade {
namespace {

using namespace upgrade_test;

// A nullopt dev_id means the name must be skipped. version is compared only when dev_id is set.
struct NameCase {
  const char* name;
  std::optional<std::int64_t> dev_id;  // nullopt: skipped
  std::int64_t version = 0;
};

// Accepted: any first segment, leading zeros, '+', negative numbers and an extra "_old" segment.
// Rejected: an empty field, a space, a version with ".bin" or "v2", and a device id one past
// INT64_MAX.
TEST(FirmwareName, Table) {
  const NameCase cases[] = {
      {"X_12_5", 12, 5},
      {"A_12_5", 12, 5},
      {"X_012_5", 12, 5},
      {"X_+12_5", 12, 5},
      {"X_12_5_old", 12, 5},
      {"X_12_0", 12, 0},
      {"X_-1_5", -1, 5},
      {"X_12_-3", 12, -3},
      {"X__12_5", std::nullopt},
      {"readme.txt", std::nullopt},
      {"my_fw.bin", std::nullopt},
      {"X_12", std::nullopt},
      // Stray names are skipped, not fatal.
      {"a_b_c", std::nullopt},
      {"X_12_v2", std::nullopt},
      {"new_firmware_v2", std::nullopt},
      {"X_12_5.bin", std::nullopt},
      {"X_ 12_5", std::nullopt},
      {"X_9223372036854775808_5", std::nullopt},
      {".download-0123abcd.part", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_firmware_name(c.name);
    // ASSERT stops the test at the first presence mismatch, before got or dev_id is dereferenced.
    ASSERT_EQ(got.has_value(), c.dev_id.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->dev_id, *c.dev_id) << c.name;
    EXPECT_EQ(got->version, c.version) << c.name;
  }
}

// Accepted: an optional single sign followed by digits only, across the full int64 range
// inclusive. Whitespace, an empty text, a bare or doubled sign, a hex prefix, a decimal point, and
// one past INT64_MAX all give nullopt.
TEST(VersionText, Table) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"+12", 12},
      {"-3", -3},
      {"007", 7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"+", std::nullopt},
      {"+-5", std::nullopt},
      {"0x10", std::nullopt},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_decimal(text), want) << '"' << text << '"';
}

// Version 0 maps to the bare name "X" instead of a path, while negative numbers are kept in the
// name as written.
TEST(FirmwarePath, BuiltFromTheNumbers) {
  EXPECT_EQ(firmware_path(12, 5), "dev_fm/X_12_5");
  EXPECT_EQ(firmware_path(-1, -7), "dev_fm/X_-1_-7");
  EXPECT_EQ(firmware_path(12, 0), "X");
}

// Rows 0 and 2 share dev_id 12, row 1 is an Upgrading bar with default info, and row 3 has dev_id
// 40.
std::vector<UpgradeEntry> two_devices_and_a_bar() {
  std::vector<UpgradeEntry> e;
  e.push_back(app_row(12));
  e.push_back(Upgrading{std::make_shared<UpgradeState>(TQDeviceInfo{})});
  e.push_back(app_row(12));
  e.push_back(app_row(40));
  return e;
}

// X_12_7 comes before X_12_5, so version 5 wins for both dev-12 rows. Row 3 has no matching name
// and stays at 0 and "X", and X_-1_5 matches no row.
TEST(ApplyListing, LastMatchingNameDecides) {
  auto e = two_devices_and_a_bar();
  apply_listing(e, std::vector<std::string>{"X_12_7", "readme.txt", "X_12_5", "X_-1_5"});
  for (int i : {0, 2}) {
    EXPECT_EQ(std::get<AppDevice>(e[i]).local_version, 5);
    EXPECT_EQ(std::get<AppDevice>(e[i]).path, "dev_fm/X_12_5");
  }
  EXPECT_EQ(std::get<AppDevice>(e[3]).local_version, 0);
  EXPECT_EQ(std::get<AppDevice>(e[3]).path, "X");
}

// Stray names are skipped without stopping the scan, so X_40_9 after "a_b_c" still sets row 3.
TEST(ApplyListing, AStrayNameDoesNotStopTheScan) {
  auto e = two_devices_and_a_bar();
  apply_listing(e, std::vector<std::string>{"X_12_v2", "new_firmware_v2", "X_12_5", "a_b_c", "X_40_9"});
  EXPECT_EQ(std::get<AppDevice>(e[0]).local_version, 5);
  EXPECT_EQ(std::get<AppDevice>(e[3]).local_version, 9);
  EXPECT_EQ(std::get<AppDevice>(e[3]).path, "dev_fm/X_40_9");
}

// A_12_5 is stored under the path built from the numbers, and a version of 0 resets the row to 0
// and "X". A listing of nullopt resets every application row.
TEST(ApplyListing, ResetsWhatIsNoLongerThere) {
  auto e = two_devices_and_a_bar();
  apply_listing(e, std::vector<std::string>{"A_12_5"});
  EXPECT_EQ(std::get<AppDevice>(e[0]).path, "dev_fm/X_12_5");  // from the numbers, not the name
  apply_listing(e, std::vector<std::string>{"X_12_0"});
  EXPECT_EQ(std::get<AppDevice>(e[0]).local_version, 0);
  EXPECT_EQ(std::get<AppDevice>(e[0]).path, "X");
  apply_listing(e, std::vector<std::string>{"X_12_5"});
  apply_listing(e, std::nullopt);  // the folder could not be listed
  EXPECT_EQ(std::get<AppDevice>(e[0]).local_version, 0);
  EXPECT_EQ(std::get<AppDevice>(e[2]).path, "X");
}

// Returns pointers into the vector in list order, skipping the Upgrading bar. No row has dev_id 0.
TEST(EntriesWithDevId, OnlyApplicationRowsInOrder) {
  auto e = two_devices_and_a_bar();
  auto got = entries_with_dev_id(e, 12);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], &std::get<AppDevice>(e[0]));
  EXPECT_EQ(got[1], &std::get<AppDevice>(e[2]));
  EXPECT_TRUE(entries_with_dev_id(e, 0).empty());
}

// ---- the real folder, watched ------------------------------------------------------------

class DevFmFolder : public ::testing::Test {
 protected:
  // The suite runs in the directory enter_workdir moves to, so the relative "dev_fm" names land
  // there.
  static void SetUpTestSuite() { enter_workdir(); }
  void SetUp() override {
    fs::remove_all("dev_fm");
    list_ = std::make_shared<UpgradeList>();
    closed_ = std::make_shared<device_list::Flag>();
    list_->entries.push_back(app_row(12));
    list_->entries.push_back(app_row(7));
  }
  // Setting the flag lets a watcher started by the test end at its next change.
  void TearDown() override { closed_->set(true); }

  std::int64_t local(std::size_t i) { return app_rows(list_)[i].local_version; }
  std::string path(std::size_t i) { return app_rows(list_)[i].path; }

  UpgradeListPtr list_;
  device_list::FlagPtr closed_;
};

// A sub-folder named X_7_3 sets row 1 to version 3 like a file would. After the folder is removed,
// a rescan resets the rows.
TEST_F(DevFmFolder, ScanReadsTheFolder) {
  fs::create_directory("dev_fm");
  std::ofstream("dev_fm/X_12_v2");
  std::ofstream("dev_fm/X_12_5");
  fs::create_directory("dev_fm/X_7_3");  // a sub-folder counts like a file
  rescan_dev_fm(list_);
  EXPECT_EQ(local(0), 5);
  EXPECT_EQ(path(0), "dev_fm/X_12_5");
  EXPECT_EQ(local(1), 3);
  fs::remove_all("dev_fm");
  rescan_dev_fm(list_);
  EXPECT_EQ(local(0), 0);
  EXPECT_EQ(path(1), "X");
}

// Starting the source starts the watcher, which creates dev_fm. The sleep gives the watch time to
// be installed after the folder appears.
TEST_F(DevFmFolder, WatcherFollowsAFileWrittenInPiecesAndADeletion) {
  // Started as the upgrade list's source starts it.
  device_list::EntryTraits<UpgradeEntry>::on_source_created(list_, closed_);
  ASSERT_TRUE(eventually([] { return fs::is_directory("dev_fm"); }));
  std::this_thread::sleep_for(200ms);  // the watch is in place
  {
    // The file is written in 20 flushed 4 KiB pieces, 20 ms apart. Only the state after the rename
    // to X_12_6 is checked.
    std::ofstream out("dev_fm/X_12_4", std::ios::binary);
    for (int i = 0; i < 20; ++i) {
      out << std::string(4096, 'a') << std::flush;
      std::this_thread::sleep_for(20ms);
    }
  }
  fs::rename("dev_fm/X_12_4", "dev_fm/X_12_6");
  std::ofstream("dev_fm/X_7_2");
  EXPECT_TRUE(eventually([&] { return local(0) == 6 && local(1) == 2; })) << local(0) << " " << local(1);
  EXPECT_EQ(path(0), "dev_fm/X_12_6");

  // Deleting X_12_6 resets row 0 to 0 and "X", while row 1 keeps version 2.
  fs::remove("dev_fm/X_12_6");
  EXPECT_TRUE(eventually([&] { return local(0) == 0; }));
  EXPECT_EQ(path(0), "X");
  EXPECT_EQ(local(1), 2);
}

// Once the source is dropped, the next change ends the watcher thread and
// with it the folder's watch.
TEST_F(DevFmFolder, AClosedSourcesWatcherEndsAtTheNextChange) {
  // The thread is detached, so the shared atomic it captures must outlive the test.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread([list = list_, closed = closed_, ended] {
    watch_dev_fm(list, closed);
    ended->store(true);
  }).detach();
  ASSERT_TRUE(eventually([] { return fs::is_directory("dev_fm"); }));
  // A change seen proves the watch is in place.
  bool watching = false;
  // Nothing signals when the watch is installed, so new names are tried, v = 2 to 9, with 3 s
  // each, until one is noticed.
  for (int v = 2; v < 10 && !watching; ++v) {
    std::ofstream("dev_fm/X_12_" + std::to_string(v));
    watching = eventually([&] { return local(0) != 0; }, 3s);
  }
  ASSERT_TRUE(watching);
  // After the flag is set, the next change must end the watcher thread.
  closed_->set(true);
  std::ofstream("dev_fm/X_7_9");
  EXPECT_TRUE(eventually([&] { return ended->load(); })) << "the thread still watches";
  fs::remove_all("dev_fm");
}

TEST_F(DevFmFolder, APlainFileInTheWayEndsTheWatcherWithOneLine) {
  // A plain file named dev_fm makes the folder creation fail. The watcher then prints one line and
  // returns, so join() returns.
  std::ofstream("dev_fm") << "not a folder";
  ::testing::internal::CaptureStderr();
  std::thread t(watch_dev_fm, list_, closed_);
  t.join();  // ends by itself
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "dev_fm watcher failed: cannot create the folder dev_fm/: File exists\n");
  // A rescan while dev_fm is a plain file finds no firmware, so row 0 stays at 0.
  rescan_dev_fm(list_);  // scans find nothing
  EXPECT_EQ(local(0), 0);
  fs::remove("dev_fm");
}

// Ten files and a sub-folder created inside the 1000 ms window arrive as one Changed message.
// After the write inside "sub" and an 800 ms wait, dropping the watcher must close the channel
// with no further message.
TEST(DirWatcher, DebouncesABurstIntoOneMessage) {
  auto dir = fs::temp_directory_path() / ("tq-watch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto [tx, rx] = platform::DirEventChannel::make();
  auto w = platform::DirWatcher::watch(dir, 1000ms, std::move(tx));
  for (int i = 0; i < 10; ++i) std::ofstream(dir / ("f" + std::to_string(i))) << i;
  fs::create_directories(dir / "sub");
  auto m = rx.recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->kind, platform::DirEvent::Kind::Changed);
  // Changes inside a sub-folder are not reported; dropping the watcher ends
  // the channel.
  std::ofstream(dir / "sub" / "inner") << 1;
  std::this_thread::sleep_for(800ms);
  w.reset();
  EXPECT_FALSE(rx.recv().has_value());
  fs::remove_all(dir);
}

// A path that does not exist throws system_error, and the channel's sender is gone, so recv()
// returns nothing.
TEST(DirWatcher, AFolderThatIsNoFolderIsRefused) {
  auto [tx, rx] = platform::DirEventChannel::make();
  EXPECT_THROW(platform::DirWatcher::watch("/nonexistent/tq", 100ms, std::move(tx)), std::system_error);
  EXPECT_FALSE(rx.recv().has_value());
}

}  // namespace
}  // namespace tq::vkt_upgrade
