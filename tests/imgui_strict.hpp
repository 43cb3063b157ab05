#pragma once
// Test programs: a failed ImGui check (an unmatched PushID/PopID, a window
// begun twice, ...) ends the program with one line naming it, so the test
// fails where the misuse happened. Include this once per program, in the
// file that holds main: it defines the handler that imconfig_tq.h declares.
#include <cstdio>
#include <cstdlib>

void tq_imgui_check_failed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "ImGui check failed: %s (%s:%d)\n", expr, file, line);
  std::fflush(stderr);
  std::abort();
}
