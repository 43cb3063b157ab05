#pragma once
// "⬆ FW Upload": an administrator logs in to the HTTP service, sees its
// device list and uploads a firmware file for one device with a version.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "data_source/fm_upload.hpp"
#include "ui/page_windows.hpp"

namespace tq::ui {

class FwUploadPage final : public Page {
 public:
  // Modal file choice given the starting folder; nothing when cancelled.
  using FilePicker = std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

  FwUploadPage();
  std::string_view name() const override;
  void show(bool& open) override;

  // The window's body: the device table once any login set the session
  // cookie (shows_table), the login form before.
  void ui();
  static bool shows_table();
  void login_form();
  void device_table();

  static fm_upload::DeviceList new_state();

  std::string user_name;
  std::string password;  // only in memory and in the login request
  fm_upload::DeviceList devices = new_state();

  // The native dialog and its starting folder; tests put doubles here.
  FilePicker pick_file;
  std::function<std::filesystem::path()> start_folder;

  // Rows built by the last device table (only those in view are).
  std::size_t rows_built() const { return rows_built_; }

 private:
  // The "upload" button of a row was clicked; the list is locked.
  void upload_clicked(const fm_upload::DeviceRow& row);
  std::size_t rows_built_ = 0;
};

}  // namespace tq::ui
