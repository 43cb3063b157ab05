// The test programs' entry point. Background tasks of the process-wide
// runtime (the device detection, the debounce) run until the process ends; a
// late device scan must not meet a global that exit() is destroying. So the
// program ends without running static destructors, after the leak check
// that a normal exit would have made. It ends by _exit, which
// ThreadSanitizer watches: its closing checks (threads never joined) run, and
// a run with reports ends with its failing status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "imgui_strict.hpp"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

// The simulated HID layer's, when the program links it (tests/sim).
namespace tq::sim {
[[gnu::weak]] void stop_hooks();
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (tq::sim::stop_hooks) tq::sim::stop_hooks();
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef __SANITIZE_ADDRESS__
  if (__lsan_do_recoverable_leak_check() != 0) rc = 1;
#endif
  _exit(rc);
}
