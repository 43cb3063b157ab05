/*
 * Drives TQDevice's send and read helpers against the simulated HID layer and checks the exact
 * 65-byte reports written. Every report has the report id in byte 0 and the command from byte 1;
 * the checksum mode decides where a one-byte complement of the command sum goes, if anywhere.
 * Injected faults check how hidapi failures map to HidError kinds and messages. Receivers in 24G
 * mode wrap each read in a poll-until-ready exchange and print its status. Shared handles close
 * only when the last holder lets go, and a failed spawned task leaves the device usable.
 */
#include <gtest/gtest.h>


#include "device_test_util.hpp"
#include "hid/tq_device.hpp"
#include "runtime/unbounded.hpp"

namespace tq {
namespace {

using test::Bytes;
using test::report;
using tq_device::read_reply;
using tq_device::send_and_read;
using tq_device::send_cmd;

// Every transport test starts from an empty simulator.
class Transport : public test::SimTest {};

struct ChecksumCase {
  const char* name;
  Bytes cmd;
  ChecksumMode mode;
  Bytes expected;
};

// Builds n bytes counting up from `first`. For example, seq(3) gives 1, 2, 3, and seq(64, 0xC0)
// wraps past 0xFF back to 0.
Bytes seq(std::size_t n, std::uint8_t first = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

// Puts cmd after the zero report id and then overrides single bytes. A checksum placed inside the
// command therefore replaces a command byte.
Bytes with_cmd(const Bytes& cmd, std::map<std::size_t, std::uint8_t> at = {}) {
  Bytes r(65, 0);
  std::copy(cmd.begin(), cmd.end(), r.begin() + 1);
  for (auto [k, v] : at) r[k] = v;
  return r;
}

class ChecksumModes : public Transport, public ::testing::WithParamInterface<ChecksumCase> {};

TEST_P(ChecksumModes, ReportBytes) {
  const auto& c = GetParam();
  auto d = test::plug_and_open(test::app_spec());
  rt::block_on(send_cmd(d, c.cmd, c.mode));
  // The device is freshly opened, so this single send is its only report.
  auto sent = sim::sent_reports(d->info().device_info.path);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], c.expected);
}

// 1..8 sums to 36 (NOT: DB); 1..9 sums to 45 (NOT: D2).
INSTANTIATE_TEST_SUITE_P(
    Cases, ChecksumModes,
    ::testing::Values(ChecksumCase{"empty_mode0", {}, ChecksumMode::AtByte8, report({}, {{8, 0xFF}})},
                      ChecksumCase{"version_mode0", {0x80}, ChecksumMode::AtByte8, report({0x00, 0x80}, {{8, 0x7F}})},
                      ChecksumCase{"eight_bytes_mode0", seq(8), ChecksumMode::AtByte8, with_cmd(seq(8), {{8, 0xDB}})},
                      ChecksumCase{"nine_bytes_mode1", seq(9), ChecksumMode::AtByte9, with_cmd(seq(9), {{9, 0xD2}})},
                      ChecksumCase{"nine_bytes_mode0", seq(9), ChecksumMode::AtByte8, with_cmd(seq(9), {{8, 0xD2}})},
                      ChecksumCase{"full_mode2", seq(64, 0xC0), ChecksumMode::NoChecksum, with_cmd(seq(64, 0xC0))},
                      ChecksumCase{"empty_mode2", {}, ChecksumMode::NoChecksum, report({})}),
    [](const auto& info) { return std::string(info.param.name); });

// 65 bytes cannot fit after the report id in a 65-byte report.
TEST_F(Transport, CommandOver64BytesIsRefusedWithNothingSent) {
  auto d = test::plug_and_open(test::app_spec());
  try {
    rt::block_on(send_cmd(d, Bytes(65, 1), ChecksumMode::NoChecksum));
    FAIL();
  } catch (const HidError& e) {
    EXPECT_EQ(e.kind(), HidError::Kind::HidApiError);
    EXPECT_EQ(e.message(), "cmd buf lenthg > 64");
  }
  // The refusal happens before any I/O, so the simulator log stays empty.
  EXPECT_TRUE(sim::log(d->info().device_info.path).empty());
}

struct ErrorCase {
  const char* name;
  sim::Faults faults;
  bool on_read;
  HidError::Kind kind;
  std::string message;
  std::size_t sent;
};

// send_result sets how many bytes the simulated write reports. With -1, it is treated as a failure
// only when `send` is set.
sim::Faults faults(bool send, bool read, std::optional<std::wstring> text, int send_result = -1) {
  sim::Faults f;
  f.fail_send = send;
  f.fail_read = read;
  f.error_text = std::move(text);
  f.send_result = send_result;
  return f;
}

class Errors : public Transport, public ::testing::WithParamInterface<ErrorCase> {};

// The fixed what() text applies only to the short_write case, whose write reports 10 of 65 bytes.
TEST_P(Errors, ThreeCases) {
  const auto& c = GetParam();
  auto d = test::plug_and_open(test::app_spec());
  sim::set_faults(d->info().device_info.path, c.faults);
  try {
    if (c.on_read) {
      rt::block_on(read_reply(d));
    } else {
      rt::block_on(send_cmd(d, test::Bytes{0x80}, ChecksumMode::AtByte8));
    }
    FAIL() << "no error";
  } catch (const HidError& e) {
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), c.message);
    if (c.kind == HidError::Kind::IncompleteSendError) {
      EXPECT_EQ(e.sent(), c.sent);
      EXPECT_EQ(e.all(), 65u);
      EXPECT_STREQ(e.what(), "IncompleteSendError { sent: 10, all: 65 }");
    }
  }
}

// A lone 0xD800 surrogate cannot be turned into text, so it counts as no error text and gives
// HidApiErrorEmpty.
INSTANTIATE_TEST_SUITE_P(
    Cases, Errors,
    ::testing::Values(
        ErrorCase{"send_text", faults(true, false, L"pipe broke é"), false, HidError::Kind::HidApiError, "pipe broke é", 0},
        ErrorCase{"send_no_text", faults(true, false, std::nullopt), false, HidError::Kind::HidApiErrorEmpty, "", 0},
        ErrorCase{"send_text_not_text", faults(true, false, std::wstring(1, static_cast<wchar_t>(0xD800))), false,
                  HidError::Kind::HidApiErrorEmpty, "", 0},
        ErrorCase{"short_write", faults(false, false, std::nullopt, 10), false, HidError::Kind::IncompleteSendError, "",
                  10},
        ErrorCase{"read_text", faults(false, true, L"read failed"), true, HidError::Kind::HidApiError, "read failed", 0},
        ErrorCase{"read_no_text", faults(false, true, std::nullopt), true, HidError::Kind::HidApiErrorEmpty, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Reply positions start after the report id. The four bytes read match the first four command
// bytes, and the unread rest is zero.
TEST_F(Transport, ShortReadStillGives64Bytes) {
  auto d = test::plug_and_open(test::app_spec());
  sim::Faults f;
  f.read_fill = 5;  // the report id and four reply bytes
  sim::set_faults(d->info().device_info.path, f);
  Reply r = rt::block_on(send_and_read(d, seq(64, 0x40), ChecksumMode::NoChecksum));
  Reply expected{};
  for (int i = 0; i < 4; ++i) expected[i] = static_cast<std::uint8_t>(0x40 + i);
  EXPECT_EQ(r, expected);
}

// The send throws first, so no read is attempted.
TEST_F(Transport, SendAndReadMakesNoReadWhenTheSendFails) {
  auto d = test::plug_and_open(test::app_spec());
  const auto& path = d->info().device_info.path;
  sim::set_faults(path, faults(true, false, L"x"));
  EXPECT_THROW(rt::block_on(send_and_read(d, test::Bytes{0x80}, ChecksumMode::AtByte8)), HidError);
  EXPECT_EQ(sim::read_count(path), 0u);
}

// A device not in 24G mode reads with a single get-report and does not send first.
TEST_F(Transport, PlainDeviceReadIsOneGetReport) {
  auto d = test::plug_and_open(test::app_spec());
  rt::block_on(read_reply(d));
  auto log = sim::log(d->info().device_info.path);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].sent);
}

// ready_after_polls = 2 gives two not-ready polls and a third that is ready, then 0xFC and the
// real read. Kinds print the command byte bytes[1] in decimal: 128 = 0x80, 251 = 0xFB, 252 = 0xFC.
// The reply carries version 0x1234 low byte first: r[1] = 0x34, r[2] = 0x12.
TEST_F(Transport, ReceiverWaitPollsUntilReady) {
  auto s = test::receiver_spec();
  s.version = 0x1234;
  s.battery = 87;
  s.ready_after_polls = 2;
  auto d = test::plug_and_open(s, true);
  testing::internal::CaptureStdout();
  Reply r = rt::block_on(send_and_read(d, test::Bytes{0x80}, ChecksumMode::AtByte8));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "res ::: Status24 { is_ready: true, battery: 87, is_online: true }\n");
  EXPECT_EQ(r[1], 0x34);
  EXPECT_EQ(r[2], 0x12);
  // 80, then (FB, poll) three times, FC, and the final read.
  auto log = sim::log(s.path);
  std::vector<std::string> kinds;
  for (auto& e : log) kinds.push_back(e.sent ? "send " + std::to_string(e.bytes[1]) : "read");
  EXPECT_EQ(kinds, (std::vector<std::string>{"send 128", "send 251", "read", "send 251", "read", "send 251", "read",
                                             "send 252", "read"}));
  // log[1] is the first poll and log[7] is the 0xFC send, each a bare report.
  EXPECT_EQ(log[1].bytes, report({0x00, 0xFB}));
  EXPECT_EQ(log[7].bytes, report({0x00, 0xFC}));
}

// The status line is printed even when the receiver reports it is offline.
TEST_F(Transport, OfflineReceiverStatusText) {
  auto s = test::receiver_spec();
  s.battery = 5;
  s.online = false;
  auto d = test::plug_and_open(s, true);
  testing::internal::CaptureStdout();
  rt::block_on(read_reply(d));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "res ::: Status24 { is_ready: true, battery: 5, is_online: false }\n");
}

// The poll limit is never reached, so the failure comes from the unplug. It surfaces as a
// DeviceFault naming the disconnect, not as a HidError.
TEST_F(Transport, FailureInsideTheReceiverWaitIsNotAHidError) {
  auto s = test::receiver_spec();
  s.ready_after_polls = 1000;
  auto d = test::plug_and_open(s, true);
  sim::Faults f;
  f.unplug_after = 4;  // FB, poll, FB, poll: then gone
  sim::set_faults(s.path, f);
  bool hid_error = false, fault = false;
  try {
    rt::block_on(read_reply(d));
  } catch (const HidError&) {
    hid_error = true;
  } catch (const DeviceFault& e) {
    fault = true;
    EXPECT_NE(std::string(e.what()).find("device disconnected"), std::string::npos);
  }
  EXPECT_FALSE(hid_error);
  EXPECT_TRUE(fault);
}

// The copied shared_ptr shares one hidapi handle, which closes only when both copies are gone.
TEST_F(Transport, HandleClosedWhenLastHolderLetsGo) {
  auto d = test::plug_and_open(test::app_spec());
  auto path = d->info().device_info.path;
  auto other = d;
  EXPECT_EQ(sim::open_handles(path), 1u);
  d.reset();
  EXPECT_EQ(sim::open_handles(path), 1u);
  other.reset();
  EXPECT_EQ(sim::open_handles(path), 0u);
}

// The error text from a failed open becomes the message. A path the simulator does not know also
// fails, and neither failure leaves a handle open.
TEST_F(Transport, OpenFailuresAreErrors) {
  auto s = test::app_spec();
  sim::add_device(s);
  sim::Faults f;
  f.fail_open = true;
  f.error_text = L"access denied";
  sim::set_faults(s.path, f);
  try {
    rt::block_on(TQDevice::open(test::info_for(s)));
    FAIL();
  } catch (const HidError& e) {
    EXPECT_EQ(e.message(), "access denied");
  }
  EXPECT_THROW(rt::block_on(TQDevice::open(test::info_for(test::app_spec("/dev/none")))), HidError);
  EXPECT_EQ(sim::open_handles(s.path), 0u);
}

// open keeps the record it was given and writes nothing to the device.
TEST_F(Transport, OpenKeepsACopyOfTheRecord) {
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  EXPECT_EQ(d->info(), test::info_for(s, DevType::VKTBoot));
  EXPECT_FALSE(d->is_24g);
  EXPECT_TRUE(sim::log(s.path).empty());
}

// A task that fails releases the handle's lock; only that task ends.
TEST_F(Transport, FailedTaskLeavesTheDeviceUsable) {
  // The injected failure makes the spawned send throw inside the task.
  auto d = test::plug_and_open(test::app_spec());
  const auto path = d->info().device_info.path;
  sim::set_faults(path, faults(true, false, L"boom"));
  auto [tx, rx] = rt::unbounded_channel<int>();
  test::StderrToFile err;
  rt::spawn(
      [](std::shared_ptr<TQDevice> dev, rt::UnboundedSender<int> done) -> rt::Task<void> {
        co_await send_cmd(dev, one_byte(0x80), ChecksumMode::AtByte8);
        done.send(1);
      }(d, std::move(tx)),
      "failing send");
  // recv yields nullopt once the task's sender is destroyed without ever sending.
  auto got = rt::block_on([](rt::UnboundedReceiver<int> r) -> rt::Task<std::optional<int>> {
    co_return co_await r.recv();
  }(std::move(rx)));
  EXPECT_EQ(got, std::nullopt);  // the task ended without its "done"
  // The runtime reports the failure as the task name followed by the error's debug form. Waiting
  // for that line avoids guessing how long it takes.
  EXPECT_EQ(err.wait_lines(1), "failing send failed: HidApiError { message: \"boom\" }\n");
  // Stderr is restored before the next steps so that later output is not captured into the file.
  err.restore();
  sim::set_faults(path, sim::Faults{});
  // With the faults cleared, a new send succeeds, so the failed task did not keep the device
  // locked.
  rt::block_on(send_cmd(d, test::Bytes{0x80}, ChecksumMode::AtByte8));
  EXPECT_EQ(sim::sent_reports(path).size(), 1u);
}

}  // namespace
}  // namespace tq
