#pragma once
// A page's device-list source: one background task follows the watcher's
// DetectEvents and keeps the page's list of entries up to date. Generic over
// the entry type T; each entry type supplies its per-device operation
// through EntryTraits<T>.
#include <algorithm>
#include <concepts>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hid/detect_hid.hpp"
#include "hid/support_config.hpp"
#include "hid/tq_device.hpp"
#include "runtime/broadcast.hpp"
#include "runtime/log.hpp"
#include "runtime/runtime.hpp"

namespace tq::device_list {

// The shared list of a page: entries in order of arrival, behind a mutex.
template <class T>
struct List {
  std::mutex mutex;
  std::vector<T> entries;
};
template <class T>
using ListPtr = std::shared_ptr<List<T>>;

// `closed` and `paused` (and a test entry's loop flag): a plain flag behind a
// mutex.
struct Flag {
  std::mutex mutex;
  bool value = false;
  bool get();
  void set(bool v);
};
using FlagPtr = std::shared_ptr<Flag>;

// The per-entry-type contract: specialise EntryTraits<T> for each entry type.
//   static rt::Task<std::optional<T>> device_entry(std::shared_ptr<TQDevice> device);
//   static const std::string& path_of(const T& entry);   // the device path used for removal
// Optional (detected below):
//   static void after_device(const ListPtr<T>& list);     // after every device_entry result
//   static void on_source_created(const ListPtr<T>& list, const FlagPtr& closed);  // run by make()
template <class T>
struct EntryTraits;

template <class T>
concept HasAfterDevice = requires(const ListPtr<T>& l) { EntryTraits<T>::after_device(l); };
template <class T>
concept HasOnSourceCreated = requires(const ListPtr<T>& l, const FlagPtr& f) {
  EntryTraits<T>::on_source_created(l, f);
};

// Removes every entry whose path equals `path` byte for byte; the others keep
// their order.
template <class T>
void remove_by_path(std::vector<T>& entries, std::string_view path) {
  std::erase_if(entries, [&](const T& e) { return std::string_view(EntryTraits<T>::path_of(e)) == path; });
}

// ---- the diagnostic lines (standard output) ----------------------------------

// A device of the start snapshot was listed.
inline constexpr std::string_view SNAPSHOT_LINE = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!___ 联系我";
// " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: V, product_id: P }"
std::string insertion_line(const HidDeviceInfo& device_info);
// "检测到设备移除 : TQDeviceInfo { ... }"
std::string removal_line(const TQDeviceInfo& info);

// ---- the watcher side -----------------------------------------------------------

// A subscription and the watcher's open devices, taken under one lock of the
// watcher: every device is either in `devices` or announced to `receiver`
// by an ADD, never both.
struct Subscription {
  rt::BroadcastReceiver<DetectEvent> receiver;
  std::vector<std::shared_ptr<TQDevice>> devices;
};
// Starts the detection on first use (see `watcher`). Must run inside the
// runtime.
rt::Task<Subscription> subscribe_with_snapshot();

// ---- the source's task -------------------------------------------------------------

namespace detail {

template <class T>
bool is_listed(const ListPtr<T>& list, std::string_view path) {
  std::lock_guard lk(list->mutex);
  return std::any_of(list->entries.begin(), list->entries.end(),
                     [&](const T& e) { return std::string_view(EntryTraits<T>::path_of(e)) == path; });
}

// device_entry, the append with the snapshot line, after_device.
template <class T>
rt::Task<void> add_device(const ListPtr<T>& list, std::shared_ptr<TQDevice> device, bool snapshot_line) {
  std::optional<T> entry = co_await EntryTraits<T>::device_entry(std::move(device));
  if (entry) {
    std::lock_guard lk(list->mutex);
    if (snapshot_line) rt::out_line(SNAPSHOT_LINE);
    list->entries.push_back(std::move(*entry));
  }
  if constexpr (HasAfterDevice<T>) EntryTraits<T>::after_device(list);
}

// The watcher's devices whose path is not listed get their per-device
// operation, one after the other; listed ones get nothing.
template <class T>
rt::Task<void> add_unlisted(const ListPtr<T>& list, const std::vector<std::shared_ptr<TQDevice>>& devices) {
  for (const auto& device : devices) {
    if (is_listed(list, device->info().device_info.path)) continue;
    co_await add_device(list, device, true);
  }
}

// After an overrun: entries of devices the watcher no longer has go, devices
// it has that are not listed come in.
template <class T>
rt::Task<void> reconcile(const ListPtr<T>& list, const std::vector<std::shared_ptr<TQDevice>>& devices) {
  {
    std::lock_guard lk(list->mutex);
    std::erase_if(list->entries, [&](const T& e) {
      const std::string_view path = EntryTraits<T>::path_of(e);
      return std::none_of(devices.begin(), devices.end(),
                          [&](const auto& d) { return d->info().device_info.path == path; });
    });
  }
  co_await add_unlisted(list, devices);
}

}  // namespace detail

// The source's task: the start snapshot, then one event at a time until the
// source is dropped (seen at the next event) or the broadcast closes.
template <class T>
rt::Task<void> list_loop(ListPtr<T> list, FlagPtr closed, FlagPtr paused) {
  Subscription sub = co_await subscribe_with_snapshot();
  bool empty = false;
  {
    std::lock_guard lk(list->mutex);
    empty = list->entries.empty();
  }
  // The snapshot looks at neither `closed` nor `paused`.
  if (empty) co_await detail::add_unlisted(list, sub.devices);
  sub.devices.clear();

  for (;;) {
    rt::RecvResult<DetectEvent> got = co_await sub.receiver.recv();
    if (got.status == rt::RecvStatus::Closed) co_return;
    if (closed->get()) co_return;
    if (got.status == rt::RecvStatus::Lagged) {
      // Events were lost while this task was busy. A paused source drops
      // events anyway; otherwise start over from the watcher's current
      // devices with a fresh subscription.
      if (paused->get()) continue;
      sub = co_await subscribe_with_snapshot();
      co_await detail::reconcile(list, sub.devices);
      sub.devices.clear();
      continue;
    }
    if (paused->get()) continue;

    DetectEvent& event = *got.value;
    switch (event.kind) {
      case DetectEvent::Kind::ADD: {
        rt::out_line(insertion_line(event.device->info().device_info));
        std::shared_ptr<TQDevice> device = std::move(event.device);
        co_await detail::add_device(list, std::move(device), false);
        break;
      }
      case DetectEvent::Kind::REMOVE: {
        rt::out_line(removal_line(event.info));
        std::lock_guard lk(list->mutex);
        remove_by_path(list->entries, event.info.device_info.path);
        break;
      }
      case DetectEvent::Kind::INIT:
        break;
    }
  }
}

template <class T>
class DeviceListSource {
 public:
  // Creates the list and the two flags, starts list_loop (detached), then
  // runs EntryTraits<T>::on_source_created if there is one. Must be called
  // inside the runtime.
  static std::unique_ptr<DeviceListSource> make() {
    std::unique_ptr<DeviceListSource> s(new DeviceListSource());
    rt::spawn(list_loop<T>(s->list_, s->closed_, s->paused_), "device list source");
    if constexpr (HasOnSourceCreated<T>) EntryTraits<T>::on_source_created(s->list_, s->closed_);
    return s;
  }
  // The task sees it at its next event and ends there.
  ~DeviceListSource() { closed_->set(true); }
  DeviceListSource(const DeviceListSource&) = delete;
  DeviceListSource& operator=(const DeviceListSource&) = delete;

  void set_paused(bool paused) { paused_->set(paused); }
  const ListPtr<T>& list() const { return list_; }
  const FlagPtr& closed() const { return closed_; }
  const FlagPtr& paused() const { return paused_; }

 private:
  DeviceListSource()
      : list_(std::make_shared<List<T>>()), closed_(std::make_shared<Flag>()), paused_(std::make_shared<Flag>()) {}
  ListPtr<T> list_;
  FlagPtr closed_;
  FlagPtr paused_;
};

}  // namespace tq::device_list
