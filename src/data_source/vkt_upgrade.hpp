#pragma once
// The firmware-upgrade list: its entries, the firmware folder "dev_fm/" and
// the service's versions that they carry, and the hand-over of a firmware
// path from an application-mode device to the boot-mode device it becomes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/messages.hpp"
#include "data_source/device_list.hpp"
#include "hid/support_config.hpp"
#include "hid/tq_device.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/lazy.hpp"
#include "runtime/runtime.hpp"
#include "runtime/unbounded.hpp"

namespace tq::vkt_upgrade {

// One running firmware write: the boot-mode device's record and the fraction
// written so far.
class UpgradeState {
 public:
  // `UpgradeState::new`: progress 0.0; starts progress_task with `rx`.
  static std::shared_ptr<UpgradeState> make(TQDeviceInfo info, rt::UnboundedReceiver<float> rx);

  explicit UpgradeState(TQDeviceInfo info) : info(std::move(info)) {}
  const TQDeviceInfo info;

  float progress() const {
    std::lock_guard lk(progress_mu_);
    return progress_;
  }
  void set_progress(float f) {
    std::lock_guard lk(progress_mu_);
    progress_ = f;
  }

 private:
  mutable std::mutex progress_mu_;
  float progress_ = 0.0f;
};

// An application-mode device with what is known of its firmware.
struct AppDevice {
  std::shared_ptr<TQDevice> device;
  std::int64_t version = 0;         // from the device (command 80)
  std::int64_t dev_id = 0;          // from the device (command 8F)
  std::int64_t server_version = 0;  // newest the service offers; 0: none found
  std::int64_t local_version = 0;   // of the file in dev_fm/; 0: no file
  std::string path = "X";           // that file, or "X"
};

// A boot-mode device whose firmware is being written.
struct Upgrading {
  std::shared_ptr<UpgradeState> state;
};

using UpgradeEntry = std::variant<AppDevice, Upgrading>;
using UpgradeList = device_list::List<UpgradeEntry>;
using UpgradeListPtr = device_list::ListPtr<UpgradeEntry>;

// The device path the list removes an entry by.
const std::string& path_of(const UpgradeEntry& entry);

// ---- the firmware folder ----------------------------------------------------------

inline constexpr std::string_view DEV_FM = "dev_fm/";
// Quiet time before a burst of folder changes leads to a scan.
inline constexpr std::chrono::milliseconds DEV_FM_DEBOUNCE{1000};

// A decimal number: an optional sign, then one or more digits 0-9 and
// nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_decimal(std::string_view text);

struct FirmwareName {
  std::int64_t dev_id = 0;
  std::int64_t version = 0;
};
// A folder name read as parts split on "_": part 2 the device id, part 3 the
// version. nullopt for a name to skip: fewer than three parts, or a second
// or third part that is not a decimal number.
std::optional<FirmwareName> parse_firmware_name(std::string_view name);

// "dev_fm/X_<devId>_<version>", or "X" for version 0.
std::string firmware_path(std::int64_t dev_id, std::int64_t version);

// The AppDevice entries with that id, in list order.
std::vector<AppDevice*> entries_with_dev_id(std::vector<UpgradeEntry>& entries, std::int64_t dev_id);

// The scan's effect on the entries: every AppDevice is reset to no file,
// then each name (in listing order; the last match wins) applied, when
// `names` is given (a folder that could not be listed gives none).
void apply_listing(std::vector<UpgradeEntry>& entries, const std::optional<std::vector<std::string>>& names);

// Lists the folder (before taking the list lock) and applies the listing.
// Unreadable folder entries are skipped.
void rescan_dev_fm(const UpgradeListPtr& list, const std::filesystem::path& folder = std::string(DEV_FM));

// The watcher thread's body: makes the folder, watches it and rescans at
// every message until it finds `closed` set. Every failure ends it with one
// line on standard error.
void watch_dev_fm(UpgradeListPtr list, device_list::FlagPtr closed);
// Starts watch_dev_fm on a detached thread of its own.
void start_dev_fm_watcher(const UpgradeListPtr& list, const device_list::FlagPtr& closed);

// ---- the service's versions ------------------------------------------------------------

// The service's version list, fetched once per process (when an answer
// carries data), behind a mutex whose waiters suspend in order.
using VersionCache = rt::AsyncMutex<std::optional<std::vector<api::DevVersionInfo>>>;
extern rt::Lazy<VersionCache> DEV_VERSION_LIST;

// Sets server_version of every AppDevice whose dev_id has an entry (the
// first one in cache order). An entry whose version is not a decimal number
// leaves its devices as they were.
void apply_versions(std::vector<UpgradeEntry>& entries, const std::vector<api::DevVersionInfo>& cache);

// Rescans the folder, then fills server_version from the cache (asking the
// service while the cache is absent). Lock order: cache, then list.
rt::Task<void> refresh_versions(UpgradeListPtr list);

// ---- the hand-over -------------------------------------------------------------------

// The firmware path waiting for the next boot-mode device. Each stored path
// carries a ticket, so that only its own upgrade can take it back.
class UpgradeSlot {
 public:
  // Stores the path when the slot is empty; its ticket, else nullopt.
  std::optional<std::uint64_t> store_if_empty(std::string path);
  // Empties the slot; "X" when it held nothing.
  std::string take();
  // Empties the slot if it still holds the path of this ticket.
  bool withdraw(std::uint64_t ticket);
  // Whether the path of this ticket still waits.
  bool holds(std::uint64_t ticket) const;
  std::optional<std::string> peek() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> path_;
  std::uint64_t ticket_ = 0;
  std::uint64_t next_ticket_ = 1;
};
extern rt::Lazy<UpgradeSlot> UPGRADE_SLOT;

inline constexpr std::chrono::milliseconds SLOT_PAUSE{300};
// How long a handed-over path waits for a boot-mode device after the
// boot-mode command before its upgrade takes it back.
inline constexpr std::chrono::milliseconds TAKE_DEADLINE{60000};

// Starts upgrade_task detached and returns at once. `row` has just been
// taken out of `list` (the page's upgrade button).
void upgrade(UpgradeListPtr list, AppDevice row);
// Unless the row's path is "X": checks the file and the upgrade config the
// way the write will (check_firmware_write); when that fails the row goes
// back into the list and the task ends with nothing sent. Then waits for an
// empty slot (checking every 300 ms), stores the path and sends the
// boot-mode command; a failed command takes its own path back out of the
// slot and ends the task. A path no boot-mode device has taken
// `take_deadline` after the command is taken back too, with one line on
// standard error.
rt::Task<void> upgrade_task(UpgradeListPtr list, AppDevice row,
                            std::chrono::milliseconds take_deadline = TAKE_DEADLINE);
// Puts a row whose upgrade did not begin back at the end of the list, as
// long as its device is still one of the watcher's and no row of its path
// is listed (a REMOVE that came meanwhile found no row to drop).
rt::Task<void> put_back(UpgradeListPtr list, AppDevice row);
rt::Task<void> progress_task(rt::UnboundedReceiver<float> rx, std::shared_ptr<UpgradeState> state);

// The per-device operation of the upgrade list: nothing for a receiver; a
// boot-mode device takes the slot's path and its write starts; an
// application-mode device is asked for its version and id (nothing when
// either fails).
rt::Task<std::optional<UpgradeEntry>> device_entry(std::shared_ptr<TQDevice> device);

}  // namespace tq::vkt_upgrade

namespace tq::device_list {

template <>
struct EntryTraits<vkt_upgrade::UpgradeEntry> {
  static rt::Task<std::optional<vkt_upgrade::UpgradeEntry>> device_entry(std::shared_ptr<TQDevice> device) {
    return vkt_upgrade::device_entry(std::move(device));
  }
  static const std::string& path_of(const vkt_upgrade::UpgradeEntry& entry) { return vkt_upgrade::path_of(entry); }
  static void after_device(const ListPtr<vkt_upgrade::UpgradeEntry>& list) {
    rt::spawn(vkt_upgrade::refresh_versions(list), "refresh_versions");
  }
  static void on_source_created(const ListPtr<vkt_upgrade::UpgradeEntry>& list, const FlagPtr& closed) {
    vkt_upgrade::start_dev_fm_watcher(list, closed);
  }
};

}  // namespace tq::device_list
