#pragma once
// Simulated devices as the tests and benchmarks plug them in: the family most
// of them use (an application-mode device, its 2.4G receiver and its boot
// loader on one collection) with the support file that lists it, the device
// info the production code opens them by, and the detection watcher's view.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hid/detect_hid.hpp"
#include "hid/tq_device.hpp"
#include "runtime/runtime.hpp"
#include "sim_hid.hpp"

namespace tq::sim {

namespace family {

inline constexpr std::uint16_t kVid = 0x3151;
inline constexpr std::uint16_t kAppPid = 0x4011;
inline constexpr std::uint16_t kReceiverPid = 0x4012;
inline constexpr std::uint16_t kBootPid = 0x5011;
inline constexpr std::uint16_t kUsagePage = 0xFF00;
inline constexpr std::uint16_t kUsage = 1;
inline constexpr std::int32_t kInterface = 2;
// The boot loader's only interface.
inline constexpr std::int32_t kBootInterface = 0;

// support_config.toml listing the application-mode device (and the receiver
// with `with_receiver`) and the boot loader.
inline std::string support_config(bool with_receiver = false) {
  auto table = [](const char* kind, const char* pid, int interface) {
    return std::string("\n[[") + kind + "]]\nvid = 0x3151\npid = " + pid +
           "\nusage = 1\nusage_page = 0xFF00\ninterface_number = " + std::to_string(interface) + "\n";
  };
  std::string s = table("support", "0x4011", kInterface);
  if (with_receiver) s += table("support", "0x4012", kInterface);
  return s + table("boot", "0x5011", kBootInterface);
}

// A device of the family; the product id and the interface follow the model.
inline DeviceSpec sim_device(std::string path, Model model = Model::App) {
  DeviceSpec s;
  s.path = std::move(path);
  s.vid = kVid;
  s.pid = model == Model::Boot ? kBootPid : model == Model::Receiver ? kReceiverPid : kAppPid;
  s.usage = kUsage;
  s.usage_page = kUsagePage;
  s.interface_number = model == Model::Boot ? kBootInterface : kInterface;
  s.boot_interface = kBootInterface;
  if (model == Model::Boot) s.app_interface = kInterface;
  s.model = model;
  return s;
}

}  // namespace family

// The info the detection would open the device by.
inline TQDeviceInfo info_for(const DeviceSpec& s, DevType t = DevType::VKTDev) {
  TQDeviceInfo i;
  i.device_info.path = s.path;
  i.device_info.vendor_id = s.vid;
  i.device_info.product_id = s.pid;
  i.device_info.usage = s.usage;
  i.device_info.usage_page = s.usage_page;
  i.device_info.interface_number = s.interface_number;
  i.dev_type = t;
  return i;
}
// The device type the detection gives the device's model.
inline DevType dev_type_of(const DeviceSpec& s) { return s.model == Model::Boot ? DevType::VKTBoot : DevType::VKTDev; }

// block_on wants results it can default-construct.
inline rt::Task<std::optional<rt::BroadcastReceiver<DetectEvent>>> subscribe_watcher_task() {
  co_return co_await get_watcher();
}
// A receiver of the detection's events (starts the detection when it does not run).
inline rt::BroadcastReceiver<DetectEvent> subscribe_watcher() {
  rt::Runtime::ensure();
  return std::move(rt::block_on(subscribe_watcher_task()).value());
}

inline rt::Task<std::vector<std::string>> watched_paths_task() {
  auto state = co_await WATCHER->lock();
  std::vector<std::string> out;
  for (const auto& d : state->devices) out.push_back(d->info().device_info.path);
  co_return out;
}
// Paths of the watcher's open devices, in order of arrival.
inline std::vector<std::string> watched_paths() { return rt::block_on(watched_paths_task()); }

}  // namespace tq::sim
