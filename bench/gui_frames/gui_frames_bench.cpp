// GUI frame figures of the real program under its own Xvfb:
//  1. mean CPU time per frame, frames drawn back to back (as in the backend
//     panel's Continuous mode) with the backend panel open;
//  2. frames drawn during 5 s without input in Reactive mode (after settling);
//  3. start-up time to the first frame of the loop;
//  4. peak RSS.
// Uses the runner's hooks TAVREL_BENCH_FRAMES, TAVREL_BENCH_CONTINUOUS and
// TAVREL_FRAME_TRACE (src/platform/runner.hpp).
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "start_xvfb.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// kContinuousFrames goes to the child as TAVREL_BENCH_FRAMES; kTargetCpuMs is the divisor of the
// final ratio.
constexpr int kContinuousFrames = 300;
constexpr double kTargetCpuMs = 1.0;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// rfind(prefix, 0) == 0 tests whether a line starts with prefix, and each such line adds one.
int count_lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0;
  return n;
}

// One run of the tool as a child process: err collects its stderr, and status holds its exit code,
// or 128 plus the signal (SIGTERM gives 143).
struct Run {
  pid_t pid = -1;
  Clock::time_point started;
  fs::path err;
  long max_rss_kb = 0;
  int status = -1;

  void start(const fs::path& work, const fs::path& data, const std::string& display,
             const std::vector<std::pair<std::string, std::string>>& env) {
    // The clock tick count makes the file name unique per run, and it sits in root beside work, so
    // remove_all(root) deletes it as well.
    err = work.parent_path() / ("stderr-" + std::to_string(Clock::now().time_since_epoch().count()) + ".txt");
    started = Clock::now();
    // The parent returns at once; the child enters work, where the .toml files were copied, aims
    // DISPLAY at the Xvfb server and XDG_DATA_HOME at data, and exits with 127 if any step before
    // exec fails.
    pid = fork();
    if (pid == 0) {
      if (chdir(work.c_str()) != 0) _exit(127);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
      execl(TQ_TOOL_BINARY, TQ_TOOL_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // wait4 reaps the child and fills rusage; on Linux ru_maxrss is in KiB, hence the division by
  // 1024 later.
  void finish(bool terminate) {
    if (terminate) kill(pid, SIGTERM);
    int st = 0;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    max_rss_kb = ru.ru_maxrss;
  }
  std::string stderr_text() const { return read_file(err); }
};

// Polls every 5 ms until the limit and checks once more after it, so a condition met right at the
// deadline still counts.
bool wait_for(const std::function<bool()>& cond, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return cond();
}

}  // namespace

int main() {
  tq::test::XServer x;
  if (!x.start()) {
    std::fprintf(stderr, "gui_frames: cannot start Xvfb\n");
    return 1;
  }
  char tmpl[] = "/tmp/tq-gui-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const fs::path root = tmpl, work = root / "work", data = root / "data";
  fs::create_directories(work / "dev_fm");
  fs::create_directories(data);
  for (const auto& e : fs::directory_iterator(fs::path(TQ_SOURCE_DIR) / "config"))
    if (e.path().extension() == ".toml") fs::copy_file(e.path(), work / e.path().filename());
  // The copy from the tests folder is used only when the config folder does not supply
  // selections_config.toml.
  if (!fs::exists(work / "selections_config.toml"))
    fs::copy_file(fs::path(TQ_SOURCE_DIR) / "tests/platform/selections_config.toml", work / "selections_config.toml");

  // 1. Frames back to back.
  Run cont;
  cont.start(work, data, x.display(),
             {{"TAVREL_BENCH_CONTINUOUS", "1"}, {"TAVREL_BENCH_FRAMES", std::to_string(kContinuousFrames)}});
  // The continuous run ends by itself after its frames, so it is waited for without a signal.
  cont.finish(false);
  const std::string cont_err = cont.stderr_text();
  double mean_cpu_ms = -1, first_frame_s = -1;
  long frames = 0;
  // mean_cpu_ms stays −1 when the stats line is missing or does not parse, and the check below
  // treats that as a failure.
  if (auto pos = cont_err.find("frame stats: "); pos != std::string::npos)
    std::sscanf(cont_err.c_str() + pos, "frame stats: frames=%ld mean_cpu_ms=%lf first_frame_s=%lf", &frames,
                &mean_cpu_ms, &first_frame_s);
  if (cont.status != 0 || mean_cpu_ms < 0) {
    std::fprintf(stderr, "gui_frames: continuous run failed (status %d):\n%s", cont.status, cont_err.c_str());
    return 1;
  }

  // 2. and 3. Reactive, idle.
  Run idle;
  idle.start(work, data, x.display(), {{"TAVREL_FRAME_TRACE", "1"}});
  const bool drawn = wait_for([&] { return count_lines_starting(idle.stderr_text(), "frame 1 ") > 0; }, 60s);
  // Measured from before the fork and taken after the polling returns, so it includes fork/exec
  // and up to one 5 ms poll; if nothing is drawn it reads about 60 s.
  const double startup_s = std::chrono::duration<double>(Clock::now() - idle.started).count();
  std::this_thread::sleep_for(1s);  // settle: the frames owed after start
  // Frames are counted before and after a 5 s window, and the difference is the idle frame count.
  const int before = count_lines_starting(idle.stderr_text(), "frame ");
  std::this_thread::sleep_for(5s);
  const int after = count_lines_starting(idle.stderr_text(), "frame ");
  idle.finish(true);
  if (!drawn) {
    std::fprintf(stderr, "gui_frames: no frame in the reactive run:\n%s", idle.stderr_text().c_str());
    return 1;
  }
  fs::remove_all(root);

  std::printf("continuous frames measured: %ld\n", frames);
  std::printf("mean CPU per frame (continuous, backend panel open): %.3f ms\n", mean_cpu_ms);
  std::printf("frames drawn in 5 s idle (reactive): %d\n", after - before);
  std::printf("start-up to first frame (wall, incl. fork/exec): %.3f s\n", startup_s);
  std::printf("start-up to first frame (runner's own clock): %.3f s\n", first_frame_s);
  std::printf("peak RSS: %.1f MiB (continuous run), %.1f MiB (reactive run)\n", cont.max_rss_kb / 1024.0,
              idle.max_rss_kb / 1024.0);
  // For example, a mean of 0.8 ms per frame prints 0.800, which is within the target.
  std::printf("ratio (mean CPU per frame / %.1f ms target): %.3f\n", kTargetCpuMs, mean_cpu_ms / kTargetCpuMs);
  return 0;
}
