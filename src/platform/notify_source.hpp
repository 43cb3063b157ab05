#pragma once
// The operating system's device-change notification source. One file per
// platform implements register_and_run; the build picks one (the tests link a
// simulated one instead).
#include <cstdint>

namespace tq::platform {

// Called with 1 for each arrival and 0 for each removal of a USB device or an
// HID interface, on the source's own thread.
using DeviceChangeCallback = void (*)(std::int32_t);

// Runs the source on the calling thread, normally until the process ends.
// Returns 0 when its loop ends and -1 when it could not be set up.
std::int32_t register_and_run(DeviceChangeCallback callback);

// Linux source (libudev), parts that tests can call:
// "add" -> 1, "remove" -> 0, anything else (or none) -> -1: no callback.
int udev_action_flag(const char* action);
// The netlink group to listen on: "udev" with a udev daemon, else "kernel".
const char* udev_monitor_group(bool udev_daemon_running);

}  // namespace tq::platform
