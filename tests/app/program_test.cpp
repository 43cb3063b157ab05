#include "app/program.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"

namespace tq::app {
namespace {

// Each case runs in a fresh process: the selection file is read once per
// process.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    dir_ = std::filesystem::temp_directory_path() /
           ("tq_program_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the program in `dir_` with a runner stand-in that checks what it
  // is handed and returns at once, as after the window closed.
  [[noreturn]] void run_here() {
    std::filesystem::current_path(dir_);
    const int status = program_main([](std::unique_ptr<platform::App> app, const platform::NativeOptions& o) {
      const bool inside_runtime = rt::Runtime::try_current() != nullptr;
      return (o.transparent && app && app->name() == "Tavrel Toolbox" && inside_runtime) ? 0 : 3;
    });
    // The runtime keeps its I/O context for the process on purpose; leave
    // without the exit-time leak report.
    std::_Exit(status);
  }
  void write(const std::string& text) { std::ofstream(dir_ / "selections_config.toml") << text; }

  std::filesystem::path dir_;
};

TEST_F(Program, RunsTheRunnerWithATransparentWindowAndEndsWithZero) {
  write("selections = [[1, true, \"a\"], [2, true, \"b\"], [3, false, \"c\"], [4, true, \"d\"], [5, true, \"e\"]]");
  EXPECT_EXIT(run_here(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Program, AMissingSelectionFileStopsBeforeTheWindow) {
  EXPECT_EXIT(run_here(), ::testing::ExitedWithCode(1),
              "\\./selections_config\\.toml.*No such file or directory");
}

TEST_F(Program, ABadSelectionFileStopsWithItsFault) {
  write("selections = [{selection_id = 1, selection_need_show = true}]\n");
  EXPECT_EXIT(run_here(), ::testing::ExitedWithCode(1),
              "selections_config\\.toml.*missing field `selection_name`");
}

TEST_F(Program, AShortSelectionFileIsRefused) {
  write("selections = [[1, true, \"a\"], [2, true, \"b\"]]");
  EXPECT_EXIT(run_here(), ::testing::ExitedWithCode(1), "has 2 entries, 5 are needed");
}

}  // namespace
}  // namespace tq::app
