/*
 * Checks FileStorage and the user-folder helpers against a real file system. Each test gets a
 * fresh folder from mkdtemp, removed with everything in it afterwards. The tests cover the round
 * trip through flush and reopen, a failed write that must leave the last good file and no
 * temporary file, a folder that cannot be created, damaged files that are kept as storage.json.bad
 * while an empty store starts, and how user_data_dir resolves. Tests that change environment
 * variables, resource limits or signal handlers restore them before asserting on the outcome.
 */
#include "platform/storage.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using tq::platform::FileStorage;

namespace {

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-storage-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads in binary mode, so "\r\n" and multibyte bytes are compared exactly as written.
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
};

TEST_F(StorageTest, RoundTripKeepsTextsByteForByte) {
  // Line breaks, quotes, backslashes, Chinese and pictographs must survive.
  const std::string app_text = "(\r\n    open: [\"\\\"🐛 CMD Tmp Test\\\"\"],\r\n    label: \"检测到设备插入\",\r\n)";
  {
    // The folder does not exist yet; open has to create it, since storage.json is later expected
    // inside it.
    auto st = FileStorage::open(dir_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->get_string("app"));
    st->set_string("app", app_text);
    st->set_string("runner.window", "1 2 3 4");
    st->set_string("empty", "");
    ASSERT_TRUE(st->flush());
    // This change is never flushed, so the reopened store must still hold app_text: dropping a
    // store does not save it.
    st->set_string("app", "replaced but never flushed");
  }
  auto again = FileStorage::open(dir_ / "Tavrel Toolbox");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get_string("app"), app_text);
  EXPECT_EQ(again->get_string("runner.window"), "1 2 3 4");
  EXPECT_EQ(again->get_string("empty"), "");
  EXPECT_FALSE(again->get_string("missing"));
  EXPECT_EQ(again->file(), dir_ / "Tavrel Toolbox" / "storage.json");
  // No temporary files are left behind.
  int files = 0;
  // Exactly one regular file, storage.json, is expected; a temporary file left by flush would
  // raise the count.
  for (auto& e : fs::directory_iterator(dir_ / "Tavrel Toolbox")) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST_F(StorageTest, FailedWriteLeavesTheLastGoodFileIntact) {
  auto st = FileStorage::open(dir_);
  ASSERT_TRUE(st);
  st->set_string("app", "good state");
  ASSERT_TRUE(st->flush());
  const std::string before = read_file(st->file());

  // A file size limit makes the write itself fail half-way (works as root too).
  st->set_string("app", std::string(64 * 1024, 'x'));
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
  // test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 1024 bytes is well below the 64 KiB value, so the write stops part-way through the file.
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = st->flush();
  // The limit and the handler are restored before any assertion, so a failed expectation cannot
  // leave the process limited.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(ok);
  EXPECT_FALSE(st->last_error().empty());
  EXPECT_EQ(read_file(st->file()), before);
  auto reread = FileStorage::open(dir_);
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->get_string("app"), "good state");
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "the temporary file must be removed";
}

TEST_F(StorageTest, FolderThatCannotBeCreatedGivesNoStorage) {
  // A regular file where a folder is needed: fails for root as well.
  std::ofstream(dir_ / "plain-file") << "x";
  std::string error;
  // The error text has to name the path that blocked creation.
  auto st = FileStorage::open(dir_ / "plain-file" / "Tavrel Toolbox", &error);
  EXPECT_FALSE(st);
  EXPECT_NE(error.find("plain-file"), std::string::npos) << error;

  // Pointing XDG_DATA_HOME at a plain file makes the user folder impossible to create;
  // open_user_storage must then report exactly one line on stderr and return no store.
  setenv("XDG_DATA_HOME", (dir_ / "plain-file").c_str(), 1);
  testing::internal::CaptureStderr();
  auto user = tq::platform::open_user_storage("Tavrel Toolbox");
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(user);
  EXPECT_NE(err.find("Saving disabled"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST_F(StorageTest, DamagedFileIsKeptAsBadAndAnEmptyStoreStarts) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"truncated", "{\"app\": \"trunc"},
      {"not JSON", "hello"},
      {"bad UTF-8", "{\"app\": \"\xC3\x28\"}"},
      {"not an object", "[\"app\"]"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder that holds an older .bad file, so its replacement by
    // the damaged bytes is visible.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "storage.json.bad") << "an older bad file";
    std::ofstream(dir_ / "storage.json", std::ios::binary) << c.bytes;
    testing::internal::CaptureStderr();
    auto st = FileStorage::open(dir_);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(st);
    EXPECT_FALSE(st->get_string("app"));
    EXPECT_NE(err.find("unreadable"), std::string::npos) << err;
    EXPECT_NE(err.find("kept as storage.json.bad"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The unreadable bytes are kept as they were, replacing the older copy.
    EXPECT_EQ(read_file(dir_ / "storage.json.bad"), c.bytes);
    st->set_string("app", "fresh");
    ASSERT_TRUE(st->flush());
    EXPECT_EQ(FileStorage::open(dir_)->get_string("app"), "fresh");
    // A later flush writes only storage.json and leaves the kept .bad copy untouched.
    EXPECT_EQ(read_file(dir_ / "storage.json.bad"), c.bytes);
  }
}

TEST_F(StorageTest, AGoodFileIsNotMovedAside) {
  // The non-string value "n" must not count as damage: the file stays in place and nothing is
  // printed.
  std::ofstream(dir_ / "storage.json") << "{\"app\": \"kept\", \"n\": 3}";
  testing::internal::CaptureStderr();
  auto st = FileStorage::open(dir_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->get_string("app"), "kept");
  EXPECT_FALSE(fs::exists(dir_ / "storage.json.bad"));
}

TEST(UserDataDir, FollowsXdgDataHomeElseHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // A relative or empty XDG_DATA_HOME is ignored in favour of HOME/.local/share; with neither
  // variable set there is no folder.
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/Tavrel Toolbox"},
      {nullptr, "/home/u", "/home/u/.local/share/Tavrel Toolbox"},
      {"relative/path", "/home/u", "/home/u/.local/share/Tavrel Toolbox"},
      {"", "/home/u", "/home/u/.local/share/Tavrel Toolbox"},
      {nullptr, nullptr, nullptr},
  };
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  const char* old_home = std::getenv("HOME");
  // getenv's result may be overwritten by later setenv calls, so the old values are copied into
  // strings before the loop changes them.
  const std::string saved_xdg = old_xdg ? old_xdg : "", saved_home = old_home ? old_home : "";
  for (const auto& c : cases) {
    c.xdg ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    auto dir = tq::platform::user_data_dir("Tavrel Toolbox");
    if (c.expected) {
      ASSERT_TRUE(dir) << c.home;
      EXPECT_EQ(dir->string(), c.expected);
    } else {
      EXPECT_FALSE(dir);
    }
  }
  old_xdg ? setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1) : unsetenv("XDG_DATA_HOME");
  old_home ? setenv("HOME", saved_home.c_str(), 1) : unsetenv("HOME");
}

}  // namespace
