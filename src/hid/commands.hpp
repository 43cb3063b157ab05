#pragma once
// The device command set and the two test routines.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "hid/tq_device.hpp"

namespace tq {

// The guard that a device checks before it restarts in boot-loader mode.
inline constexpr std::array<std::uint8_t, 4> BOOT_GUARD{0x55, 0xAA, 0x5A, 0xA5};

namespace detail {
constexpr std::array<std::uint8_t, 8> make_boot_mode_cmd() {
  std::array<std::uint8_t, 8> c{0x7F, BOOT_GUARD[0], BOOT_GUARD[1], BOOT_GUARD[2], BOOT_GUARD[3], 0x00, 0x00, 0x00};
  c[7] = checksum(c.data(), 7);
  return c;
}
}  // namespace detail

// 7F, the guard, 00, 00, then the checksum of the first seven bytes.
inline constexpr std::array<std::uint8_t, 8> BOOT_MODE_CMD = detail::make_boot_mode_cmd();

// "2021-09-03 14:05:09.250 +08:00": the fraction only when non-zero, in 3, 6
// or 9 digits; `utc_offset` is the local offset from UTC.
std::string format_local_time(std::chrono::system_clock::time_point t, std::chrono::seconds utc_offset);
// The local clock's time now in that form.
std::string local_time_now();

// The echo test's report of a mismatch, one piece of text.
std::string echo_mismatch_report(const Reply& sent, const Reply& got, const std::string& time_text);

namespace tq_device {

// Command FD; sets is_24g when the reply starts AA 55. Throws HidError.
rt::Task<void> probe_24g(std::shared_ptr<TQDevice> device);
// Command 80: reply bytes 1 and 2, little-endian. Throws HidError.
rt::Task<std::uint16_t> get_version(std::shared_ptr<TQDevice> device);
// Command 8F: reply bytes 1 to 4, little-endian. Throws HidError.
rt::Task<std::uint32_t> get_dev_id(std::shared_ptr<TQDevice> device);
// The boot-mode command; no reply. Throws HidError.
rt::Task<void> enter_boot_mode(std::shared_ptr<TQDevice> device);
// 7A, with a checksum at byte 8 unless the device is a receiver. Throws HidError.
rt::Task<void> send_rec24_test_cmd(std::shared_ptr<TQDevice> device);
// FE 15, then 00..14, then the pause. A failure throws DeviceFault.
rt::Task<void> send_test_pattern(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms);
// 64 shuffled bytes out, the pause, the reply compared; a mismatch writes its
// report to standard output. A failure throws DeviceFault. `now_text` gives
// the time printed in the report.
rt::Task<bool> echo_test(std::shared_ptr<TQDevice> device, std::uint64_t delay_ms,
                         std::function<std::string()> now_text = local_time_now);

}  // namespace tq_device
}  // namespace tq
