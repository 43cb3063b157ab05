// From the simulated plug's device-change callback to the ADD that a
// subscriber receives, with 200 unrelated HID devices in the enumeration
// besides the supported one; and the cost of one scan. The debounce holds a
// lone change for 300 ms, so the ratio latency / 300 ms shows what the scan,
// the open and the probe add on top (target <= 1.05).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "hid/detect_hid.hpp"
#include "hid/windows_bind.hpp"
#include "runtime/select.hpp"
#include "sim_hid.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace rt = tq::rt;

// kUnrelated devices sit in the enumeration for every scan, kPlugs plug and unplug cycles give the
// latency samples, and kScans direct scans give the scan cost.
constexpr int kUnrelated = 200;
constexpr int kPlugs = 20;
constexpr int kScans = 200;

// g_mu guards g_last_callback, which is written on whatever thread runs the change hook and read
// by main once the ADD has arrived.
std::mutex g_mu;
Clock::time_point g_last_callback;

// Matches each field of the single [[support]] entry that main writes to support_config.toml, so
// this device is the one a scan should find; no unrelated device shares its vid 0x3151.
tq::sim::DeviceSpec supported(std::string path) {
  tq::sim::DeviceSpec s;
  s.path = std::move(path);
  s.vid = 0x3151;
  s.pid = 0x4011;
  s.usage = 1;
  s.usage_page = 0xFF00;
  s.interface_number = 2;
  return s;
}

rt::Task<std::optional<rt::BroadcastReceiver<tq::DetectEvent>>> subscribe() { co_return co_await tq::get_watcher(); }

// Races the receive against a 10 s sleep and returns nullopt if the sleep wins (index 1) or the
// receive ends without a value, so a lost event ends the run with a message instead of hanging.
rt::Task<std::optional<tq::DetectEvent>> next_event(rt::BroadcastReceiver<tq::DetectEvent>& rx) {
  auto r = co_await rt::first_of(rx.recv(), rt::sleep_for(10s));
  if (r.index() == 1 || std::get<0>(r).status != rt::RecvStatus::Value) co_return std::nullopt;
  co_return std::move(*std::get<0>(r).value);
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the vector by value so sorting leaves the caller's samples alone; needs a non-empty
// vector, and for an even count it returns the upper middle, e.g. index 10 of 20 samples.
template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/tq_detect_bench_XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  // The working directory becomes the fresh folder before the relative support_config.toml is
  // written, so the file lands there.
  std::filesystem::current_path(tmpl);
  std::ofstream("support_config.toml")
      << "boot = []\n[[support]]\nvid = 0x3151\npid = 0x4011\nusage = 1\nusage_page = 0xFF00\n"
         "interface_number = 2\n";
  // Unrelated ids run from 0x1000/0x2000 up to 0x10C7/0x20C7 for i = 199, so none can match the
  // supported 0x3151/0x4011.
  for (int i = 0; i < kUnrelated; ++i) {
    tq::sim::DeviceSpec s;
    s.path = "/dev/sim/other" + std::to_string(i);
    s.vid = static_cast<std::uint16_t>(0x1000 + i);
    s.pid = static_cast<std::uint16_t>(0x2000 + i);
    s.usage = 6;
    s.usage_page = 1;
    tq::sim::add_device(s);
  }

  rt::Runtime::ensure();
  // Subscribing before any supported device exists means the first ADD received belongs to the
  // first plug.
  auto rx = std::move(*rt::block_on(subscribe()));
  std::this_thread::sleep_for(1s);  // the first scan (nothing supported yet)

  // Time each callback as the source makes it.
  tq::sim::set_change_hook([](int flag) {
    {
      // The time is stamped before the callback is forwarded, so the latency also covers the
      // detector's own handling of the callback; with several callbacks per plug, only the latest
      // stamp counts.
      std::lock_guard lk(g_mu);
      g_last_callback = Clock::now();
    }
    tq::device_change_callback(flag);
  });

  std::vector<Clock::duration> latency;
  for (int i = 0; i < kPlugs; ++i) {
    std::string path = "/dev/sim/bench" + std::to_string(i);
    tq::sim::add_device(supported(path));
    auto e = rt::block_on(next_event(rx));
    auto got = Clock::now();
    if (!e || e->kind != tq::DetectEvent::Kind::ADD) {
      std::fprintf(stderr, "no ADD for %s\n", path.c_str());
      return 1;
    }
    {
      std::lock_guard lk(g_mu);
      latency.push_back(got - g_last_callback);
    }
    // The event is dropped before the device is removed, so this loop holds nothing from it during
    // the removal.
    e.reset();
    tq::sim::remove_device(path);
    // Waiting for the REMOVE keeps it from being read as the next cycle's event.
    auto r = rt::block_on(next_event(rx));
    if (!r || r->kind != tq::DetectEvent::Kind::REMOVE) {
      std::fprintf(stderr, "no REMOVE for %s\n", path.c_str());
      return 1;
    }
    std::this_thread::sleep_for(100ms);
  }

  std::vector<Clock::duration> scan;
  std::size_t found = 0;
  // One supported device stays present for the scan loop, so each scan has exactly one match and
  // found should print 1.
  tq::sim::add_device(supported("/dev/sim/scan"));
  for (int i = 0; i < kScans; ++i) {
    auto t = Clock::now();
    // The scan is called directly, without callback or debounce, so this times only enumeration
    // and matching.
    found = tq::scan_supported_devices().size();
    scan.push_back(Clock::now() - t);
  }

  auto lat = median(latency);
  auto [lo, hi] = std::minmax_element(latency.begin(), latency.end());
  std::printf("devices in the enumeration: %d unrelated + 1 supported (scan found %zu)\n", kUnrelated, found);
  std::printf("one scan (enumerate + match): median %.1f us over %d scans\n", us(median(scan)), kScans);
  std::printf("callback -> ADD: median %.1f ms, min %.1f ms, max %.1f ms over %d plugs\n", ms(lat), ms(*lo), ms(*hi),
              kPlugs);
  // For example, a median latency of 309 ms gives 1.030, which is within the 1.05 target.
  std::printf("latency / 300 ms: %.3f (target <= 1.05)\n", ms(lat) / 300.0);
  std::fflush(stdout);
  // _Exit skips destructors and atexit handlers, so runtime threads and the watcher are never
  // joined; the fflush just before is needed because _Exit does not flush stdout.
  std::_Exit(0);
}
