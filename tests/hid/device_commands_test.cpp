/*
 * Exercises the device command helpers against simulated devices: the exact reports each command
 * sends, how replies are decoded, the rule that marks a device as 2.4G, the restart into boot
 * mode, the test pattern and echo test on success and failure, and the local time text that echo
 * mismatches print. Each case plugs and opens a simulated app or receiver through
 * test::plug_and_open, runs one command to completion with rt::block_on, then reads back what the
 * simulation recorded. Faults set with sim::set_faults before the call decide which exception type
 * must escape. Standard output is captured around commands that print, so it can be compared or
 * discarded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

#include "device_test_util.hpp"
#include "hid/commands.hpp"

namespace tq {
namespace {

using test::Bytes;
using test::report;
using namespace tq_device;

class Commands : public test::SimTest {};

// Checked at compile time, so a changed boot-mode constant fails the build: it starts with 0x7F
// and has zeros at indexes 5 and 6.
static_assert(BOOT_MODE_CMD[0] == 0x7F && BOOT_MODE_CMD[5] == 0 && BOOT_MODE_CMD[6] == 0);
// Its last byte (index 7) must equal the checksum of the seven bytes before it.
static_assert(checksum(BOOT_MODE_CMD.data(), 7) == BOOT_MODE_CMD[7]);

// One row of the command table: name becomes the test's suffix, receiver selects the receiver spec
// and opening mode, run issues the command, and expected lists every report the simulation must
// record, in order.
struct CommandCase {
  const char* name;
  bool receiver;
  std::function<rt::Task<void>(std::shared_ptr<TQDevice>)> run;
  std::vector<Bytes> expected;
};

// The 65-byte report the simulation records for the boot-mode command: report id 0 at index 0, the
// command bytes from index 1, then zeros.
Bytes boot_report() {
  Bytes r(65, 0);
  std::copy(BOOT_MODE_CMD.begin(), BOOT_MODE_CMD.end(), r.begin() + 1);
  return r;
}

// Second report of the test pattern: bytes 0 to 20 at positions 1 to 21. That is 21 bytes, the
// 0x15 length byte carried by the pattern's first report.
Bytes pattern_report() {
  Bytes r(65, 0);
  for (int i = 0; i < 21; ++i) r[1 + i] = static_cast<std::uint8_t>(i);
  return r;
}

class CommandBytes : public Commands, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandBytes, ExactReports) {
  const auto& c = GetParam();
  auto s = c.receiver ? test::receiver_spec() : test::app_spec();
  auto d = test::plug_and_open(s, c.receiver);
  // Some commands print to standard output; the text is captured here and dropped.
  testing::internal::CaptureStdout();
  rt::block_on(c.run(d));
  testing::internal::GetCapturedStdout();
  auto sent = sim::sent_reports(s.path);
  // A receiver's replies are preceded by its status polls; only the command reports count here.
  sent.erase(std::remove_if(sent.begin(), sent.end(), [&](const Bytes& b) {
               // For app devices the predicate is always false, so nothing is removed.
               return c.receiver && (b == report({0, 0xFB}) || b == report({0, 0xFC}));
             }),
             sent.end());
  EXPECT_EQ(sent, c.expected);
}

// Rows show the per-command framing: version and dev_id carry a byte at index 8 (0x7F and 0x70),
// and version sends the same report on a receiver. The rec24 test adds 0x85 at index 8 only when
// the device is not opened as a receiver. The test pattern is two reports. The name lambda turns
// each row into a test such as Table/CommandBytes.ExactReports/probe.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandBytes,
    ::testing::Values(
        CommandCase{"probe", false, [](auto d) { return probe_24g(d); }, {report({0, 0xFD})}},
        CommandCase{"version", false,
                    [](auto d) -> rt::Task<void> { co_await get_version(d); }, {report({0, 0x80}, {{8, 0x7F}})}},
        CommandCase{"dev_id", false,
                    [](auto d) -> rt::Task<void> { co_await get_dev_id(d); }, {report({0, 0x8F}, {{8, 0x70}})}},
        CommandCase{"boot_mode", false, [](auto d) { return enter_boot_mode(d); }, {boot_report()}},
        CommandCase{"rec24_test_plain", false, [](auto d) { return send_rec24_test_cmd(d); },
                    {report({0, 0x7A}, {{8, 0x85}})}},
        CommandCase{"rec24_test_receiver", true, [](auto d) { return send_rec24_test_cmd(d); }, {report({0, 0x7A})}},
        CommandCase{"test_pattern", false, [](auto d) { return send_test_pattern(d, 0); },
                    {report({0, 0xFE, 0x15}), pattern_report()}},
        CommandCase{"version_on_receiver", true,
                    [](auto d) -> rt::Task<void> { co_await get_version(d); }, {report({0, 0x80}, {{8, 0x7F}})}}),
    [](const auto& info) { return std::string(info.param.name); });

// The simulation replies with these field values; 0x1234 is 4660 in decimal, so both getters must
// decode the reply bytes back to the spec's numbers.
TEST_F(Commands, VersionAndIdAreLittleEndian) {
  auto s = test::app_spec();
  s.version = 0x1234;
  s.dev_id = 0x89ABCDEF;
  auto d = test::plug_and_open(s);
  EXPECT_EQ(rt::block_on(get_version(d)), 4660);
  EXPECT_EQ(rt::block_on(get_dev_id(d)), 0x89ABCDEFu);
}

struct ProbeCase {
  Bytes reply;
  bool is_24g;
};

class Probe : public Commands, public ::testing::WithParamInterface<ProbeCase> {};

// is_24g turns true only when the reply starts with AA 55: trailing bytes are ignored, while AA
// 54, the swapped 55 AA and an empty reply all leave it false.
TEST_P(Probe, ReceiverOnlyOnAA55) {
  auto s = test::app_spec();
  s.probe_reply = GetParam().reply;
  auto d = test::plug_and_open(s);
  rt::block_on(probe_24g(d));
  EXPECT_EQ(d->is_24g, GetParam().is_24g);
}

INSTANTIATE_TEST_SUITE_P(Replies, Probe,
                         ::testing::Values(ProbeCase{{0xAA, 0x55}, true}, ProbeCase{{0xAA, 0x55, 0x01, 0x02}, true},
                                           ProbeCase{{0xAA, 0x54}, false}, ProbeCase{{0x55, 0xAA}, false},
                                           ProbeCase{{}, false}));

// A failing read surfaces from probe_24g as HidError and leaves is_24g at its default false.
TEST_F(Commands, ProbeFailureIsAHidError) {
  auto s = test::app_spec();
  auto d = test::plug_and_open(s);
  sim::Faults f;
  f.fail_read = true;
  sim::set_faults(s.path, f);
  EXPECT_THROW(rt::block_on(probe_24g(d)), HidError);
  EXPECT_FALSE(d->is_24g);
}

// The hook records every device change flag; flags is written by the hook and read by the test, so
// both sides take mu.
TEST_F(Commands, BootModeRestartsTheDeviceUnderANewPath) {
  std::mutex mu;
  std::vector<int> flags;
  sim::set_change_hook([&](int f) {
    std::lock_guard lk(mu);
    flags.push_back(f);
  });
  auto s = test::app_spec();
  s.boot_guard = BOOT_GUARD;
  auto d = test::plug_and_open(s);
  // wait_hooks before and after the command so the plug's flag is in and every change caused by
  // the restart has arrived before flags is read.
  sim::wait_hooks();
  rt::block_on(enter_boot_mode(d));
  sim::wait_hooks();
  EXPECT_FALSE(sim::is_present(s.path));
  // successor gives the path the restarted device appears under: it must differ from the old one,
  // be the only present device, and carry the boot pid and Boot model.
  auto next = sim::successor(s.path);
  ASSERT_FALSE(next.empty());
  EXPECT_NE(next, s.path);
  EXPECT_EQ(sim::present_paths(), std::vector<std::string>{next});
  EXPECT_EQ(sim::device_def(next)->pid, s.boot_pid);
  EXPECT_EQ(sim::device_def(next)->model, sim::Model::Boot);
  {
    std::lock_guard lk(mu);
    // Expected order: 1 for the initial plug, 0 when the app leaves, 1 when the boot loader
    // appears.
    EXPECT_EQ(flags, (std::vector<int>{1, 0, 1}));
  }
  // The old handle is dead now.
  EXPECT_THROW(rt::block_on(get_version(d)), HidError);
  // The hook captures mu and flags by reference, so it is cleared before they go out of scope.
  sim::set_change_hook(nullptr);
}

// With a pause of 60 ms the call lasts at least that long after its two reports, and it reads
// nothing from the device.
TEST_F(Commands, TestPatternPausesAfterBothReports) {
  auto s = test::app_spec();
  auto d = test::plug_and_open(s);
  auto t0 = std::chrono::steady_clock::now();
  rt::block_on(send_test_pattern(d, 60));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(60));
  EXPECT_EQ(sim::sent_reports(s.path).size(), 2u);
  EXPECT_EQ(sim::read_count(s.path), 0u);
}

TEST_F(Commands, TestPatternFailureEndsTheTask) {
  auto s = test::app_spec();
  auto d = test::plug_and_open(s);
  sim::Faults f;
  // The simulated device vanishes after its first logged operation, so the pattern's second report
  // fails and the task ends with DeviceFault.
  f.unplug_after = 1;
  sim::set_faults(s.path, f);
  EXPECT_THROW(rt::block_on(send_test_pattern(d, 0)), DeviceFault);
}

// Each echo sends report id 0 plus a shuffle of 00 to 3F; an echoing device returns it unchanged,
// so echo_test is true and prints nothing.
TEST_F(Commands, EchoOfAnEchoingDeviceIsTrueAndSilent) {
  auto s = test::app_spec();
  auto d = test::plug_and_open(s);
  std::set<Bytes> orders;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rt::block_on(echo_test(d, 0)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (auto& r : sim::sent_reports(s.path)) {
    EXPECT_EQ(r[0], 0);
    Bytes values(r.begin() + 1, r.end());
    std::sort(values.begin(), values.end());
    for (int v = 0; v < 64; ++v) ASSERT_EQ(values[v], v);  // a permutation of 00..3F
    orders.insert(r);
  }
  EXPECT_GT(orders.size(), 1u);  // a new order each run
}

// Hex text of b from index from on, e.g. {0x00, 0x0A} gives "[00, 0a]"; buf holds two digits and
// the terminating NUL.
std::string hex(const Bytes& b, std::size_t from) {
  std::string s = "[";
  char buf[4];
  for (std::size_t i = from; i < b.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += (i == from ? "" : ", ") + std::string(buf);
  }
  return s + "]";
}

// A device answering zeros fails the echo; the third argument fixes the time text so the printed
// mismatch line can be compared exactly: the sent bytes without their report id, then 64 zero
// bytes.
TEST_F(Commands, EchoMismatchReportByteForByte) {
  auto s = test::app_spec();
  s.echo = sim::EchoMode::Zeros;
  auto d = test::plug_and_open(s);
  testing::internal::CaptureStdout();
  bool ok = rt::block_on(echo_test(d, 0, [] { return std::string("2021-09-03 14:05:09.250 +08:00"); }));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  auto sent = sim::sent_reports(s.path).at(0);
  std::string zeros = hex(Bytes(65, 0), 1);
  EXPECT_EQ(out, "err ___ 原始数据:::" + hex(sent, 1) + "   收到的数据::::" + zeros +
                     "   \n 时间 ::::2021-09-03 14:05:09.250 +08:00\n");
}

// A receiver's status is awaited and printed before the echo runs.
TEST_F(Commands, EchoOnAReceiverWaitsForItFirst) {
  auto s = test::receiver_spec();
  auto d = test::plug_and_open(s, true);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(rt::block_on(echo_test(d, 0)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "res ::: Status24 { is_ready: true, battery: 100, is_online: true }\n");
}

TEST_F(Commands, EchoFailureEndsTheTask) {
  auto s = test::app_spec();
  auto d = test::plug_and_open(s);
  sim::Faults f;
  f.fail_read = true;
  sim::set_faults(s.path, f);
  // A failed read during the echo ends the task with DeviceFault, not the HidError that probe_24g
  // lets through.
  EXPECT_THROW(rt::block_on(echo_test(d, 0)), DeviceFault);
}

// An instant in nanoseconds since the epoch, a UTC offset in seconds, and the text
// format_local_time must produce.
struct TimeCase {
  std::int64_t ns_since_epoch;
  std::int64_t offset_s;
  const char* text;
};

class TimeFormat : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeFormat, LocalDateAndTime) {
  using namespace std::chrono;
  system_clock::time_point t{duration_cast<system_clock::duration>(nanoseconds(GetParam().ns_since_epoch))};
  EXPECT_EQ(format_local_time(t, seconds(GetParam().offset_s)), GetParam().text);
}

// 2021-09-03 06:05:09 UTC = 1630649109 s.
constexpr std::int64_t kT = 1630649109LL * 1000000000LL;
// The fraction appears only when nonzero and is cut to 3, 6 or 9 digits: 250 ms gives .250, 123456
// us gives .123456, 1 ns gives .000000001. An offset of -12600 s prints as -03:30, and -7 h moves
// the date back a day.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeFormat,
    ::testing::Values(TimeCase{kT + 250000000, 8 * 3600, "2021-09-03 14:05:09.250 +08:00"},
                      TimeCase{kT, 8 * 3600, "2021-09-03 14:05:09 +08:00"},
                      TimeCase{kT + 123456000, 0, "2021-09-03 06:05:09.123456 +00:00"},
                      TimeCase{kT + 1, 0, "2021-09-03 06:05:09.000000001 +00:00"},
                      TimeCase{kT + 5000000, -(3 * 3600 + 1800), "2021-09-03 02:35:09.005 -03:30"},
                      TimeCase{kT, -7 * 3600, "2021-09-02 23:05:09 -07:00"}));

TEST(TimeFormatNow, HasTheShape) {
  std::string t = local_time_now();
  // 26 characters: the 19-character date and time, a space and a 6-character offset such as
  // +08:00; the offset sign sits 6 from the end.
  ASSERT_GE(t.size(), 26u);
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], ':');
  char sign = t[t.size() - 6];
  EXPECT_TRUE(sign == '+' || sign == '-');
}

}  // namespace
}  // namespace tq
