/*
 * Parses the one-line plug and unplug commands for the simulated bus, carries them out, and
 * reports what each plugged device received of a firmware write. apply() records every plugged
 * path in a process-wide list guarded by a mutex. firmware_report() copies that list and follows
 * each device's successor, so the devices it restarted as are reported too. A detached reader
 * thread feeds lines from a pipe through parse_control_line() and then apply().
 */
#include "sim_control.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/log.hpp"

namespace tq::sim {
namespace {

// Parses a whole word with strtoull in base 0, so decimal, 0x hex and leading-0 octal are taken.
// It fails on overflow (errno), on trailing characters, on a leading '-' that strtoull would
// otherwise wrap around, and above `max`. For example, "0x10000" with max 0xFFFF fails.
bool number(const std::string& text, unsigned long long max, unsigned long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(text.c_str(), &end, 0);
  return errno == 0 && *end == '\0' && text[0] != '-' && out <= max;
}

}  // namespace

std::optional<ControlCommand> parse_control_line(std::string_view line, std::string* error) {
  // Cleared first so blank and '#' lines return nullopt with an empty error, which the reader
  // treats as nothing to report.
  error->clear();
  std::istringstream in{std::string(line)};
  std::string verb;
  if (!(in >> verb) || verb[0] == '#') return std::nullopt;
  auto fail = [&](const std::string& why) -> std::optional<ControlCommand> {
    *error = why + ": " + std::string(line);
    return std::nullopt;
  };

  DeviceSpec s;
  if (verb == "plug") {
    std::string model;
    if (!(in >> model)) return fail("plug needs a model");
    if (model == "app") {
      s.model = Model::App;
    } else if (model == "receiver") {
      s.model = Model::Receiver;
    } else if (model == "boot") {
      s.model = Model::Boot;
    } else {
      return fail("unknown model " + model);
    }
  } else if (verb != "unplug") {
    return fail("unknown command " + verb);
  }

  // Every remaining word must be key=value; a key given twice keeps its last value.
  for (std::string word; in >> word;) {
    const auto eq = word.find('=');
    if (eq == std::string::npos) return fail("expected key=value, got " + word);
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    if (key == "path") {
      s.path = value;
      continue;
    }
    // Only path is handled above this point, so any other key on an unplug line is refused.
    if (verb == "unplug") return fail("unplug takes only path");
    if (key == "restart_path") {
      s.restart_path = value;
      continue;
    }
    unsigned long long n = 0;
    // The bound follows the field width: 32-bit unsigned keys up to 0xFFFFFFFF, signed interface
    // keys up to 0x7FFFFFFF, everything else up to 0xFFFF. An unknown key is still bounded as
    // 16-bit here, so a non-numeric value for it reports a bad number rather than an unknown key.
    const bool is_u32 = key == "dev_id" || key == "ready_after_polls";
    const bool is_i32 = key == "interface" || key == "boot_interface" || key == "app_interface";
    if (!number(value, is_u32 ? 0xFFFFFFFFull : is_i32 ? 0x7FFFFFFFull : 0xFFFFull, n))
      return fail("bad number for " + key);
    if (key == "vid") s.vid = static_cast<std::uint16_t>(n);
    else if (key == "pid") s.pid = static_cast<std::uint16_t>(n);
    else if (key == "usage") s.usage = static_cast<std::uint16_t>(n);
    else if (key == "usage_page") s.usage_page = static_cast<std::uint16_t>(n);
    else if (key == "interface") s.interface_number = static_cast<std::int32_t>(n);
    else if (key == "version") s.version = static_cast<std::uint16_t>(n);
    else if (key == "dev_id") s.dev_id = static_cast<std::uint32_t>(n);
    else if (key == "boot_pid") s.boot_pid = static_cast<std::uint16_t>(n);
    else if (key == "boot_interface") s.boot_interface = static_cast<std::int32_t>(n);
    else if (key == "app_interface") s.app_interface = static_cast<std::int32_t>(n);
    else if (key == "app_pid") s.app_pid = static_cast<std::uint16_t>(n);
    else if (key == "new_version") s.new_version = static_cast<std::uint16_t>(n);
    else if (key == "ready_after_polls") s.ready_after_polls = static_cast<unsigned>(n);
    else return fail("unknown key " + key);
  }
  // Checked after the loop, so path may appear anywhere on the line.
  if (s.path.empty()) return fail("path missing");
  if (verb == "unplug") return UnplugCommand{s.path};
  return PlugCommand{std::move(s)};
}

namespace {
std::mutex g_plugged_mu;
std::vector<std::string> g_plugged;
}  // namespace

void apply(const ControlCommand& command) {
  if (const auto* p = std::get_if<PlugCommand>(&command)) {
    {
      std::lock_guard lk(g_plugged_mu);
      // The path stays in this list after an unplug, and a path plugged twice appears twice.
      g_plugged.push_back(p->device.path);
    }
    add_device(p->device);
  } else {
    remove_device(std::get<UnplugCommand>(command).path);
  }
}

std::string firmware_report() {
  std::vector<std::string> paths;
  {
    std::lock_guard lk(g_plugged_mu);
    paths = g_plugged;
  }
  std::string report;
  // Indexed rather than iterated because successors are appended during the walk; the find check
  // adds each successor only once, so each restart in a chain adds one more line.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string next = successor(paths[i]);
    if (!next.empty() && std::find(paths.begin(), paths.end(), next) == paths.end()) paths.push_back(next);
    const FirmwareState fw = firmware(paths[i]);
    report += paths[i] + " started=" + std::to_string(fw.started) + " chunks=" + std::to_string(fw.chunks) +
              " length=" + std::to_string(fw.length) + " received=" + std::to_string(fw.body.size()) +
              " ended=" + std::to_string(fw.ended) + " accepted=" + std::to_string(fw.accepted) + "\n";
  }
  return report;
}

void start_control_reader(std::string path) {
  std::thread([path = std::move(path)] {
    for (;;) {
      std::ifstream in(path);  // a pipe: waits for a writer
      if (!in) {
        rt::err_line("sim control: cannot open " + path);
        // A failed open ends the reader thread for good.
        return;
      }
      // Reading ends when the writer closes the pipe, and the outer loop then reopens it to wait
      // for the next writer.
      for (std::string line; std::getline(in, line);) {
        std::string error;
        if (auto c = parse_control_line(line, &error)) {
          apply(*c);
        } else if (!error.empty()) {
          rt::err_line("sim control: " + error);
        }
      }
    }
  }).detach();
}

}  // namespace tq::sim
