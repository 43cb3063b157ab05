#pragma once
// Shared by the tests that run the real program (or its simulated-HID build)
// under a virtual X server: reading its output, running commands, waiting,
// screenshots, and a fixture that starts the program in a fresh folder and
// stops it when the test ends.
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
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef TQ_SOURCE_DIR
#error "TQ_SOURCE_DIR must name the source folder"
#endif
#ifndef TQ_BUILD_DIR
#error "TQ_BUILD_DIR must name the build folder"
#endif

namespace tq::test {

inline const std::filesystem::path kSourceDir = TQ_SOURCE_DIR;
inline const std::filesystem::path kBuildDir = TQ_BUILD_DIR;

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a shell command printed on standard output.
inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

// A shell command that must succeed.
inline void sh(const std::string& cmd) { EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd; }

inline std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Polls `cond` until it holds; false when `limit` passed first.
inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The id of a window whose title matches `name` (an xdotool pattern) as
// xdotool prints it, waiting up to a minute for it; "" when none came.
inline std::string wait_for_window(const std::string& name, bool only_visible = false) {
  return run_capture(std::string("timeout 60 xdotool search --sync ") + (only_visible ? "--onlyvisible " : "") +
                     "--name '" + name + "' 2>/dev/null");
}

// The whole virtual screen as a picture.
inline void screenshot(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  sh("import -window root '" + file.string() + "'");
}

// Where the test program drew its windows and widgets: the file that
// TAVREL_SIM_LAYOUT names (format in tests/sim/sim_layout.hpp), in the
// window's pixels.
struct LayoutRect {
  float x = 0, y = 0, w = 0, h = 0;
  float cx() const { return x + w / 2; }
  float cy() const { return y + h / 2; }
  bool empty() const { return w <= 0 || h <= 0; }
};
struct LayoutWindow {
  std::string name;
  LayoutRect rect, title;
};
struct LayoutItem {
  std::string window, label;
  LayoutRect rect, visible;
};
struct Layout {
  long frame = -1;  // -1: no report yet
  std::vector<LayoutWindow> windows;
  std::vector<LayoutItem> items;

  // The window whose name starts with `name` (ImGui adds "##..." ids).
  const LayoutWindow* window(const std::string& name) const {
    for (const auto& w : windows)
      if (w.name.rfind(name, 0) == 0) return &w;
    return nullptr;
  }
  // The widgets labelled `label` in the window (or its child windows) whose
  // name starts with `window`, in the order drawn.
  std::vector<LayoutItem> items_in(const std::string& window, const std::string& label) const {
    std::vector<LayoutItem> out;
    for (const auto& it : items)
      if (it.window.rfind(window, 0) == 0 && it.label == label) out.push_back(it);
    return out;
  }
};

inline Layout read_layout(const std::filesystem::path& file) {
  Layout layout;
  std::istringstream in(read_file(file));
  std::string line;
  auto fields_of = [](const std::string& l) {
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
      const auto tab = l.find('\t', start);
      f.push_back(l.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) return f;
      start = tab + 1;
    }
  };
  auto rect_at = [](const std::vector<std::string>& f, std::size_t i) {
    return LayoutRect{std::stof(f[i]), std::stof(f[i + 1]), std::stof(f[i + 2]), std::stof(f[i + 3])};
  };
  while (std::getline(in, line)) {
    const auto f = fields_of(line);
    if (f[0] == "frame" && f.size() == 2) {
      layout.frame = std::stol(f[1]);
    } else if (f[0] == "window" && f.size() == 10) {
      layout.windows.push_back({f[1], rect_at(f, 2), rect_at(f, 6)});
    } else if (f[0] == "item" && f.size() == 11) {
      layout.items.push_back({f[1], f[2], rect_at(f, 3), rect_at(f, 7)});
    }
  }
  return layout;
}

// The default saved state ("app") with the given page windows open, at the
// given scale.
inline std::string state_text(const std::vector<std::string>& open_pages, const std::string& scale) {
  std::string s = read_file(kSourceDir / "tests/platform/default_app_state.txt");
  auto swap = [&](const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
  };
  std::string open = "open: [\n";
  for (const auto& page : open_pages) open += "                \"" + page + "\",\n";
  swap("open: [],", open + "            ],");
  swap("pixels_per_point: None,", "pixels_per_point: Some(" + scale + "),");
  return s;
}

// A test's name for a scale parameter: "1.5" gives "scale_1_5".
inline std::string scale_name(const std::string& scale) {
  std::string n = "scale_" + scale;
  for (auto& c : n)
    if (c == '.') c = '_';
  return n;
}

// A fresh folder per test: work/ is the program's working folder (the sample
// configs and an empty dev_fm/), data/ its XDG_DATA_HOME. The program's
// standard output and error go to files in the folder.
template <class Base = ::testing::Test>
class ProgramFixture : public Base {
 protected:
  // Set before start(); no value unsets the variable.
  using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under tests/platform/with_xvfb.sh";
    std::string tmpl = "/tmp/" + prefix_ + "-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    work_ = root_ / "work";
    data_ = root_ / "data";
    std::filesystem::create_directories(work_ / "dev_fm");
    std::filesystem::create_directories(data_);
    for (const auto& e : std::filesystem::directory_iterator(kSourceDir / "config"))
      if (e.path().extension() == ".toml") std::filesystem::copy_file(e.path(), work_ / e.path().filename());
    // Until the sample set holds a selection file, a valid one of the test's.
    if (!std::filesystem::exists(work_ / "selections_config.toml"))
      std::filesystem::copy_file(kSourceDir / "tests/platform/selections_config.toml",
                                 work_ / "selections_config.toml");
  }
  void TearDown() override {
    stop();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  explicit ProgramFixture(std::string prefix) : prefix_(std::move(prefix)) {}

  void start(const char* binary, const Env& env) {
    stop();
    const std::string work = work_.string(), data = data_.string();
    const std::string out = (root_ / "stdout.txt").string(), err = (root_ / "stderr.txt").string();
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(work.c_str()) != 0) _exit(127);
      setenv("XDG_DATA_HOME", data.c_str(), 1);
      for (const auto& [name, value] : env) {
        if (value)
          setenv(name.c_str(), value->c_str(), 1);
        else
          unsetenv(name.c_str());
      }
      freopen(out.c_str(), "w", stdout);
      freopen(err.c_str(), "w", stderr);
      execl(binary, binary, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Its exit status (128 + the signal when one ended it), or -1 when it had
  // not ended within `limit`.
  int wait_exit(std::chrono::seconds limit) {
    int status = -1;
    wait_until(
        [&] {
          int st = 0;
          if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
          pid_ = -1;
          status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
          return true;
        },
        limit);
    return status;
  }
  // Kills it if it still runs.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  // The simulated-HID build's control pipe (TAVREL_SIM_CONTROL).
  void make_control_pipe() {
    control_ = root_ / "control";
    ASSERT_EQ(mkfifo(control_.c_str(), 0600), 0);
  }
  void send(const std::string& line) { std::ofstream(control_) << line << "\n"; }

  std::string out() const { return read_file(root_ / "stdout.txt"); }
  std::string err() const { return read_file(root_ / "stderr.txt"); }

  std::filesystem::path root_, work_, data_, control_;
  pid_t pid_ = -1;

 private:
  std::string prefix_;
};

}  // namespace tq::test
