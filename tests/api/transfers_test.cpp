/*
 * Tests the firmware download and upload calls against the loopback peers of support.hpp, plus the
 * file-name and content-type helpers. ApiTransfer gives each test an empty folder of its own and
 * clears the stored cookie. Downloads go into its dev_fm subfolder, which is left uncreated so
 * tests can check whether a download makes it. An fsync wrapper records every fsync of the
 * process, so one test can check the order of flush, rename and folder flush. ApiUpload adds a
 * service that records the multipart parts and the cookie of the latest request.
 */
#include "api/transfers.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "api/api.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

// Every fsync of this process, in order: what the descriptor names and
// whether the download's final file was in place at that moment.
namespace fsync_spy {
struct Call {
  std::string path;
  bool final_in_place = false;
};
std::mutex mu;
std::vector<Call> calls;
std::string watched_final;  // full path of the final file to look for
}  // namespace fsync_spy

// Defining fsync in the test binary puts it ahead of the C library's for the whole process; dlsym
// with RTLD_NEXT finds the real one, which is called after the record is made.
extern "C" int fsync(int fd) {
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  char buf[4096];
  // readlink of /proc/self/fd/N gives the path the descriptor names, without a terminating NUL,
  // hence the assign with n.
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
  {
    std::lock_guard lk(fsync_spy::mu);
    fsync_spy::Call c;
    if (n > 0) c.path.assign(buf, static_cast<std::size_t>(n));
    // Checked at the moment of the fsync, so each record shows whether the rename had already
    // happened.
    c.final_in_place = !fsync_spy::watched_final.empty() && ::access(fsync_spy::watched_final.c_str(), F_OK) == 0;
    fsync_spy::calls.push_back(std::move(c));
  }
  return real(fd);
}

namespace tq::api {
namespace {

namespace fs = std::filesystem;
using test::Service;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // Sorted so comparisons don't depend on directory order; names starting with a dot are listed
  // too.
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string firmware_bytes(std::int64_t id, std::size_t size) {
  // Starts with the id and three bytes including a NUL, so bodies differ per id and a body cut at
  // a NUL would not match. The rest comes from each position; for example, index 7 holds 7*131%251
  // = 164.
  std::string s = "fw-" + std::to_string(id) + std::string("\0\xFF\x01", 3);
  while (s.size() < size) s += static_cast<char>(s.size() * 131 % 251);
  // Also cuts the prefix when size is smaller than it.
  s.resize(size);
  return s;
}

class ApiTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Runtime::ensure();
    static int n = 0;
    // The pid keeps processes apart and the static counter keeps the tests of one process apart;
    // remove_all clears leftovers from an earlier run with the same pid.
    dir_ = fs::temp_directory_path() / ("tq-api-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Only the path is set here; the folder itself is not created.
    fm_ = dir_ / "dev_fm";
    // Clears the stored cookie so no test inherits one.
    COOKIE.take();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void download(std::int64_t id, std::int64_t version) {
    // Waits on the calling thread for the download task; its exception reaches the test.
    rt::block_on(download_dev_upgrade_file(id, version, fm_));
  }

  fs::path dir_, fm_;
};

TEST_F(ApiTransfer, DownloadStoresTheBodyUnderItsName) {
  std::mutex mu;
  std::vector<httplib::Request> seen;
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/downloadDevUpgradeFile", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu);
        seen.push_back(req);
      }
      auto id = nlohmann::json::parse(req.body).at("deviceId").get<std::int64_t>();
      // The answer's cookie must be ignored, as the last check shows.
      res.set_header("Set-Cookie", "from=download");
      res.set_content(firmware_bytes(id, 70000), "application/octet-stream");
    });
  });
  COOKIE.set("sid=7");
  struct Case {
    std::int64_t id, version;
    const char* name;
  } cases[] = {{5, 12, "X_5_12"}, {-1, 0, "X_-1_0"}, {1234, 7, "X_1234_7"}};
  for (auto& c : cases) {
    ASSERT_NO_THROW(download(c.id, c.version)) << c.name;
    EXPECT_EQ(read_file(fm_ / c.name), firmware_bytes(c.id, 70000)) << c.name;
  }
  // Nothing but the firmware files: no temporary left behind.
  EXPECT_EQ(names_in(fm_), (std::vector<std::string>{"X_-1_0", "X_1234_7", "X_5_12"}));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(seen[1].body), (nlohmann::json{{"deviceId", -1}}));
  // The stored cookie is not sent with a download request.
  for (auto& r : seen) EXPECT_FALSE(r.has_header("Cookie"));
  EXPECT_EQ(get_cookie(), std::optional<std::string>("sid=7"));
}

TEST_F(ApiTransfer, DownloadReplacesAnEarlierFileAndKeepsAnEmptyBody) {
  std::string body;
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/downloadDevUpgradeFile",
           [&](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/octet-stream"); });
  });
  fs::create_directories(fm_);
  // A longer earlier file must come out as exactly the new body.
  write_file(fm_ / "X_5_12", std::string(100000, 'o'));
  body = "new";
  download(5, 12);
  EXPECT_EQ(read_file(fm_ / "X_5_12"), "new");
  body.clear();
  // An empty body still gives a file, of size zero.
  download(5, 12);
  EXPECT_TRUE(fs::exists(fm_ / "X_5_12"));
  EXPECT_EQ(fs::file_size(fm_ / "X_5_12"), 0u);
  EXPECT_EQ(names_in(fm_), (std::vector<std::string>{"X_5_12"}));
}

TEST_F(ApiTransfer, DownloadRefusedTouchesNothing) {
  // Even 2xx statuses other than 200 are refused. Each pass builds a new Service on the same port,
  // after the previous pass's one was destroyed at the end of its pass.
  for (int status : {201, 204, 404, 500}) {
    SCOPED_TRACE(status);
    Service svc([&](httplib::Server& s) {
      s.Post("/v1/downloadDevUpgradeFile", [&](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_content("firmware?", "application/octet-stream");
      });
    });
    fs::remove_all(fm_);
    EXPECT_THROW(download(5, 12), Error);
    EXPECT_FALSE(fs::exists(fm_));  // the folder is not even made

    fs::create_directories(fm_);
    write_file(fm_ / "X_5_12", "old");
    // An existing file stays as it was, and no temporary is left.
    EXPECT_THROW(download(5, 12), Error);
    EXPECT_EQ(read_file(fm_ / "X_5_12"), "old");
    EXPECT_EQ(names_in(fm_), (std::vector<std::string>{"X_5_12"}));
  }
}

TEST_F(ApiTransfer, InterruptedDownloadLeavesNoFirmware) {
  // Promises 1000000 bytes but sends 4000 and closes the connection, so the body ends early.
  test::RawService svc("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + std::string(4000, 'p'));
  EXPECT_THROW(download(5, 12), Error);
  EXPECT_FALSE(fs::exists(fm_ / "X_5_12"));
  // The folder may or may not have been made, but it must hold nothing.
  if (fs::exists(fm_)) {
    EXPECT_TRUE(names_in(fm_).empty());
  }

  fs::create_directories(fm_);
  write_file(fm_ / "X_5_12", "old");
  EXPECT_THROW(download(5, 12), Error);
  EXPECT_EQ(read_file(fm_ / "X_5_12"), "old");
  EXPECT_EQ(names_in(fm_), (std::vector<std::string>{"X_5_12"}));
}

// The body reaches the disk before the file takes its firmware name, and
// the folder's new entry after the rename.
TEST_F(ApiTransfer, DownloadIsFlushedThenRenamedThenTheFolderFlushed) {
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/downloadDevUpgradeFile", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(firmware_bytes(9, 5000), "application/octet-stream");
    });
  });
  fs::create_directories(fm_);
  // canonical resolves any symlink in the temporary directory, matching the resolved paths
  // readlink reports to the spy.
  const fs::path final_path = fs::canonical(fm_) / "X_9_1";
  {
    std::lock_guard lk(fsync_spy::mu);
    fsync_spy::calls.clear();
    // The spy's state is shared with whichever thread calls fsync, so it is reset and armed under
    // its lock.
    fsync_spy::watched_final = final_path.string();
  }
  download(9, 1);
  std::vector<fsync_spy::Call> calls;
  {
    std::lock_guard lk(fsync_spy::mu);
    calls = fsync_spy::calls;
    fsync_spy::watched_final.clear();
  }
  EXPECT_EQ(read_file(final_path), firmware_bytes(9, 5000));
  const std::string folder = fs::canonical(fm_).string();
  std::vector<std::string> seen;
  for (auto& c : calls) {
    // rfind at position 0 is a prefix test.
    if (c.path.rfind(folder, 0) != 0) continue;  // not this download's
    const std::string name = c.path.substr(folder.size());
    // An empty remainder means the folder itself was flushed.
    if (name.empty()) {
      seen.push_back(c.final_in_place ? "folder after rename" : "folder before rename");
    } else if (name.rfind("/.download-", 0) == 0) {
      seen.push_back(c.final_in_place ? "part after rename" : "part before rename");
    } else {
      seen.push_back("other " + name);
    }
  }
  // Exactly one flush of the part file before the rename, then one of the folder after it; any
  // other fsync inside the folder fails the test.
  EXPECT_EQ(seen, (std::vector<std::string>{"part before rename", "folder after rename"}));
}

// Temporary files of downloads that never ended go once they are a day
// old; younger ones may belong to a download still running.
TEST_F(ApiTransfer, StaleTemporaryFilesGoWhenTheNextDownloadStarts) {
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/downloadDevUpgradeFile",
           [&](const httplib::Request&, httplib::Response& res) { res.set_content("fw", "application/octet-stream"); });
  });
  fs::create_directories(fm_);
  const auto now = fs::file_time_type::clock::now();
  auto make = [&](const char* name, std::chrono::hours age) {
    write_file(fm_ / name, "x");
    fs::last_write_time(fm_ / name, now - age);
  };
  // Ages of 25 and 23 hours sit on either side of the one-day limit.
  make(".download-00000000000000aa00000001.part", std::chrono::hours(25));  // stale
  make(".download-00000000000000bb00000002.part", std::chrono::hours(23));  // maybe still running
  make("X_1_1", std::chrono::hours(100));                                  // firmware stays, however old
  make(".download-notes.txt", std::chrono::hours(100));                     // not a download's
  download(5, 12);
  // Only the 25-hour part file is gone.
  EXPECT_EQ(names_in(fm_), (std::vector<std::string>{".download-00000000000000bb00000002.part",
                                                     ".download-notes.txt", "X_1_1", "X_5_12"}));
}

TEST_F(ApiTransfer, NoServiceIsAFailure) {
  // Nothing listens on the port, so the call fails and the folder is never made.
  EXPECT_THROW(download(5, 12), Error);
  EXPECT_FALSE(fs::exists(fm_));
}

TEST_F(ApiTransfer, FolderInTheWayIsAFailure) {
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/downloadDevUpgradeFile",
           [&](const httplib::Request&, httplib::Response& res) { res.set_content("fw", "application/octet-stream"); });
  });
  // dev_fm is a plain file where the folder should be. Any exception type is accepted, but the
  // file must be untouched.
  write_file(fm_, "a plain file");
  EXPECT_ANY_THROW(download(5, 12));
  EXPECT_EQ(read_file(fm_), "a plain file");
}

// Two presses of the button: each download writes its own temporary file,
// so the final file is one whole body, never a mix.
TEST_F(ApiTransfer, ConcurrentDownloadsOfOneFileDoNotMix) {
  constexpr int kDownloads = 6;
  // 3 << 20 is 3145728 bytes per body.
  constexpr std::size_t kSize = 3 << 20;
  std::atomic<int> next{0};
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/downloadDevUpgradeFile", [&](const httplib::Request&, httplib::Response& res) {
      // Each request fills its body with its own letter: 'a' for the first through 'f' for the
      // sixth.
      char fill = static_cast<char>('a' + next++);
      // Sent in small pieces so the downloads overlap.
      res.set_content_provider(kSize, "application/octet-stream",
                               [fill](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 // At most 64 KiB per call; the offset is unused because every
                                 // byte of one body is the same.
                                 std::string piece(std::min<std::size_t>(length, 64 * 1024), fill);
                                 sink.write(piece.data(), piece.size());
                                 (void)offset;
                                 return true;
                               });
    });
  });
  auto one = [](fs::path folder) -> rt::Task<void> { co_await download_dev_upgrade_file(3, 4, folder); };
  std::vector<std::future<void>> done;
  auto& runtime = rt::Runtime::ensure();
  // All six are started on the runtime's executor before any is awaited, so they run together;
  // get() rethrows a download's exception.
  for (int i = 0; i < kDownloads; ++i)
    done.push_back(asio::co_spawn(runtime.task_executor(), one(fm_), asio::use_future));
  for (auto& f : done) EXPECT_NO_THROW(f.get());
  // Every download sent its own request.
  EXPECT_EQ(next.load(), kDownloads);
  std::string got = read_file(fm_ / "X_3_4");
  ASSERT_EQ(got.size(), kSize);
  // One letter throughout means the file is a single whole body.
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos) << "bodies mixed";
  // No temporary of any of the six is left.
  EXPECT_EQ(names_in(fm_), (std::vector<std::string>{"X_3_4"}));
}

TEST(ApiFirmwareName, DecimalIdAndVersion) {
  EXPECT_EQ(firmware_file_name(5, 12), "X_5_12");
  EXPECT_EQ(firmware_file_name(-1, 0), "X_-1_0");
  // The int64 minimum comes out with all its digits.
  EXPECT_EQ(firmware_file_name(std::numeric_limits<std::int64_t>::min(), 7), "X_-9223372036854775808_7");
}

TEST(ApiFirmwareName, OnlyPlainNamesStayInTheFolder) {
  // Empty names, dot names, either slash and a drive-style colon are refused; a name merely
  // starting with two dots is allowed.
  for (const char* bad : {"", ".", "..", "../x", "X_1_../../x", "a/b", "a\\b", "C:x"}) EXPECT_FALSE(is_plain_file_name(bad)) << bad;
  for (const char* good : {"X_1_2", "X_-1_0", "..x", "a.b"}) EXPECT_TRUE(is_plain_file_name(good)) << good;
}

TEST(ApiContentType, GuessedFromTheExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {{"fw.bin", "application/octet-stream"}, {"firmware", "application/octet-stream"},
               {"fw.unknownext", "application/octet-stream"}, {".hidden", "application/octet-stream"},
               {"a.txt", "text/plain"}, {"a.PNG", "image/png"}, {"a.json", "application/json"},
               {"a.zip", "application/zip"}, {"dir.v2/fw", "application/octet-stream"}};
  // Extension case does not matter, a dot in a folder name is not an extension, and a name made of
  // a leading dot and text gets the default.
  for (auto& c : cases) EXPECT_EQ(guess_content_type(c.name), c.type) << c.name;
}

// ---------------------------------------------------------------------------
// Upload

struct Part {
  std::string name, filename, content_type, content;
};

class ApiUpload : public ApiTransfer {
 protected:
  // A service that records the multipart parts in the order they came.
  void serve(int status, std::string answer) {
    // Held in svc_ so a test can replace or drop the service. svc_ is declared last, so it is
    // destroyed first and its handler never outlives the members it writes.
    svc_ = std::make_unique<Service>([this, status, answer](httplib::Server& s) {
      // Taking a ContentReader lets the handler read the multipart body itself: the first callback
      // opens a part when its headers arrive, and the second appends body bytes to the latest
      // part.
      s.Post("/v1/admin_upload_firmware",
             [this, status, answer](const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader) {
               std::vector<Part> parts;
               if (req.is_multipart_form_data()) {
                 reader(
                     [&](const httplib::MultipartFormData& f) {
                       parts.push_back(Part{f.name, f.filename, f.content_type, {}});
                       return true;
                     },
                     [&](const char* data, std::size_t n) {
                       parts.back().content.append(data, n);
                       return true;
                     });
               }
               std::lock_guard lk(mu_);
               // Each request replaces the recorded parts and cookie; the lock is needed because
               // the handler runs on a server thread.
               parts_ = parts;
               cookie_ = req.has_header("Cookie") ? std::optional(req.get_header_value("Cookie")) : std::nullopt;
               ++requests_;
               res.status = status;
               res.set_header("Set-Cookie", "from=upload");
               res.set_content(answer, "application/json");
             });
    });
  }
  std::string upload(const std::string& path, std::int64_t id, const std::string& version) {
    ::testing::internal::CaptureStdout();
    try {
      admin_upload_firmware(path, id, version);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      // The capture was ended just above, so stdout is not left captured for later checks.
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }

  std::mutex mu_;
  std::vector<Part> parts_;
  std::optional<std::string> cookie_;
  int requests_ = 0;
  std::unique_ptr<Service> svc_;
};

TEST_F(ApiUpload, SendsThePartsInOrderAndPrintsTheAnswer) {
  serve(200, R"({"errCode":0,"errMsg":"ok"})");
  std::string content = firmware_bytes(9, 300000);
  write_file(dir_ / "fw.bin", content);
  COOKIE.set("sid=1; Path=/");
  // A negative id and a version with spaces show how both text parts are written.
  std::string out = upload((dir_ / "fw.bin").string(), -42, " 1.2 ");
  EXPECT_EQ(out, "___ rrreeesss :: TQResponse { err_code: 0, err_msg: Some(\"ok\"), data: None }\n");
  std::lock_guard lk(mu_);
  ASSERT_EQ(parts_.size(), 3u);
  EXPECT_EQ(parts_[0].name, "devIdStr");
  EXPECT_EQ(parts_[0].content, "-42");
  EXPECT_EQ(parts_[0].content_type, "");
  EXPECT_EQ(parts_[0].filename, "");
  EXPECT_EQ(parts_[1].name, "version");
  EXPECT_EQ(parts_[1].content, " 1.2 ");  // as typed
  EXPECT_EQ(parts_[1].content_type, "");
  EXPECT_EQ(parts_[2].name, "upload_firmware");
  EXPECT_EQ(parts_[2].filename, "fw.bin");
  EXPECT_EQ(parts_[2].content_type, "application/octet-stream");
  EXPECT_TRUE(parts_[2].content == content) << "file content differs";
  // The cookie is sent exactly as stored, attributes included.
  EXPECT_EQ(cookie_, std::optional<std::string>("sid=1; Path=/"));
  // The answer's set-cookie is ignored.
  EXPECT_EQ(get_cookie(), std::optional<std::string>("sid=1; Path=/"));
}

TEST_F(ApiUpload, EmptyVersionNoExtensionNoCookie) {
  serve(200, R"({"errCode":0})");
  write_file(dir_ / "firmware", "abc");
  upload((dir_ / "firmware").string(), 7, "");
  std::lock_guard lk(mu_);
  ASSERT_EQ(parts_.size(), 3u);
  EXPECT_EQ(parts_[1].name, "version");
  EXPECT_EQ(parts_[1].content, "");
  EXPECT_EQ(parts_[2].filename, "firmware");
  // No extension falls back to the octet-stream type.
  EXPECT_EQ(parts_[2].content_type, "application/octet-stream");
  EXPECT_EQ(parts_[2].content, "abc");
  EXPECT_FALSE(cookie_.has_value());
  // With no cookie stored since SetUp, the client reports it is not logged in.
  EXPECT_FALSE(is_logged_in());
}

TEST_F(ApiUpload, EmptyCookieIsSentAsAnEmptyHeader) {
  // A bare peer: the test service's own parser drops empty header lines.
  test::RawService raw("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n{\"errCode\":0}");
  write_file(dir_ / "fw.bin", "abc");
  // Content-Length 13 in the reply above is the length of its JSON answer. An empty but present
  // cookie, unlike no cookie, must still produce the header.
  COOKIE.set("");
  upload((dir_ / "fw.bin").string(), 7, "1");
  auto seen = raw.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The header name followed directly by the line end is the empty value.
  EXPECT_NE(seen[0].find("\r\nCookie:\r\n"), std::string::npos) << seen[0].substr(0, 400);
}

TEST_F(ApiUpload, AnyStatusWithAReadableAnswerIsAnAnswer) {
  // Status 500 with a parseable body is printed, not thrown.
  serve(500, R"({"errCode":7,"errMsg":"bad"})");
  write_file(dir_ / "fw.txt", "x");
  std::string out;
  ASSERT_NO_THROW(out = upload((dir_ / "fw.txt").string(), 1, "2"));
  EXPECT_EQ(out, "___ rrreeesss :: TQResponse { err_code: 7, err_msg: Some(\"bad\"), data: None }\n");
  std::lock_guard lk(mu_);
  // The .txt extension gives text/plain.
  EXPECT_EQ(parts_.at(2).content_type, "text/plain");
}

TEST_F(ApiUpload, UnreadableAnswersFail) {
  write_file(dir_ / "fw.bin", "x");
  // Non-JSON, a JSON answer with an object as data, and an empty body must all throw.
  for (const char* answer : {"<html>oops</html>", R"({"errCode":0,"data":{}})", ""}) {
    SCOPED_TRACE(answer);
    serve(200, answer);
    std::string out = "unset";
    EXPECT_ANY_THROW(out = upload((dir_ / "fw.bin").string(), 1, "2"));
    // Still unset, because upload never returned.
    EXPECT_EQ(out, "unset");
    // Frees the port before the next pass's serve binds it.
    svc_.reset();
  }
}

TEST_F(ApiUpload, MissingFileSendsNothing) {
  serve(200, R"({"errCode":0})");
  EXPECT_THROW(upload((dir_ / "nope.bin").string(), 1, "2"), Error);
  // A folder path is refused like a missing file.
  EXPECT_THROW(upload(dir_.string(), 1, "2"), Error);  // a folder
  std::lock_guard lk(mu_);
  // Both failures happen before any request is sent.
  EXPECT_EQ(requests_, 0);
}

TEST_F(ApiUpload, NoAnswerWithinTheTimeOutFails) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/admin_upload_firmware", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(mu);
      // The handler holds its answer for up to 20 seconds unless released.
      cv.wait_for(lk, std::chrono::seconds(20), [&] { return release; });
      res.set_content(R"({"errCode":0})", "application/json");
    });
  });
  write_file(dir_ / "fw.bin", "x");
  auto start = std::chrono::steady_clock::now();
  // A 300 ms time-out must end the call well before the handler would answer.
  EXPECT_THROW(admin_upload_firmware((dir_ / "fw.bin").string(), 1, "2", std::chrono::milliseconds(300)), Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  {
    std::lock_guard lk(mu);
    release = true;
  }
  // Releasing the handler lets svc's destructor stop the server promptly instead of waiting out
  // the 20 seconds.
  cv.notify_all();
}

TEST_F(ApiUpload, RunsOnTheBlockingPool) {
  serve(200, R"({"errCode":0})");
  write_file(dir_ / "fw.bin", "x");
  auto job = [](std::string path) -> rt::Task<void> {
    auto call = [path] { admin_upload_firmware(path, 3, "4"); };
    // The blocking call is run through spawn_blocking from inside a coroutine.
    co_await rt::spawn_blocking(std::move(call));
  };
  ::testing::internal::CaptureStdout();
  EXPECT_NO_THROW(rt::block_on(job((dir_ / "fw.bin").string())));
  // Only the printed prefix is compared.
  EXPECT_EQ(::testing::internal::GetCapturedStdout().substr(0, 17), "___ rrreeesss :: ");
  std::lock_guard lk(mu_);
  EXPECT_EQ(requests_, 1);
}

}  // namespace
}  // namespace tq::api
