// Linux notification source: a libudev monitor for hidraw nodes and USB
// devices, run on the calling thread.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <libudev.h>

#include "platform/notify_source.hpp"
#include "runtime/log.hpp"

namespace tq::platform {

int udev_action_flag(const char* action) {
  if (action == nullptr) return -1;
  if (std::strcmp(action, "add") == 0) return 1;
  if (std::strcmp(action, "remove") == 0) return 0;
  return -1;
}

const char* udev_monitor_group(bool udev_daemon_running) { return udev_daemon_running ? "udev" : "kernel"; }

namespace {

struct Udev {
  udev* u = nullptr;
  udev_monitor* mon = nullptr;
  ~Udev() {
    if (mon) udev_monitor_unref(mon);
    if (u) udev_unref(u);
  }
};

std::int32_t fail(const std::string& why) {
  rt::err_line("device notification failed: " + why);
  return -1;
}

}  // namespace

std::int32_t register_and_run(DeviceChangeCallback callback) {
  Udev ud;
  ud.u = udev_new();
  if (!ud.u) return fail("udev_new");
  // A running udev daemon re-broadcasts each event once its rules have run
  // (so a hidraw node has its permissions by then); without one, libudev
  // gives a dead "udev" monitor and only the kernel's own events come.
  bool daemon = ::access("/run/udev/control", F_OK) == 0;
  ud.mon = udev_monitor_new_from_netlink(ud.u, udev_monitor_group(daemon));
  if (!ud.mon) return fail(std::string("udev monitor: ") + std::strerror(errno));
  if (udev_monitor_filter_add_match_subsystem_devtype(ud.mon, "hidraw", nullptr) < 0 ||
      udev_monitor_filter_add_match_subsystem_devtype(ud.mon, "usb", "usb_device") < 0) {
    return fail("udev monitor filter");
  }
  if (int r = udev_monitor_enable_receiving(ud.mon); r < 0) {
    return fail(std::string("udev monitor: ") + std::strerror(-r));
  }
  int fd = udev_monitor_get_fd(ud.mon);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("poll: ") + std::strerror(errno));
    }
    if ((p.revents & POLLIN) == 0) {
      if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return fail("udev monitor socket closed");
      continue;
    }
    udev_device* dev = udev_monitor_receive_device(ud.mon);
    if (!dev) continue;  // filtered out or a stray message
    int flag = udev_action_flag(udev_device_get_action(dev));
    udev_device_unref(dev);
    if (flag >= 0) callback(flag);
  }
}

}  // namespace tq::platform
