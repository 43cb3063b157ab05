#pragma once
// Client of the maker's HTTP service: base address, the session cookie and
// the JSON endpoints. Every call makes its own connection and runs its
// transfer on the blocking pool, so no runtime worker waits on the network.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "api/http.hpp"
#include "api/messages.hpp"
#include "runtime/runtime.hpp"

namespace tq::api {

// An optional text behind a mutex. The lock is held only to copy, replace
// or test the value, never across anything that can fail.
class SharedText {
 public:
  std::optional<std::string> get() const {
    std::lock_guard lk(mu_);
    return value_;
  }
  bool has_value() const {
    std::lock_guard lk(mu_);
    return value_.has_value();
  }
  void set(std::string v) {
    std::lock_guard lk(mu_);
    value_ = std::move(v);
  }
  // Empties the cell and hands back what it held.
  std::optional<std::string> take() {
    std::lock_guard lk(mu_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> value_;
};

// "http://<TAVREL_SERVICE_HOST>:3000/v1", fixed at first use.
const std::string& BASE_URL();

// The session cookie: the whole first "set-cookie" value of the last JSON
// answer with status 200 and errCode 0. Sent verbatim as "Cookie" by every
// call except the firmware download. The product never clears it.
extern SharedText& COOKIE;

namespace detail {
struct RawAnswer {
  std::string body;
  std::optional<std::string> pending_cookie;
};
// Steps up to the body: the POST with the cookie, the status check (exactly
// 200, else Error with the answer's description), the first "set-cookie"
// value checked byte by byte (else std::runtime_error: the task ends).
// Appends a piece of a JSON answer's body; throws ReadError once the body
// would exceed MAX_ANSWER_BODY.
void append_answer_body(std::string& body, const char* data, std::size_t n);
RawAnswer json_exchange(const std::string& url, const std::optional<std::string>& body_text);
rt::Task<RawAnswer> json_call(std::string path, std::optional<JsonBody> body);
void apply_cookie_rule(std::int32_t err_code, std::optional<std::string> pending_cookie);
}  // namespace detail

// POSTs to BASE_URL + path and reads the answer as TQResponse<Payload>.
// Throws on a transport failure, a status other than 200 or an unreadable
// body; COOKIE then stays as it was. Returns the answer whatever errCode.
template <class Payload>
rt::Task<TQResponse<Payload>> post(std::string path, std::optional<JsonBody> body = std::nullopt) {
  detail::RawAnswer raw = co_await detail::json_call(std::move(path), std::move(body));
  TQResponse<Payload> r = read_response<Payload>(raw.body);
  // Only a readable answer may touch the cookie.
  detail::apply_cookie_rule(r.err_code, std::move(raw.pending_cookie));
  co_return r;
}

// "/login"; prints "___   " and the whole answer; yields the "user" entry.
rt::Task<std::optional<User>> login(std::string email, std::string password);
// "/admin_login"; the answer matters only for the cookie.
rt::Task<TQResponse<NoPayload>> admin_login(std::string company, std::string password);
// "/admin_get_devices"
rt::Task<TQResponse<DeviceList>> admin_get_devices();
// "/getVersion"
rt::Task<TQResponse<DevVersionList>> get_version();

// Plain calls: the upload page asks every frame from the interface thread.
std::optional<std::string> get_cookie();
bool is_logged_in();

}  // namespace tq::api
