#pragma once
// Shared helpers of the device tests: simulated devices opened through the
// production code, and reports built from their interesting bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hid/support_config.hpp"
#include "hid/tq_device.hpp"
#include "runtime/runtime.hpp"
#include "sim_devices.hpp"
#include "sim_hid.hpp"

namespace tq::test {

using Bytes = std::vector<std::uint8_t>;

using sim::info_for;

inline sim::DeviceSpec app_spec(std::string path = "/dev/hidraw-app") {
  sim::DeviceSpec s;
  s.path = std::move(path);
  s.vid = 0x3554;
  s.pid = 0xF508;
  s.usage = 1;
  s.usage_page = 0xFF02;
  s.interface_number = 2;
  s.boot_pid = 0xF5FF;
  return s;
}

inline sim::DeviceSpec receiver_spec(std::string path = "/dev/hidraw-rx") {
  auto s = app_spec(std::move(path));
  s.pid = 0xF509;
  s.model = sim::Model::Receiver;
  return s;
}

inline sim::DeviceSpec boot_spec(std::string path = "/dev/hidraw-boot") {
  auto s = app_spec(std::move(path));
  s.pid = 0xF5FF;
  s.interface_number = 0;  // a boot loader's only interface
  s.model = sim::Model::Boot;
  s.app_pid = 0xF508;
  s.app_interface = 2;
  s.new_version = 0x0102;
  return s;
}

// Plugs the device in and opens it through TQDevice::open.
inline std::shared_ptr<TQDevice> plug_and_open(const sim::DeviceSpec& s, bool is_24g = false) {
  sim::add_device(s);
  auto d = rt::block_on(TQDevice::open(info_for(s, sim::dev_type_of(s))));
  d->is_24g = is_24g;
  return d;
}

// A 65-byte report: `head` from byte 0 on, then `at` (byte -> value), zeros elsewhere.
inline Bytes report(std::initializer_list<std::uint8_t> head, std::map<std::size_t, std::uint8_t> at = {}) {
  Bytes r(65, 0);
  std::size_t i = 0;
  for (auto b : head) r[i++] = b;
  for (auto [k, v] : at) r[k] = v;
  return r;
}

// Standard error into a file, so a test can wait for a background task's
// diagnostic line instead of guessing how long it takes.
class StderrToFile {
 public:
  StderrToFile() {
    path_ = (std::filesystem::temp_directory_path() / ("tq-stderr-" + std::to_string(::getpid()))).string();
    std::fflush(stderr);
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrToFile() {
    restore();
    std::filesystem::remove(path_);
  }
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // The text once it holds at least `lines` line breaks (gives up after 20 s).
  std::string wait_lines(std::size_t lines) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      std::string t = text();
      if (static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) >= lines ||
          std::chrono::steady_clock::now() > until) {
        return t;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  std::string path_;
  int saved_ = -1;
};

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::set_change_hook(nullptr);
    sim::reset();
  }
  void TearDown() override { sim::reset(); }
};

}  // namespace tq::test
