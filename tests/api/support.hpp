#pragma once
// Peers for the service client's tests, all on a loopback address of this
// process's own (127.a.b.c from the process id) at port 3000, so test
// processes can run side by side.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace tq::api::test {

// The loopback host of this process; TAVREL_SERVICE_HOST is set to it before
// any test runs (and the proxy variables are cleared).
const std::string& host();

// Waits until `server` (started on another thread) listens, so that its
// stop() takes effect; false after `limit`.
bool wait_until_listening(const httplib::Server& server,
                          std::chrono::milliseconds limit = std::chrono::seconds(30));

// An HTTP service on host():3000 answering as `setup` configures it.
class Service {
 public:
  explicit Service(const std::function<void(httplib::Server&)>& setup);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  httplib::Server server_;
  std::thread thread_;
};

// A bare TCP peer on host():3000: for each connection, reads one request
// (headers and a Content-Length body), sends `reply` byte for byte and
// closes the connection.
class RawService {
 public:
  explicit RawService(std::string reply);
  ~RawService();
  RawService(const RawService&) = delete;
  RawService& operator=(const RawService&) = delete;

  // The requests received so far, byte for byte (head and body).
  std::vector<std::string> requests() const;

 private:
  int fd_ = -1;
  std::string reply_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace tq::api::test
