/*
 * Runs the firmware-upload page's background work: login then refresh, and an upload on the
 * blocking pool followed by a refresh. Each entry point spawns a task and returns at once; the
 * tasks reach the page only through the shared DeviceRows.
 */
#include "data_source/fm_upload.hpp"

#include <utility>

#include "api/api.hpp"
#include "api/transfers.hpp"

namespace tq::fm_upload {

void login(std::string user_name, std::string password, DeviceList list) {
  rt::spawn(login_task(std::move(user_name), std::move(password), std::move(list)), "fm_upload::login_task");
}

rt::Task<void> login_task(std::string user_name, std::string password, DeviceList list) {
  // The answer only matters for the cookie; the refresh runs whatever errCode.
  co_await api::admin_login(std::move(user_name), std::move(password));
  co_await refresh_devices(std::move(list));
}

rt::Task<void> refresh_devices(DeviceList list) {
  auto answer = co_await api::admin_get_devices();
  if (!answer.data) co_return;
  std::vector<DeviceRow> rows;
  rows.reserve(answer.data->devices.size());
  for (auto& d : answer.data->devices) rows.push_back(DeviceRow{std::move(d), {}});
  // The lock is taken only after the new rows are built, so the page never waits on the service;
  // each new row starts with an empty version text.
  std::lock_guard lk(list->mu);
  list->rows = std::move(rows);
  ++list->generation;
}

void upload(std::string path, std::int64_t device_id, std::string version_text, DeviceList list) {
  auto job = [path = std::move(path), device_id, version = std::move(version_text), list = std::move(list)] {
    upload_task(path, device_id, version, list);
  };
  // The job is moved into a coroutine that awaits spawn_blocking, so the blocking send runs on the
  // blocking pool.
  auto run = [](decltype(job) j) -> rt::Task<void> { co_await rt::spawn_blocking(std::move(j)); };
  rt::spawn(run(std::move(job)), "fm_upload::upload_task");
}

void upload_task(const std::string& path, std::int64_t device_id, const std::string& version_text,
                 const DeviceList& list) {
  api::admin_upload_firmware(path, device_id, version_text);
  // If admin_upload_firmware throws, this spawn is never reached and no refresh follows.
  rt::spawn(refresh_after_upload(list), "fm_upload::refresh_after_upload");
}

rt::Task<void> refresh_after_upload(DeviceList list) { co_await refresh_devices(std::move(list)); }

std::uint32_t version_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit keeps v small: "4294967296" reaches 429496729 after nine digits
    // and exceeds the limit on the tenth, giving 0.
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

std::string row_label(const api::Device& d) {
  return "id :" + std::to_string(d.id) + "      name: " + d.name + "  displayname :" + d.displayName +
         " version :" + d.version + "/" + std::to_string(version_number(d.version));
}

}  // namespace tq::fm_upload
