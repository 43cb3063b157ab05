#pragma once
// Peers for the service client's tests, all on a loopback address of this
// process's own (127.a.b.c from the process id) at port 3000, so test
// processes can run side by side.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace tq::api::test {

// The loopback host of this process; TAVREL_SERVICE_HOST is set to it before
// any test runs (and the proxy variables are cleared).
const std::string& host();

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

 private:
  int fd_ = -1;
  std::string reply_;
  std::thread thread_;
};

}  // namespace tq::api::test
