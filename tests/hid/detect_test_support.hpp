#pragma once
// Shared pieces of the detection tests: a working folder with a support
// file, simulated device descriptions, and waiting for watcher events.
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
#include "sim_devices.hpp"
#include "sim_hid.hpp"

namespace detect_test {

using namespace std::chrono_literals;
namespace rt = tq::rt;
using tq::DetectEvent;

using tq::sim::family::kAppPid;
using tq::sim::family::kBootPid;
using tq::sim::family::kReceiverPid;
using tq::sim::family::kVid;

// A fresh temporary working folder holding ./support_config.toml (when
// `with_config`); the detection reads it at its first scan. It is in the
// test program's temporary folder, removed when the program ends: the
// detection may read it again after the test.
inline std::filesystem::path enter_workdir(bool with_config = true) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tq_detect_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path dir(tmpl);
  if (with_config) std::ofstream(dir / "support_config.toml") << tq::sim::family::support_config(/*with_receiver=*/true);
  std::filesystem::current_path(dir);
  return dir;
}

// A device of the family that knows its boot loader's and application's ids.
inline tq::sim::DeviceSpec device(std::string path, tq::sim::Model model) {
  auto s = tq::sim::family::sim_device(std::move(path), model);
  s.boot_pid = kBootPid;
  s.app_pid = kAppPid;
  return s;
}
inline tq::sim::DeviceSpec app(std::string path) { return device(std::move(path), tq::sim::Model::App); }
inline tq::sim::DeviceSpec receiver(std::string path) { return device(std::move(path), tq::sim::Model::Receiver); }
inline tq::sim::DeviceSpec boot(std::string path) { return device(std::move(path), tq::sim::Model::Boot); }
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

using tq::sim::subscribe_watcher;
inline rt::BroadcastReceiver<DetectEvent> subscribe() { return subscribe_watcher(); }

inline rt::Task<std::optional<tq::WatcherMutex::Guard>> hold_watcher_task() { co_return co_await tq::WATCHER->lock(); }
// The watcher's lock, as a device-list source holds it for its snapshot.
inline std::optional<tq::WatcherMutex::Guard> hold_watcher() { return rt::block_on(hold_watcher_task()); }

using tq::sim::watched_paths;

inline std::string path_of(const DetectEvent& e) {
  return e.kind == DetectEvent::Kind::ADD ? e.device->info().device_info.path : e.info.device_info.path;
}

}  // namespace detect_test
