/*
 * Carries each JSON call from URL to raw answer. json_call joins BASE_URL and the path and
 * serializes the body. It then runs json_exchange on the blocking pool, which sends the current
 * cookie, reads the body only for status 200 and keeps the first set-cookie value as pending. post
 * decodes the body before it calls apply_cookie_rule, so COOKIE changes only after a readable
 * answer with errCode 0. The named endpoints are thin wrappers over post.
 */
#include "api/api.hpp"

#include <stdexcept>

#include "platform/settings.hpp"
#include "runtime/log.hpp"

namespace tq::api {

const std::string& BASE_URL() {
  // The function-local static reads settings::service_host once, on the first call. Later changes
  // to the setting are not seen.
  static const std::string url = "http://" + settings::service_host() + ":3000/v1";
  return url;
}

// Never freed: blocking-pool jobs may still read it while the process ends.
SharedText& COOKIE = *new SharedText();

namespace detail {

// The check subtracts instead of adding, so it cannot overflow. body.size() never exceeds the
// limit, because a piece is appended only after it passes. For example, with a limit of 100 and 90
// bytes held, a 20-byte piece throws.
void append_answer_body(std::string& body, const char* data, std::size_t n) {
  // Stops the transfer at once: a larger answer is never read whole.
  if (n > MAX_ANSWER_BODY - body.size())
    throw ReadError("answer body is larger than " + std::to_string(MAX_ANSWER_BODY) + " bytes");
  body.append(data, n);
}

RawAnswer json_exchange(const std::string& url, const std::optional<std::string>& body_text) {
  Request req;
  req.url = url;
  req.json_body = body_text;
  if (auto cookie = COOKIE.get()) req.headers.push_back(cookie_header(*cookie));

  RawAnswer raw;
  // The cookie is only recorded in raw here. Applying it has to wait until the body is decoded and
  // its errCode is known.
  HeadHandler on_head = [&raw](const AnswerHead& head) {
    if (head.status != 200) return false;  // the body is not read
    if (const std::string* v = head.first("set-cookie")) {
      if (!is_visible_header_text(*v))
        throw std::runtime_error("set-cookie header value is not visible ASCII text");
      raw.pending_cookie = *v;
    }
    return true;
  };
  BodyHandler on_body = [&raw](const char* data, std::size_t n) {
    append_answer_body(raw.body, data, n);
    return true;
  };
  Outcome out = perform(req, on_head, on_body);
  if (!out.head_seen) throw Error("error sending request for url (" + url + "): no answer");
  // Here on_head has returned false, so raw.body is empty and only the head's description is
  // reported.
  if (out.head.status != 200) throw Error(out.head.describe());
  return raw;
}

rt::Task<RawAnswer> json_call(std::string path, std::optional<JsonBody> body) {
  std::string url = BASE_URL() + path;
  std::optional<std::string> text;
  if (body) text = write_body(*body);
  // The job takes ownership of url and text, so its inputs are its own while it runs on the
  // blocking pool.
  auto job = [url = std::move(url), text = std::move(text)] { return json_exchange(url, text); };
  co_return co_await rt::spawn_blocking(std::move(job));
}

// Both conditions must hold. A nonzero errCode, or an answer without set-cookie, leaves the
// previous cookie in place.
void apply_cookie_rule(std::int32_t err_code, std::optional<std::string> pending_cookie) {
  if (err_code == 0 && pending_cookie) COOKIE.set(std::move(*pending_cookie));
}

}  // namespace detail

rt::Task<std::optional<User>> login(std::string email, std::string password) {
  auto r = co_await post<UserMap>("/login", login_body(email, password));
  rt::out_line("___   " + debug_text(r));
  std::optional<User> user;
  if (r.data) {
    auto it = r.data->find("user");
    // A missing data field and a missing "user" key both give nullopt.
    if (it != r.data->end()) user = it->second;
  }
  co_return user;
}

rt::Task<TQResponse<NoPayload>> admin_login(std::string company, std::string password) {
  co_return co_await post<NoPayload>("/admin_login", admin_login_body(company, password));
}

rt::Task<TQResponse<DeviceList>> admin_get_devices() { co_return co_await post<DeviceList>("/admin_get_devices"); }

rt::Task<TQResponse<DevVersionList>> get_version() { co_return co_await post<DevVersionList>("/getVersion"); }

std::optional<std::string> get_cookie() { return COOKIE.get(); }

bool is_logged_in() { return COOKIE.has_value(); }

}  // namespace tq::api
