#pragma once
// Device-change notification: the raw and the debounced channel of
// DeviceChange between the notification source and the detection task.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "runtime/lazy.hpp"
#include "runtime/runtime.hpp"
#include "runtime/watch.hpp"

namespace tq {

enum class DeviceChange : std::uint8_t { Add = 0, Remove = 1, Init = 2 };

// "Add", "Remove", "Init".
std::string_view debug_text(DeviceChange c);
std::ostream& operator<<(std::ostream& os, DeviceChange c);

// 1 -> Add, 0 -> Remove, anything else -> Init.
DeviceChange device_change_from_flag(std::int32_t flag);

struct DeviceChangeChannels {
  DeviceChangeChannels();
  std::mutex started_mu;
  bool started = false;  // guarded by started_mu
  rt::WatchSender<DeviceChange> raw_tx;
  rt::WatchReceiver<DeviceChange> raw_rx;  // kept, never read: sends never fail
  rt::WatchSender<DeviceChange> debounced_tx;
  rt::WatchReceiver<DeviceChange> debounced_rx;  // kept, never read

 private:
  using Ends = std::pair<rt::WatchSender<DeviceChange>, rt::WatchReceiver<DeviceChange>>;
  DeviceChangeChannels(Ends raw, Ends debounced);
};

extern rt::Lazy<DeviceChangeChannels> DEVICE_CHANGE_CHANNELS;

inline constexpr std::chrono::milliseconds DEBOUNCE_WINDOW{300};

// Stores the change for `flag` in `tx`; throws when nobody can receive it.
void send_device_change(rt::WatchSender<DeviceChange>& tx, std::int32_t flag);

// The notification source's callback: stores the change in the raw channel.
void device_change_callback(std::int32_t flag);

// One debounce wait: the second event when it comes before `deadline`, else
// nullopt once the deadline has passed (also when the stream ends meanwhile).
// `rx` is the raw receiver the caller reads; a change is only marked seen on
// it when the second event wins.
rt::Task<std::optional<DeviceChange>> debounce_select(rt::WatchReceiver<DeviceChange>& rx,
                                                      std::chrono::steady_clock::time_point deadline);

// The debounce task over the given channel ends: a lone change is forwarded
// `window` after it came; of two changes less than `window` apart the second
// is forwarded at once and the first never; a lone Init is dropped. Ends when
// every raw sender is gone.
rt::Task<void> debounce_device_change(rt::WatchReceiver<DeviceChange> raw_rx,
                                      rt::WatchSender<DeviceChange> debounced_tx,
                                      std::chrono::steady_clock::duration window = DEBOUNCE_WINDOW);
// The same over DEVICE_CHANGE_CHANNELS.
rt::Task<void> debounce_device_change();

// Spawns the debounce task and starts the notification thread. Must run
// inside the runtime; device_change_stream calls it at most once.
void start_notification();

// The detection's stream of debounced changes; starts the notification side
// on its first call in the process. First item: the current value (Init).
rt::WatchStream<DeviceChange> device_change_stream();

}  // namespace tq
