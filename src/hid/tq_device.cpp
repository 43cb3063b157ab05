/*
 * Opens supported devices through hidapi and carries commands and replies as 65-byte feature
 * reports. HID_API runs hid_init once, and its lock serializes opening by path. Each TQDevice owns
 * one handle, closed in the destructor, and its own mutex serializes the feature-report calls.
 * send_cmd packs a command with build_report and checks that the whole report went out. read_reply
 * first runs receiver_wait for a device marked is_24g, then reads one report and drops its leading
 * report-ID byte. Library failures become HidError, with the library's text converted by
 * wide_error_text.
 */
#include "hid/tq_device.hpp"

#include <hidapi.h>

#include <chrono>

#include "runtime/log.hpp"
#include "runtime/utf8.hpp"

namespace tq {

using namespace std::chrono_literals;

// A failed hid_init throws HidError::api, adding the library's text after ": " when there is any.
rt::Lazy<HidApi> HID_API([] {
  if (hid_init() != 0) {
    auto text = wide_error_text(hid_error(nullptr));
    throw HidError::api("hid_init failed" + (text ? ": " + *text : std::string()));
  }
  return new HidApi();
});

HidError::HidError(Kind k, std::string what, std::string message, std::size_t sent, std::size_t all)
    : std::runtime_error(std::move(what)), kind_(k), message_(std::move(message)), sent_(sent), all_(all) {}

// what() has the form HidApiError { message: "..." }; message() holds the bare text.
HidError HidError::api(std::string message) {
  return HidError(Kind::HidApiError, "HidApiError { message: \"" + message + "\" }", message, 0, 0);
}

HidError HidError::empty() { return HidError(Kind::HidApiErrorEmpty, "HidApiErrorEmpty", "", 0, 0); }

HidError HidError::incomplete(std::size_t sent, std::size_t all) {
  return HidError(Kind::IncompleteSendError,
                  "IncompleteSendError { sent: " + std::to_string(sent) + ", all: " + std::to_string(all) + " }", "",
                  sent, all);
}

std::string to_string(const Status24& s) {
  return std::string("Status24 { is_ready: ") + (s.is_ready ? "true" : "false") +
         ", battery: " + std::to_string(s.battery) + ", is_online: " + (s.is_online ? "true" : "false") + " }";
}

// When wchar_t is 2 bytes the text is UTF-16, otherwise each unit is one code point. A high
// surrogate needs a low one next: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. At the
// string's end s[1] is the terminator 0, which is below 0xDC00 and so rejected. Any bad unit makes
// the whole result nullopt, never a partial text.
std::optional<std::string> wide_error_text(const wchar_t* s) {
  if (!s) return std::nullopt;
  std::string out;
  for (; *s; ++s) {
    std::uint32_t c = static_cast<std::uint32_t>(*s);
    if constexpr (sizeof(wchar_t) == 2) {
      if (c >= 0xD800 && c <= 0xDBFF) {
        std::uint32_t lo = static_cast<std::uint32_t>(s[1]);
        if (lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++s;
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        return std::nullopt;
      }
    }
    // This check rejects surrogates and values above 0x10FFFF in 4-byte wchar_t text.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    text::append_utf8(out, c);
  }
  return out;
}

TQDevice::TQDevice(TQDeviceInfo info, hid_device_* handle) : info_(std::move(info)), handle_(handle) {}

TQDevice::~TQDevice() {
  if (handle_) hid_close(handle_);
}

// hid_error(nullptr) is read while the lock is still held, so the text cannot come from another
// thread's open. HID_API.get() can itself throw the hid_init error.
rt::Task<std::shared_ptr<TQDevice>> TQDevice::open(TQDeviceInfo info) {
  TQDeviceInfo copy = std::move(info);
  hid_device* handle = nullptr;
  std::optional<std::string> error;
  {
    auto& api = HID_API.get();
    std::lock_guard lk(api.lock);
    handle = hid_open_path(copy.device_info.path.c_str());
    if (!handle) error = wide_error_text(hid_error(nullptr));
  }
  if (!handle) {
    if (error) throw HidError::api(*error);
    throw HidError::empty();
  }
  co_return std::make_shared<TQDevice>(std::move(copy), handle);
}

// rc is the byte count, or negative on failure. The error text is read under handle_mu_, so
// another call on the same handle cannot replace it first.
TQDevice::CallResult TQDevice::send_feature_report(const Report& report) {
  std::lock_guard lk(handle_mu_);
  CallResult r;
  r.rc = hid_send_feature_report(handle_, report.data(), report.size());
  if (r.rc < 0) r.error = wide_error_text(hid_error(handle_));
  return r;
}

TQDevice::CallResult TQDevice::get_feature_report(Report& buf) {
  std::lock_guard lk(handle_mu_);
  CallResult r;
  r.rc = hid_get_feature_report(handle_, buf.data(), buf.size());
  if (r.rc < 0) r.error = wide_error_text(hid_error(handle_));
  return r;
}

// Byte 0 stays 0 as the report ID, and the command fills bytes 1..n. The checksum covers the whole
// command and then overwrites byte 8 or 9. For example, {0x01, 0x02} gives r[1]=1 and r[2]=2, and
// the sum is ~3 = 0xFC; with AtByte8, r[8]=0xFC.
Report build_report(const std::vector<std::uint8_t>& cmd, ChecksumMode mode) {
  Report r{};
  for (std::size_t i = 0; i < cmd.size() && i < MAX_CMD_LEN; ++i) r[i + 1] = cmd[i];
  std::uint8_t sum = checksum(cmd.data(), cmd.size());
  if (mode == ChecksumMode::AtByte8) r[8] = sum;
  if (mode == ChecksumMode::AtByte9) r[9] = sum;
  return r;
}

namespace {

[[noreturn]] void throw_call_error(const TQDevice::CallResult& r) {
  if (r.error) throw HidError::api(*r.error);
  throw HidError::empty();
}

// Only a negative rc fails; the reply is report bytes 1..64 whatever count was read.
Reply plain_read(TQDevice& d) {
  Report buf{};
  auto r = d.get_feature_report(buf);
  if (r.rc < 0) throw_call_error(r);
  Reply out{};
  std::copy(buf.begin() + 1, buf.end(), out.begin());
  return out;
}

// Polls a receiver until it reports ready. Nothing here is handed back as a
// HidError: a failure ends the calling task.
rt::Task<void> receiver_wait(std::shared_ptr<TQDevice> d) {
  // Each round sends 0xFB, waits 10 ms and reads. A nonzero first byte is followed by 0xFC. A
  // receiver that is not ready is polled again after 100 ms, with no limit.
  for (;;) {
    Reply poll{};
    try {
      co_await tq_device::send_cmd(d, one_byte(0xFB), ChecksumMode::NoChecksum);
      co_await rt::sleep_for(10ms);
      poll = plain_read(*d);
      if (poll[0] != 0) {
        co_await tq_device::send_cmd(d, one_byte(0xFC), ChecksumMode::NoChecksum);
        co_await rt::sleep_for(10ms);
      }
    } catch (const HidError& e) {
      throw DeviceFault(std::string("receiver wait: ") + e.what());
    }
    // Ready means byte 0 is nonzero, battery is byte 1, and online means byte 2 is zero.
    Status24 s{poll[0] != 0, poll[1], poll[2] == 0};
    if (s.is_ready) {
      rt::out_line("res ::: " + to_string(s));
      co_return;
    }
    co_await rt::sleep_for(100ms);
  }
}

}  // namespace

namespace tq_device {

// Commands over 64 bytes are refused before packing. The send must report all 65 bytes; a shorter
// count throws incomplete(rc, 65).
rt::Task<void> send_cmd(std::shared_ptr<TQDevice> device, std::vector<std::uint8_t> cmd, ChecksumMode mode) {
  if (cmd.size() > MAX_CMD_LEN) throw HidError::api("cmd buf lenthg > 64");
  Report report = build_report(cmd, mode);
  auto r = device->send_feature_report(report);
  if (r.rc < 0) throw_call_error(r);
  if (static_cast<std::size_t>(r.rc) != REPORT_LEN) throw HidError::incomplete(static_cast<std::size_t>(r.rc), REPORT_LEN);
  co_return;
}

rt::Task<Reply> read_reply(std::shared_ptr<TQDevice> device) {
  if (device->is_24g) co_await receiver_wait(device);
  co_return plain_read(*device);
}

// The shared_ptr keeps the device alive across both awaits; it is moved on only after the send
// succeeded.
rt::Task<Reply> send_and_read(std::shared_ptr<TQDevice> device, std::vector<std::uint8_t> cmd, ChecksumMode mode) {
  co_await send_cmd(device, std::move(cmd), mode);
  co_return co_await read_reply(std::move(device));
}

}  // namespace tq_device
}  // namespace tq
