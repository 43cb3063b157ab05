#pragma once
// Starts a virtual X server that picks a free display number itself
// (-displayfd) and reads that number back. The server writes the number and
// then a line break, maybe in two writes; the pipe is read up to the line
// break, since a server that finds the pipe closed before it has written
// everything dies of SIGPIPE.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tq::test {

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { stop(); }

  // Starts `program` (Xvfb, or a stand-in) with the screen given as
  // "WxHxD"; false when no display number arrives within `limit`.
  bool start(const std::string& screen = "1280x1024x24", const std::string& program = "Xvfb",
             std::chrono::seconds limit = std::chrono::seconds(30)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::close(fds[0]);
      const int fd = ::dup(fds[1]);  // without close-on-exec
      const std::string fd_text = std::to_string(fd);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 2);
      ::execlp(program.c_str(), program.c_str(), "-displayfd", fd_text.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[32];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n <= 0) break;  // the server ended
      got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const auto eol = got.find('\n');
    if (eol == std::string::npos || eol == 0) return false;
    display_ = ":" + got.substr(0, eol);
    return true;
  }

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace tq::test
