#include "data_source/device_list.hpp"

#include <stdexcept>

namespace tq::device_list {

bool Flag::get() {
  std::lock_guard lk(mutex);
  return value;
}

void Flag::set(bool v) {
  std::lock_guard lk(mutex);
  value = v;
}

std::string insertion_line(const HidDeviceInfo& device_info) {
  return " dddddddddddddd 检测到设备插入 : " + debug_text(device_info);
}

std::string removal_line(const TQDeviceInfo& info) { return "检测到设备移除 : " + debug_text(info); }

rt::Task<Subscription> subscribe_with_snapshot() {
  WatcherMutex* w = co_await watcher();
  auto state = co_await w->lock();
  if (!state->sender) throw std::logic_error("get_watcher");
  // One lock section: the detection sends ADD and appends the device under
  // this same lock, so no device is both copied here and announced later.
  Subscription sub{state->sender->subscribe(), state->devices};
  co_return sub;
}

}  // namespace tq::device_list
