// The inotify folder watcher on a real temporary folder: how many messages a
// burst of changes gives, what it reports when the folder goes, and what it
// leaves behind. Counts, not durations, decide: where the load of the
// machine could change a count, the test measures that load and allows for
// it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dir_watcher.hpp"

namespace tq::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Kind = DirEvent::Kind;

std::string kind_name(Kind k) { return k == Kind::Changed ? "Changed" : "Error"; }

// A fresh temporary folder, removed with everything in it also when the
// test fails.
class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/tq_dirwatch_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The next message, or nullopt when the channel has ended. A watcher that
// never sends fails the test after `limit` instead of hanging it: dropping
// the watcher ends the channel.
std::optional<DirEvent> next_message(DirEventChannel::Receiver& rx, std::unique_ptr<DirWatcher>& watcher,
                                     std::chrono::seconds limit = 60s) {
  auto got = std::async(std::launch::async, [&] { return rx.recv(); });
  if (got.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "no message within " << limit.count() << " s";
    watcher.reset();
  }
  return got.get();
}

// Everything still delivered after the watcher is dropped.
std::vector<DirEvent> rest_after_drop(DirEventChannel::Receiver& rx, std::unique_ptr<DirWatcher>& watcher) {
  watcher.reset();
  std::vector<DirEvent> out;
  while (auto m = rx.recv()) out.push_back(std::move(*m));
  return out;
}

// Changes of every kind the folder sees when a firmware file arrives, spread
// out over several debounce periods, so that a watcher that does not wait
// for quiet, or counts its period from the first change, wakes up many
// times.
// Returns how often two neighbouring changes were `debounce` or more apart
// (a loaded machine can stall this thread): each such gap may rightly end a
// quiet period and give a message of its own.
int burst(const fs::path& dir, int round, std::chrono::milliseconds debounce) {
  std::vector<std::function<void()>> changes;
  const fs::path file = dir / ("X_12_" + std::to_string(round));
  const fs::path part = dir / ("part" + std::to_string(round));
  changes.push_back([=] { std::ofstream(part, std::ios::binary); });
  for (int i = 0; i < 60; ++i) {
    changes.push_back([=] { std::ofstream(part, std::ios::binary | std::ios::app) << std::string(512, 'a'); });
  }
  changes.push_back([=] { fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write); });
  changes.push_back([=] { fs::rename(part, file); });
  changes.push_back([=] { fs::create_directory(dir / "sub"); });
  changes.push_back([=] { std::ofstream(dir / "sub" / "inner") << round; });  // not reported by itself
  changes.push_back([=] { fs::remove_all(dir / "sub"); });
  changes.push_back([=] { fs::remove(file); });

  int stalls = 0;
  std::optional<Clock::time_point> previous_start;
  for (const auto& change : changes) {
    const auto start = Clock::now();
    change();
    const auto end = Clock::now();
    // The two changes happened somewhere between the start of the first
    // and the end of the second.
    if (previous_start && end - *previous_start >= debounce) ++stalls;
    previous_start = start;
    std::this_thread::sleep_for(5ms);
  }
  return stalls;
}

// A burst of changes is one message, sent once the folder has been quiet;
// the next burst is the next message. A watcher that sends a message per
// change, or per wake-up, gives dozens.
TEST(DirWatcher, EachBurstOfChangesIsOneMessage) {
  TempFolder dir;
  const auto debounce = 100ms;
  auto [tx, rx] = DirEventChannel::make();
  auto watcher = DirWatcher::watch(dir.path(), debounce, std::move(tx));

  const int rounds = 3;
  int stalls = 0;
  int messages = 0;
  for (int round = 0; round < rounds; ++round) {
    stalls += burst(dir.path(), round, debounce);
    auto m = next_message(rx, watcher);
    ASSERT_TRUE(m) << "round " << round;
    EXPECT_EQ(kind_name(m->kind), "Changed") << m->detail;
    ++messages;
  }
  for (const auto& m : rest_after_drop(rx, watcher)) {
    EXPECT_EQ(kind_name(m.kind), "Changed") << m.detail;
    ++messages;
  }
  EXPECT_GE(messages, rounds);
  EXPECT_LE(messages, rounds + stalls) << stalls << " stalls of the changing thread";
}

// The folder itself removed: the watcher says that it no longer watches,
// and reports the change like any other.
TEST(DirWatcher, ARemovedFolderIsReportedAsNoLongerWatched) {
  TempFolder dir;
  const fs::path watched = dir.path() / "dev_fm";
  fs::create_directory(watched);
  auto [tx, rx] = DirEventChannel::make();
  auto watcher = DirWatcher::watch(watched, 50ms, std::move(tx));
  fs::remove(watched);

  // The notice comes at once, the change after its quiet period; which is
  // first is the kernel's to decide should it queue them apart.
  std::multiset<std::string> got;
  for (int i = 0; i < 2; ++i) {
    auto m = next_message(rx, watcher);
    ASSERT_TRUE(m);
    got.insert(kind_name(m->kind) + " " + m->detail);
  }
  EXPECT_EQ(got, (std::multiset<std::string>{"Changed ", "Error the folder is no longer watched"}));
  // Nothing is watched any more: nothing else comes.
  EXPECT_TRUE(rest_after_drop(rx, watcher).empty());
}

std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// A watcher made and dropped, or refused, leaves no descriptor and no
// thread behind.
TEST(DirWatcher, LeavesNothingBehind) {
  TempFolder dir;
  const auto fds = entries_of("/proc/self/fd");
  const auto threads = entries_of("/proc/self/task");
  {
    auto [tx, rx] = DirEventChannel::make();
    auto watcher = DirWatcher::watch(dir.path(), 50ms, std::move(tx));
    std::ofstream(dir.path() / "f") << 1;
    auto m = next_message(rx, watcher);
    ASSERT_TRUE(m);
    EXPECT_EQ(kind_name(m->kind), "Changed");
    EXPECT_TRUE(rest_after_drop(rx, watcher).empty());
  }
  auto [tx, rx] = DirEventChannel::make();
  try {
    DirWatcher::watch(dir.path() / "missing", 50ms, std::move(tx));
    ADD_FAILURE() << "a missing folder was watched";
  } catch (const std::system_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot watch " + (dir.path() / "missing").string() + ": No such file or directory");
  }
  EXPECT_FALSE(rx.recv().has_value());
  EXPECT_EQ(entries_of("/proc/self/fd"), fds);

  // A joined thread leaves the task list a moment after the join returns.
  for (int i = 0; i < 1000 && entries_of("/proc/self/task") != threads; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(entries_of("/proc/self/task"), threads);
}

// Descriptors run out after the first of the two the watcher needs: an
// error that leaks the first.
TEST(DirWatcher, RunningOutOfDescriptorsLeaksNone) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  TempFolder dir;
  const auto fds = entries_of("/proc/self/fd");
  std::vector<int> free_fds;
  for (int fd = 0; free_fds.size() < 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) free_fds.push_back(fd);
  }
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit tight = old_limit;
  tight.rlim_cur = static_cast<rlim_t>(free_fds[1]);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::string error;
  try {
    auto [tx, rx] = DirEventChannel::make();
    DirWatcher::watch(dir.path(), 50ms, std::move(tx));
  } catch (const std::system_error& e) {
    error = e.what();
  }
  ::setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_EQ(error, "eventfd: Too many open files");
  EXPECT_EQ(entries_of("/proc/self/fd"), fds);
}

// Puts a process resource limit back when it goes, also when the test fails.
class LimitGuard {
 public:
  explicit LimitGuard(int resource) : resource_(resource) { ::getrlimit(resource_, &old_); }
  ~LimitGuard() { ::setrlimit(resource_, &old_); }
  const rlimit& old() const { return old_; }

 private:
  int resource_;
  rlimit old_{};
};

// A limit on descriptors lower than the two the watcher waits on makes its
// wait fail: the watcher says so once and stops, sending no change.
TEST(DirWatcher, AFailingWaitIsReportedOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own";
#endif
  TempFolder dir;
  auto [tx, rx] = DirEventChannel::make();
  auto watcher = DirWatcher::watch(dir.path(), 50ms, std::move(tx));
  LimitGuard guard(RLIMIT_NOFILE);
  rlimit one = guard.old();
  one.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
  fs::create_directory(dir.path() / "d");  // wakes the watcher; opens no descriptor
  auto m = next_message(rx, watcher);
  ASSERT_TRUE(m);
  EXPECT_EQ(kind_name(m->kind) + " " + m->detail, "Error poll: Invalid argument");
  EXPECT_TRUE(rest_after_drop(rx, watcher).empty());
}

// A program started with standard input closed: the watcher's descriptor
// may be number 0, and it watches all the same.
TEST(DirWatcher, WatchesOnDescriptorZero) {
  // Standard input comes back after the watcher has gone.
  struct StdinClosed {
    int saved = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    StdinClosed() { ::close(0); }
    ~StdinClosed() {
      if (saved >= 0) {
        ::dup2(saved, 0);
        ::close(saved);
      }
    }
  } closed;
  TempFolder dir;
  auto [tx, rx] = DirEventChannel::make();
  auto watcher = DirWatcher::watch(dir.path(), 50ms, std::move(tx));
  EXPECT_EQ(fs::read_symlink("/proc/self/fd/0").string(), "anon_inode:inotify");
  std::ofstream(dir.path() / "f") << 1;
  auto m = next_message(rx, watcher);
  ASSERT_TRUE(m);
  EXPECT_EQ(kind_name(m->kind), "Changed") << m->detail;
  EXPECT_TRUE(rest_after_drop(rx, watcher).empty());
}

// Processor time of one thread of this process, in clock ticks.
long cpu_ticks(const std::string& tid) {
  std::ifstream in("/proc/self/task/" + tid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  // After the name: state, then fields 4 to 13, then utime and stime.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

// A watcher and the id of the thread it started.
struct Watched {
  DirEventChannel::Receiver rx;
  std::unique_ptr<DirWatcher> watcher;
  std::string thread;
};

Watched watch_with_thread(const fs::path& dir, std::chrono::milliseconds debounce) {
  const auto before = entries_of("/proc/self/task");
  auto [tx, rx] = DirEventChannel::make();
  Watched w{std::move(rx), DirWatcher::watch(dir, debounce, std::move(tx)), {}};
  for (const auto& t : entries_of("/proc/self/task")) {
    if (!before.count(t)) w.thread = t;
  }
  return w;
}

// Between bursts the watcher sleeps in the kernel: it takes no processor
// time however long the folder stays quiet.
TEST(DirWatcher, AQuietFolderCostsNoProcessorTime) {
  TempFolder dir;
  auto w = watch_with_thread(dir.path(), 50ms);
  ASSERT_FALSE(w.thread.empty());
  // Once through a debounce window, then quiet.
  std::ofstream(dir.path() / "f") << 1;
  auto m = next_message(w.rx, w.watcher);
  ASSERT_TRUE(m);
  const long ticks = cpu_ticks(w.thread);
  // However loaded the machine, a sleeping thread gains nothing here; one
  // that polls without waiting gains many ticks (a tick is 10 ms).
  std::this_thread::sleep_for(400ms);
  EXPECT_LE(cpu_ticks(w.thread) - ticks, 5);
  EXPECT_TRUE(rest_after_drop(w.rx, w.watcher).empty());
}

// A signal handled by the process (a child that ended, with a handler in
// place) interrupts the watcher's wait; the watcher goes on watching.
TEST(DirWatcher, AnInterruptedWaitGoesOn) {
  struct Handler {
    struct sigaction old {};
    Handler() {
      struct sigaction sa {};
      sa.sa_handler = [](int) {};
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGUSR1, &sa, &old);
    }
    ~Handler() { ::sigaction(SIGUSR1, &old, nullptr); }
  } handler;
  TempFolder dir;
  auto w = watch_with_thread(dir.path(), 50ms);
  ASSERT_FALSE(w.thread.empty());
  for (int i = 0; i < 20; ++i) {
    ::syscall(SYS_tgkill, ::getpid(), std::stoi(w.thread), SIGUSR1);
    std::this_thread::sleep_for(1ms);
  }
  std::ofstream(dir.path() / "f") << 1;
  auto m = next_message(w.rx, w.watcher);
  ASSERT_TRUE(m);
  EXPECT_EQ(kind_name(m->kind), "Changed") << m->detail;
  EXPECT_TRUE(rest_after_drop(w.rx, w.watcher).empty());
}

}  // namespace
}  // namespace tq::platform
