#pragma once
// Helpers of the service-page and service-source tests: waiting for a
// condition with a generous limit, and reading what the process writes to
// standard output or error while it is written.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <httplib.h>

namespace tq::test {

inline bool wait_until(const std::function<bool()>& cond,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Waits until the local HTTP service answers a request: its port accepts
// connections as soon as it is bound, but only a service thread that runs
// its loop also takes a stop request.
inline bool wait_serving(const std::string& host, int port) {
  return wait_until([&] {
    httplib::Client client(host, port);
    client.set_connection_timeout(1);
    return static_cast<bool>(client.Get("/"));
  });
}

// Sends file descriptor 1 or 2 into a temporary file until destroyed.
class FdCapture {
 public:
  explicit FdCapture(int fd) : fd_(fd) {
    std::fflush(nullptr);
    char tmpl[] = "/tmp/tq-capture-XXXXXX";
    file_fd_ = mkstemp(tmpl);
    path_ = tmpl;
    saved_ = dup(fd_);
    dup2(file_fd_, fd_);
  }
  ~FdCapture() {
    std::fflush(nullptr);
    dup2(saved_, fd_);
    close(saved_);
    close(file_fd_);
    std::remove(path_.c_str());
  }
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  std::string text() const {
    std::string s;
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
  }
  // Waits until the text holds `piece`; the text then.
  std::string wait_for(const std::string& piece) const {
    std::string t;
    wait_until([&] { return (t = text()).find(piece) != std::string::npos; });
    return t;
  }

 private:
  int fd_;
  int file_fd_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace tq::test
