#include "api/transfers.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "api/api.hpp"
#include "api/http.hpp"
#include "api/messages.hpp"
#include "runtime/log.hpp"

namespace tq::api {
namespace fs = std::filesystem;
using namespace detail;

namespace {

// No "_" in it: the firmware folder reader skips names of fewer than three
// "_"-separated parts, so a download in progress is never taken for firmware.
constexpr std::string_view kPartPrefix = ".download-";
constexpr std::string_view kPartSuffix = ".part";

fs::path temporary_name() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%016llx%08llx%s", kPartPrefix.data(), static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng() & 0xFFFFFFFFu), kPartSuffix.data());
  return fs::path(buf);
}

bool is_part_name(const std::string& name) {
  return name.size() > kPartPrefix.size() + kPartSuffix.size() && name.rfind(kPartPrefix, 0) == 0 &&
         name.compare(name.size() - kPartSuffix.size(), kPartSuffix.size(), kPartSuffix) == 0;
}

// Flushes a file's or a folder's data and metadata to disk.
void sync_path_fd(int fd, const fs::path& p) {
#ifdef _WIN32
  if (_commit(fd) != 0) throw Error("cannot sync " + p.string());
#else
  if (::fsync(fd) != 0) throw Error("cannot sync " + p.string() + ": " + std::strerror(errno));
#endif
}

// After the rename: the folder's entry for the new name reaches the disk.
void sync_folder(const fs::path& folder) {
#ifndef _WIN32
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Error("cannot sync folder " + folder.string() + ": " + std::strerror(errno));
  try {
    sync_path_fd(fd, folder);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
#else
  (void)folder;
#endif
}

std::FILE* create_exclusive(const fs::path& p) {
#ifdef _WIN32
  return _wfopen(p.c_str(), L"wbx");
#else
  return std::fopen(p.c_str(), "wbx");
#endif
}

// The temporary file of one download; removed unless it took its final name.
struct PartFile {
  static constexpr std::size_t kWriteBehind = 4u << 20;
  fs::path path;
  std::FILE* f = nullptr;
  bool kept = false;
  std::size_t written = 0;         // bytes written so far
  std::size_t handed_to_disk = 0;  // bytes whose disk write has been started

  ~PartFile() {
    if (f) std::fclose(f);
    if (!kept && !path.empty()) {
      std::error_code ec;
      fs::remove(path, ec);
    }
  }
  void open_in(const fs::path& folder) {
    fs::create_directories(folder);
    remove_stale_part_files(folder, std::chrono::hours(24));
    path = folder / temporary_name();
    f = create_exclusive(path);
    if (!f) throw Error("cannot create file " + path.string());
  }
  void write(const char* data, std::size_t n) {
    if (std::fwrite(data, 1, n, f) != n) throw Error("cannot write file " + path.string());
    written += n;
#ifdef __linux__
    // Starts the disk writes while the body is still arriving, so the flush
    // at the end has little left to wait for.
    if (written - handed_to_disk >= kWriteBehind) {
      if (std::fflush(f) != 0) throw Error("cannot write file " + path.string());
      ::sync_file_range(fileno(f), static_cast<off_t>(handed_to_disk), static_cast<off_t>(written - handed_to_disk),
                        SYNC_FILE_RANGE_WRITE);
      handed_to_disk = written;
    }
#endif
  }
  // Flushed to disk before it takes its final name, so a power loss never
  // leaves a short file under a firmware name.
  void close() {
    std::FILE* g = std::exchange(f, nullptr);
    if (std::fflush(g) != 0) {
      std::fclose(g);
      throw Error("cannot write file " + path.string());
    }
    try {
      sync_path_fd(fileno(g), path);
    } catch (...) {
      std::fclose(g);
      throw;
    }
    if (std::fclose(g) != 0) throw Error("cannot write file " + path.string());
  }
};

void download_blocking(const std::string& url, std::int64_t dev_id, const fs::path& folder,
                       const std::string& name) {
  Request req;
  req.url = url;
  req.json_body = write_body(download_body(dev_id));  // and no Cookie
  // Large reads: fewer, bigger writes to the file; memory stays bounded.
  req.receive_buffer = 1024 * 1024;

  PartFile part;
  HeadHandler on_head = [&](const AnswerHead& head) {
    if (head.status != 200) return false;  // nothing on disk is touched
    part.open_in(folder);
    return true;
  };
  BodyHandler on_body = [&](const char* data, std::size_t n) {
    part.write(data, n);
    return true;
  };
  Outcome out = perform(req, on_head, on_body);
  if (!out.head_seen) throw Error("error sending request for url (" + url + "): no answer");
  if (out.head.status != 200) throw Error(out.head.describe());
  part.close();
  // Replaces an earlier file of that name in one step.
  fs::rename(part.path, folder / name);
  part.kept = true;
  sync_folder(folder);
}

}  // namespace

void remove_stale_part_files(const fs::path& folder, std::chrono::seconds age) {
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!is_part_name(it->path().filename().string()) || !it->is_regular_file(e2)) continue;
    const auto written = it->last_write_time(e2);
    if (!e2 && now - written > age) fs::remove(it->path(), e2);
  }
}

std::string firmware_file_name(std::int64_t dev_id, std::int64_t version) {
  return "X_" + std::to_string(dev_id) + "_" + std::to_string(version);
}

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  return true;
}

std::string guess_content_type(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kTypes{{
      {"7z", "application/x-7z-compressed"}, {"bin", "application/octet-stream"}, {"bmp", "image/bmp"},
      {"css", "text/css"}, {"csv", "text/csv"}, {"exe", "application/x-msdownload"}, {"gif", "image/gif"},
      {"gz", "application/gzip"}, {"htm", "text/html"}, {"html", "text/html"}, {"ico", "image/x-icon"},
      {"jpeg", "image/jpeg"}, {"jpg", "image/jpeg"}, {"js", "application/javascript"},
      {"json", "application/json"}, {"mp3", "audio/mpeg"}, {"mp4", "video/mp4"}, {"pdf", "application/pdf"},
      {"png", "image/png"}, {"svg", "image/svg+xml"}, {"tar", "application/x-tar"}, {"txt", "text/plain"},
      {"wav", "audio/wav"}, {"webp", "image/webp"}, {"xml", "text/xml"}, {"zip", "application/zip"},
      {"hex", "text/plain"},
  }};
  std::string ext = fs::path(std::string(file_name)).extension().string();
  if (ext.size() > 1) {
    ext.erase(0, 1);
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& [e, type] : kTypes)
      if (e == ext) return std::string(type);
  }
  return "application/octet-stream";
}

rt::Task<void> download_dev_upgrade_file(std::int64_t dev_id, std::int64_t version, fs::path folder) {
  std::string name = firmware_file_name(dev_id, version);
  if (!is_plain_file_name(name)) throw Error("refused firmware file name " + name);
  auto job = [url = BASE_URL() + "/downloadDevUpgradeFile", dev_id, folder = std::move(folder),
              name = std::move(name)] { download_blocking(url, dev_id, folder, name); };
  co_await rt::spawn_blocking(std::move(job));
}

void admin_upload_firmware(const std::string& path, std::int64_t dev_id, const std::string& version,
                           std::chrono::milliseconds timeout) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw Error("cannot open file " + debug_text(std::string_view(path)));
  std::string file_name = fs::path(path).filename().string();

  Request req;
  req.url = BASE_URL() + "/admin_upload_firmware";
  req.timeout = timeout;
  req.form.push_back(FormPart{"devIdStr", std::to_string(dev_id), false, {}, {}, {}});
  req.form.push_back(FormPart{"version", version, false, {}, {}, {}});
  req.form.push_back(FormPart{"upload_firmware", {}, true, path, file_name, guess_content_type(file_name)});
  if (auto cookie = COOKIE.get()) req.headers.push_back(cookie_header(*cookie));

  std::string body;
  BodyHandler on_body = [&body](const char* data, std::size_t n) {
    append_answer_body(body, data, n);
    return true;
  };
  Outcome out = perform(req, {}, on_body);
  if (!out.head_seen) throw Error("error sending request for url (" + req.url + "): no answer");
  // Whatever the status: a readable envelope is the answer.
  auto r = read_response<NoPayload>(body);
  rt::out_line("___ rrreeesss :: " + debug_text(r));
}

}  // namespace tq::api
