// Firmware-write pacing: a 256 KiB body with per_delay = 1 ms (other pauses
// 0) written to the simulated boot loader, against the configured pauses and
// against the same loop on a dedicated thread that sleeps with
// std::this_thread::sleep_for.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hid/firmware.hpp"
#include "hid/tq_device.hpp"
#include "runtime/runtime.hpp"
#include "sim_hid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBody = 256 * 1024;

tq::sim::DeviceSpec boot_device(std::string path) {
  tq::sim::DeviceSpec s;
  s.path = std::move(path);
  s.vid = 0x3554;
  s.pid = 0xF5FF;
  s.usage = 1;
  s.usage_page = 0xFF02;
  s.model = tq::sim::Model::Boot;
  s.app_pid = 0xF508;
  return s;
}

std::shared_ptr<tq::TQDevice> open(const tq::sim::DeviceSpec& s) {
  tq::sim::add_device(s);
  tq::TQDeviceInfo info;
  info.device_info.path = s.path;
  info.device_info.vendor_id = s.vid;
  info.device_info.product_id = s.pid;
  info.dev_type = tq::DevType::VKTBoot;
  return tq::rt::block_on(tq::TQDevice::open(info));
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
  namespace fs = std::filesystem;
  auto file = fs::temp_directory_path() / ("tq-pacing-" + std::to_string(::getpid()));
  {
    std::vector<char> data(tq::FIRMWARE_SKIP + kBody);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  const std::size_t n = tq::chunk_count(kBody);
  const tq::UpgradeConfig cfg{0, 0, 1, 0};
  tq::rt::Runtime::ensure();

  // The firmware write on the runtime.
  auto dev = open(boot_device("/sim/pacing-boot"));
  auto [tx, rx] = tq::rt::unbounded_channel<float>();
  std::fflush(stdout);
  int saved = ::dup(1);  // the write's own lines are not part of the figures
  std::FILE* devnull = std::fopen("/dev/null", "w");
  ::dup2(::fileno(devnull), 1);
  auto t0 = Clock::now();
  tq::rt::block_on(tq::tq_device::write_firmware_with(cfg, dev, file.string(), std::move(tx)));
  auto runtime_took = Clock::now() - t0;
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  std::fclose(devnull);
  bool accepted = tq::sim::firmware("/sim/pacing-boot").accepted;

  // The same loop on a dedicated thread.
  auto dev2 = open(boot_device("/sim/pacing-thread"));
  Clock::duration thread_took{};
  std::thread t([&] {
    tq::Report r{};
    auto t1 = Clock::now();
    for (std::size_t e = 0; e < n; ++e) {
      std::this_thread::sleep_for(std::chrono::milliseconds(cfg.per_delay));
      for (std::size_t i = 0; i < 64; ++i) r[1 + i] = static_cast<std::uint8_t>(e + i);
      dev2->send_feature_report(r);
    }
    thread_took = Clock::now() - t1;
  });
  t.join();
  fs::remove(file);

  double configured = static_cast<double>(n) * cfg.per_delay;
  std::printf("body: %zu bytes, %zu chunks, per_delay %u ms, firmware %s\n", kBody, n, cfg.per_delay,
              accepted ? "accepted" : "NOT accepted");
  std::printf("configured pauses: %.1f ms\n", configured);
  std::printf("runtime write: %.1f ms (%.1f us per chunk over the pause)\n", ms(runtime_took),
              (ms(runtime_took) - configured) * 1000.0 / static_cast<double>(n));
  std::printf("dedicated thread: %.1f ms\n", ms(thread_took));
  {
    // Timer wake-ups wait for a free processor: the figures mean little on a busy machine.
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("load average: %s (%u processors)\n", load.c_str(), std::thread::hardware_concurrency());
  }
  std::printf("ratio runtime/configured: %.4f, runtime/dedicated thread: %.4f\n", ms(runtime_took) / configured,
              ms(runtime_took) / ms(thread_took));
  return 0;
}
