#pragma once
// A simulated hidapi backend for tests: programmable devices with a small
// firmware each, fault injection and a record of every report. Linking
// tq_sim_hid in place of libhidapi runs the production code unchanged.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tq::sim {

enum class Model {
  App,       // application mode: FD, 80, 8F, echo, boot-mode command
  Receiver,  // a 2.4G receiver: FD answers AA 55, FB polls, FC
  Boot,      // boot loader: start, data chunks, end
};

enum class EchoMode { Echo, Zeros };

struct DeviceSpec {
  std::string path;
  std::uint16_t vid = 0;
  std::uint16_t pid = 0;
  std::uint16_t usage = 0;
  std::uint16_t usage_page = 0;
  std::int32_t interface_number = 0;
  std::uint16_t release = 0;
  std::optional<std::wstring> serial;
  std::optional<std::wstring> manufacturer;
  std::optional<std::wstring> product;
  Model model = Model::App;

  // App and Receiver.
  std::uint16_t version = 0;
  std::uint32_t dev_id = 0;
  // Reply bytes to FD; default: 00s (App), AA 55 (Receiver).
  std::optional<std::vector<std::uint8_t>> probe_reply;
  EchoMode echo = EchoMode::Echo;
  // The guard the boot-mode command must carry; nullopt accepts any.
  std::optional<std::array<std::uint8_t, 4>> boot_guard;
  std::uint16_t boot_pid = 0;  // product id after the boot-mode command
  // Its interface number then: a boot loader usually has one interface, 0.
  std::int32_t boot_interface = 0;

  // Receiver: FB polls answered "not ready" before the first ready one.
  unsigned ready_after_polls = 0;
  std::uint8_t battery = 100;
  bool online = true;

  // Boot: product id and version after a firmware that checks out, and the
  // interface number then (none: the one it has now).
  std::uint16_t app_pid = 0;
  std::uint16_t new_version = 0;
  std::optional<std::int32_t> app_interface;

  // Path of the device after a restart; empty: path + "#" + a counter.
  std::string restart_path;
};

struct Faults {
  bool fail_open = false;
  bool fail_send = false;
  bool fail_read = false;
  // hid_error's text after a failure; nullopt: hid_error gives none.
  std::optional<std::wstring> error_text = L"simulated failure";
  // >= 0: hid_send_feature_report returns this count (a short write).
  int send_result = -1;
  // >= 0: a read fills (and reports) only this many bytes.
  int read_fill = -1;
  // >= 0: the device is unplugged after this many more reports (sent or read).
  int unplug_after = -1;
};

struct Entry {
  bool sent = false;               // true: a report sent; false: a read
  std::vector<std::uint8_t> bytes;  // the 65 bytes sent, or those returned
  std::chrono::steady_clock::time_point at{};  // when the call reached the device
};

struct FirmwareState {
  bool started = false;
  std::size_t chunks = 0;       // n of the start command
  std::size_t length = 0;       // body length of the start command
  std::vector<std::uint8_t> body;
  bool ended = false;
  bool accepted = false;  // the end command's count, checksum and length matched
};

// Removes every device and fault, clears the records; waits for hook threads.
void reset();
// Plugs a device in at the end of the enumeration order.
void add_device(DeviceSpec def);
// Unplugs a device; false when it is not present.
bool remove_device(const std::string& path);
void set_faults(const std::string& path, Faults faults);

// Present devices' paths in enumeration order.
std::vector<std::string> present_paths();
bool is_present(const std::string& path);
// Records survive removal and restart (under the old path).
std::vector<Entry> log(const std::string& path);
std::vector<std::vector<std::uint8_t>> sent_reports(const std::string& path);
std::size_t read_count(const std::string& path);
std::size_t open_handles(const std::string& path);
std::optional<DeviceSpec> device_def(const std::string& path);
FirmwareState firmware(const std::string& path);
// The path under which a restarted device came back ("" if none).
std::string successor(const std::string& path);

// Called with 1 for each arrival and 0 for each removal, from a thread of
// its own (a restart: 0 then 1 on one thread). Empty: no calls.
void set_change_hook(std::function<void(int flag)> hook);
// Waits until every hook call made so far has returned.
void wait_hooks();
// No hook calls from here on; waits for those under way. Run at the end of
// the process (by exit, and by the test programs' main), so no hook thread
// outlives it unjoined.
void stop_hooks();

}  // namespace tq::sim
