/*
 * All three writers share one mutex across both streams, so a text and its line break go out
 * together, and each write is flushed before another thread can write.
 */
#include "runtime/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace tq::rt {
namespace {
std::mutex g_mu;

void write(std::FILE* f, std::string_view a, std::string_view b) {
  std::lock_guard lk(g_mu);
  if (!a.empty()) std::fwrite(a.data(), 1, a.size(), f);
  if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
  std::fflush(f);
}
}  // namespace

void out_line(std::string_view line) { write(stdout, line, "\n"); }
void err_line(std::string_view line) { write(stderr, line, "\n"); }
void out_write(std::string_view text) { write(stdout, text, {}); }

}  // namespace tq::rt
