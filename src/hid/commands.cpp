/*
 * Implements the device commands and the two test routines as coroutines over send_cmd,
 * send_and_read and read_reply, together with the time text and mismatch report that the echo test
 * prints. Each query sends one command byte with a chosen checksum mode and decodes little-endian
 * fields from the reply. Both tests turn an HidError into a DeviceFault whose message names the
 * test. echo_test sends a shuffled buffer, waits, reads the reply back and compares it byte by
 * byte. local_time_now finds the UTC offset in a platform-specific way and passes it to
 * format_local_time.
 */
#include "hid/commands.hpp"

#include <ctime>
#include <numeric>
#include <random>

#include "runtime/log.hpp"

namespace tq {

namespace {

// Pads to at least two digits: 5 gives "05", while 12 and 123 are returned unchanged.
std::string two(long v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Writes each byte as two lowercase hex digits, high nibble first, so {0x0A, 0xFF} becomes "[0a,
// ff]".
std::string hex_list(const Reply& b) {
  static const char* digits = "0123456789abcdef";
  std::string s = "[";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) s += ", ";
    s += digits[b[i] >> 4];
    s += digits[b[i] & 0xF];
  }
  return s + "]";
}

// A pause of the given milliseconds (none for 0), capped at about ten years
// where the clock would overflow.
rt::Task<void> pause(std::uint64_t ms) {
  constexpr std::uint64_t max_ms = 10ull * 366 * 24 * 3600 * 1000;
  if (ms == 0) co_return;
  co_await rt::sleep_for(std::chrono::milliseconds(static_cast<std::int64_t>(ms < max_ms ? ms : max_ms)));
}

}  // namespace

std::string format_local_time(std::chrono::system_clock::time_point t, std::chrono::seconds utc_offset) {
  using namespace std::chrono;
  auto local = t + utc_offset;
  // floor rounds toward negative infinity, so a time before the epoch still lands on its calendar
  // day and since_midnight is never negative.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  auto since_midnight = local - day;
  auto secs = floor<seconds>(since_midnight);
  long long ns = duration_cast<nanoseconds>(since_midnight - secs).count();
  hh_mm_ss<seconds> hms{secs};

  std::string s = std::to_string(static_cast<int>(ymd.year()));
  while (s.size() < 4) s = "0" + s;
  s += "-" + two(static_cast<unsigned>(ymd.month())) + "-" + two(static_cast<unsigned>(ymd.day()));
  s += " " + two(hms.hours().count()) + ":" + two(hms.minutes().count()) + ":" + two(hms.seconds().count());
  if (ns != 0) {
    std::string frac = std::to_string(ns);
    // Left-pads the count to nine digits, then trims zero groups: 250000000 ns gives "250", and
    // 250500000 ns gives "250500".
    frac = std::string(9 - frac.size(), '0') + frac;
    if (ns % 1000000 == 0) {
      frac.resize(3);
    } else if (ns % 1000 == 0) {
      frac.resize(6);
    }
    s += "." + frac;
  }
  // Prints the offset as a sign, then hours and minutes of its absolute value: -19800 s gives "
  // -05:30", since 19800/3600 is 5 and (19800/60)%60 is 30.
  long off = static_cast<long>(utc_offset.count());
  s += off < 0 ? " -" : " +";
  if (off < 0) off = -off;
  s += two(off / 3600) + ":" + two((off / 60) % 60);
  return s;
}

std::string local_time_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  long offset = 0;
#ifdef _WIN32
  localtime_s(&tm, &tt);
  std::tm gm{};
  gmtime_s(&gm, &tt);
  // Gives gm the local DST flag so that both mktime calls apply the same rule, and their
  // difference is the zone offset.
  gm.tm_isdst = tm.tm_isdst;
  offset = static_cast<long>(std::difftime(std::mktime(&tm), std::mktime(&gm)));
#else
  localtime_r(&tt, &tm);
  // tm_gmtoff counts seconds east of UTC, the same sign that format_local_time expects.
  offset = tm.tm_gmtoff;
#endif
  return format_local_time(now, std::chrono::seconds(offset));
}

std::string echo_mismatch_report(const Reply& sent, const Reply& got, const std::string& time_text) {
  return "err ___ 原始数据:::" + hex_list(sent) + "   收到的数据::::" + hex_list(got) + "   \n 时间 ::::" + time_text +
         "\n";
}

namespace tq_device {

rt::Task<void> probe_24g(std::shared_ptr<TQDevice> device) {
  Reply r = co_await send_and_read(device, one_byte(0xFD), ChecksumMode::NoChecksum);
  device->is_24g = r[0] == 0xAA && r[1] == 0x55;
}

rt::Task<std::uint16_t> get_version(std::shared_ptr<TQDevice> device) {
  Reply r = co_await send_and_read(device, one_byte(0x80), ChecksumMode::AtByte8);
  // Little-endian: r[1]=0x34 and r[2]=0x12 give 0x1234.
  co_return static_cast<std::uint16_t>(r[1] | (r[2] << 8));
}

rt::Task<std::uint32_t> get_dev_id(std::shared_ptr<TQDevice> device) {
  Reply r = co_await send_and_read(device, one_byte(0x8F), ChecksumMode::AtByte8);
  co_return static_cast<std::uint32_t>(r[1]) | (static_cast<std::uint32_t>(r[2]) << 8) |
      (static_cast<std::uint32_t>(r[3]) << 16) | (static_cast<std::uint32_t>(r[4]) << 24);
}

rt::Task<void> enter_boot_mode(std::shared_ptr<TQDevice> device) {
  co_await send_cmd(device, std::vector<std::uint8_t>(BOOT_MODE_CMD.begin(), BOOT_MODE_CMD.end()),
                    ChecksumMode::NoChecksum);
}

rt::Task<void> send_rec24_test_cmd(std::shared_ptr<TQDevice> device) {
  // The mode depends on is_24g, so probe_24g should have run on this device first.
  ChecksumMode mode = device->is_24g ? ChecksumMode::NoChecksum : ChecksumMode::AtByte8;
  co_await send_cmd(device, one_byte(0x7A), mode);
}

rt::Task<void> send_test_pattern(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms) {
  std::vector<std::uint8_t> pattern(21);
  // 21 bytes, 00 to 14, match the length byte 0x15 in the header sent before them.
  std::iota(pattern.begin(), pattern.end(), std::uint8_t{0});
  try {
    std::vector<std::uint8_t> header{0xFE, 0x15};
    co_await send_cmd(device, std::move(header), ChecksumMode::NoChecksum);
    co_await send_cmd(device, std::move(pattern), ChecksumMode::NoChecksum);
  } catch (const HidError& e) {
    throw DeviceFault(std::string("test pattern: ") + e.what());
  }
  // The pause is outside the try block, so an error during it is not turned into a DeviceFault.
  co_await pause(delay_ms);
}

rt::Task<bool> echo_test(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms,
                         std::function<std::string()> now_text) {
  Reply sent{};
  // A Fisher–Yates shuffle of 0, 1, 2 and so on gives a random order in which each byte value
  // appears exactly once.
  std::iota(sent.begin(), sent.end(), std::uint8_t{0});
  {
    std::random_device rd;
    std::seed_seq seed{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    std::mt19937_64 gen(seed);
    for (std::size_t i = sent.size() - 1; i >= 1; --i) {
      std::uniform_int_distribution<std::size_t> pick(0, i);
      std::swap(sent[i], sent[pick(gen)]);
    }
  }
  Reply got{};
  try {
    co_await send_cmd(device, std::vector<std::uint8_t>(sent.begin(), sent.end()), ChecksumMode::NoChecksum);
    co_await pause(delay_ms);
    got = co_await read_reply(device);
  } catch (const HidError& e) {
    throw DeviceFault(std::string("echo test: ") + e.what());
  }
  for (std::size_t i = 0; i < sent.size(); ++i) {
    // Stops at the first differing byte, but the report still lists both whole buffers.
    if (sent[i] != got[i]) {
      // One locked write; the report's own last line break comes from out_line.
      std::string text = echo_mismatch_report(sent, got, now_text());
      text.pop_back();
      rt::out_line(text);
      co_return false;
    }
  }
  co_return true;
}

}  // namespace tq_device
}  // namespace tq
