/*
 * Starts loopback peers for the client tests on host():3000 and prepares the environment those
 * tests need. Service runs an httplib server on its own thread and returns only once it is
 * listening. RawService accepts one connection at a time, records each request and answers with
 * fixed bytes. Both stop in their destructors, which must run before another peer can bind the
 * same port.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tq::api::test {
namespace {

std::string make_host() {
  auto pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(1 + (pid >> 16) % 254) + "." + std::to_string((pid >> 8) & 0xFF) + "." +
         std::to_string(pid & 0xFF);
}

// Before main: the client fixes its base address at first use.
[[maybe_unused]] const bool kEnvironment = [] {
  // The last argument 1 overwrites any inherited value, and the proxy variables are removed so
  // requests go to the loopback peer.
  setenv("TAVREL_SERVICE_HOST", host().c_str(), 1);
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    unsetenv(v);
  return true;
}();

}  // namespace

bool wait_until_listening(const httplib::Server& server, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

const std::string& host() {
  static const std::string h = make_host();
  return h;
}

Service::Service(const std::function<void(httplib::Server&)>& setup) {
  // The factory gives the server a pool of 80 worker threads, so handlers of overlapping requests
  // run at the same time.
  server_.new_task_queue = [] { return new httplib::ThreadPool(80); };
  // Address reuse past earlier tests' closed connections, but no port
  // sharing with another process.
  server_.set_socket_options([](socket_t s) {
    int yes = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  setup(server_);
  // Binding here, before the thread starts, makes a busy port throw from the constructor instead
  // of failing on the listening thread.
  if (!server_.bind_to_port(host(), 3000)) throw std::runtime_error("cannot listen on " + host() + ":3000");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // stop() does nothing to a server that has not started listening, which
  // would then listen for ever and the destructor's join never return.
  if (!wait_until_listening(server_)) {
    server_.stop();
    thread_.join();
    throw std::runtime_error("the test service on " + host() + ":3000 did not start listening");
  }
}

Service::~Service() {
  server_.stop();
  thread_.join();
}

RawService::RawService(std::string reply) : reply_(std::move(reply)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(3000);
  ::inet_pton(AF_INET, host().c_str(), &addr.sin_addr);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot listen on " + host() + ":3000");
  }
  thread_ = std::thread([this] {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;  // listening socket shut down
      std::string in;
      char buf[4096];
      std::size_t need = std::string::npos;
      // need stays npos until the blank line that ends the head arrives; then it is the head plus
      // Content-Length bytes. For example, a head ending at index 100 with Content-Length: 13
      // gives 117. Reading also stops on end of stream or error.
      while (need == std::string::npos || in.size() < need) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
        auto end = in.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
          std::size_t len = 0;
          auto cl = in.find("Content-Length: ");
          // The 16 skips the text "Content-Length: "; the header counts only before the head's end
          // and only in this exact spelling.
          if (cl != std::string::npos && cl < end) len = std::strtoul(in.c_str() + cl + 16, nullptr, 10);
          need = end + 4 + len;
        }
      }
      {
        std::lock_guard lk(mu_);
        requests_.push_back(in);
      }
      std::size_t off = 0;
      while (off < reply_.size()) {
        // Loops over partial sends; MSG_NOSIGNAL turns a peer that has gone into an error return
        // instead of SIGPIPE.
        ssize_t n = ::send(c, reply_.data() + off, reply_.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<std::size_t>(n);
      }
      ::close(c);
    }
  });
}

std::vector<std::string> RawService::requests() const {
  std::lock_guard lk(mu_);
  return requests_;
}

RawService::~RawService() {
  ::shutdown(fd_, SHUT_RDWR);
  // Shutting down the listening socket makes the blocked accept fail and end the thread; the
  // descriptor is closed only after this join.
  thread_.join();
  ::close(fd_);
}

}  // namespace tq::api::test
