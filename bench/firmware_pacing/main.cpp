// Firmware-write pacing: a 256 KiB body with per_delay = 1 ms (other pauses
// 0) written to the simulated boot loader, against the configured pauses and
// against the same loop on a dedicated thread that sleeps with
// std::this_thread::sleep_for (with the runtime workers' 1 ns timer slack).
// Each side runs several times; every figure is the median of the runs.
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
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
// kBody counts body bytes after the FIRMWARE_SKIP leading bytes; with kRuns = 5, each median is
// the third smallest run.
constexpr std::size_t kBody = 256 * 1024;
constexpr int kRuns = 5;

// Model::Boot makes the simulator act as a boot loader, whose received firmware
// sim::firmware(path) later reports on.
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

// The spec is registered with the simulator before the open, with the same path and ids, and the
// device is typed VKTBoot; block_on waits for the open to finish.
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

// CPU time of the whole process (all threads), in ms.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
};

}  // namespace

int main() {
  namespace fs = std::filesystem;
  auto file = fs::temp_directory_path() / ("tq-pacing-" + std::to_string(::getpid()));
  {
    // The file is FIRMWARE_SKIP leading bytes followed by kBody body bytes, all filled with i * 13
    // truncated to a char.
    std::vector<char> data(tq::FIRMWARE_SKIP + kBody);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 13);
    std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  // Both sides use this n: the runtime write's chunks, and the dedicated loop's count of pauses
  // and sends.
  const std::size_t n = tq::chunk_count(kBody);
  // Only per_delay (1 ms) is nonzero, so the configured pauses come to n × 1 ms.
  const tq::UpgradeConfig cfg{0, 0, 1, 0};
  tq::rt::Runtime::ensure();

  std::vector<Run> runtime_runs, thread_runs;
  bool accepted = true;
  for (int run = 0; run < kRuns; ++run) {
    // The firmware write on the runtime.
    const std::string path = "/sim/pacing-boot-" + std::to_string(run);
    auto dev = open(boot_device(path));
    auto [tx, rx] = tq::rt::unbounded_channel<float>();
    // Flushing before the redirect sends already buffered output to the real stdout; the flush
    // after the write sends the write's own lines to /dev/null before fd 1 is restored.
    std::fflush(stdout);
    int saved = ::dup(1);  // the write's own lines are not part of the figures
    std::FILE* devnull = std::fopen("/dev/null", "w");
    ::dup2(::fileno(devnull), 1);
    // CPU and wall time bracket only the write call, not the open or the redirect.
    const double c0 = process_cpu_ms();
    auto t0 = Clock::now();
    tq::rt::block_on(tq::tq_device::write_firmware_with(cfg, dev, file.string(), std::move(tx)));
    Run r{ms(Clock::now() - t0), process_cpu_ms() - c0};
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::fclose(devnull);
    runtime_runs.push_back(r);
    // accepted stays true only if the simulated boot loader accepted the firmware in every run.
    accepted = accepted && tq::sim::firmware(path).accepted;

    // The same loop on a dedicated thread.
    auto dev2 = open(boot_device("/sim/pacing-thread-" + std::to_string(run)));
    // t_run is written by the thread and read only after join, which orders the two.
    Run t_run;
    std::thread t([&] {
#ifdef __linux__
      prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);  // as the runtime's workers
#endif
      tq::Report rep{};
      const double c1 = process_cpu_ms();
      auto t1 = Clock::now();
      // Each chunk gets one per_delay sleep and then one feature report; bytes 1 to 64 change with
      // e, and byte 0 stays zero from rep{}.
      for (std::size_t e = 0; e < n; ++e) {
        std::this_thread::sleep_for(std::chrono::milliseconds(cfg.per_delay));
        for (std::size_t i = 0; i < 64; ++i) rep[1 + i] = static_cast<std::uint8_t>(e + i);
        dev2->send_feature_report(rep);
      }
      t_run = Run{ms(Clock::now() - t1), process_cpu_ms() - c1};
    });
    t.join();
    thread_runs.push_back(t_run);
  }
  fs::remove(file);

  auto wall = [](const std::vector<Run>& v) {
    std::vector<double> w;
    for (auto& r : v) w.push_back(r.wall_ms);
    return w;
  };
  auto cpu = [](const std::vector<Run>& v) {
    std::vector<double> w;
    for (auto& r : v) w.push_back(r.cpu_ms);
    return w;
  };
  // Per-chunk overhead below is (wall − configured) × 1000 / n; for example 4196 ms against 4096
  // configured pauses over 4096 chunks gives about 24.4 us per chunk.
  const double configured = static_cast<double>(n) * cfg.per_delay;
  std::vector<double> ratio_cfg, ratio_thread;
  // Ratios pair run i of each side and then take the median of the ratios, which can differ from a
  // ratio of medians.
  for (int i = 0; i < kRuns; ++i) {
    ratio_cfg.push_back(runtime_runs[i].wall_ms / configured);
    ratio_thread.push_back(runtime_runs[i].wall_ms / thread_runs[i].wall_ms);
  }
  const double rt_wall = median(wall(runtime_runs)), th_wall = median(wall(thread_runs));
  const double rt_cpu = median(cpu(runtime_runs)), th_cpu = median(cpu(thread_runs));

  std::printf("body: %zu bytes, %zu chunks, per_delay %u ms, firmware %s, %d runs each (medians)\n", kBody, n,
              cfg.per_delay, accepted ? "accepted" : "NOT accepted", kRuns);
  std::printf("configured pauses: %.1f ms\n", configured);
  std::printf("runtime write: %.1f ms (%.1f us per chunk over the pause), CPU %.1f ms (%.1f us per chunk)\n",
              rt_wall, (rt_wall - configured) * 1000.0 / static_cast<double>(n), rt_cpu,
              rt_cpu * 1000.0 / static_cast<double>(n));
  std::printf("dedicated thread: %.1f ms, CPU %.1f ms\n", th_wall, th_cpu);
  std::printf("runs, ratio runtime/configured:");
  for (double r : ratio_cfg) std::printf(" %.4f", r);
  std::printf("\n");
  {
    // Timer wake-ups wait for a free processor: the figures mean little on a busy machine.
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("load average: %s (%u processors)\n", load.c_str(), std::thread::hardware_concurrency());
  }
  std::printf("ratio runtime/configured: %.4f, runtime/dedicated thread: %.4f, write CPU: %.1f ms\n",
              median(ratio_cfg), median(ratio_thread), rt_cpu);
  return 0;
}
