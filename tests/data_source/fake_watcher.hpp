#pragma once
// The device-source tests' stand-in for the detection: it owns the watcher's
// broadcast before anything could start the detection task, and plugs and
// unplugs simulated devices exactly as the detection announces them (the
// device opened and, unless in boot mode, probed; ADD sent and the device
// appended under the watcher's lock; REMOVE sent under it). Deterministic: no
// notification, debounce or scan in between.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hid/commands.hpp"
#include "hid/detect_hid.hpp"
#include "runtime/runtime.hpp"
#include "sim_devices.hpp"
#include "sim_hid.hpp"

namespace device_test {

using namespace std::chrono_literals;
namespace rt = tq::rt;

using tq::sim::family::kAppPid;
using tq::sim::family::kBootPid;
using tq::sim::family::kReceiverPid;
using tq::sim::family::kVid;
using tq::sim::family::sim_device;

inline tq::TQDeviceInfo info_of(const tq::sim::DeviceSpec& s) { return tq::sim::info_for(s, tq::sim::dev_type_of(s)); }

// Waits for `pred` with a generous limit; true when it came.
inline bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class FakeWatcher {
 public:
  FakeWatcher() {
    rt::Runtime::ensure();
    rt::block_on(install());
  }

  // Opens (and probes) a plugged simulated device, not yet announced.
  std::shared_ptr<tq::TQDevice> open(const tq::sim::DeviceSpec& s) {
    tq::sim::add_device(s);
    auto d = rt::block_on(open_task(info_of(s)));
    if (!d) throw std::runtime_error("cannot open " + s.path);
    return d;
  }
  // The detection's announcement of an opened device.
  void announce(std::shared_ptr<tq::TQDevice> d) {
    rt::block_on(announce_task(std::move(d)));
    drain();
  }
  std::shared_ptr<tq::TQDevice> plug(const tq::sim::DeviceSpec& s) {
    auto d = open(s);
    announce(d);
    return d;
  }
  void unplug(const std::string& path) {
    tq::sim::remove_device(path);
    rt::block_on(remove_task(path));
    drain();
  }
  void send_init() {
    rt::block_on(init_task());
    drain();
  }
  std::vector<std::string> paths() { return tq::sim::watched_paths(); }
  // Receivers other than the anchor.
  std::size_t subscribers() { return rt::block_on(subscribers_task()) - 1; }

  static rt::Task<std::shared_ptr<tq::TQDevice>> open_task(tq::TQDeviceInfo info) {
    auto d = co_await tq::TQDevice::open(std::move(info));
    if (d->info().dev_type != tq::DevType::VKTBoot) co_await tq::tq_device::probe_24g(d);
    co_return d;
  }
  static rt::Task<bool> announce_task(std::shared_ptr<tq::TQDevice> d) {
    auto state = co_await tq::WATCHER->lock();
    if (!state->sender->send(tq::DetectEvent::add(d))) throw std::runtime_error("no receiver");
    state->devices.push_back(std::move(d));
    co_return true;
  }

 private:
  rt::Task<bool> install() {
    auto state = co_await tq::WATCHER->lock();
    if (state->sender) throw std::logic_error("the watcher was started before the fake");
    state->sender.emplace(tq::WATCHER_CAPACITY);
    anchor_.emplace(state->sender->subscribe());  // sends always find a receiver
    co_return true;
  }
  static rt::Task<bool> remove_task(std::string path) {
    auto state = co_await tq::WATCHER->lock();
    std::vector<tq::TQDeviceInfo> gone;
    for (const auto& d : state->devices)
      if (d->info().device_info.path == path) gone.push_back(d->info().clone());
    tq::remove_devices_by_path(state->devices, gone);
    for (auto& g : gone) state->sender->send(tq::DetectEvent::remove(std::move(g)));
    co_return true;
  }
  static rt::Task<bool> init_task() {
    auto state = co_await tq::WATCHER->lock();
    state->sender->send(tq::DetectEvent::init());
    co_return true;
  }
  static rt::Task<std::size_t> subscribers_task() {
    auto state = co_await tq::WATCHER->lock();
    co_return state->sender->receiver_count();
  }

  // The anchor takes what was sent at once, as if it were not there: an
  // event (and the device in it) is then held only until the sources took
  // it, as with the detection.
  void drain() {
    while (anchor_->try_recv()) {
    }
  }

  std::optional<rt::BroadcastReceiver<tq::DetectEvent>> anchor_;
};

// The one stand-in of the test process, made at first use (before any
// source starts).
inline FakeWatcher& fake_watcher() {
  static FakeWatcher w;
  return w;
}

}  // namespace device_test
