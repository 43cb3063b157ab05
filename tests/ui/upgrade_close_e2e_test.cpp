// Closing the running program (tavrel-toolbox-sim under a virtual X server)
// while a firmware write runs: a boot loader plugged in through the control
// pipe writes the file named "X" of the working folder, slowly. Screenshots
// of the held close: build/screenshots/upgrade-close-scale-<s>.png.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/storage.hpp"
#include "program_test_support.hpp"
#include "support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tq::test;

bool send_wm_delete(unsigned long window);  // tests/platform/x_close.cpp

namespace {

enum class Road { Window, Terminate };

// 1000 chunks, 5 ms apart: a write of about 5 s, long enough for a close to
// land in it.
constexpr std::size_t kChunks = 1000;
const std::string kHeldLine =
    "1 firmware write is running: the program closes when it ends; a second close request ends it at once";
const std::string kSizeLine = "升级文件大小62.5\n";
// What the boot loader had received when the program ended.
const std::string kWhole = "/dev/sim/boot started=1 chunks=1000 length=64000 received=64000 ended=1 accepted=1\n";

// The service knows no versions: the page asks it when a device comes.
void no_versions(httplib::Server& s) {
  s.Post("/v1/getVersion", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"errCode":0,"data":{"devVersion":[]}})", "application/json");
  });
}

struct CloseCase {
  Road road;
  const char* scale;
};

class UpgradeClose : public ProgramFixture<::testing::TestWithParam<CloseCase>> {
 protected:
  UpgradeClose() : ProgramFixture("tq-upgrade-close") {}

  void SetUp() override {
    ProgramFixture::SetUp();
    if (HasFatalFailure()) return;
    std::ofstream(work_ / "upgrade_config.toml") << "before_start_delay = 0\nstart_delay = 0\nper_delay = 5\nend_delay = 0\n";
    std::ofstream(work_ / "X", std::ios::binary) << std::string(0x10000 + 64 * kChunks, '\x11');
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    st->set_string("app", state_text({"💾 PX FW Upgrade"}, GetParam().scale));
    ASSERT_TRUE(st->flush());
    make_control_pipe();
  }

  // The program with the write under way; the window's id.
  unsigned long start_writing() {
    start(TQ_SIM_BINARY, {{"TAVREL_SIM_CONTROL", control_.string()},
                          {"TAVREL_FRAME_TRACE", "1"},
                          {"TAVREL_SIM_REPORT", report().string()}});
    const std::string found = wait_for_window("^Tavrel Toolbox$");
    EXPECT_FALSE(found.empty()) << "no window; stderr:\n" << err();
    if (found.empty()) return 0;
    send("plug boot path=/dev/sim/boot vid=0x3554 pid=0xF5FF usage=1 usage_page=0xFF02 interface=0 app_pid=0xF508 "
         "new_version=2");
    EXPECT_TRUE(wait_until([&] { return out().find(kSizeLine) != std::string::npos; }, 60s)) << out() << err();
    return std::stoul(found);
  }

  void close_by(Road road, unsigned long window) {
    if (road == Road::Window) {
      ASSERT_TRUE(send_wm_delete(window));
    } else {
      ASSERT_EQ(kill(pid_, SIGTERM), 0);
    }
  }

  bool running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  fs::path report() const { return root_ / "sim_report.txt"; }
};

// The close waits for the write: the program runs on, drawing, until the
// write has ended, then closes as a normal close does.
TEST_P(UpgradeClose, AClose) {
  tq::api::test::Service service(no_versions);
  const unsigned long window = start_writing();
  ASSERT_NE(window, 0u);
  close_by(GetParam().road, window);
  ASSERT_TRUE(wait_until([&] { return err().find(kHeldLine) != std::string::npos; }, 60s)) << err() << out();
  ASSERT_TRUE(running());
  // Frames go on while the close is held: the bar follows the write. On a
  // loaded machine the write may end (and the program with it) before ten
  // frames; the frame drawn at once and one the bar asked for are the least.
  const auto frames_since_held = [&] {
    const std::string e = err();
    return count_of(e.substr(e.find(kHeldLine)), "\nframe ");
  };
  ASSERT_TRUE(wait_until([&] { return frames_since_held() >= 10 || fs::exists(report()); })) << err();
  EXPECT_GE(frames_since_held(), 2u) << err();
  screenshot(kBuildDir / "screenshots" / ("upgrade-close-scale-" + std::string(GetParam().scale) + ".png"));

  EXPECT_EQ(wait_exit(120s), 0) << err();
  const std::string got = read_file(report());
  EXPECT_EQ(got.rfind(kWhole, 0), 0u) << got;
  const std::string e = err();
  EXPECT_EQ(count_of(e, kHeldLine), 1u) << e;
  for (std::size_t at = 0, next; at < e.size(); at = next + 1) {
    next = e.find('\n', at);
    if (next == std::string::npos) next = e.size();
    const std::string line = e.substr(at, next - at);
    if (line.rfind("frame ", 0) != 0 && line != kHeldLine) ADD_FAILURE() << "unexpected line: " << line;
  }
  auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->get_string("runner.window")) << "saved at exit";
  EXPECT_NE(st->get_string("app").value_or("").find("💾 PX FW Upgrade"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Roads, UpgradeClose,
                         ::testing::Values(CloseCase{Road::Window, "1"}, CloseCase{Road::Terminate, "1.5"},
                                           CloseCase{Road::Window, "2"}),
                         [](const auto& info) {
                           return std::string(info.param.road == Road::Window ? "window_" : "sigterm_") +
                                  scale_name(info.param.scale);
                         });

// A second close does not wait: the window's close button closes the
// program (state saved, status 0), a second SIGTERM ends the process.
class UpgradeSecondClose : public UpgradeClose {};

TEST_P(UpgradeSecondClose, EndsTheProgramAtOnce) {
  tq::api::test::Service service(no_versions);
  const unsigned long window = start_writing();
  ASSERT_NE(window, 0u);
  close_by(GetParam().road, window);
  ASSERT_TRUE(wait_until([&] { return err().find(kHeldLine) != std::string::npos; }, 60s)) << err();
  close_by(GetParam().road, window);
  const int status = wait_exit(60s);
  if (GetParam().road == Road::Window) {
    EXPECT_EQ(status, 0) << err();
    const std::string got = read_file(report());
    EXPECT_NE(got.find("/dev/sim/boot started=1 chunks=1000 length=64000"), std::string::npos) << got;
    EXPECT_NE(got.find(" ended=0 accepted=0\n"), std::string::npos) << "the program waited for the write: " << got;
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->get_string("runner.window")) << "saved at exit";
  } else {
    EXPECT_EQ(status, 128 + SIGTERM) << err();
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, UpgradeSecondClose,
                         ::testing::Values(CloseCase{Road::Window, "1"}, CloseCase{Road::Terminate, "1"}),
                         [](const auto& info) { return std::string(info.param.road == Road::Window ? "window" : "sigterm"); });

}  // namespace
