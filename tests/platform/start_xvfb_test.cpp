// Reading the display number of a virtual X server: a stand-in server that
// writes the number and the line break apart must survive the start.
#include "start_xvfb.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

class StartXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-xvfb-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A stand-in "server": writes `first`, waits, writes the rest (a write to a
  // closed pipe kills it, as it does Xvfb), then stays up.
  std::string stand_in(const std::string& first, const std::string& rest) {
    const fs::path p = dir_ / "fake-xvfb";
    std::ofstream(p) << "#!/bin/sh\nfd=$2\nprintf '" << first << "' >&$fd\nsleep 0.3\nprintf '" << rest
                     << "' >&$fd\nexec sleep 30\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  fs::path dir_;
};

TEST_F(StartXvfb, ReadsUpToTheLineBreakSoTheServerLives) {
  tq::test::XServer x;
  ASSERT_TRUE(x.start("1x1x24", stand_in("42", "\\n")));
  EXPECT_EQ(x.display(), ":42");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(x.running()) << "the server died on a closed pipe";
}

TEST_F(StartXvfb, AServerThatNeverSendsALineFails) {
  tq::test::XServer x;
  EXPECT_FALSE(x.start("1x1x24", stand_in("", ""), std::chrono::seconds(1)));
  tq::test::XServer missing;
  EXPECT_FALSE(missing.start("1x1x24", (dir_ / "no-such-server").string(), std::chrono::seconds(5)));
}

}  // namespace
