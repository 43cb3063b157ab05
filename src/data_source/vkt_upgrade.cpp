#include "data_source/vkt_upgrade.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>


#include "api/api.hpp"
#include "hid/commands.hpp"
#include "hid/detect_hid.hpp"
#include "hid/firmware.hpp"
#include "platform/dir_watcher.hpp"
#include "runtime/log.hpp"

namespace tq::vkt_upgrade {
namespace fs = std::filesystem;

const std::string& path_of(const UpgradeEntry& entry) {
  if (const auto* app = std::get_if<AppDevice>(&entry)) return app->device->info().device_info.path;
  return std::get<Upgrading>(entry).state->info.device_info.path;
}

std::shared_ptr<UpgradeState> UpgradeState::make(TQDeviceInfo info, rt::UnboundedReceiver<float> rx) {
  auto state = std::make_shared<UpgradeState>(std::move(info));
  rt::spawn(progress_task(std::move(rx), state), "progress_task");
  return state;
}

// ---- the firmware folder ----------------------------------------------------------

std::optional<std::int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes the minus sign itself, which keeps INT64_MIN in range.
  std::string with_sign = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(with_sign.data(), with_sign.data() + with_sign.size(), v);
  if (ec != std::errc() || end != with_sign.data() + with_sign.size()) return std::nullopt;
  return v;
}

std::optional<FirmwareName> parse_firmware_name(std::string_view name) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = name.find('_', start);
    parts.push_back(name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos || parts.size() == 3) break;
    start = sep + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  auto id = parse_decimal(parts[1]);
  auto version = parse_decimal(parts[2]);
  if (!id || !version) return std::nullopt;  // a stray name is skipped, not fatal
  return FirmwareName{*id, *version};
}

std::string firmware_path(std::int64_t dev_id, std::int64_t version) {
  if (version == 0) return "X";
  return std::string(DEV_FM) + "X_" + std::to_string(dev_id) + "_" + std::to_string(version);
}

std::vector<AppDevice*> entries_with_dev_id(std::vector<UpgradeEntry>& entries, std::int64_t dev_id) {
  std::vector<AppDevice*> out;
  for (auto& e : entries) {
    if (auto* app = std::get_if<AppDevice>(&e); app && app->dev_id == dev_id) out.push_back(app);
  }
  return out;
}

void apply_listing(std::vector<UpgradeEntry>& entries, const std::optional<std::vector<std::string>>& names) {
  for (auto& e : entries) {
    if (auto* app = std::get_if<AppDevice>(&e)) {
      app->local_version = 0;
      app->path = "X";
    }
  }
  if (!names) return;
  for (const auto& name : *names) {
    auto parsed = parse_firmware_name(name);
    if (!parsed) continue;
    for (AppDevice* app : entries_with_dev_id(entries, parsed->dev_id)) {
      app->local_version = parsed->version;
      app->path = firmware_path(app->dev_id, parsed->version);
    }
  }
}

namespace {

// The folder's names in listing order; nullopt when it cannot be listed. An
// entry that cannot be read is skipped; one the iterator cannot step past
// ends the listing there.
std::optional<std::vector<std::string>> list_names(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace

void rescan_dev_fm(const UpgradeListPtr& list, const fs::path& folder) {
  // Listed under the lock: of two scans, the one that takes the lock last
  // also read the folder last, so a stale listing never overwrites a newer.
  std::lock_guard lk(list->mutex);
  apply_listing(list->entries, list_names(folder));
}

void watch_dev_fm(UpgradeListPtr list, device_list::FlagPtr closed) {
  try {
    const fs::path folder{std::string(DEV_FM)};
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      fs::create_directory(folder, ec);
      if (!fs::is_directory(folder))
        throw std::runtime_error("cannot create the folder " + folder.string() +
                                 (ec ? ": " + ec.message() : std::string(": a file is in the way")));
    }
    auto [tx, rx] = platform::DirEventChannel::make();
    auto dir_watcher = platform::DirWatcher::watch(folder, DEV_FM_DEBOUNCE, std::move(tx));
    for (;;) {
      if (closed->get()) return;  // drops the directory watcher
      auto message = rx.recv();
      if (!message) {
        // The watcher's sender went with the watcher itself: nothing more
        // can come, and waiting again would spin.
        rt::out_line("watch error: RecvError");
        return;
      }
      rescan_dev_fm(list, folder);
    }
  } catch (const std::exception& e) {
    rt::err_line(std::string("dev_fm watcher failed: ") + e.what());
  }
}

void start_dev_fm_watcher(const UpgradeListPtr& list, const device_list::FlagPtr& closed) {
  std::thread(watch_dev_fm, list, closed).detach();
}

// ---- the service's versions ------------------------------------------------------------

rt::Lazy<VersionCache> DEV_VERSION_LIST([] { return new VersionCache(); });

void apply_versions(std::vector<UpgradeEntry>& entries, const std::vector<api::DevVersionInfo>& cache) {
  for (auto& e : entries) {
    auto* app = std::get_if<AppDevice>(&e);
    if (!app) continue;
    for (const auto& info : cache) {
      if (info.devId != app->dev_id) continue;
      // A text that is no number leaves this device as it was; the others
      // still get theirs.
      if (auto v = parse_decimal(info.version)) app->server_version = *v;
      break;
    }
  }
}

rt::Task<void> refresh_versions(UpgradeListPtr list) {
  rescan_dev_fm(list);
  auto cache = co_await DEV_VERSION_LIST->lock();
  if (!*cache) {
    // Under the cache lock: refreshes that come meanwhile wait for this
    // answer instead of asking again.
    api::TQResponse<api::DevVersionList> answer = co_await api::get_version();
    if (answer.data) *cache = std::move(answer.data->devVersion);
  }
  std::lock_guard lk(list->mutex);
  if (*cache) apply_versions(list->entries, **cache);
}

// ---- the hand-over -------------------------------------------------------------------

std::optional<std::uint64_t> UpgradeSlot::store_if_empty(std::string path) {
  std::lock_guard lk(mu_);
  if (path_) return std::nullopt;
  path_ = std::move(path);
  ticket_ = next_ticket_++;
  return ticket_;
}

std::string UpgradeSlot::take() {
  std::lock_guard lk(mu_);
  std::string p = path_.value_or("X");
  path_.reset();
  return p;
}

bool UpgradeSlot::withdraw(std::uint64_t ticket) {
  std::lock_guard lk(mu_);
  if (!path_ || ticket_ != ticket) return false;
  path_.reset();
  return true;
}

std::optional<std::string> UpgradeSlot::peek() const {
  std::lock_guard lk(mu_);
  return path_;
}

rt::Lazy<UpgradeSlot> UPGRADE_SLOT([] { return new UpgradeSlot(); });

bool UpgradeSlot::holds(std::uint64_t ticket) const {
  std::lock_guard lk(mu_);
  return path_ && ticket_ == ticket;
}

void upgrade(UpgradeListPtr list, AppDevice row) {
  rt::spawn(upgrade_task(std::move(list), std::move(row)), "upgrade_task");
}

rt::Task<void> put_back(UpgradeListPtr list, AppDevice row) {
  // Under the watcher's lock: the detection drops a device from its list and
  // sends its REMOVE in one section, so a device found here has its REMOVE
  // still to come, and that will find the row.
  auto watched = co_await WATCHER->lock();
  const bool present = std::any_of(watched->devices.begin(), watched->devices.end(),
                                   [&](const std::shared_ptr<TQDevice>& d) { return d == row.device; });
  if (!present) co_return;
  std::lock_guard lk(list->mutex);
  const std::string& path = row.device->info().device_info.path;
  const bool listed = std::any_of(list->entries.begin(), list->entries.end(),
                                  [&](const UpgradeEntry& e) { return path_of(e) == path; });
  if (!listed) list->entries.push_back(std::move(row));
}

namespace {

// "60 s", "0.25 s".
std::string seconds_text(std::chrono::milliseconds d) {
  std::string text = std::to_string(d.count() / 1000);
  if (const auto ms = d.count() % 1000; ms != 0) {
    std::string frac = std::to_string(1000 + ms).substr(1);
    while (frac.back() == '0') frac.pop_back();
    text += "." + frac;
  }
  return text + " s";
}

std::string device_name(const AppDevice& row) {
  return row.device->info().device_info.path + " (ID " + std::to_string(row.dev_id) + ")";
}

}  // namespace

rt::Task<void> upgrade_task(UpgradeListPtr list, AppDevice row, std::chrono::milliseconds take_deadline) {
  // "X" is how a user puts a device into boot-loader mode on purpose: it
  // goes over unchecked. Any other file is checked before the device leaves
  // application mode, where a failed write would strand it.
  if (row.path != "X") {
    std::exception_ptr refused;
    // Named, not a temporary in the co_await: GCC 12 mishandles the
    // lifetime of such temporaries' captures.
    auto check = [path = row.path] { check_firmware_write(path); };
    try {
      co_await rt::spawn_blocking(std::move(check));
    } catch (const std::exception& e) {
      refused = std::make_exception_ptr(
          std::runtime_error(std::string(e.what()) + "; " + device_name(row) + " stays in application mode"));
    }
    if (refused) {
      co_await put_back(list, row);
      std::rethrow_exception(refused);
    }
  }

  std::optional<std::uint64_t> ticket;
  while (!(ticket = UPGRADE_SLOT->store_if_empty(row.path))) co_await rt::sleep_for(SLOT_PAUSE);
  try {
    co_await tq_device::enter_boot_mode(row.device);
  } catch (...) {
    // The device stays in application mode: its file must not go to
    // whichever boot-mode device is announced next. The task's failure line
    // tells why.
    UPGRADE_SLOT->withdraw(*ticket);
    throw;
  }

  // A path that no boot-mode device takes (the device went away, or its boot
  // loader is not a supported one) would hold up every later upgrade and go
  // to whichever boot-mode device came next, hours later.
  const std::string who = device_name(row);
  row.device.reset();  // gone from application mode
  const auto deadline = std::chrono::steady_clock::now() + take_deadline;
  while (UPGRADE_SLOT->holds(*ticket)) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      if (UPGRADE_SLOT->withdraw(*ticket)) {
        rt::err_line("upgrade of " + who + ": no boot-mode device took " + row.path + " within " +
                     seconds_text(take_deadline) + "; the path is withdrawn");
      }
      break;
    }
    co_await rt::sleep_for(std::min<std::chrono::steady_clock::duration>(SLOT_PAUSE, deadline - now));
  }
}

rt::Task<void> progress_task(rt::UnboundedReceiver<float> rx, std::shared_ptr<UpgradeState> state) {
  while (auto fraction = co_await rx.recv()) state->set_progress(*fraction);
}

rt::Task<std::optional<UpgradeEntry>> device_entry(std::shared_ptr<TQDevice> device) {
  if (device->is_24g) co_return std::nullopt;
  if (device->info().dev_type == DevType::VKTBoot) {
    std::string path = UPGRADE_SLOT->take();
    auto [tx, rx] = rt::unbounded_channel<float>();
    auto state = UpgradeState::make(device->info().clone(), std::move(rx));
    rt::spawn(tq_device::write_firmware(device, std::move(path), std::move(tx)), "write_firmware");
    co_return UpgradeEntry{Upgrading{std::move(state)}};
  }
  std::optional<std::uint16_t> version;
  std::optional<std::uint32_t> dev_id;
  try {
    version = co_await tq_device::get_version(device);
    dev_id = co_await tq_device::get_dev_id(device);
  } catch (const HidError&) {
  }
  if (!version || !dev_id) co_return std::nullopt;
  AppDevice app;
  app.device = std::move(device);
  app.version = *version;
  app.dev_id = *dev_id;
  co_return UpgradeEntry{std::move(app)};
}

}  // namespace tq::vkt_upgrade

