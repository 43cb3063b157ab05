#pragma once
// The device watcher: one detection task rescans the HID devices at every
// device change, opens and probes the new supported ones and broadcasts
// DetectEvents to every subscriber.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/support_config.hpp"
#include "hid/tq_device.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/lazy.hpp"
#include "runtime/runtime.hpp"

namespace tq {

struct DetectEvent {
  enum class Kind : std::uint8_t { ADD = 0, REMOVE = 1, INIT = 2 };

  static DetectEvent add(std::shared_ptr<TQDevice> device);
  static DetectEvent remove(TQDeviceInfo info);
  static DetectEvent init();

  Kind kind = Kind::INIT;
  std::shared_ptr<TQDevice> device;  // ADD: the same object the watcher keeps
  TQDeviceInfo info;                 // REMOVE: the vanished device's record
};

// "DetectEvent: ADD : <TQDeviceInfo>", "DetectEvent: REMOVE : <TQDeviceInfo>",
// "DetectEvent: INIT ".
std::string debug_text(const DetectEvent& e);
std::ostream& operator<<(std::ostream& os, const DetectEvent& e);

inline constexpr std::size_t WATCHER_CAPACITY = 32;

struct WatcherState {
  // Set by the first watcher() call, kept for the process.
  std::optional<rt::BroadcastSender<DetectEvent>> sender;
  // The open supported devices, in order of arrival; written by detect_loop.
  std::vector<std::shared_ptr<TQDevice>> devices;
};

using WatcherMutex = rt::AsyncMutex<WatcherState>;
extern rt::Lazy<WatcherMutex> WATCHER;

// Starts the broadcast and the detection task on first call; returns the
// WATCHER mutex (the caller locks it itself). Must run inside the runtime.
rt::Task<WatcherMutex*> watcher();
// A new receiver of every event sent after this call.
rt::Task<rt::BroadcastReceiver<DetectEvent>> get_watcher();

// The detection task; spawned once per process by watcher().
rt::Task<void> detect_loop(rt::BroadcastSender<DetectEvent> sender);

// One scan: enumerates all HID devices and keeps the supported ones, in
// enumeration order. Blocking (hidapi); throws when hidapi cannot be
// initialised or the support file cannot be read.
std::vector<TQDeviceInfo> scan_supported_devices();

// Whether two records denote one and the same enumerated device: path,
// vendor and product id, interface number, usage page and usage, serial
// number and release number all equal. A device that comes back under the
// path it left, in another mode, is another device.
bool same_enumeration_record(const TQDeviceInfo& a, const TQDeviceInfo& b);
// Copies of the records of `a` that match no record of `b` by the rule above.
std::vector<TQDeviceInfo> records_not_in(const std::vector<TQDeviceInfo>& a, const std::vector<TQDeviceInfo>& b);

// Drops from `devices` every device whose path is that of a record of
// `gone`; the others keep their order.
void remove_devices_by_path(std::vector<std::shared_ptr<TQDevice>>& devices, const std::vector<TQDeviceInfo>& gone);

}  // namespace tq
