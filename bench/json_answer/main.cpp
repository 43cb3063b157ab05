// Memory of reading one JSON answer: a 10 MB body whose bulk is a long array
// of small numbers under a key that names no field (the worst case for a
// reader that builds a tree). The figure is the growth of the peak resident
// memory while the answer is read, beside the body's own size.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "api/messages.hpp"

namespace {

long peak_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

}  // namespace

int main() {
  std::string body = R"({"errCode":0,"extra":[)";
  while (body.size() < 10'000'000) body += "1,";
  body += R"(1],"data":{"devices":[]}})";
  const long before = peak_kib();
  const auto t0 = std::chrono::steady_clock::now();
  auto r = tq::api::read_response<tq::api::DeviceList>(body);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const long grew = peak_kib() - before;
  const double per_byte = static_cast<double>(grew) * 1024.0 / static_cast<double>(body.size());
  std::printf("body: %zu bytes (an array of %zu numbers under an unknown key), errCode %d\n", body.size(),
              body.size() / 2, r.err_code);
  std::printf("read in %.1f ms; peak memory grew by %ld KiB while reading\n", ms, grew);
  std::printf("peak growth per body byte (target <= 1): %.2f\n", per_byte);
  return 0;
}
