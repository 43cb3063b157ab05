// The test programs' entry point. Background tasks of the process-wide
// runtime (the device detection, the debounce) run until the process ends; a
// late device scan must not meet a global that exit() is destroying. So the
// program ends without running static destructors, after the leak check
// that a normal exit would have made. It ends by _exit, which
// ThreadSanitizer watches: its closing checks (threads never joined) run, and
// a run with reports ends with its failing status.
//
// Each test program keeps its temporary files in a folder of its own (TMPDIR
// points there, so temp_directory_path() and the programs a test starts use
// it) and removes it when it ends, whatever its tests left: folders a
// background task still works in, and those of a death test's child, which
// works in its parent's folder and leaves by _exit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "imgui_strict.hpp"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

// The simulated HID layer's, when the program links it (tests/sim).
namespace tq::sim {
[[gnu::weak]] void stop_hooks();
}

namespace {

// The folder made for this process; empty in a death test's child (and when
// none could be made: the tests then use the system's).
std::filesystem::path own_temp_folder() {
  constexpr const char* kInherited = "TQ_TEST_TMPDIR";
  if (const char* parent = std::getenv(kInherited); parent && *parent) return {};
  std::error_code ec;
  std::string tmpl = (std::filesystem::temp_directory_path(ec) / "tq-test-XXXXXX").string();
  if (ec || !::mkdtemp(tmpl.data())) return {};
  ::setenv(kInherited, tmpl.c_str(), 1);
  ::setenv("TMPDIR", tmpl.c_str(), 1);
  return tmpl;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path temp = own_temp_folder();
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (tq::sim::stop_hooks) tq::sim::stop_hooks();
  if (!temp.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
  }
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef __SANITIZE_ADDRESS__
  if (__lsan_do_recoverable_leak_check() != 0) rc = 1;
#endif
  _exit(rc);
}
