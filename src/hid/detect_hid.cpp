#include "hid/detect_hid.hpp"

#include <hidapi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "hid/commands.hpp"
#include "hid/windows_bind.hpp"
#include "runtime/log.hpp"

namespace tq {

using namespace std::chrono_literals;

namespace {

// Devices already plugged in when the detection starts are found by the scan
// that follows the stream's initial Init after this pause.
constexpr auto FIRST_SCAN_DELAY = 300ms;

// Runs a task to its end on the calling thread with an executor of its own.
// Used on the blocking pool, so hidapi's blocking calls inside the device
// layer's tasks never hold up a runtime worker.
template <class T>
T run_here(rt::Task<T> task) {
  asio::io_context ctx;
  auto work = asio::make_work_guard(ctx);
  std::optional<T> value;
  std::exception_ptr error;
  asio::co_spawn(ctx, std::move(task), [&](std::exception_ptr e, T v) {
    error = e;
    if (!e) value.emplace(std::move(v));
    work.reset();
  });
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

// Opens a new device and, in application mode, probes it. nullptr when either
// fails: the device is skipped and tried again at the next scan.
rt::Task<std::shared_ptr<TQDevice>> open_and_probe(TQDeviceInfo info) {
  std::shared_ptr<TQDevice> device;
  try {
    device = co_await TQDevice::open(std::move(info));
  } catch (const HidError&) {
    co_return nullptr;
  }
  if (device->info().dev_type != DevType::VKTBoot) {
    try {
      co_await tq_device::probe_24g(device);
    } catch (const HidError&) {
      co_return nullptr;  // the handle closes with the last reference
    }
  }
  co_return device;
}

struct OpenJob {
  TQDeviceInfo info;
  std::shared_ptr<TQDevice> operator()() { return run_here(open_and_probe(std::move(info))); }
};

struct ScanJob {
  std::vector<TQDeviceInfo> operator()() const { return scan_supported_devices(); }
};

void send_or_fail(rt::BroadcastSender<DetectEvent>& sender, DetectEvent event) {
  std::string text = debug_text(event);
  if (!sender.send(std::move(event))) throw std::runtime_error("no receiver left for " + text);
}

// One scan and its announcements.
rt::Task<void> scan_and_announce(rt::BroadcastSender<DetectEvent>& sender) {
  auto scan_task = rt::spawn_blocking(ScanJob{});
  std::vector<TQDeviceInfo> scan = co_await std::move(scan_task);

  std::vector<TQDeviceInfo> added;
  std::vector<TQDeviceInfo> removed;
  {
    // Waits for a subscriber's short section rather than dropping the scan:
    // its changes would otherwise only come out at the next device change.
    auto state = co_await WATCHER->lock();
    std::vector<TQDeviceInfo> current;
    current.reserve(state->devices.size());
    for (const auto& d : state->devices) current.push_back(d->info().clone());
    added = records_not_in(scan, current);
    removed = records_not_in(current, scan);
  }

  // A device that came back under a path it left (the kernel reuses freed
  // hidraw nodes) goes first: removal goes by path, here and in every page
  // list, and would otherwise take the new device with it.
  std::vector<TQDeviceInfo> replaced;
  std::erase_if(removed, [&](TQDeviceInfo& old) {
    bool reused = std::any_of(added.begin(), added.end(),
                              [&](const TQDeviceInfo& a) { return a.device_info.path == old.device_info.path; });
    if (reused) replaced.push_back(std::move(old));
    return reused;
  });
  if (!replaced.empty()) {
    auto state = co_await WATCHER->lock();
    remove_devices_by_path(state->devices, replaced);
    for (const auto& info : replaced) send_or_fail(sender, DetectEvent::remove(info.clone()));
  }

  for (auto& info : added) {
    auto open_task = rt::spawn_blocking(OpenJob{std::move(info)});
    std::shared_ptr<TQDevice> device = co_await std::move(open_task);
    if (!device) continue;
    auto state = co_await WATCHER->lock();
    send_or_fail(sender, DetectEvent::add(device));
    state->devices.push_back(std::move(device));
  }

  auto state = co_await WATCHER->lock();
  remove_devices_by_path(state->devices, removed);
  for (const auto& info : removed) send_or_fail(sender, DetectEvent::remove(info.clone()));
}

}  // namespace

DetectEvent DetectEvent::add(std::shared_ptr<TQDevice> device) {
  DetectEvent e;
  e.kind = Kind::ADD;
  e.device = std::move(device);
  return e;
}

DetectEvent DetectEvent::remove(TQDeviceInfo info) {
  DetectEvent e;
  e.kind = Kind::REMOVE;
  e.info = std::move(info);
  return e;
}

DetectEvent DetectEvent::init() { return DetectEvent{}; }

std::string debug_text(const DetectEvent& e) {
  switch (e.kind) {
    case DetectEvent::Kind::ADD:
      return "DetectEvent: ADD : " + (e.device ? debug_text(e.device->info()) : std::string());
    case DetectEvent::Kind::REMOVE:
      return "DetectEvent: REMOVE : " + debug_text(e.info);
    case DetectEvent::Kind::INIT:
      break;
  }
  return "DetectEvent: INIT ";
}

std::ostream& operator<<(std::ostream& os, const DetectEvent& e) { return os << debug_text(e); }

rt::Lazy<WatcherMutex> WATCHER([] { return new WatcherMutex(); });

rt::Task<WatcherMutex*> watcher() {
  auto& w = WATCHER.get();
  auto state = co_await w.lock();
  if (!state->sender) {
    rt::BroadcastSender<DetectEvent> tx(WATCHER_CAPACITY);
    rt::spawn(detect_loop(tx), "detect_loop");
    state->sender = std::move(tx);
  }
  co_return &w;
}

rt::Task<rt::BroadcastReceiver<DetectEvent>> get_watcher() {
  auto* w = co_await watcher();
  auto state = co_await w->lock();
  if (!state->sender) throw std::logic_error("get_watcher");
  co_return state->sender->subscribe();
}

rt::Task<void> detect_loop(rt::BroadcastSender<DetectEvent> sender) {
  auto stream = device_change_stream();
  for (;;) {
    auto change = co_await stream.next();
    if (!change) {
      rt::out_line("nerver ..........................");
      co_return;
    }
    // Every other value means "something changed": a full rescan.
    if (*change == DeviceChange::Init) co_await rt::sleep_for(FIRST_SCAN_DELAY);
    co_await scan_and_announce(sender);
  }
}

std::vector<TQDeviceInfo> scan_supported_devices() {
  auto& api = HID_API.get();
  std::lock_guard hid_lock(api.lock);
  std::unique_ptr<hid_device_info, decltype(&hid_free_enumeration)> list(hid_enumerate(0, 0), &hid_free_enumeration);
  std::vector<HidDeviceInfo> all = copy_enumeration(list.get());
  auto& support = SUPPORT_DEV_LIST.get();
  std::shared_lock support_lock(support.lock);
  std::vector<SupportDev> entries = support.list.support;
  entries.insert(entries.end(), support.list.boot.begin(), support.list.boot.end());
  return filter_supported_devices(all, entries, support.list.boot);
}

bool same_enumeration_record(const TQDeviceInfo& a, const TQDeviceInfo& b) {
  const HidDeviceInfo& x = a.device_info;
  const HidDeviceInfo& y = b.device_info;
  return x.path == y.path && x.vendor_id == y.vendor_id && x.product_id == y.product_id &&
         x.interface_number == y.interface_number && x.usage_page == y.usage_page && x.usage == y.usage &&
         x.serial_number == y.serial_number && x.release_number == y.release_number;
}

std::vector<TQDeviceInfo> records_not_in(const std::vector<TQDeviceInfo>& a, const std::vector<TQDeviceInfo>& b) {
  std::vector<TQDeviceInfo> out;
  for (const auto& r : a) {
    if (std::none_of(b.begin(), b.end(), [&](const TQDeviceInfo& o) { return same_enumeration_record(r, o); }))
      out.push_back(r.clone());
  }
  return out;
}

void remove_devices_by_path(std::vector<std::shared_ptr<TQDevice>>& devices, const std::vector<TQDeviceInfo>& gone) {
  std::erase_if(devices, [&](const std::shared_ptr<TQDevice>& d) {
    return std::any_of(gone.begin(), gone.end(), [&](const TQDeviceInfo& g) {
      return g.device_info.path == d->info().device_info.path;
    });
  });
}

}  // namespace tq
