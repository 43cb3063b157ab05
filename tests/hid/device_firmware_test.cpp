/*
 * Exercises firmware writing to a simulated boot loader. The writer skips a file's first
 * FIRMWARE_SKIP bytes and sends the rest as a start command, 64-byte chunk reports and an end
 * command carrying chunk count, byte checksum and length, while progress fractions go to a
 * channel. run_write drives one write and collects its error text, printed output, fractions and
 * whether the channel closed. The simulation's per-path log then shows the exact reports and
 * reads. Other cases cover files refused before anything is sent, faults in mid-write, counting of
 * running writes, configured pauses, the size text, and reading upgrade_config.toml. Each test
 * gets its own TempDir.
 */
#include <gtest/gtest.h>

#include <hidapi.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "device_test_util.hpp"
#include "hid/commands.hpp"
#include "hid/firmware.hpp"
#include "hid/support_config.hpp"

namespace tq {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::report;

// A temporary folder per test, removed afterwards.
class TempDir {
 public:
  // The pid and a random_device number keep folder names apart between test processes and between
  // tests.
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tq-fw-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(path_);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string write_file(const fs::path& p, const Bytes& data) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return p.string();
}

// A firmware file: 65,536 bytes of head (never sent), then the body.
Bytes firmware_file(const Bytes& body) {
  // Head bytes are 0x5A filler; the body is copied at offset FIRMWARE_SKIP, so the file holds
  // FIRMWARE_SKIP plus the body's size.
  Bytes f(FIRMWARE_SKIP + body.size(), 0x5A);
  std::copy(body.begin(), body.end(), f.begin() + static_cast<std::ptrdiff_t>(FIRMWARE_SKIP));
  return f;
}

// Byte i is (7 * i + 3) mod 256, giving 3, 10, 17 and so on, so chunks differ and the checksum is
// not trivial.
Bytes pseudo_body(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

struct WriteResult {
  // Every progress value received, in the order sent.
  std::vector<float> fractions;
  bool closed = false;     // the progress channel closed after the write
  std::string error;       // what() of the failure, empty on success
  std::string out;         // standard output
};

// The write runs to its end on this thread, its exception kept as text. try_recv then drains the
// queued fractions, and one awaited recv with no value shows the channel closed.
WriteResult run_write(std::shared_ptr<TQDevice> d, const std::string& path, UpgradeConfig cfg = {}) {
  auto [tx, rx] = rt::unbounded_channel<float>();
  WriteResult r;
  testing::internal::CaptureStdout();
  try {
    rt::block_on(tq_device::write_firmware_with(cfg, std::move(d), path, std::move(tx)));
  } catch (const std::exception& e) {
    r.error = e.what();
  }
  r.out = testing::internal::GetCapturedStdout();
  while (auto f = rx.try_recv()) r.fractions.push_back(*f);
  r.closed = rt::block_on([](rt::UnboundedReceiver<float> rx) -> rt::Task<bool> {
               co_return !(co_await rx.recv()).has_value();
             }(std::move(rx)));
  return r;
}

class Firmware : public test::SimTest {
 protected:
  TempDir dir;
};

// The report for the chunk at offset from: report id 0, then up to 64 body bytes, zero-padded; a
// 100-byte body at offset 64 leaves 36 bytes and 28 zeros.
Bytes chunk_report(const Bytes& body, std::size_t from) {
  Bytes r(65, 0);
  for (std::size_t i = 0; i < 64 && from + i < body.size(); ++i) r[1 + i] = body[from + i];
  return r;
}

TEST_F(Firmware, HundredByteBody) {
  Bytes body = pseudo_body(100);
  auto path = write_file(dir.path() / "X_1_2", firmware_file(body));
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  auto r = run_write(d, path);
  d.reset();
  EXPECT_EQ(r.error, "");
  // The size line is in KiB: 100 / 1024 = 0.09765625.
  EXPECT_EQ(r.out, "path ::::  " + path + "\n升级文件大小0.09765625\n");
  // Two chunks give 0 and 0.5, then 1.0.
  EXPECT_EQ(r.fractions, (std::vector<float>{0.0f, 0.5f, 1.0f}));
  EXPECT_TRUE(r.closed);

  // The end command carries the low three bytes of this byte sum, little endian.
  std::uint32_t sum = 0;
  for (auto b : body) sum += b;
  auto log = sim::log(s.path);
  ASSERT_EQ(log.size(), 6u);
  // Start command: BA C0, chunk count 2 as two little-endian bytes, length 100 (0x64) as three.
  EXPECT_EQ(log[0].bytes, report({0, 0xBA, 0xC0, 0x02, 0x00, 0x64, 0x00, 0x00}));
  // Entries 1 and 5 are reads, the replies to the start and end commands.
  EXPECT_FALSE(log[1].sent);
  EXPECT_EQ(log[2].bytes, chunk_report(body, 0));
  EXPECT_EQ(log[3].bytes, chunk_report(body, 64));  // 36 bytes, padded with 00
  EXPECT_EQ(log[4].bytes, report({0, 0xBA, 0xC2, 0x02, 0x00, static_cast<std::uint8_t>(sum),
                                  static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum >> 16), 0x64,
                                  0x00, 0x00}));
  EXPECT_FALSE(log[5].sent);
  // The simulated boot loader checked count, checksum and length and restarted.
  EXPECT_TRUE(sim::firmware(s.path).accepted);
  EXPECT_EQ(sim::firmware(s.path).body, body);
  auto next = sim::successor(s.path);
  ASSERT_FALSE(next.empty());
  EXPECT_EQ(sim::device_def(next)->version, s.new_version);
  EXPECT_EQ(sim::device_def(next)->pid, s.app_pid);
}

// What the sample support file makes of the devices plugged in now.
std::vector<TQDeviceInfo> supported_by_the_sample_file() {
  // Both lists are merged so the app and its boot loader can match, and the boot list is passed
  // again so matches can be told apart as boot devices.
  const auto list = load_support_config(std::string(TQ_SOURCE_DIR) + "/config/support_config.toml");
  std::vector<SupportDev> entries = list.support;
  entries.insert(entries.end(), list.boot.begin(), list.boot.end());
  // hid_enumerate(0, 0) lists every device; the list is copied and then given back with
  // hid_free_enumeration, as hidapi requires.
  hid_device_info* found = hid_enumerate(0, 0);
  const auto enumeration = copy_enumeration(found);
  hid_free_enumeration(found);
  return filter_supported_devices(enumeration, entries, list.boot);
}

// The keyboard of the sample support file through an upgrade: its boot
// loader comes on interface 0, as boot loaders do, and is listed there; the
// keyboard comes back on its own interface.
TEST_F(Firmware, TheSampleFileListsTheDeviceInBothModesAcrossAnUpgrade) {
  auto s = test::app_spec();
  auto d = test::plug_and_open(s);
  auto before = supported_by_the_sample_file();
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].dev_type, DevType::VKTDev);

  // After the restart the old handle is dropped and the boot loader is looked up under its
  // successor path.
  rt::block_on(tq_device::enter_boot_mode(d));
  d.reset();
  const auto boot_path = sim::successor(s.path);
  ASSERT_FALSE(boot_path.empty());
  auto in_boot = supported_by_the_sample_file();
  ASSERT_EQ(in_boot.size(), 1u) << "the boot loader is not in the sample file's boot list";
  EXPECT_EQ(in_boot[0].device_info.path, boot_path);
  EXPECT_EQ(in_boot[0].device_info.interface_number, 0);
  EXPECT_EQ(in_boot[0].dev_type, DevType::VKTBoot);

  // The boot loader is opened from its enumerated info and written; once it restarts the keyboard
  // appears under yet another successor, on interface 2.
  auto boot = rt::block_on(TQDevice::open(in_boot[0]));
  const auto path = write_file(dir.path() / "X_1_2", firmware_file(pseudo_body(100)));
  EXPECT_EQ(run_write(boot, path).error, "");
  boot.reset();
  auto after = supported_by_the_sample_file();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].device_info.path, sim::successor(boot_path));
  EXPECT_EQ(after[0].device_info.interface_number, 2);
  EXPECT_EQ(after[0].dev_type, DevType::VKTDev);
}

// The simulated boot loader really checks: a wrong checksum keeps it in boot mode.
TEST_F(Firmware, SimulatedBootLoaderRejectsAWrongChecksum) {
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  rt::block_on([](std::shared_ptr<TQDevice> d) -> rt::Task<void> {
    // Start claims 1 chunk of 2 bytes. The chunk 10 20 sums to 0x30, but the end command claims
    // 0x31, so the loader ends the transfer without accepting it or restarting.
    co_await tq_device::send_and_read(d, firmware_start_cmd(1, 2), ChecksumMode::NoChecksum);
    Bytes chunk{0x10, 0x20};
    co_await tq_device::send_cmd(d, chunk, ChecksumMode::NoChecksum);
    co_await tq_device::send_and_read(d, firmware_end_cmd(1, 0x31, 2), ChecksumMode::NoChecksum);
  }(d));
  EXPECT_TRUE(sim::firmware(s.path).ended);
  EXPECT_FALSE(sim::firmware(s.path).accepted);
  EXPECT_TRUE(sim::is_present(s.path));
  EXPECT_EQ(sim::successor(s.path), "");
}

// With no body the start and end commands carry only zero fields, no chunk is sent, and the single
// fraction is 1.0.
TEST_F(Firmware, EmptyBody) {
  auto path = write_file(dir.path() / "fw", firmware_file({}));
  auto s = test::boot_spec();
  auto r = run_write(test::plug_and_open(s), path);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "path ::::  " + path + "\n升级文件大小0\n");
  EXPECT_EQ(r.fractions, std::vector<float>{1.0f});
  EXPECT_EQ(sim::sent_reports(s.path),
            (std::vector<Bytes>{report({0, 0xBA, 0xC0}), report({0, 0xBA, 0xC2})}));
}

TEST_F(Firmware, ChecksumKeepsLow24Bits) {
  Bytes body(70000, 0xFF);
  auto path = write_file(dir.path() / "fw", firmware_file(body));
  auto s = test::boot_spec();
  auto r = run_write(test::plug_and_open(s), path);
  EXPECT_EQ(r.error, "");
  auto sent = sim::sent_reports(s.path);
  // 70000 / 64 = 1093.75, so 1094 chunks between the start and end commands.
  ASSERT_EQ(sent.size(), 1u + 1094u + 1u);
  // n = 1094 (0446), length 70000 (011170), checksum 17,850,000 (1105E90) -> 90 5E 10.
  EXPECT_EQ(sent.front(), report({0, 0xBA, 0xC0, 0x46, 0x04, 0x70, 0x11, 0x01}));
  EXPECT_EQ(sent.back(), report({0, 0xBA, 0xC2, 0x46, 0x04, 0x90, 0x5E, 0x10, 0x70, 0x11, 0x01}));
  EXPECT_EQ(sent[1094], chunk_report(body, 64 * 1093));  // last chunk: 48 bytes
  // One fraction per chunk plus the final 1.0.
  ASSERT_EQ(r.fractions.size(), 1095u);
  EXPECT_EQ(r.fractions[1093], 1093.0f / 1094.0f);
  EXPECT_EQ(r.fractions.back(), 1.0f);
  EXPECT_TRUE(sim::firmware(s.path).accepted);
}

TEST_F(Firmware, FullAndOneByteLastChunks) {
  // 128 bytes fill exactly two chunks; 129 need a third holding one byte. sim::reset clears the
  // previous round's device and log, and the same file path is overwritten.
  for (std::size_t len : {128u, 129u}) {
    sim::reset();
    auto path = write_file(dir.path() / "fw", firmware_file(pseudo_body(len)));
    auto s = test::boot_spec();
    auto r = run_write(test::plug_and_open(s), path);
    EXPECT_EQ(r.error, "");
    std::size_t n = len == 128 ? 2 : 3;
    EXPECT_EQ(sim::sent_reports(s.path).size(), n + 2) << len;
    EXPECT_TRUE(sim::firmware(s.path).accepted) << len;
  }
}

// With -1 (no file) and the two lengths below 65536, these cover the refused inputs.
constexpr std::ptrdiff_t kFolder = -2;  // the path names a folder

struct FailCase {
  const char* name;
  std::ptrdiff_t file_len;  // < 0: no file
  const char* error_part;
};

class FailingFiles : public Firmware, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailingFiles, NothingReachesTheDevice) {
  const auto& c = GetParam();
  auto p = dir.path() / "fw";
  // Lengths 0 and 65535 give files too short to hold the 65536-byte head.
  if (c.file_len >= 0) write_file(p, Bytes(static_cast<std::size_t>(c.file_len), 1));
  if (c.file_len == kFolder) fs::create_directory(p);
  auto s = test::boot_spec();
  auto r = run_write(test::plug_and_open(s), p.string());
  // The error must name both the reason and the path. Only the path line is printed, with no size
  // line, no fraction is sent, and nothing reaches the device.
  EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
  EXPECT_NE(r.error.find(p.string()), std::string::npos) << r.error;
  EXPECT_EQ(r.out, "path ::::  " + p.string() + "\n");
  EXPECT_TRUE(r.fractions.empty());
  EXPECT_TRUE(r.closed);
  EXPECT_TRUE(sim::log(s.path).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FailingFiles,
                         ::testing::Values(FailCase{"missing", -1, "cannot read"},
                                           FailCase{"folder", kFolder, ": not a regular file"},
                                           FailCase{"empty", 0, "shorter than 65536"},
                                           FailCase{"one_short", 65535, "shorter than 65536"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bodies whose chunk count or length the start and end commands cannot
// carry are refused before anything is sent; such a file is only measured,
// never read in (a sparse terabyte would not fit in memory).
class Oversized : public Firmware, public ::testing::WithParamInterface<std::uintmax_t> {};

TEST_P(Oversized, RefusedWithNothingSent) {
  auto p = dir.path() / "big";
  { std::ofstream(p, std::ios::binary).put('\0'); }
  fs::resize_file(p, FIRMWARE_SKIP + GetParam());  // sparse
  auto s = test::boot_spec();
  auto r = run_write(test::plug_and_open(s), p.string());
  EXPECT_NE(r.error.find(p.string()), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("65535 chunks"), std::string::npos) << r.error;
  EXPECT_TRUE(r.fractions.empty());
  EXPECT_TRUE(r.closed);
  EXPECT_TRUE(sim::log(s.path).empty());
}

// 65535 * 64 + 1 = 4194241 is one byte past the largest body; 16777216 is 2^24, the others far
// larger.
INSTANTIATE_TEST_SUITE_P(Bodies, Oversized,
                         ::testing::Values(65535u * 64u + 1u, 16777216u, 1ull << 32, 1ull << 40));

// Spawned like the upgrade task does: the refusal is the task's one line on
// standard error, and the progress channel closes without a 1.0.
TEST_F(Firmware, OversizedBodyInASpawnedWriteGivesOneLine) {
  auto p = dir.path() / "big";
  { std::ofstream(p, std::ios::binary).put('\0'); }
  // 65536 * 64 = 4194304 bytes, one chunk over the limit, printed as 4096 KiB.
  fs::resize_file(p, FIRMWARE_SKIP + 65536u * 64u);
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  auto [tx, rx] = rt::unbounded_channel<float>();
  test::StderrToFile err;
  testing::internal::CaptureStdout();
  // Spawned, the failure is not rethrown here; it shows as a closed channel and a line on standard
  // error.
  rt::spawn(tq_device::write_firmware_with({}, d, p.string(), std::move(tx)), "write_firmware");
  auto first = rt::block_on([](rt::UnboundedReceiver<float> r) -> rt::Task<std::optional<float>> {
    co_return co_await r.recv();
  }(std::move(rx)));
  EXPECT_EQ(first, std::nullopt);
  // Blocks until the spawned task's line is written, then stops redirecting standard error.
  std::string line = err.wait_lines(1);
  err.restore();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "path ::::  " + p.string() + "\n升级文件大小4096\n");
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
  EXPECT_EQ(line.rfind("write_firmware failed: " + p.string() + ": ", 0), 0u) << line;
  EXPECT_NE(line.find("65535 chunks of 64 bytes"), std::string::npos) << line;
  EXPECT_TRUE(sim::log(s.path).empty());
}

TEST_F(Firmware, LargestBodyThatFitsIsSent) {
  // 65535 * 64 = 4194240 bytes: count FF FF, length 0x3FFFC0 as C0 FF 3F, and 4195240 / 1024 gives
  // 4095.9375 KiB.
  Bytes body(65535u * 64u, 0x01);
  auto path = write_file(dir.path() / "fw", firmware_file(body));
  auto s = test::boot_spec();
  auto r = run_write(test::plug_and_open(s), path);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "path ::::  " + path + "\n升级文件大小4095.9375\n");
  EXPECT_EQ(sim::sent_reports(s.path).front(), report({0, 0xBA, 0xC0, 0xFF, 0xFF, 0xC0, 0xFF, 0x3F}));
  EXPECT_TRUE(sim::firmware(s.path).accepted);
}

TEST_F(Firmware, UnplugMidWriteEndsTheWrite) {
  auto path = write_file(dir.path() / "fw", firmware_file(pseudo_body(640)));
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  sim::Faults f;
  // A 640-byte body is 10 chunks, hence fractions in steps of 0.1.
  f.unplug_after = 5;  // start, its reply, three chunks
  sim::set_faults(s.path, f);
  auto r = run_write(d, path);
  EXPECT_NE(r.error.find("HidApiError"), std::string::npos) << r.error;
  EXPECT_EQ(r.fractions, (std::vector<float>{0.0f, 0.1f, 0.2f}));
  EXPECT_TRUE(r.closed);
  EXPECT_EQ(sim::sent_reports(s.path).size(), 4u);
}

TEST_F(Firmware, ProgressReceiverGoneEndsTheWrite) {
  auto path = write_file(dir.path() / "fw", firmware_file(pseudo_body(640)));
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  auto [tx, rx] = rt::unbounded_channel<float>();
  { auto gone = std::move(rx); }
  testing::internal::CaptureStdout();
  EXPECT_THROW(rt::block_on(tq_device::write_firmware_with({}, d, path, std::move(tx))), FirmwareError);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sim::sent_reports(s.path).size(), 2u);  // start and the first chunk
}

// A close of the program waits while a write runs: each write counts from
// its start until it ends, finished or failed.
TEST_F(Firmware, RunningWritesCountUntilTheWriteEnds) {
  ASSERT_EQ(running_firmware_writes(), 0u);
  auto path = write_file(dir.path() / "fw", firmware_file(pseudo_body(64 * 20)));
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  auto [tx, rx] = rt::unbounded_channel<float>();
  test::StderrToFile err;
  testing::internal::CaptureStdout();
  // Fields are before_start, start, per and end delays in order, as the parse case shows; 20
  // chunks 50 ms apart keep the write running well past the checks below.
  rt::spawn(tq_device::write_firmware_with({0, 0, 50, 0}, d, path, std::move(tx)), "write_firmware");
  // Under way: the start command is out, the chunks follow 50 ms apart.
  ASSERT_TRUE(rt::block_on([](rt::UnboundedReceiver<float>& r) -> rt::Task<bool> {
    co_return (co_await r.recv()).has_value();
  }(rx)));
  EXPECT_EQ(running_firmware_writes(), 1u);
  // Both a finished and a failed write count no more.
  auto [tx2, rx2] = rt::unbounded_channel<float>();
  // A write that fails on a missing file adds nothing lasting to the count.
  EXPECT_THROW(rt::block_on(tq_device::write_firmware_with({}, d, (dir.path() / "missing").string(), std::move(tx2))),
               FirmwareError);
  EXPECT_EQ(running_firmware_writes(), 1u);
  // Receives until the channel closes, that is, until the spawned write has ended.
  while (rt::block_on([](rt::UnboundedReceiver<float>& r) -> rt::Task<bool> {
    co_return (co_await r.recv()).has_value();
  }(rx))) {
  }
  EXPECT_EQ(running_firmware_writes(), 0u);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(sim::firmware(s.path).accepted);
  // No line on standard error means the spawned write did not fail.
  EXPECT_EQ(err.text(), "");
}

TEST_F(Firmware, PausesComeInOrder) {
  auto path = write_file(dir.path() / "fw", firmware_file(pseudo_body(128)));
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  // 128 bytes are 2 chunks, so the pauses add up to at least 40 + 30 + 2 * 20 + 30 = 140 ms.
  UpgradeConfig cfg{40, 30, 20, 30};
  auto t0 = std::chrono::steady_clock::now();
  auto r = run_write(d, path, cfg);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.error, "");
  EXPECT_GE(took, std::chrono::milliseconds(40 + 30 + 2 * 20 + 30));
}

// Each chunk goes out at least per_delay after the previous one (and the
// first at least per_delay after the start command's reply), however early
// the timer wakes the task.
TEST_F(Firmware, EveryChunkGapIsAtLeastPerDelay) {
  auto path = write_file(dir.path() / "fw", firmware_file(pseudo_body(64 * 40)));
  auto s = test::boot_spec();
  auto r = run_write(test::plug_and_open(s), path, UpgradeConfig{0, 0, 2, 0});
  EXPECT_EQ(r.error, "");
  auto log = sim::log(s.path);
  // Start, its reply, 40 chunks, end and its reply; the first gap measured is between the start
  // reply and chunk 0.
  ASSERT_EQ(log.size(), 2u + 40u + 2u);
  for (std::size_t i = 2; i < 2 + 40; ++i) {
    auto gap = log[i].at - log[i - 1].at;
    EXPECT_GE(gap, std::chrono::milliseconds(2)) << "chunk " << i - 2 << ": "
                                                 << std::chrono::duration<double, std::micro>(gap).count() << " us";
  }
}

struct SizeCase {
  std::size_t len;
  const char* text;
};
class SizeText : public ::testing::TestWithParam<SizeCase> {};
// Bytes divided by 1024: 133120 gives 130, 100000 gives 97.65625, 1 gives 0.0009765625.
TEST_P(SizeText, ShortestWithoutExponent) { EXPECT_EQ(firmware_size_text(GetParam().len), GetParam().text); }
INSTANTIATE_TEST_SUITE_P(Cases, SizeText,
                         ::testing::Values(SizeCase{133120, "130"}, SizeCase{100000, "97.65625"}, SizeCase{0, "0"},
                                           SizeCase{1, "0.0009765625"}, SizeCase{3, "0.0029296875"},
                                           SizeCase{1024 * 1000000, "1000000"}, SizeCase{262144, "256"},
                                           // beyond 2^24 KiB a float is not every integer: the shortest
                                           // digits, then zeros (3e10, not its exact 30000001024)
                                           SizeCase{30000000000ull * 1024, "30000000000"},
                                           SizeCase{123456789012ull * 1024, "123456790000"}));

// With ok true the text must parse to {1, 2, 3, 4294967295}; otherwise the error must name the
// file and contain fault.
struct ConfigCase {
  const char* name;
  const char* text;
  bool ok;
  const char* fault;
};

class UpgradeConfigParse : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(UpgradeConfigParse, FollowsTheFileRules) {
  const auto& c = GetParam();
  if (c.ok) {
    // 4294967295 is 2^32 - 1, the largest accepted value; 4294967296 is refused below.
    EXPECT_EQ(parse_upgrade_config(c.text, "upgrade_config.toml"), (UpgradeConfig{1, 2, 3, 4294967295u}));
    return;
  }
  try {
    parse_upgrade_config(c.text, "upgrade_config.toml");
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    std::string what = e.what();
    EXPECT_NE(what.find("upgrade_config.toml"), std::string::npos) << what;
    EXPECT_NE(what.find(c.fault), std::string::npos) << what;
  }
}

// Unknown top-level keys and keys inside other tables are ignored. Missing, duplicate,
// out-of-range, string, float and table values are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpgradeConfigParse,
    ::testing::Values(
        ConfigCase{"ok", "before_start_delay = 1\nstart_delay = 2\nper_delay = 3\nend_delay = 4294967295\n", true, ""},
        ConfigCase{"unknown_ignored",
                   "x = 'y'\nbefore_start_delay = 1\nstart_delay = 2\nper_delay = 3\nend_delay = 4294967295\n"
                   "[other]\nper_delay = 'no'\n",
                   true, ""},
        ConfigCase{"missing", "before_start_delay = 1\nstart_delay = 2\nend_delay = 4\n", false,
                   "upgrade_config.toml: missing key `per_delay`"},
        ConfigCase{"duplicate", "before_start_delay = 1\nstart_delay = 2\nper_delay = 3\nper_delay = 3\nend_delay = 4\n",
                   false, "per_delay"},
        ConfigCase{"too_big", "before_start_delay = 1\nstart_delay = 4294967296\nper_delay = 3\nend_delay = 4\n", false,
                   "upgrade_config.toml: `start_delay` = 4294967296 is out of range (0 to 4294967295)"},
        ConfigCase{"negative", "before_start_delay = -1\nstart_delay = 2\nper_delay = 3\nend_delay = 4\n", false,
                   "upgrade_config.toml: `before_start_delay` = -1 is out of range (0 to 4294967295)"},
        ConfigCase{"string", "before_start_delay = 1\nstart_delay = 2\nper_delay = '3'\nend_delay = 4\n", false,
                   "upgrade_config.toml: `per_delay` must be an integer"},
        ConfigCase{"float", "before_start_delay = 1\nstart_delay = 2\nper_delay = 3\nend_delay = 4.0\n", false,
                   "upgrade_config.toml: `end_delay` must be an integer"},
        ConfigCase{"table", "[before_start_delay]\nx = 1\n", false, "before_start_delay"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpgradeConfigFile, SampleLoads) {
  // The sample file from the source tree must load and give a nonzero pause between chunks.
  auto c = load_upgrade_config(std::string(TQ_SOURCE_DIR) + "/config/upgrade_config.toml");
  EXPECT_GT(c.per_delay, 0u);
}

// The public write reads "./upgrade_config.toml" once; a failed load stays
// failed for the process and each write stops before its first pause.
TEST_F(Firmware, PublicWriteUsesTheWorkingFolderConfig) {
  // The working folder is switched to the empty temporary folder and restored at the end.
  auto old = fs::current_path();
  fs::current_path(dir.path());
  auto path = write_file(dir.path() / "fw", firmware_file(pseudo_body(64)));
  auto s = test::boot_spec();
  auto d = test::plug_and_open(s);
  // Round one finds no config file and fails; round two must fail the same way although the file
  // now exists. Neither round prints anything.
  for (int round = 0; round < 2; ++round) {
    auto [tx, rx] = rt::unbounded_channel<float>();
    testing::internal::CaptureStdout();
    EXPECT_THROW(rt::block_on(tq_device::write_firmware(d, path, std::move(tx))), ConfigError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // A file written after the failed load changes nothing.
    std::ofstream("upgrade_config.toml") << "before_start_delay = 0\nstart_delay = 0\nper_delay = 0\nend_delay = 0\n";
  }
  // Neither round sent or read anything on the device.
  EXPECT_TRUE(sim::log(s.path).empty());
  fs::current_path(old);
}

}  // namespace
}  // namespace tq
