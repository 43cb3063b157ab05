#include "hid/firmware.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>

#include "hid/toml_util.hpp"
#include "runtime/log.hpp"

namespace tq {

UpgradeConfig parse_upgrade_config(std::string_view text, std::string_view file) {
  toml::table top = toml_util::parse(text, file);
  UpgradeConfig c;
  c.before_start_delay = toml_util::get_int<std::uint32_t>(top, "before_start_delay", file, "");
  c.start_delay = toml_util::get_int<std::uint32_t>(top, "start_delay", file, "");
  c.per_delay = toml_util::get_int<std::uint32_t>(top, "per_delay", file, "");
  c.end_delay = toml_util::get_int<std::uint32_t>(top, "end_delay", file, "");
  return c;
}

UpgradeConfig load_upgrade_config(const std::filesystem::path& path) {
  std::string name = path.string();
  return parse_upgrade_config(toml_util::read_file(path, name), name);
}

rt::Lazy<UpgradeConfig> UPGRADE_CONFIG([] { return new UpgradeConfig(load_upgrade_config()); });

std::size_t chunk_count(std::size_t body_len) { return (body_len + CHUNK_LEN - 1) / CHUNK_LEN; }

std::uint32_t body_checksum(const std::uint8_t* body, std::size_t len) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < len; ++i) sum += body[i];
  return sum;
}

std::vector<std::uint8_t> firmware_start_cmd(std::size_t chunks, std::size_t body_len) {
  return {0xBA,
          0xC0,
          static_cast<std::uint8_t>(chunks),
          static_cast<std::uint8_t>(chunks >> 8),
          static_cast<std::uint8_t>(body_len),
          static_cast<std::uint8_t>(body_len >> 8),
          static_cast<std::uint8_t>(body_len >> 16)};
}

std::vector<std::uint8_t> firmware_end_cmd(std::size_t chunks, std::uint32_t sum, std::size_t body_len) {
  return {0xBA,
          0xC2,
          static_cast<std::uint8_t>(chunks),
          static_cast<std::uint8_t>(chunks >> 8),
          static_cast<std::uint8_t>(sum),
          static_cast<std::uint8_t>(sum >> 8),
          static_cast<std::uint8_t>(sum >> 16),
          static_cast<std::uint8_t>(body_len),
          static_cast<std::uint8_t>(body_len >> 8),
          static_cast<std::uint8_t>(body_len >> 16)};
}

std::string firmware_size_text(std::size_t body_len) {
  float kib = static_cast<float>(body_len) / 1024.0f;
  // The shortest digits that read back as the same float, spread out
  // without an exponent (zeros after them, never the float's exact
  // expansion: 3e10 is "30000000000", not "30000001024").
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, kib, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t k = 0; k < e_at; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (!exp_text.empty() && exp_text[0] == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int nd = static_cast<int>(digits.size());
  if (exp >= nd - 1) return digits + std::string(static_cast<std::size_t>(exp - (nd - 1)), '0');
  if (exp < 0) return "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  return digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." + digits.substr(static_cast<std::size_t>(exp + 1));
}

namespace {

struct FileRead {
  std::uintmax_t size = 0;
  std::vector<std::uint8_t> body;  // empty unless the file was read whole
};

bool body_fits(std::uintmax_t body_len) { return body_len <= MAX_BODY_LEN && chunk_count(body_len) <= MAX_CHUNKS; }

// The file opened for reading, positioned at its end; throws when it cannot
// be opened or is no regular file.
std::ifstream open_firmware_file(const std::string& path) {
  // A folder (or a device node) opens like a file but has no size to
  // measure: only a regular file is firmware.
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
    throw FirmwareError("cannot read " + path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FirmwareError("cannot read " + path + ": " + std::strerror(errno));
  in.seekg(0, std::ios::end);
  return in;
}

std::uintmax_t size_of(std::ifstream& in, const std::string& path) {
  const auto end = in.tellg();
  if (end < 0) throw FirmwareError("cannot read " + path);
  return static_cast<std::uintmax_t>(end);
}

void refuse_short(const std::string& path, std::uintmax_t size) {
  if (size < FIRMWARE_SKIP)
    throw FirmwareError(path + ": file of " + std::to_string(size) + " bytes is shorter than 65536 bytes");
}

void refuse_oversized(const std::string& path, std::uintmax_t body_len) {
  if (!body_fits(body_len)) {
    throw FirmwareError(path + ": firmware body of " + std::to_string(body_len) +
                        " bytes is too large; the device takes at most 65535 chunks of 64 bytes (4194240 bytes)");
  }
}

// Reads the file whole; an oversized or short file is only measured.
FileRead read_firmware_file(const std::string& path) {
  std::ifstream in = open_firmware_file(path);
  FileRead out;
  out.size = size_of(in, path);
  if (out.size < FIRMWARE_SKIP || !body_fits(out.size - FIRMWARE_SKIP)) return out;
  out.body.resize(static_cast<std::size_t>(out.size - FIRMWARE_SKIP));
  in.seekg(static_cast<std::streamoff>(FIRMWARE_SKIP), std::ios::beg);
  in.read(reinterpret_cast<char*>(out.body.data()), static_cast<std::streamsize>(out.body.size()));
  if (static_cast<std::size_t>(in.gcount()) != out.body.size()) throw FirmwareError("cannot read " + path);
  return out;
}

// The writes under way, for running_firmware_writes.
std::mutex g_writes_mu;
std::size_t g_writes = 0;

// Counts one write for as long as it lives, also when it fails.
class RunningWrite {
 public:
  RunningWrite() {
    std::lock_guard lk(g_writes_mu);
    ++g_writes;
  }
  ~RunningWrite() {
    std::lock_guard lk(g_writes_mu);
    --g_writes;
  }
  RunningWrite(const RunningWrite&) = delete;
  RunningWrite& operator=(const RunningWrite&) = delete;
};

void send_progress(rt::UnboundedSender<float>& progress, float f) {
  if (!progress.send(f)) throw FirmwareError("the progress receiver is gone");
}

// A configured pause; none at all for 0.
rt::Task<void> pause(std::uint32_t ms) {
  if (ms != 0) co_await rt::sleep_for(std::chrono::milliseconds(ms));
}

// Chunk pacing. A timer wake-up arrives some tens of microseconds late,
// which would stretch every 1 ms chunk pause by that much. So the timer is
// set to wake the task a little before the deadline, by about as much as
// wake-ups have recently been late, and the rest is waited out on the
// worker. That wait is capped, so no worker is held long per chunk.
class Pacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kMaxSpin = std::chrono::microseconds(150);

  // Returns at `deadline` or later, never before.
  rt::Task<void> until(Clock::time_point deadline) {
    const auto lead = std::min<Clock::duration>(late_ + std::chrono::microseconds(15), kMaxSpin);
    if (deadline - Clock::now() > lead) {
      const auto wake = deadline - lead;
      co_await rt::sleep_until(wake);
      learn(Clock::now() - wake);
    }
    while (Clock::now() < deadline) cpu_relax();
  }

 private:
  // Follows a rise of the lateness faster than a fall: the estimate sits
  // above most wake-ups without chasing every outlier.
  void learn(Clock::duration late) {
    late = std::min<Clock::duration>(late, kMaxSpin);
    if (late > late_) {
      late_ += (late - late_) / 4;
    } else {
      late_ -= (late_ - late) / 16;
    }
  }
  static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }

  Clock::duration late_ = std::chrono::microseconds(60);
};

}  // namespace

void check_firmware_write(const std::string& path) {
  UPGRADE_CONFIG.get();
  std::ifstream in = open_firmware_file(path);
  const std::uintmax_t size = size_of(in, path);
  refuse_short(path, size);
  refuse_oversized(path, size - FIRMWARE_SKIP);
}

std::size_t running_firmware_writes() {
  std::lock_guard lk(g_writes_mu);
  return g_writes;
}

namespace tq_device {

rt::Task<void> write_firmware_with(UpgradeConfig config, std::shared_ptr<TQDevice> device, std::string path,
                                   rt::UnboundedSender<float> progress) {
  const RunningWrite running;
  co_await pause(config.before_start_delay);
  rt::out_line("path ::::  " + path);

  // Checked again here: the file may have changed since the upgrade began.
  auto read_job = [path] { return read_firmware_file(path); };
  FileRead file = co_await rt::spawn_blocking(std::move(read_job));
  refuse_short(path, file.size);
  std::uintmax_t body_len = file.size - FIRMWARE_SKIP;
  rt::out_line("升级文件大小" + firmware_size_text(static_cast<std::size_t>(body_len)));
  refuse_oversized(path, body_len);

  const std::vector<std::uint8_t>& body = file.body;
  const std::size_t n = chunk_count(body.size());
  co_await send_cmd(device, firmware_start_cmd(n, body.size()), ChecksumMode::NoChecksum);
  co_await read_reply(device);
  co_await pause(config.start_delay);

  // Each chunk goes out per_delay after the previous step ended (the start
  // pause, then each chunk's send): every gap is at least per_delay.
  const auto per_delay = std::chrono::milliseconds(config.per_delay);
  Pacer pacer;
  auto previous = std::chrono::steady_clock::now();
  for (std::size_t e = 0; e < n; ++e) {
    if (config.per_delay != 0) co_await pacer.until(previous + per_delay);
    std::size_t from = CHUNK_LEN * e;
    std::size_t to = std::min(from + CHUNK_LEN, body.size());
    co_await send_cmd(device, std::vector<std::uint8_t>(body.begin() + from, body.begin() + to),
                      ChecksumMode::NoChecksum);
    previous = std::chrono::steady_clock::now();
    send_progress(progress, static_cast<float>(e) / static_cast<float>(n));
  }

  co_await pause(config.end_delay);
  co_await send_cmd(device, firmware_end_cmd(n, body_checksum(body.data(), body.size()), body.size()),
                    ChecksumMode::NoChecksum);
  co_await read_reply(device);
  send_progress(progress, 1.0f);
}

rt::Task<void> write_firmware(std::shared_ptr<TQDevice> device, std::string path,
                              rt::UnboundedSender<float> progress) {
  UpgradeConfig config = UPGRADE_CONFIG.get();
  co_await write_firmware_with(config, std::move(device), std::move(path), std::move(progress));
}

}  // namespace tq_device
}  // namespace tq
