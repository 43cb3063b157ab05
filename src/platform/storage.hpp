#pragma once
// Per-user key-value storage of texts: one JSON object in one file, written
// atomically (temp file in the same folder, fsync, rename) so a crash during
// a save leaves the last good state on disk.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace tq::platform {

// The storage file's name inside the application's folder.
inline constexpr const char* kStorageFileName = "storage.json";
// An unreadable storage file is kept under its name with this suffix.
inline constexpr const char* kBadSuffix = ".bad";

// The application's per-user folder: $XDG_DATA_HOME/<app_name>, else
// $HOME/.local/share/<app_name>; empty when neither variable is usable.
std::optional<std::filesystem::path> user_data_dir(std::string_view app_name);

class FileStorage final : public Storage {
 public:
  // Creates `dir` when missing and reads its storage file if there is one.
  // Empty (with `error` set) when the folder cannot be created. A storage
  // file that cannot be read or parsed is moved aside to "storage.json.bad"
  // (replacing an older one) and an empty store starts, with one line on
  // stderr that says so.
  static std::unique_ptr<FileStorage> open(const std::filesystem::path& dir, std::string* error = nullptr);

  std::optional<std::string> get_string(std::string_view key) const override;
  void set_string(std::string_view key, std::string value) override;
  bool flush() override;

  const std::filesystem::path& file() const { return file_; }
  // The reason of the last failed flush.
  const std::string& last_error() const { return last_error_; }

 private:
  explicit FileStorage(std::filesystem::path file) : file_(std::move(file)) {}
  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;
  std::string last_error_;
};

// Opens the per-user storage of `app_name`; prints one line on stderr and
// returns nullptr when saving is not possible.
std::unique_ptr<FileStorage> open_user_storage(std::string_view app_name);

}  // namespace tq::platform
