/*
 * Keeps string key/value pairs in one JSON object file in a per-user folder. open_user_storage
 * finds the folder through user_data_dir and opens it with FileStorage::open, which loads the
 * file's string members into a map. get_string and set_string touch only that map, and nothing
 * reaches disk until flush writes the whole map to a temporary file and renames it over the old
 * one. An unreadable file is moved aside and the storage starts empty.
 */
#include "platform/storage.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "runtime/log.hpp"

namespace tq::platform {
namespace fs = std::filesystem;

// Gives nullopt only when XDG_DATA_HOME is not absolute and HOME is unset or empty; HOME=/home/u
// with app name A gives /home/u/.local/share/A.
std::optional<fs::path> user_data_dir(std::string_view app_name) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  if (xdg && xdg[0] == '/') return fs::path(xdg) / std::string(app_name);
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return fs::path(home) / ".local" / "share" / std::string(app_name);
  return std::nullopt;
}

std::unique_ptr<FileStorage> FileStorage::open(const fs::path& dir, std::string* error) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // is_directory also rejects a path that exists but is not a folder, whatever ec reports.
  if (ec || !fs::is_directory(dir)) {
    if (error) *error = "cannot create " + dir.string() + ": " + (ec ? ec.message() : "not a folder");
    return nullptr;
  }
  std::unique_ptr<FileStorage> st(new FileStorage(dir / kStorageFileName));
  // With symlink_status, a dangling symlink still counts as present and goes down the read path.
  if (!fs::exists(fs::symlink_status(st->file_, ec))) return st;  // first run
  std::string why;
  std::ifstream in(st->file_, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
  } else {
    std::stringstream buf;
    buf << in.rdbuf();
    try {
      auto j = nlohmann::json::parse(buf.str());
      if (!j.is_object()) throw std::runtime_error("not a JSON object");
      // Non-string members are skipped, so they vanish from the file at the next flush.
      for (auto& [k, v] : j.items()) {
        if (v.is_string()) st->values_[k] = v.get<std::string>();
      }
      return st;
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  // Drops anything loaded before the failure, so the storage really starts empty.
  st->values_.clear();
  // The next save replaces the file: keep the unreadable one beside it so
  // that it can be mended by hand.
  const fs::path bad = st->file_.string() + kBadSuffix;
  std::string kept = "kept as " + bad.filename().string();
  // When the rename fails, the unreadable file stays in place and the next flush overwrites it.
  if (::rename(st->file_.c_str(), bad.c_str()) != 0) kept = std::string("cannot keep it: ") + std::strerror(errno);
  rt::err_line("storage: " + st->file_.string() + " is unreadable (" + why + "), " + kept + ", starting empty");
  return st;
}

std::optional<std::string> FileStorage::get_string(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void FileStorage::set_string(std::string_view key, std::string value) {
  values_.insert_or_assign(std::string(key), std::move(value));
}

namespace {

// Loops because write may take fewer bytes than asked; EINTR retries, and any other error fails.
bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool FileStorage::flush() {
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [k, v] : values_) j[k] = v;
  // Invalid UTF-8 in a value must not make the save throw.
  const std::string data = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";

  // mkstemp fills in the XXXXXX in place, so tmpl then holds the real name used by rename and
  // unlink below.
  std::string tmpl = (file_.parent_path() / (file_.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) {
    last_error_ = "cannot create a temporary file in " + file_.parent_path().string() + ": " + std::strerror(errno);
    return false;
  }
  // The data is synced before the rename, so the final name never points at unwritten contents.
  bool ok = write_all(fd, data) && ::fsync(fd) == 0;
  // errno is captured at once because close may change it; the first failure's errno is the one
  // reported.
  int saved_errno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  // Renaming within the same folder replaces the old file in one step, so a crash leaves either
  // the old or the new contents.
  if (ok && ::rename(tmpl.c_str(), file_.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    last_error_ = "cannot write " + file_.string() + ": " + std::strerror(saved_errno);
    ::unlink(tmpl.c_str());
    return false;
  }
  // Make the rename itself durable.
  int dfd = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  last_error_.clear();
  return true;
}

// A null result means saving is disabled, and the reason has already been logged here.
std::unique_ptr<FileStorage> open_user_storage(std::string_view app_name) {
  auto dir = user_data_dir(app_name);
  if (!dir) {
    rt::err_line("Saving disabled: no per-user data folder (neither XDG_DATA_HOME nor HOME is set)");
    return nullptr;
  }
  std::string error;
  auto st = FileStorage::open(*dir, &error);
  if (!st) rt::err_line("Saving disabled: " + error);
  return st;
}

}  // namespace tq::platform
