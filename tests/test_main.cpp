// The test programs' entry point. Background tasks of the process-wide
// runtime (the device detection, the debounce) run until the process ends; a
// late device scan must not meet a global that exit() is destroying. So the
// program ends without running static destructors, after the leak check
// that a normal exit would have made.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "imgui_strict.hpp"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef __SANITIZE_ADDRESS__
  if (__lsan_do_recoverable_leak_check() != 0) rc = 1;
#endif
  std::_Exit(rc);
}
