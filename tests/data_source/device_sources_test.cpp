// The command test's entries and tasks and the receiver test's per-device
// operation and configuration, against the simulated HID layer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "data_source/rec24test_mode.hpp"
#include "data_source/test24.hpp"
#include "device_test_util.hpp"
#include "fake_watcher.hpp"
#include "hid/support_config.hpp"

namespace tq {
namespace {

using namespace device_test;
using Bytes = std::vector<std::uint8_t>;

// Byte 0 stays zero, the `head` bytes fill from index 1 onward, then each (position, byte) pair
// overwrites its index. For example, report({0x7A}, {{8, 0x85}}) sets index 1 and index 8 and
// leaves every other byte zero. Callers keep `head` within REPORT_LEN - 1 bytes and every position
// below REPORT_LEN.
Bytes report(std::initializer_list<std::uint8_t> head, std::initializer_list<std::pair<int, std::uint8_t>> at = {}) {
  Bytes r(REPORT_LEN, 0);
  std::size_t i = 1;
  for (auto b : head) r[i++] = b;
  for (auto [pos, b] : at) r[pos] = b;
  return r;
}

// The reports sent to a device after the receiver probe of its opening.
std::vector<Bytes> sent_after_probe(const std::string& path) {
  // Every report sent to the path, in order. Boot-mode devices are opened without a probe, so
  // their list keeps its first report.
  auto s = sim::sent_reports(path);
  // The first report is dropped only when its byte 1 matches the probe's, and the empty check
  // guards front().
  if (!s.empty() && s.front()[1] == 0xFD) s.erase(s.begin());
  return s;
}

// Byte 0 is zero, bytes 1 to 21 hold 0 to 20, and the rest stay zero. A mode-1 step sends this as
// its second report.
Bytes pattern_report() {
  Bytes r(REPORT_LEN, 0);
  for (int i = 0; i < 21; ++i) r[1 + i] = static_cast<std::uint8_t>(i);
  return r;
}

// SetUp unplugs whatever the shared watcher still lists and resets the simulation, so each test
// starts with no devices. Devices from open() are opened and probed but never announced, so no
// source sees them.
class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& p : watcher.paths()) watcher.unplug(p);
    sim::reset();
  }
  std::shared_ptr<TQDevice> open(const sim::DeviceSpec& s) { return watcher.open(s); }
  FakeWatcher& watcher = fake_watcher();
};

// ---- command test ---------------------------------------------------------------------

TEST(Test24Delay, OnlyAnUnsignedDecimalThatFitsIn64Bits) {
  // Each case pairs a delay text with what parse_delay must give: a value, or nothing when the
  // text is rejected.
  struct Case {
    const char* text;
    std::optional<std::uint64_t> want;
  };
  // A single leading '+' and leading zeros are accepted, and UINT64_MAX is the largest value.
  // Whitespace anywhere, '-', a second sign, exponents, hex and non-ASCII digits are rejected, as
  // is any overflow such as UINT64_MAX + 1.
  const Case cases[] = {
      {"300", 300},
      {"+300", 300},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" ", std::nullopt},
      {"3 00", std::nullopt},
      {" 300", std::nullopt},
      {"300 ", std::nullopt},
      {"-300", std::nullopt},
      {"-0", std::nullopt},
      {"++3", std::nullopt},
      {"3e2", std::nullopt},
      {"0x12", std::nullopt},
      {"３", std::nullopt},  // a full-width digit
  };
  // The text is quoted in the message so the empty and blank cases can be told apart.
  for (const auto& c : cases) EXPECT_EQ(test24::parse_delay(c.text), c.want) << '"' << c.text << '"';
}

TEST_F(SourcesTest, CommandTestEntriesForEveryDeviceButBootMode) {
  auto app = open(sim_device("/dev/sim/app"));
  auto receiver = open(sim_device("/dev/sim/rx", sim::Model::Receiver));
  auto boot = open(sim_device("/dev/sim/boot", sim::Model::Boot));
  // is_24g is set by the probe that open() runs on non-boot devices.
  ASSERT_TRUE(receiver->is_24g);
  // A boot-mode device gives no entry.
  EXPECT_FALSE(rt::block_on(test24::device_entry(boot)));
  for (const auto& d : {app, receiver}) {
    auto e = rt::block_on(test24::device_entry(d));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->info, d->info());
    EXPECT_EQ(e->device, d);
    // A fresh entry starts with delay "300", mode 1 and a cleared loop flag.
    EXPECT_EQ(e->delay_text, "300");
    EXPECT_EQ(e->mode, 1);
    EXPECT_FALSE(e->looping->get());
  }
  // Only the opening probe reached the device, so nothing remains once it is dropped.
  EXPECT_TRUE(sent_after_probe("/dev/sim/app").empty()) << "the entry sends nothing";
}

TEST_F(SourcesTest, OneStepOfEachModeAsTheDeviceSeesIt) {
  auto d = open(sim_device("/dev/sim/app"));
  auto e = *rt::block_on(test24::device_entry(d));
  // A zero delay lets the step run without waiting.
  e.delay_text = "0";
  ASSERT_TRUE(e.send_once());
  // send_once returns once the step is started, and the reports arrive later, so the test polls
  // for the mode-1 step's two reports.
  ASSERT_TRUE(wait_until([&] { return sent_after_probe("/dev/sim/app").size() == 2; }));
  auto sent = sent_after_probe("/dev/sim/app");
  EXPECT_EQ(sent[0], report({0xFE, 0x15}));
  EXPECT_EQ(sent[1], pattern_report());

  e.mode = 0;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(e.send_once());
  // The count reaches 2 with the probe's read plus the read of the echo that a mode-0 step waits
  // for.
  ASSERT_TRUE(wait_until([&] { return sim::read_count("/dev/sim/app") == 2; }));  // the probe's and the echo's
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "an echo that matches prints nothing";
  sent = sent_after_probe("/dev/sim/app");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2][0], 0);
  // The set starts at index 1, skipping byte 0. It holds 64 distinct bytes, none above 0x3F, so
  // the values are exactly 0 through 63.
  std::set<std::uint8_t> values(sent[2].begin() + 1, sent[2].end());
  EXPECT_EQ(values.size(), 64u);
  EXPECT_EQ(*values.rbegin(), 0x3F);
}

TEST_F(SourcesTest, ABadDelayStartsNothing) {
  auto d = open(sim_device("/dev/sim/app"));
  auto e = *rt::block_on(test24::device_entry(d));
  // Each bad text must start nothing: send_once and loop_always both return false, and the flag
  // stays cleared.
  for (const char* text : {"", " ", "-1", "3e2", "18446744073709551616"}) {
    e.delay_text = text;
    EXPECT_FALSE(e.send_once());
    EXPECT_FALSE(e.loop_always());
    EXPECT_FALSE(e.looping->get());
  }
  // This gives any wrongly started task time to reach the device before the check.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(sent_after_probe("/dev/sim/app").empty());
}

// Two loops on one flag, then "stop loop": both end after their current step
// (whole steps only); a radio switch while they run changes no routine.
TEST_F(SourcesTest, TwoLoopsStopTogetherAndKeepTheirMode) {
  auto d = open(sim_device("/dev/sim/app"));
  auto e = *rt::block_on(test24::device_entry(d));
  // The leading '+' is accepted, so both loops run with a 50 ms delay.
  e.delay_text = "+50";
  ASSERT_TRUE(e.loop_always());
  ASSERT_TRUE(e.loop_always());
  EXPECT_TRUE(e.looping->get());
  e.mode = 0;  // the running loops keep the pattern
  // Twelve reports are six whole steps, enough to show both loops running.
  ASSERT_TRUE(wait_until([&] { return sent_after_probe("/dev/sim/app").size() >= 12; }));
  e.stop_loop();
  EXPECT_FALSE(e.looping->get());

  // Each running loop holds the flag.
  ASSERT_TRUE(wait_until([&] { return e.looping.use_count() == 1; })) << "a loop goes on after stop loop";
  const auto sent = sent_after_probe("/dev/sim/app");
  // Every step sends two reports and stops only between steps, so the total is even.
  EXPECT_EQ(sent.size() % 2, 0u);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Two loops interleave their reports, but only pattern reports are sent.
    EXPECT_TRUE(sent[i] == report({0xFE, 0x15}) || sent[i] == pattern_report()) << i;
  }
  // The count of 1 is only the probe's read, so no mode-0 step ran.
  EXPECT_EQ(sim::read_count("/dev/sim/app"), 1u) << "no echo test ran";

  // The next click uses the new mode.
  e.delay_text = "0";
  ASSERT_TRUE(e.send_once());
  // A new step reads the mode set above, and its echo read raises the count to 2.
  ASSERT_TRUE(wait_until([&] { return sim::read_count("/dev/sim/app") == 2; }));
}

// A step that fails (the device is gone) ends its task with one line naming
// the button that started it; a loop's flag stays as it was.
TEST_F(SourcesTest, AStepThatFailsEndsItsTaskWithOneLine) {
  // This runs the once path and the loop path in turn.
  for (bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    // SetUp ran only once for both passes, so the simulation is reset here.
    sim::reset();
    auto d = open(sim_device("/dev/sim/app"));
    auto e = *rt::block_on(test24::device_entry(d));
    e.delay_text = "10";
    test::StderrToFile err;
    if (loop) {
      ASSERT_TRUE(e.loop_always());
      // Four reports are two whole steps, so the loop is running before its device goes away.
      ASSERT_TRUE(wait_until([&] { return sent_after_probe("/dev/sim/app").size() >= 4; }));
      sim::remove_device("/dev/sim/app");
    } else {
      sim::remove_device("/dev/sim/app");
      // send_once still returns true with the device gone, because the failure comes inside the
      // started task.
      ASSERT_TRUE(e.send_once());
    }
    const std::string text = err.wait_lines(1);
    // rfind(prefix, 0) == 0 checks that the line starts with the prefix.
    EXPECT_EQ(text.rfind(loop ? "loop always failed: " : "send once failed: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_EQ(e.looping->get(), loop) << "the flag stays as it was";
  }
}

// ---- receiver test -----------------------------------------------------------------------

TEST(Rec24Config, ReadsBeforeTimeAndNamesTheFault) {
  using rec24test_mode::parse_rec24test_config;
  // A missing key fails, but other keys are ignored, and INT64_MAX is the largest value accepted.
  EXPECT_EQ(parse_rec24test_config("before_time = 1000\n", "f.toml").before_time, 1000u);
  EXPECT_EQ(parse_rec24test_config("before_time = 0\nother = 'x'\n", "f.toml").before_time, 0u);
  EXPECT_EQ(parse_rec24test_config("before_time = 9223372036854775807", "f.toml").before_time, INT64_MAX);
  // The file's name, then the fault: the whole message, or its start where
  // the TOML reader words it.
  struct Bad {
    const char* text;
    std::string message;
  };
  // Each message starts with the path given to the parser, followed by ": ".
  const std::string file = "./rec24test_config.toml: ";
  const Bad bad[] = {
      {"", file + "missing key `before_time`"},
      {"before = 3", file + "missing key `before_time`"},
      {"before_time = -1", file + "`before_time` = -1 must not be negative"},
      {"before_time = -9223372036854775808", file + "`before_time` = -9223372036854775808 must not be negative"},
      {"before_time = 1.5", file + "`before_time` must be an integer"},
      {"before_time = '300'", file + "`before_time` must be an integer"},
      {"before_time = 1\nbefore_time = 2", file + "line 2"},
      {"before_time = ", file + "line 1"},
  };
  // Every bad text must throw ConfigError, and ADD_FAILURE marks a text that parsed.
  for (const auto& b : bad) {
    try {
      parse_rec24test_config(b.text, "./rec24test_config.toml");
      ADD_FAILURE() << b.text;
    } catch (const ConfigError& e) {
      const std::string what = e.what();
      // Messages naming a line are compared by prefix only, because the TOML reader's own wording
      // follows.
      if (b.message.find("line ") == std::string::npos) {
        EXPECT_EQ(what, b.message);
      } else {
        EXPECT_EQ(what.rfind(b.message, 0), 0u) << what;
      }
    }
  }
}

// This builds a configuration whose only field is before_time, in milliseconds.
rec24test_mode::Rec24TestConfig wait_of(std::uint64_t ms) { return {ms}; }

TEST_F(SourcesTest, TheReceiverTestCommandHasAChecksumUnlessTheDeviceIsAReceiver) {
  auto app = open(sim_device("/dev/sim/app"));
  auto rx = open(sim_device("/dev/sim/rx", sim::Model::Receiver));
  // The lambda stands in for reading the configuration file.
  auto got = rt::block_on(rec24test_mode::device_entry_with(app, [] { return wait_of(0); }));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, app->info());
  // Only the non-receiver command carries byte 8.
  EXPECT_EQ(sent_after_probe("/dev/sim/app"), std::vector<Bytes>{report({0x7A}, {{8, 0x85}})});
  got = rt::block_on(rec24test_mode::device_entry_with(rx, [] { return wait_of(0); }));
  ASSERT_TRUE(got);
  EXPECT_EQ(sent_after_probe("/dev/sim/rx"), std::vector<Bytes>{report({0x7A})});
  // The one read is the probe's, so the command's reply is never read.
  EXPECT_EQ(sim::read_count("/dev/sim/rx"), 1u) << "no reply is read";
}

// The wait comes first: the command reaches the device no sooner than
// `before_time` after the configuration was read (the device's own record of
// when each report reached it), not before the wait; also the shortest wait.
TEST_F(SourcesTest, TheReceiverTestWaitsBeforeTimeFirst) {
  auto app = open(sim_device("/dev/sim/app"));
  for (std::uint64_t ms : {300u, 1u}) {
    SCOPED_TRACE(ms);
    std::chrono::steady_clock::time_point read_at;
    // The config lambda records the moment the configuration is read, and the device log gives the
    // moment the command arrived.
    ASSERT_TRUE(rt::block_on(rec24test_mode::device_entry_with(app, [&] {
      read_at = std::chrono::steady_clock::now();
      return wait_of(ms);
    })));
    const auto log = sim::log("/dev/sim/app");
    ASSERT_TRUE(log.back().sent);
    EXPECT_EQ(log.back().bytes[1], 0x7A);
    EXPECT_GE(log.back().at - read_at, std::chrono::milliseconds(ms)) << "the command went out before the wait ended";
  }
  // There is one command per pass and the probe is dropped, so 2 in all.
  EXPECT_EQ(sent_after_probe("/dev/sim/app").size(), 2u);
}

TEST_F(SourcesTest, BootModeAndAFailedCommandGiveNothing) {
  auto boot = open(sim_device("/dev/sim/boot", sim::Model::Boot));
  std::atomic<int> reads{0};
  auto config = [&] {
    ++reads;
    return wait_of(0);
  };
  EXPECT_FALSE(rt::block_on(rec24test_mode::device_entry_with(boot, config)));
  // The configuration is never read for a boot-mode device, and the device gets no report at all,
  // since it is never probed.
  EXPECT_EQ(reads, 0) << "boot-mode devices are skipped before the configuration is read";
  EXPECT_TRUE(sim::sent_reports("/dev/sim/boot").empty());

  auto app = open(sim_device("/dev/sim/app"));
  sim::Faults f;
  f.fail_send = true;
  sim::set_faults("/dev/sim/app", f);
  // With sends failing, the entry gives nothing, though the configuration was read once.
  EXPECT_FALSE(rt::block_on(rec24test_mode::device_entry_with(app, config)));
  EXPECT_EQ(reads, 1);
}

// Without the file: boot-mode devices are still skipped, the first other
// device ends the source's task with one line naming the file, and the read
// is never retried.
TEST_F(SourcesTest, AMissingConfigurationEndsTheReceiverSourceAtTheFirstDevice) {
  char tmpl[] = "/tmp/tq_rec24_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The fresh directory becomes the working directory, so the relative configuration path finds no
  // file.
  std::filesystem::current_path(tmpl);

  // This source's entries are TQDeviceInfo, using the receiver test's per-device operation.
  auto source = device_list::DeviceListSource<TQDeviceInfo>::make();
  ASSERT_TRUE(wait_until([&] { return watcher.subscribers() == 1; }));
  // Standard error into a file read while the task ends: its line comes
  // after it has let go of its subscription.
  const std::string err_path = std::filesystem::path(tmpl) / "stderr.txt";
  // Buffered stderr is flushed before fd 2 moves, so earlier output stays out of the file.
  std::fflush(stderr);
  // The original stderr is kept to be restored later.
  const int saved = ::dup(2);
  {
    // Once dup2 points fd 2 at the file, the extra descriptor can be closed.
    const int file = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);
  }
  watcher.plug(sim_device("/dev/sim/boot", sim::Model::Boot));
  watcher.plug(sim_device("/dev/sim/app"));
  std::string err;
  // The file is re-read on each poll until the subscription is gone and a full line is there.
  const bool ended = wait_until([&] {
    std::ifstream in(err_path);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return watcher.subscribers() == 0 && err.find('\n') != std::string::npos;
  });
  // stderr is restored before the assertions, so their messages reach the real stderr.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_TRUE(ended) << "the task ended with its line: " << err;
  EXPECT_EQ(err.rfind("device list source failed: ./rec24test_config.toml: cannot read the file", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The configuration failed before any command was sent.
  EXPECT_TRUE(sent_after_probe("/dev/sim/app").empty());
  {
    std::lock_guard lk(source->list()->mutex);
    EXPECT_TRUE(source->list()->entries.empty());
  }

  std::ofstream(std::filesystem::path(tmpl) / "rec24test_config.toml") << "before_time = 0\n";
  // A file written afterwards still gives ConfigError, because the failed read is kept and never
  // retried.
  EXPECT_THROW(rec24test_mode::REC24TEST_CONFIG.get(), ConfigError);
  // The working directory leaves the temporary directory before removing it.
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
}

TEST_F(SourcesTest, TheReceiverSourceListsTheDevicesThatAcceptedTheCommand) {
  char tmpl[] = "/tmp/tq_rec24_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // A zero wait lets each command go out at once.
  std::ofstream(std::filesystem::path(tmpl) / "rec24test_config.toml") << "before_time = 0\n";
  std::filesystem::current_path(tmpl);

  auto source = device_list::DeviceListSource<TQDeviceInfo>::make();
  ASSERT_TRUE(wait_until([&] { return watcher.subscribers() == 1; }));
  watcher.plug(sim_device("/dev/sim/boot", sim::Model::Boot));
  watcher.plug(sim_device("/dev/sim/rx", sim::Model::Receiver));
  watcher.plug(sim_device("/dev/sim/app"));
  auto paths = [&] {
    std::lock_guard lk(source->list()->mutex);
    std::vector<std::string> out;
    for (const auto& e : source->list()->entries) out.push_back(e.device_info.path);
    return out;
  };
  // The boot-mode device gives no entry, so two are expected: the receiver and the app, in the
  // order they were plugged.
  ASSERT_TRUE(wait_until([&] { return paths().size() == 2; }));
  EXPECT_EQ(paths(), (std::vector<std::string>{"/dev/sim/rx", "/dev/sim/app"}));
  EXPECT_EQ(sent_after_probe("/dev/sim/app"), std::vector<Bytes>{report({0x7A}, {{8, 0x85}})});
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tq
