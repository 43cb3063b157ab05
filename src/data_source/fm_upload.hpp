#pragma once
// Background work of the firmware-upload page: the administrator login, the
// refresh of the service's device list and the firmware upload. The page
// only starts these; they share the device list with it.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "api/messages.hpp"
#include "runtime/runtime.hpp"

namespace tq::fm_upload {

// One row of the page's device table.
struct DeviceRow {
  api::Device device;
  std::string version_text;  // the row's version field; empty when made
};

// The device list, shared by the page and its tasks. A refresh replaces the
// rows whole; nothing else adds or removes any.
struct DeviceRows {
  std::mutex mu;
  std::vector<DeviceRow> rows;
  std::uint64_t generation = 0;  // counts the replacements
};
using DeviceList = std::shared_ptr<DeviceRows>;

// Starts login_task; returns at once.
void login(std::string user_name, std::string password, DeviceList list);
// "/admin_login" (only for the cookie), then a refresh whatever errCode.
rt::Task<void> login_task(std::string user_name, std::string password, DeviceList list);
// "/admin_get_devices": an answer with "data" replaces the rows (typed
// version texts go with them); one without leaves them. Not locked while
// the service is asked.
rt::Task<void> refresh_devices(DeviceList list);

// Starts upload_task on the blocking pool; returns at once.
void upload(std::string path, std::int64_t device_id, std::string version_text, DeviceList list);
// Blocking: sends the file, then spawns refresh_after_upload. Throws when
// the upload fails (no refresh then).
void upload_task(const std::string& path, std::int64_t device_id, const std::string& version_text,
                 const DeviceList& list);
rt::Task<void> refresh_after_upload(DeviceList list);

// The `version` text read as an unsigned 32-bit decimal: an optional "+"
// and digits only; anything else, nothing at all or a value above
// 4294967295 reads as 0.
std::uint32_t version_number(std::string_view text);
// "id :{:?}      name: {}  displayname :{} version :{}/{}"
std::string row_label(const api::Device& device);

}  // namespace tq::fm_upload
