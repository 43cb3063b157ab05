// The firmware-upgrade page in the running program: tavrel-toolbox-sim under
// a virtual X server, its page open from the saved state, a local HTTP
// service offering version 2 for device 12, a firmware file for it in dev_fm/,
// an application-mode device and a boot loader plugged in through the control
// pipe. Screenshots: build/screenshots/upgrade-program-scale-<s>.png.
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
#include "support.hpp"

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

std::string state_text(const std::string& scale) {
  std::string s = read_file(kSourceDir / "tests/platform/default_app_state.txt");
  auto swap = [&](const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
  };
  swap("open: [],", "open: [\n                \"💾 PX FW Upgrade\",\n            ],");
  swap("pixels_per_point: None,", "pixels_per_point: Some(" + scale + "),");
  return s;
}

class UpgradeProgram : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/platform/with_xvfb.sh";
    char tmpl[] = "/tmp/tq-upgrade-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    data_ = root_ / "data";
    fs::create_directories(work_ / "dev_fm");
    fs::create_directories(data_);
    for (const auto& e : fs::directory_iterator(kSourceDir / "config"))
      if (e.path().extension() == ".toml") fs::copy_file(e.path(), work_ / e.path().filename());
    std::ofstream(work_ / "dev_fm" / "X_12_2") << std::string(0x10000 + 640, 'a');
    auto st = tq::platform::FileStorage::open(data_ / "Tavrel Toolbox");
    ASSERT_TRUE(st);
    st->set_string("app", state_text(GetParam()));
    // Right of the backend panel.
    st->set_string("runner.window", "0 0 1280 1000");
    st->set_string("runner.imgui_ini", "[Window][💾 PX FW Upgrade]\nPos=205,60\nCollapsed=0\n\n");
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

TEST_P(UpgradeProgram, RowAndBarShowInTheProgram) {
  int queries = 0;
  tq::api::test::Service service([&](httplib::Server& s) {
    s.Post("/v1/getVersion", [&](const httplib::Request&, httplib::Response& res) {
      ++queries;
      res.set_content(R"({"errCode":0,"data":{"devVersion":[{"devId":12,"version":"2","lowestAppVersion":"1"}]}})",
                      "application/json");
    });
  });
  start();
  const std::string found = run_capture("timeout 60 xdotool search --sync --name '^Tavrel Toolbox$' 2>/dev/null");
  ASSERT_FALSE(found.empty()) << "no window; stderr:\n" << err();
  const unsigned long id = std::stoul(found);

  send("plug app path=/dev/sim/kb vid=0x3554 pid=0xF508 usage=1 usage_page=0xFF02 interface=2 version=258 dev_id=12 "
       "boot_pid=0xF5FF");
  // A boot loader with no path waiting gets "X": its bar stays at 0 %.
  send("plug boot path=/dev/sim/boot vid=0x3554 pid=0xF5FF usage=1 usage_page=0xFF02 interface=0 app_pid=0xF508");
  const std::string inserted = " dddddddddddddd 检测到设备插入 : HidDeviceInfo { vendor_id: 13652, product_id: 62975 }";
  for (int i = 0; i < 600 && out().find(inserted) == std::string::npos; ++i) std::this_thread::sleep_for(50ms);
  ASSERT_NE(out().find(inserted), std::string::npos) << out() << err();
  for (int i = 0; i < 200 && queries == 0; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_GE(queries, 1);
  std::this_thread::sleep_for(1500ms);  // the refresh applied, frames drawn

  const fs::path shot = kBuildDir / "screenshots" / ("upgrade-program-scale-" + std::string(GetParam()) + ".png");
  fs::create_directories(shot.parent_path());
  EXPECT_EQ(std::system(("import -window root '" + shot.string() + "'").c_str()), 0);

  ASSERT_TRUE(send_wm_delete(id));
  EXPECT_EQ(wait_exit(60s), 0) << err();
  // Only the write to the placeholder "X" ends with a line.
  const std::string e = err();
  EXPECT_NE(e.find("write_firmware failed: cannot read X"), std::string::npos) << e;
  EXPECT_EQ(e.find("refresh_versions failed"), std::string::npos) << e;
}

INSTANTIATE_TEST_SUITE_P(Scales, UpgradeProgram, ::testing::Values("1", "1.5", "2"), [](const auto& info) {
  std::string n = std::string("scale_") + info.param;
  for (auto& c : n)
    if (c == '.') c = '_';
  return n;
});

}  // namespace
