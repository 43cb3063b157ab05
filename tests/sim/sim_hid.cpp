/*
 * Stands in for hidapi with an in-memory bus of simulated devices that tests plug, unplug, fault
 * and inspect. A single mutex-guarded State holds every device ever added. The exported hid_*
 * functions look devices up by path, log each report, and hand sent feature reports to an
 * application-mode or boot-loader firmware model. The reply that model sets is what the next
 * hid_get_feature_report returns. A command that restarts a device marks it gone and appends a new
 * entry under a new path, and each arrival or departure starts a thread running the change hook,
 * which wait_hooks() joins.
 */
#include "sim_hid.hpp"

#include <hidapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace tq::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One simulated device entry; open handles share it through shared_ptr, so it stays alive for them
// even after reset().
struct Device {
  explicit Device(DeviceSpec s) : def(std::move(s)) {}
  DeviceSpec def;
  Faults faults;
  bool present = true;
  std::vector<Entry> log;
  // reads counts successful get_feature_report calls and handles counts open handles; successor is
  // the path it restarted as, empty until then.
  std::size_t reads = 0;
  std::size_t handles = 0;
  std::string successor;
  // Firmware state.
  Bytes cmd_reply = Bytes(64, 0);
  std::optional<Bytes> poll_reply;  // a receiver's answer to its last FB
  // Receiver polls seen so far, compared against ready_after_polls.
  unsigned polls = 0;
  FirmwareState fw;
  bool restart_after_read = false;  // boot loader: restart once the end reply is read
};

struct State {
  std::mutex mu;
  std::vector<std::shared_ptr<Device>> devices;  // insertion order, removed ones kept
  std::wstring global_error;
  bool has_global_error = false;
  // Numbers restarts across the whole bus for the "#n" path suffix; reset() sets it back to 0.
  unsigned restarts = 0;
};

State& state() {
  // Allocated once and never deleted, so the state is never destroyed, not even at exit.
  static State* s = new State();
  return *s;
}

struct Hooks {
  std::mutex mu;
  std::function<void(int)> hook;
  std::vector<std::thread> threads;
  bool stopped = false;
};

Hooks& hooks() {
  static Hooks* h = [] {
    auto* made = new Hooks();
    // Registered at first use, so stop_hooks runs at exit and joins the hook threads.
    std::atexit(stop_hooks);
    return made;
  }();
  return *h;
}

// Each call starts one thread that passes its flags in order to a copy of the hook; 1 announces an
// arrival, 0 a departure, so a restart sends 0 then 1. Callers hold the state lock, but the hook
// runs on its own thread rather than under that lock on the caller's. Nothing starts when no hook
// is set or after stop_hooks.
void notify(std::vector<int> flags) {
  auto& h = hooks();
  std::lock_guard lk(h.mu);
  if (!h.hook || h.stopped) return;
  h.threads.emplace_back([hook = h.hook, flags = std::move(flags)] {
    for (int f : flags) hook(f);
  });
}

std::shared_ptr<Device> find_any(State& s, const std::string& path) {
  // The latest entry under that path (a path may be reused after reset).
  for (auto it = s.devices.rbegin(); it != s.devices.rend(); ++it) {
    if ((*it)->def.path == path) return *it;
  }
  return nullptr;
}

// Unlike find_any, skips departed entries and returns the earliest present one.
std::shared_ptr<Device> find_present(State& s, const std::string& path) {
  for (auto& d : s.devices) {
    if (d->present && d->def.path == path) return d;
  }
  return nullptr;
}

// The device leaves and comes back as `next`; both under the state lock.
void restart_as(State& s, Device& d, DeviceSpec next) {
  d.present = false;
  // Uses restart_path once if it is set; otherwise appends "#" and the next restart number, so
  // "dev" restarting first on the bus becomes "dev#1". The new entry's restart_path is cleared, so
  // any later restart gets a numbered path.
  next.path = d.def.restart_path.empty() ? d.def.path + "#" + std::to_string(++s.restarts) : d.def.restart_path;
  next.restart_path.clear();
  d.successor = next.path;
  s.devices.push_back(std::make_shared<Device>(std::move(next)));
  notify({0, 1});
}

// Bitwise NOT of the byte sum modulo 256: 0x7F followed by zeros gives 0x80.
std::uint8_t not_sum(const std::uint8_t* p, std::size_t n) {
  std::uint8_t s = 0;
  for (std::size_t i = 0; i < n; ++i) s = static_cast<std::uint8_t>(s + p[i]);
  return static_cast<std::uint8_t>(~s);
}

void app_firmware(State& s, Device& d, const Bytes& report) {
  // report[0] is the report ID, so the command bytes start at index 1.
  const std::uint8_t* c = report.data() + 1;  // command bytes
  Bytes reply(64, 0);
  switch (c[0]) {
    case 0xFD: {
      // Without a configured probe_reply, a receiver answers AA 55 and other models answer zeros.
      Bytes probe = d.def.probe_reply.value_or(d.def.model == Model::Receiver ? Bytes{0xAA, 0x55} : Bytes{});
      std::copy_n(probe.begin(), std::min<std::size_t>(probe.size(), 64), reply.begin());
      d.cmd_reply = reply;
      return;
    }
    case 0xFB:
      // A receiver poll leaves cmd_reply unchanged and sets poll_reply, which the next read serves
      // once. Byte 0 turns 1 once polls exceed ready_after_polls (with 2, on the third poll), byte
      // 1 is the battery, and byte 2 is 0 when online.
      if (d.def.model == Model::Receiver) {
        ++d.polls;
        Bytes poll(64, 0);
        poll[0] = d.polls > d.def.ready_after_polls ? 1 : 0;
        poll[1] = d.def.battery;
        poll[2] = d.def.online ? 0 : 1;
        d.poll_reply = poll;
        return;
      }
      break;
    case 0xFC:
      // A receiver ignores FC completely and keeps its previous reply.
      if (d.def.model == Model::Receiver) return;
      break;
    case 0x80:
      reply[0] = 0x80;
      // Version and dev_id go out little-endian after the echoed command byte.
      reply[1] = static_cast<std::uint8_t>(d.def.version);
      reply[2] = static_cast<std::uint8_t>(d.def.version >> 8);
      d.cmd_reply = reply;
      return;
    case 0x8F:
      reply[0] = 0x8F;
      for (int i = 0; i < 4; ++i) reply[1 + i] = static_cast<std::uint8_t>(d.def.dev_id >> (8 * i));
      d.cmd_reply = reply;
      return;
    case 0x7F: {
      // The boot-mode command has four conditions: the guard bytes, if configured, must follow the
      // command byte; bytes 5 and 6 must be zero; byte 7 must equal not_sum of bytes 0 to 6. On
      // success the device restarts as a boot loader that remembers the app pid and interface to
      // return to.
      bool guard_ok = !d.def.boot_guard || std::equal(d.def.boot_guard->begin(), d.def.boot_guard->end(), c + 1);
      if (guard_ok && c[5] == 0 && c[6] == 0 && c[7] == not_sum(c, 7)) {
        DeviceSpec next = d.def;
        next.model = Model::Boot;
        next.pid = d.def.boot_pid;
        next.interface_number = d.def.boot_interface;
        next.app_pid = d.def.pid;
        next.app_interface = d.def.interface_number;
        restart_as(s, d, std::move(next));
        return;
      }
      break;
    }
    default:
      break;
  }
  // An unhandled command, including a refused boot-mode command, gets its bytes echoed in
  // EchoMode::Echo and 64 zeros otherwise.
  if (d.def.echo == EchoMode::Echo) std::copy(report.begin() + 1, report.end(), reply.begin());
  d.cmd_reply = reply;
}

void boot_firmware(Device& d, const Bytes& report) {
  const std::uint8_t* c = report.data() + 1;
  auto& fw = d.fw;
  Bytes reply(64, 0);
  // After a start, every report is data until the body reaches `length`, even one that looks like
  // an end command. With length 100, the first chunk adds 64 bytes and the second adds 36.
  if (fw.started && !fw.ended && fw.body.size() < fw.length) {
    std::size_t take = std::min<std::size_t>(64, fw.length - fw.body.size());
    fw.body.insert(fw.body.end(), c, c + take);
    return;  // data chunks have no reply
  }
  if (c[0] == 0xBA && c[1] == 0xC0) {
    // A start command drops any earlier write, then reads a 16-bit chunk count and a 24-bit
    // length, both little-endian.
    fw = FirmwareState{};
    fw.started = true;
    fw.chunks = c[2] | (c[3] << 8);
    fw.length = c[4] | (c[5] << 8) | (c[6] << 16);
    reply[0] = 0xBA;
    reply[1] = 0xC0;
  } else if (c[0] == 0xBA && c[1] == 0xC2 && fw.started) {
    std::size_t n = c[2] | (c[3] << 8);
    std::uint32_t sum = c[4] | (c[5] << 8) | (c[6] << 16);
    std::size_t len = c[7] | (c[8] << 8) | (c[9] << 16);
    std::uint32_t real = 0;
    for (auto b : fw.body) real += b;
    fw.ended = true;
    // Accepted only when chunk count, length and body size agree, and the 24-bit byte sum matches.
    // The count must also equal the length in 64-byte chunks rounded up, so 100 bytes need 2.
    fw.accepted = n == fw.chunks && len == fw.length && fw.body.size() == fw.length && sum == (real & 0xFFFFFF) &&
                  n == (fw.length + 63) / 64;
    reply[0] = 0xBA;
    reply[1] = 0xC2;
    reply[2] = fw.accepted ? 0 : 1;
    // An accepted write restarts the device only after the host has read this reply.
    d.restart_after_read = fw.accepted;
  }
  d.cmd_reply = reply;
}

// Counts one report against an armed unplug; true when the device just left.
void count_report(Device& d) {
  // A negative or zero count means no unplug is armed; with 3, the third counted report makes the
  // device leave.
  if (d.faults.unplug_after < 0) return;
  if (d.faults.unplug_after == 0) return;
  if (--d.faults.unplug_after == 0) {
    d.present = false;
    notify({0});
  }
}

}  // namespace

void reset() {
  // Hook threads are joined first so none runs while the devices are cleared; the hook itself
  // stays set.
  wait_hooks();
  auto& s = state();
  std::lock_guard lk(s.mu);
  // Handles opened earlier keep their own entries alive through shared_ptr.
  s.devices.clear();
  s.has_global_error = false;
  s.restarts = 0;
}

void add_device(DeviceSpec def) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  s.devices.push_back(std::make_shared<Device>(std::move(def)));
  notify({1});
}

bool remove_device(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  // Only a present device can be removed; returns false when none is present under the path.
  auto d = find_present(s, path);
  if (!d) return false;
  d->present = false;
  notify({0});
  return true;
}

void set_faults(const std::string& path, Faults faults) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  // Applies to the latest entry under the path, even one that has already left.
  if (auto d = find_any(s, path)) d->faults = std::move(faults);
}

std::vector<std::string> present_paths() {
  auto& s = state();
  std::lock_guard lk(s.mu);
  std::vector<std::string> out;
  for (auto& d : s.devices) {
    if (d->present) out.push_back(d->def.path);
  }
  return out;
}

bool is_present(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  return find_present(s, path) != nullptr;
}

std::vector<Entry> log(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  auto d = find_any(s, path);
  return d ? d->log : std::vector<Entry>{};
}

std::vector<std::vector<std::uint8_t>> sent_reports(const std::string& path) {
  std::vector<std::vector<std::uint8_t>> out;
  // Goes through log(), which returns a copy, so no lock is held here.
  for (auto& e : log(path)) {
    if (e.sent) out.push_back(e.bytes);
  }
  return out;
}

std::size_t read_count(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  auto d = find_any(s, path);
  return d ? d->reads : 0;
}

std::size_t open_handles(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  auto d = find_any(s, path);
  return d ? d->handles : 0;
}

std::optional<DeviceSpec> device_def(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  auto d = find_any(s, path);
  if (!d) return std::nullopt;
  return d->def;
}

FirmwareState firmware(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  auto d = find_any(s, path);
  return d ? d->fw : FirmwareState{};
}

std::string successor(const std::string& path) {
  auto& s = state();
  std::lock_guard lk(s.mu);
  auto d = find_any(s, path);
  return d ? d->successor : std::string();
}

void set_change_hook(std::function<void(int flag)> hook) {
  // Joins the previous hook's threads before the new hook takes over.
  wait_hooks();
  auto& h = hooks();
  std::lock_guard lk(h.mu);
  h.hook = std::move(hook);
}

void wait_hooks() {
  std::vector<std::thread> threads;
  {
    auto& h = hooks();
    std::lock_guard lk(h.mu);
    // Threads are moved out under the lock and joined outside it, so notify can keep starting
    // threads meanwhile; those wait for the next call.
    threads.swap(h.threads);
  }
  for (auto& t : threads) t.join();
}

void stop_hooks() {
  {
    auto& h = hooks();
    std::lock_guard lk(h.mu);
    // Once set, notify starts no more threads, and nothing clears this flag.
    h.stopped = true;
  }
  wait_hooks();
}

}  // namespace tq::sim

// The hidapi functions the program calls.

struct hid_device_ {
  // Keeps the device entry alive for the handle's lifetime; the error text belongs to this handle
  // alone.
  std::shared_ptr<tq::sim::Device> dev;
  std::wstring error;
  bool has_error = false;
};

namespace {

wchar_t* wdup(const std::optional<std::wstring>& s) {
  if (!s) return nullptr;
  // A malloc'd copy including the terminator, released by hid_free_enumeration with free; an
  // absent string gives nullptr.
  auto* p = static_cast<wchar_t*>(std::malloc((s->size() + 1) * sizeof(wchar_t)));
  std::wmemcpy(p, s->c_str(), s->size() + 1);
  return p;
}

void set_error(hid_device* h, const std::optional<std::wstring>& text) {
  // No text clears the error, so hid_error returns nullptr after faults without error_text.
  h->has_error = text.has_value();
  h->error = text.value_or(L"");
}

// A call on a handle whose device has gone.
int gone(hid_device* h) {
  set_error(h, L"device disconnected");
  return -1;
}

}  // namespace

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void) { return 0; }

int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                 unsigned short product_id) {
  auto& s = tq::sim::state();
  std::lock_guard lk(s.mu);
  hid_device_info* first = nullptr;
  hid_device_info** tail = &first;
  for (auto& d : s.devices) {
    const auto& sp = d->def;
    if (!d->present) continue;
    // A zero vendor or product id matches every device. Entries follow insertion order, and calloc
    // leaves unset fields, next included, zeroed.
    if (vendor_id && sp.vid != vendor_id) continue;
    if (product_id && sp.pid != product_id) continue;
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(sp.path.c_str());
    info->vendor_id = sp.vid;
    info->product_id = sp.pid;
    info->serial_number = wdup(sp.serial);
    info->release_number = sp.release;
    info->manufacturer_string = wdup(sp.manufacturer);
    info->product_string = wdup(sp.product);
    info->usage_page = sp.usage_page;
    info->usage = sp.usage;
    info->interface_number = sp.interface_number;
    info->bus_type = HID_API_BUS_USB;
    *tail = info;
    tail = &info->next;
  }
  return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  while (devs) {
    auto* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  auto& s = tq::sim::state();
  std::lock_guard lk(s.mu);
  auto d = path ? tq::sim::find_present(s, path) : nullptr;
  if (!d || d->faults.fail_open) {
    // This is the bus-wide error that hid_error(nullptr) reports. An unknown or departed path
    // gives "no such device", fail_open gives the fault's text or no error, and a successful open
    // clears it.
    s.has_global_error = d ? d->faults.error_text.has_value() : true;
    s.global_error = d ? d->faults.error_text.value_or(L"") : L"no such device";
    return nullptr;
  }
  s.has_global_error = false;
  ++d->handles;
  return new hid_device_{d, L"", false};
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  if (!dev) return;
  auto& s = tq::sim::state();
  {
    std::lock_guard lk(s.mu);
    // Only the count changes; the entry lives on through the state and any other handles.
    --dev->dev->handles;
  }
  delete dev;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
  auto& s = tq::sim::state();
  std::lock_guard lk(s.mu);
  auto& d = *dev->dev;
  if (!d.present) return gone(dev);
  if (d.faults.fail_send) {
    set_error(dev, d.faults.error_text);
    return -1;
  }
  tq::sim::Bytes report(data, data + length);
  // Logged at 65 bytes, the report ID plus 64, padded with zeros or cut if longer.
  report.resize(65, 0);
  d.log.push_back({true, report, std::chrono::steady_clock::now()});
  // A non-negative send_result replaces the returned count, which is otherwise the given length;
  // the report is processed either way.
  int result = d.faults.send_result >= 0 ? d.faults.send_result : static_cast<int>(length);
  if (d.def.model == tq::sim::Model::Boot) {
    tq::sim::boot_firmware(d, report);
  } else {
    tq::sim::app_firmware(s, d, report);
  }
  // A report that restarted the device is not counted against an armed unplug.
  if (d.present) tq::sim::count_report(d);
  return result;
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
  auto& s = tq::sim::state();
  std::lock_guard lk(s.mu);
  auto& d = *dev->dev;
  if (!d.present) return gone(dev);
  if (d.faults.fail_read) {
    set_error(dev, d.faults.error_text);
    return -1;
  }
  // A pending receiver poll answer is served once, ahead of the command reply.
  tq::sim::Bytes reply = d.poll_reply ? *d.poll_reply : d.cmd_reply;
  d.poll_reply.reset();
  // data[0] keeps the caller's report ID, and bytes 1 to fill-1 get the reply. With read_fill 10,
  // the caller gets 9 reply bytes and the call returns 10.
  std::size_t fill = d.faults.read_fill >= 0 ? std::min<std::size_t>(d.faults.read_fill, length) : length;
  for (std::size_t i = 1; i < fill && i - 1 < reply.size(); ++i) data[i] = reply[i - 1];
  tq::sim::Bytes got(data, data + length);
  got.resize(65, 0);
  d.log.push_back({false, got, std::chrono::steady_clock::now()});
  ++d.reads;
  // Once the reply to an accepted firmware write is read, the device comes back in application
  // mode. It takes app_pid, app_interface or its own interface, and new_version, and remembers its
  // boot pid and interface for a later boot-mode command.
  if (d.restart_after_read) {
    d.restart_after_read = false;
    tq::sim::DeviceSpec next = d.def;
    next.model = tq::sim::Model::App;
    next.pid = d.def.app_pid;
    next.interface_number = d.def.app_interface.value_or(d.def.interface_number);
    next.boot_pid = d.def.pid;
    next.boot_interface = d.def.interface_number;
    next.version = d.def.new_version;
    tq::sim::restart_as(s, d, std::move(next));
  } else {
    tq::sim::count_report(d);
  }
  return static_cast<int>(fill);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
  // Without a handle, returns the error left by the last hid_open_path.
  if (!dev) {
    auto& s = tq::sim::state();
    std::lock_guard lk(s.mu);
    return s.has_global_error ? s.global_error.c_str() : nullptr;
  }
  return dev->has_error ? dev->error.c_str() : nullptr;
}

}  // extern "C"
