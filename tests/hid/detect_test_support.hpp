#pragma once
// Shared pieces of the detection tests: a working folder with a support
// file, simulated device specs, and waiting for watcher events.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "hid/detect_hid.hpp"
#include "runtime/select.hpp"
#include "sim_hid.hpp"

namespace detect_test {

using namespace std::chrono_literals;
namespace rt = tq::rt;
using tq::DetectEvent;

inline constexpr std::uint16_t kVid = 0x3151;
inline constexpr std::uint16_t kAppPid = 0x4011;
inline constexpr std::uint16_t kReceiverPid = 0x4012;
inline constexpr std::uint16_t kBootPid = 0x5011;
inline constexpr std::uint16_t kUsagePage = 0xFF00;
inline constexpr std::uint16_t kUsage = 1;
inline constexpr std::int32_t kInterface = 2;

inline constexpr const char* kSupportConfig = R"(
[[support]]
vid = 0x3151
pid = 0x4011
usage = 1
usage_page = 0xFF00
interface_number = 2

[[support]]
vid = 0x3151
pid = 0x4012
usage = 1
usage_page = 0xFF00
interface_number = 2

[[boot]]
vid = 0x3151
pid = 0x5011
usage = 1
usage_page = 0xFF00
interface_number = 2
)";

// A fresh temporary working folder holding ./support_config.toml (when
// `with_config`); the detection reads it at its first scan.
inline std::filesystem::path enter_workdir(bool with_config = true) {
  char tmpl[] = "/tmp/tq_detect_XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path dir(tmpl);
  if (with_config) std::ofstream(dir / "support_config.toml") << kSupportConfig;
  std::filesystem::current_path(dir);
  return dir;
}

inline tq::sim::DeviceSpec device(std::string path, std::uint16_t pid, tq::sim::Model model) {
  tq::sim::DeviceSpec s;
  s.path = std::move(path);
  s.vid = kVid;
  s.pid = pid;
  s.usage = kUsage;
  s.usage_page = kUsagePage;
  s.interface_number = kInterface;
  s.model = model;
  s.boot_pid = kBootPid;
  s.app_pid = kAppPid;
  return s;
}
inline tq::sim::DeviceSpec app(std::string path) { return device(std::move(path), kAppPid, tq::sim::Model::App); }
inline tq::sim::DeviceSpec receiver(std::string path) {
  return device(std::move(path), kReceiverPid, tq::sim::Model::Receiver);
}
inline tq::sim::DeviceSpec boot(std::string path) { return device(std::move(path), kBootPid, tq::sim::Model::Boot); }
// Listed ids, but another collection of the device: not supported.
inline tq::sim::DeviceSpec unsupported(std::string path) {
  auto s = app(std::move(path));
  s.usage_page = 0x000C;
  return s;
}

inline rt::Task<std::optional<DetectEvent>> next_event_task(rt::BroadcastReceiver<DetectEvent>& rx,
                                                            std::chrono::milliseconds timeout) {
  auto r = co_await rt::first_of(rx.recv(), rt::sleep_for(timeout));
  if (r.index() == 1) co_return std::nullopt;
  auto& got = std::get<0>(r);
  if (got.status != rt::RecvStatus::Value) throw std::runtime_error("receiver lagged or closed");
  co_return std::move(*got.value);
}

// The next event, or nullopt when none comes within `timeout`.
inline std::optional<DetectEvent> next_event(rt::BroadcastReceiver<DetectEvent>& rx,
                                             std::chrono::milliseconds timeout = 10s) {
  return rt::block_on(next_event_task(rx, timeout));
}

// block_on wants results it can default-construct.
inline rt::Task<std::optional<rt::BroadcastReceiver<DetectEvent>>> subscribe_task() {
  co_return co_await tq::get_watcher();
}
inline rt::BroadcastReceiver<DetectEvent> subscribe() {
  rt::Runtime::ensure();
  return std::move(*rt::block_on(subscribe_task()));
}

inline rt::Task<std::optional<tq::WatcherMutex::Guard>> hold_watcher_task() { co_return co_await tq::WATCHER->lock(); }
// The watcher's lock, as a device-list source holds it for its snapshot.
inline std::optional<tq::WatcherMutex::Guard> hold_watcher() { return rt::block_on(hold_watcher_task()); }

inline rt::Task<std::vector<std::string>> watched_paths_task() {
  auto state = co_await tq::WATCHER->lock();
  std::vector<std::string> out;
  for (const auto& d : state->devices) out.push_back(d->info().device_info.path);
  co_return out;
}
// Paths of the watcher's open devices, in order of arrival.
inline std::vector<std::string> watched_paths() { return rt::block_on(watched_paths_task()); }

inline std::string path_of(const DetectEvent& e) {
  return e.kind == DetectEvent::Kind::ADD ? e.device->info().device_info.path : e.info.device_info.path;
}

}  // namespace detect_test
