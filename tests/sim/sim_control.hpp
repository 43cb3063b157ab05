#pragma once
// Plugging and unplugging simulated devices in a running test program from
// outside, one command per line:
//   plug <app|receiver|boot> path=P [vid=N] [pid=N] [usage=N] [usage_page=N]
//        [interface=N] [version=N] [dev_id=N] [boot_pid=N] [boot_interface=N]
//        [app_pid=N] [app_interface=N] [new_version=N] [ready_after_polls=N]
//        [restart_path=P]
//   unplug path=P
// Numbers in decimal or with 0x. An application-mode device with boot_pid
// restarts as a boot loader of that product id on the boot-mode command, on
// interface boot_interface (0 unless given, as boot loaders have it); a boot
// loader with app_pid (and new_version) restarts in application mode once a
// firmware write checks out, on interface app_interface (its own unless
// given; see sim_hid.hpp). Paths hold no blanks.
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sim_hid.hpp"

namespace tq::sim {

struct PlugCommand {
  DeviceSpec device;
};
struct UnplugCommand {
  std::string path;
};
using ControlCommand = std::variant<PlugCommand, UnplugCommand>;

// nullopt (with `error` set) for a line that is not a command; blank lines
// and lines starting with '#' give nullopt with an empty `error`.
std::optional<ControlCommand> parse_control_line(std::string_view line, std::string* error);
// Carries a command out on the simulated bus.
void apply(const ControlCommand& command);

// What the devices plugged in through apply() (and the devices they
// restarted as) received of a firmware write, one line per device:
//   <path> started=<0|1> chunks=<n> length=<n> received=<bytes> ended=<0|1> accepted=<0|1>
std::string firmware_report();

// Reads commands from the named pipe (or file) at `path` on a thread of its
// own, for the rest of the process; the pipe is opened again after each
// writer closes it. A bad line writes one line on standard error.
void start_control_reader(std::string path);

}  // namespace tq::sim
