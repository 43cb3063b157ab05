// The tests' notification source: the simulated HID layer's plug and unplug
// call the callback from threads of their own.
#include <mutex>

#include "platform/notify_source.hpp"
#include "sim_hid.hpp"

namespace tq::testing {

std::mutex notify_starts_mu;
int notify_starts = 0;

// How often a notification source was started in this process.
int notify_source_starts() {
  std::lock_guard lk(notify_starts_mu);
  return notify_starts;
}

}  // namespace tq::testing

std::int32_t tq::platform::register_and_run(DeviceChangeCallback callback) {
  {
    std::lock_guard lk(tq::testing::notify_starts_mu);
    ++tq::testing::notify_starts;
  }
  tq::sim::set_change_hook([callback](int flag) { callback(flag); });
  return 0;
}
