#pragma once
// The transport to one opened supported device: 65-byte feature reports in
// both directions, the optional checksum byte, and the receiver wait.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hid/support_config.hpp"
#include "runtime/lazy.hpp"
#include "runtime/runtime.hpp"

struct hid_device_;

namespace tq {

inline constexpr std::size_t REPORT_LEN = 65;
inline constexpr std::size_t MAX_CMD_LEN = 64;

using Report = std::array<std::uint8_t, REPORT_LEN>;
using Reply = std::array<std::uint8_t, 64>;

// The hidapi library context. Created by hid_init on first access; `lock`
// is held while devices are enumerated or one is opened by path.
struct HidApi {
  std::mutex lock;
};
extern rt::Lazy<HidApi> HID_API;

enum class ChecksumMode : std::uint8_t {
  AtByte8 = 0,     // checksum at report byte 8
  AtByte9 = 1,     // checksum at report byte 9
  NoChecksum = 2,
};

// The HID error of the device commands.
class HidError : public std::runtime_error {
 public:
  enum class Kind { HidApiError, HidApiErrorEmpty, IncompleteSendError };

  static HidError api(std::string message);
  static HidError empty();
  static HidError incomplete(std::size_t sent, std::size_t all);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }  // HidApiError only
  std::size_t sent() const { return sent_; }                // IncompleteSendError only
  std::size_t all() const { return all_; }

 private:
  HidError(Kind k, std::string what, std::string message, std::size_t sent, std::size_t all);
  Kind kind_;
  std::string message_;
  std::size_t sent_ = 0;
  std::size_t all_ = 0;
};

// A failure that is not handed back to the caller as a HidError: it ends the
// calling task (the receiver wait, the test routines).
class DeviceFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Status24 {
  bool is_ready = false;
  std::uint32_t battery = 0;
  bool is_online = false;
};
// "Status24 { is_ready: true, battery: 87, is_online: true }"
std::string to_string(const Status24& s);

// One opened supported device, shared by std::shared_ptr. The handle is
// closed when the last holder lets go.
class TQDevice {
 public:
  struct CallResult {
    int rc = -1;
    std::optional<std::string> error;  // the library's text, read when rc < 0
  };

  // Opens the device by its path (HID_API locked only around the open). The
  // record is taken by value: the task may start after the caller's copy went.
  // Throws HidError when the library context is unusable or the open fails.
  static rt::Task<std::shared_ptr<TQDevice>> open(TQDeviceInfo info);

  TQDevice(TQDeviceInfo info, hid_device_* handle);
  ~TQDevice();
  TQDevice(const TQDevice&) = delete;
  TQDevice& operator=(const TQDevice&) = delete;

  const TQDeviceInfo& info() const { return info_; }
  // Set by the detection (the receiver probe) before the device is shared.
  bool is_24g = false;

  // Exactly one feature-report call under the handle's lock.
  CallResult send_feature_report(const Report& report);
  CallResult get_feature_report(Report& buf);

 private:
  TQDeviceInfo info_;
  std::mutex handle_mu_;
  hid_device_* handle_;
};

// The checksum: NOT of the byte sum modulo 256 (FF for no bytes).
constexpr std::uint8_t checksum(const std::uint8_t* data, std::size_t len) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < len; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  return static_cast<std::uint8_t>(~sum);
}

// A one-byte command. (A braced list inside a co_await expression trips GCC 12.)
inline std::vector<std::uint8_t> one_byte(std::uint8_t b) { return std::vector<std::uint8_t>(1, b); }

// The 65-byte report of a command of at most 64 bytes.
Report build_report(const std::vector<std::uint8_t>& cmd, ChecksumMode mode);

// The library's error text in UTF-8; nullopt when there is none or it is not
// text.
std::optional<std::string> wide_error_text(const wchar_t* s);

namespace tq_device {

// One command as one feature report. Throws HidError.
rt::Task<void> send_cmd(std::shared_ptr<TQDevice> device, std::vector<std::uint8_t> cmd, ChecksumMode mode);
// One 64-byte reply; a receiver is first polled until ready (a failure of
// that wait throws DeviceFault). Throws HidError for the final read.
rt::Task<Reply> read_reply(std::shared_ptr<TQDevice> device);
// send_cmd, then read_reply (no read when the send fails).
rt::Task<Reply> send_and_read(std::shared_ptr<TQDevice> device, std::vector<std::uint8_t> cmd, ChecksumMode mode);

}  // namespace tq_device
}  // namespace tq
