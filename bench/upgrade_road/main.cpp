// The upgrade road: an application-mode device listed by the upgrade page's
// source with a 256 KiB firmware body in dev_fm/ (per_delay = 1 ms, the other
// pauses 0). Timed from the upgrade click (the row leaves the list and the
// upgrade starts, as the page's button does) to the ADD of the device back in
// application mode, against the sum of the configured pauses.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "data_source/vkt_upgrade.hpp"
#include "hid/detect_hid.hpp"
#include "hid/firmware.hpp"
#include "runtime/select.hpp"
#include "sim_devices.hpp"
#include "sim_hid.hpp"
#include "upgrade_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace rt = tq::rt;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tq::vkt_upgrade::AppDevice;
using tq::vkt_upgrade::UpgradeEntry;

constexpr std::size_t kBody = 256 * 1024;
constexpr std::uint32_t kPerDelay = 1;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The next ADD of an application-mode device, and when it came.
rt::Task<Clock::time_point> returning_add(rt::BroadcastReceiver<tq::DetectEvent>& rx) {
  for (;;) {
    auto r = co_await rx.recv();
    if (r.status == rt::RecvStatus::Closed) throw std::runtime_error("broadcast closed");
    if (r.status != rt::RecvStatus::Value) continue;
    if (r.value->kind == tq::DetectEvent::Kind::ADD && r.value->device->info().dev_type == tq::DevType::VKTDev)
      co_return Clock::now();
  }
}

}  // namespace

int main() {
  const fs::path dir = tq::upgrade_test::enter_workdir(kPerDelay);
  fs::create_directories("dev_fm");
  std::vector<std::uint8_t> body(kBody);
  for (std::size_t i = 0; i < kBody; ++i) body[i] = static_cast<std::uint8_t>(i * 13 + 1);
  std::ofstream("dev_fm/X_12_2", std::ios::binary) << tq::upgrade_test::firmware_file(body);
  rt::Runtime::ensure();

  // The diagnostic lines of the road (and the version refresh's, without a
  // service) are not part of the figures.
  std::fflush(stdout);
  std::fflush(stderr);
  int saved = ::dup(1);
  int saved_err = ::dup(2);
  std::FILE* devnull = std::fopen("/dev/null", "w");
  ::dup2(::fileno(devnull), 1);
  ::dup2(::fileno(devnull), 2);

  auto source = rt::block_on([]() -> rt::Task<std::unique_ptr<tq::device_list::DeviceListSource<UpgradeEntry>>> {
    co_return tq::device_list::DeviceListSource<UpgradeEntry>::make();
  }());
  const auto& list = source->list();

  auto dev = tq::upgrade_test::app_device("/dev/hidraw5", 1, 12);
  dev.new_version = 2;
  tq::sim::add_device(dev);

  auto listed = [&] {
    tq::vkt_upgrade::rescan_dev_fm(list);
    std::lock_guard lk(list->mutex);
    return list->entries.size() == 1 && std::get<AppDevice>(list->entries[0]).local_version == 2;
  };
  if (!tq::upgrade_test::eventually(listed, 60s)) {
    ::dup2(saved_err, 2);
    std::fprintf(stderr, "the device was not listed\n");
    return 1;
  }

  auto rx = tq::sim::subscribe_watcher();
  // The click.
  auto t0 = Clock::now();
  {
    std::lock_guard lk(list->mutex);
    auto row = std::get<AppDevice>(list->entries[0]);
    list->entries.erase(list->entries.begin());
    tq::vkt_upgrade::upgrade(list, std::move(row));
  }
  auto back = rt::block_on(returning_add(rx));
  auto took = back - t0;

  // Background tasks still print: the figures go straight to the saved
  // standard output.
  std::FILE* out = ::fdopen(saved, "w");
  std::string boot_path = tq::sim::successor("/dev/hidraw5");
  auto fw = tq::sim::firmware(boot_path);
  const std::size_t n = tq::chunk_count(kBody);
  const double configured = static_cast<double>(n) * kPerDelay;
  std::fprintf(out, "body: %zu bytes, %zu chunks, per_delay %u ms, firmware %s\n", kBody, n, kPerDelay,
              fw.accepted && fw.body == body ? "received whole and accepted" : "NOT received whole");
  std::fprintf(out, "configured pauses: %.1f ms\n", configured);
  std::fprintf(out, "click to returning ADD: %.1f ms (%.1f ms over the pauses: two re-enumerations, the hand-over)\n",
              ms(took), ms(took) - configured);
  {
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::fprintf(out, "load average: %s (%u processors)\n", load.c_str(), std::thread::hardware_concurrency());
  }
  std::fprintf(out, "ratio road/configured pauses: %.4f\n", ms(took) / configured);
  std::fflush(out);
  fs::current_path("/");
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::_Exit(0);  // detached tasks and the folder watcher run until the process ends
}
