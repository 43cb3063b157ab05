// Firmware download from a local server: our download against the curl
// command-line tool fetching the same body from the same server, and the
// peak resident memory of the download process for two body sizes.
//
//   download_bench            run the comparison (prints the ratio last)
//   download_bench --child HOST DIR MIB
//                             one download of MIB MiB (used by the above)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "api/transfers.hpp"
#include "runtime/runtime.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kMiB = 1 << 20;

int child(const std::string& host, const fs::path& dir, std::int64_t mib) {
  setenv("TAVREL_SERVICE_HOST", host.c_str(), 1);
  auto runtime = tq::rt::Runtime::build();
  auto start = Clock::now();
  tq::rt::block_on(tq::api::download_dev_upgrade_file(mib, 1, dir / "dev_fm"));
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  // Peak resident memory of this process (after exec, so the parent's
  // memory does not count).
  double hwm_kib = 0;
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmHWM: %lf kB", &hwm_kib) == 1) break;
    std::fclose(f);
  }
  std::printf("%.6f %.1f\n", s, hwm_kib);
  return 0;
}

struct Run {
  double wall = 0;      // seconds, process start to exit
  double transfer = 0;  // seconds, as the process itself timed the transfer
  double max_rss = 0;   // MiB (VmHWM, our process only)
  double flush = 0;     // seconds to flush curl's file and folder to disk
};

// What our download does before it ends and curl does not: the file and its
// folder flushed to disk.
double flush_to_disk(const fs::path& file) {
  auto start = Clock::now();
  for (const fs::path& p : {file, file.parent_path()}) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Run run_process(const std::vector<std::string>& args, const std::string& stdout_file) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  auto start = Clock::now();
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  Run r;
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  double hwm_kib = 0;
  if (std::FILE* f = std::fopen(stdout_file.c_str(), "r")) {
    if (std::fscanf(f, "%lf %lf", &r.transfer, &hwm_kib) < 1) r.transfer = 0;
    std::fclose(f);
  }
  r.max_rss = hwm_kib / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed\n", argv[0]);
    std::exit(1);
  }
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return child(argv[2], argv[3], std::atoll(argv[4]));

  const std::string host = "127.0.3." + std::to_string(1 + getpid() % 250);
  const fs::path dir = fs::temp_directory_path() / ("tq-download-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  // The body: deviceId MiB of a fixed pattern, sent in 1 MiB pieces.
  std::string pattern(kMiB, '\0');
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 131 % 251);
  httplib::Server server;
  server.Post("/v1/downloadDevUpgradeFile", [&](const httplib::Request& req, httplib::Response& res) {
    auto mib = static_cast<std::size_t>(std::atoll(req.body.c_str() + req.body.find(':') + 1));
    res.set_content_provider(mib * kMiB, "application/octet-stream",
                             [&pattern](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               std::size_t at = offset % kMiB;
                               std::size_t n = std::min(length, kMiB - at);
                               return sink.write(pattern.data() + at, n);
                             });
  });
  server.set_socket_options([](socket_t s) {
    int yes = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (!server.bind_to_port(host, 3000)) {
    std::fprintf(stderr, "cannot listen on %s:3000\n", host.c_str());
    return 1;
  }
  std::thread serving([&] { server.listen_after_bind(); });
  // stop() has no effect before the server listens: wait for it.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string curl = "/usr/bin/curl";
  const std::string url = "http://" + host + ":3000/v1/downloadDevUpgradeFile";
  const std::string out = (dir / "stdout").string();

  auto ours = [&](int mib) {
    Run r = run_process({self, "--child", host, dir.string(), std::to_string(mib)}, out);
    auto file = dir / "dev_fm" / ("X_" + std::to_string(mib) + "_1");
    if (fs::file_size(file) != mib * kMiB) {
      std::fprintf(stderr, "download incomplete\n");
      std::exit(1);
    }
    fs::remove(file);
    return r;
  };
  auto theirs = [&](int mib) {
    auto file = dir / "curl.out";
    Run r = run_process({curl, "-sS", "-o", file.string(), "-X", "POST", "-H", "Content-Type: application/json",
                         "--data-binary", "{\"deviceId\":" + std::to_string(mib) + "}", "-w", "%{time_total}", url},
                        out);
    if (fs::file_size(file) != mib * kMiB) {
      std::fprintf(stderr, "curl download incomplete\n");
      std::exit(1);
    }
    r.flush = flush_to_disk(file);
    fs::remove(file);
    return r;
  };

  ours(8);  // warm-up of page cache and server
  theirs(8);
  constexpr int kRounds = 15;
  std::vector<double> our_wall, curl_wall, our_xfer, curl_xfer, curl_durable, our_rss8, our_rss64;
  for (int i = 0; i < kRounds; ++i) {
    Run a = ours(64);
    Run b = theirs(64);
    Run c = ours(8);
    our_wall.push_back(a.wall);
    our_xfer.push_back(a.transfer);
    our_rss64.push_back(a.max_rss);
    curl_wall.push_back(b.wall);
    curl_xfer.push_back(b.transfer);
    curl_durable.push_back(b.transfer + b.flush);
    our_rss8.push_back(c.max_rss);
  }
  server.stop();
  serving.join();
  fs::remove_all(dir);

  double ratio = median(our_xfer) / median(curl_durable);
  std::printf("download of 64 MiB over loopback, median of %d runs\n", kRounds);
  std::printf("whole process (start to exit): ours %.1f ms, curl command line %.1f ms\n", median(our_wall) * 1e3,
              median(curl_wall) * 1e3);
  std::printf("transfer alone: ours %.1f ms (request to file flushed, renamed, folder flushed), curl %.1f ms (its "
              "time_total), curl and a flush of its file and folder %.1f ms\n",
              median(our_xfer) * 1e3, median(curl_xfer) * 1e3, median(curl_durable) * 1e3);
  std::printf("ratio ours/curl without its flush: %.3f\n", median(our_xfer) / median(curl_xfer));
  std::printf("peak resident memory of our download process: 8 MiB body %.1f MiB, 64 MiB body %.1f MiB "
              "(growth %.1f MiB)\n",
              median(our_rss8), median(our_rss64), median(our_rss64) - median(our_rss8));
  std::printf("whole-process ratio ours/curl (includes our test child's runtime start-up): %.3f\n",
              median(our_wall) / median(curl_wall));
  std::printf("ratio ours/curl, transfer time to the file on disk (target <= 1.10): %.3f\n", ratio);
  return 0;
}
