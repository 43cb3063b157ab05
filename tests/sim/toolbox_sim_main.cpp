// tavrel-toolbox-sim: the program as it ships, but linked with the simulated
// HID layer and the simulated notification source in place of hidapi and
// udev. A test drives its devices from outside through a named pipe:
//
//   mkfifo /tmp/ctl
//   TAVREL_SIM_CONTROL=/tmp/ctl ./tavrel-toolbox-sim &     (in a working
//                                   folder with the configuration files)
//   echo "plug app path=/dev/sim/kb vid=0x3554 pid=0xF508 usage=1 usage_page=0xFF02 interface=2 boot_pid=0xF5FF" >/tmp/ctl
//   echo "plug receiver path=/dev/sim/rx vid=0x3554 pid=0xF509 usage=1 usage_page=0xFF02 interface=2" >/tmp/ctl
//   echo "unplug path=/dev/sim/kb" >/tmp/ctl
//
// The line format is in sim_control.hpp. With TAVREL_SIM_LAYOUT=<file> it
// also writes where each window and widget was drawn (sim_layout.hpp); with
// TAVREL_SIM_REPORT=<file>, as it ends, what the plugged devices received of
// a firmware write (sim_control.hpp). Plugging and unplugging notify the
// detection as the platform's source would. A test program only: never part
// of the product or of scripts/run.sh.
#include <cstdlib>
#include <fstream>

#include "app/program.hpp"
#include "platform/runner.hpp"
#include "imgui_strict.hpp"
#include "sim_control.hpp"
#include "sim_layout.hpp"

int main() {
  if (const char* control = std::getenv("TAVREL_SIM_CONTROL"); control && *control) {
    tq::sim::start_control_reader(control);
  }
  const char* layout = std::getenv("TAVREL_SIM_LAYOUT");
  const int status =
      (!layout || !*layout)
          ? tq::app::program_main(&tq::platform::run_native)
          : tq::app::program_main([path = std::string(layout)](std::unique_ptr<tq::platform::App> app,
                                                               const tq::platform::NativeOptions& options) {
              return tq::platform::run_native(tq::sim::with_layout_report(std::move(app), path), options);
            });
  // What the devices had received when the program ended.
  if (const char* report = std::getenv("TAVREL_SIM_REPORT"); report && *report) {
    std::ofstream(report) << tq::sim::firmware_report();
  }
  return status;
}
