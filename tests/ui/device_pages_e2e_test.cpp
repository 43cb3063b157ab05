// The device pages in the running program: tavrel-toolbox-sim under a
// virtual X server, two simulated devices plugged in through its control
// pipe, both device pages open from the saved state, at the scales 1, 1.5
// and 2. Screenshots: build/device-pages-scale-<s>.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/storage.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool send_wm_delete(unsigned long window);  // tests/platform/x_close.cpp

namespace {

const fs::path kSourceDir = TQ_SOURCE_DIR;
const fs::path kBuildDir = TQ_BUILD_DIR;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// The saved state with both device pages open at the given scale.
std::string state_text(const std::string& scale) {
  std::string s = read_file(kSourceDir / "tests/platform/default_app_state.txt");
  auto swap = [&](const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
  };
  swap("open: [],", "open: [\n                \"🎬 24 test mode\",\n                \"🐛 CMD Tmp Test\",\n            ],");
  swap("pixels_per_point: None,", "pixels_per_point: Some(" + scale + "),");
  return s;
}

class DevicePagesProgram : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/platform/with_xvfb.sh";
    char tmpl[] = "/tmp/tq-pages-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    data_ = root_ / "data";
    fs::create_directories(work_ / "dev_fm");
    fs::create_directories(data_);
    for (const auto& e : fs::directory_iterator(kSourceDir / "config")) {
      if (e.path().extension() == ".toml") fs::copy_file(e.path(), work_ / e.path().filename());
    }
    if (!fs::exists(work_ / "selections_config.toml"))
      fs::copy_file(kSourceDir / "tests/platform/selections_config.toml", work_ / "selections_config.toml");
    std::ofstream(work_ / "rec24test_config.toml") << "before_time = 100\n";
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    st->set_string("app", state_text(GetParam()));
    // Tall enough for both windows at scale 2; the program places them
    // between the panels itself.
    st->set_string("runner.window", "0 0 1280 1000");
    ASSERT_TRUE(st->flush());
    control_ = root_ / "control";
    ASSERT_EQ(mkfifo(control_.c_str(), 0600), 0);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    fs::remove_all(root_);
  }

  void start() {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(work_.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", data_.c_str(), 1);
      setenv("TAVREL_FRAME_TRACE", "1", 1);
      // New data shows at the next frame; nothing else would cause one here.
      setenv("TAVREL_BENCH_CONTINUOUS", "1", 1);
      setenv("TAVREL_SIM_CONTROL", control_.c_str(), 1);
      freopen((root_ / "stdout.txt").c_str(), "w", stdout);
      freopen((root_ / "stderr.txt").c_str(), "w", stderr);
      execl(TQ_SIM_BINARY, TQ_SIM_BINARY, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  void send(const std::string& line) { std::ofstream(control_) << line << "\n"; }
  std::string out() const { return read_file(root_ / "stdout.txt"); }
  std::string err() const { return read_file(root_ / "stderr.txt"); }
  int wait_exit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  fs::path root_, work_, data_, control_;
  pid_t pid_ = -1;
};

TEST_P(DevicePagesProgram, TwoDevicesShowOnBothDevicePages) {
  start();
  const std::string found = run_capture("timeout 60 xdotool search --sync --name '^Tavrel Toolbox$' 2>/dev/null");
  ASSERT_FALSE(found.empty()) << "no window; stderr:\n" << err();
  const unsigned long id = std::stoul(found);

  // The devices of the sample support file: a keyboard and its receiver.
  send("plug app path=/dev/sim/keyboard vid=0x3554 pid=0xF508 usage=1 usage_page=0xFF02 interface=2");
  send("plug receiver path=/dev/sim/receiver vid=0x3554 pid=0xF509 usage=1 usage_page=0xFF02 interface=2");
  // Each of the three device sources announces each device; the receiver
  // test then waits before_time and sends its command.
  const std::string keyboard = " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 13652, product_id: 62728 }";
  const std::string receiver = " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 13652, product_id: 62729 }";
  for (int i = 0; i < 600 && (count_of(out(), keyboard) < 2 || count_of(out(), receiver) < 2); ++i)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(count_of(out(), keyboard), 2u) << out() << err();
  ASSERT_GE(count_of(out(), receiver), 2u) << out() << err();
  std::this_thread::sleep_for(1500ms);  // both commands sent, some frames drawn

  const fs::path shot = kBuildDir / ("device-pages-scale-" + std::string(GetParam()) + ".png");
  EXPECT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);

  ASSERT_TRUE(send_wm_delete(id));
  EXPECT_EQ(wait_exit(60s), 0) << err();
  std::string e = err();
  // No HTTP service here: the upgrade page's version refreshes end with
  // their line, as they should.
  for (std::size_t at; (at = e.find("refresh_versions failed")) != std::string::npos;)
    e.erase(at, e.find('\n', at) == std::string::npos ? std::string::npos : e.find('\n', at) - at + 1);
  EXPECT_EQ(e.find("failed"), std::string::npos) << e;
  // Both device pages stayed open and were saved so.
  auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
  ASSERT_TRUE(st);
  const auto saved = st->get_string("app");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"🐛 CMD Tmp Test\""), std::string::npos);
  EXPECT_NE(saved->find("\"🎬 24 test mode\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Scales, DevicePagesProgram, ::testing::Values("1", "1.5", "2"),
                         [](const auto& info) {
                           std::string s = info.param;
                           for (auto& c : s)
                             if (c == '.') c = '_';
                           return "scale_" + s;
                         });

}  // namespace
