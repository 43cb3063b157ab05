#pragma once
// Shared pieces of the firmware-upgrade tests (and its benchmark): a
// temporary working folder with the configuration files, devices, firmware
// files, and waiting for a condition.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "data_source/vkt_upgrade.hpp"
#include "sim_devices.hpp"

namespace tq::upgrade_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using sim::family::kAppPid;
using sim::family::kBootPid;
using sim::family::kVid;

// A fresh temporary working folder with the support and upgrade files; the
// process works in it from here on. It is in the test program's temporary
// folder, removed when the program ends (background tasks may still use it
// after the test).
inline fs::path enter_workdir(std::uint32_t per_delay = 0) {
  std::string tmpl = (fs::temp_directory_path() / "tq_upgrade_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  fs::path dir(tmpl);
  std::ofstream(dir / "support_config.toml") << sim::family::support_config();
  std::ofstream(dir / "upgrade_config.toml") << "before_start_delay = 0\nstart_delay = 0\nper_delay = " << per_delay
                                            << "\nend_delay = 0\n";
  fs::current_path(dir);
  return dir;
}

// A firmware file: 65,536 bytes never sent, then the body.
inline std::string firmware_file(const std::vector<std::uint8_t>& body) {
  std::string f(0x10000, '\x5A');
  f.append(body.begin(), body.end());
  return f;
}

inline std::vector<std::uint8_t> pseudo_body(std::size_t n) {
  std::vector<std::uint8_t> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 7);
  return b;
}

// An application-mode device of the family with its version and device id.
inline sim::DeviceSpec app_device(std::string path, std::uint16_t version, std::uint32_t dev_id) {
  auto s = sim::family::sim_device(std::move(path));
  s.boot_pid = kBootPid;
  s.version = version;
  s.dev_id = dev_id;
  return s;
}

// Polls `cond` until it holds or `limit` passes; generous for loaded machines.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Copies of the list's AppDevice rows.
inline std::vector<vkt_upgrade::AppDevice> app_rows(const vkt_upgrade::UpgradeListPtr& list) {
  std::lock_guard lk(list->mutex);
  std::vector<vkt_upgrade::AppDevice> out;
  for (auto& e : list->entries)
    if (auto* a = std::get_if<vkt_upgrade::AppDevice>(&e)) out.push_back(*a);
  return out;
}

inline vkt_upgrade::AppDevice app_row(std::int64_t dev_id, std::int64_t version = 1) {
  vkt_upgrade::AppDevice a;
  a.device = std::make_shared<TQDevice>(TQDeviceInfo{}, nullptr);
  a.dev_id = dev_id;
  a.version = version;
  return a;
}

}  // namespace tq::upgrade_test
