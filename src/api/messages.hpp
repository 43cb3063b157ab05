#pragma once
// Records exchanged with the HTTP service: the answer envelope and its
// payloads, the strict reader of answer bodies, the request bodies and the
// diagnostic text form printed for whole answers.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::api {

struct User {
  std::int64_t id = 0;
  std::string name;
  std::string company;
  bool operator==(const User&) const = default;
};

// Every value must be a complete User; the entry "user" is the logged-in one.
using UserMap = std::map<std::string, User>;

struct Device {
  std::int64_t id = 0;
  std::string name;
  std::string displayName;
  std::string version;
  std::string company;
  bool operator==(const Device&) const = default;
};

struct DeviceList {
  std::vector<Device> devices;
  bool operator==(const DeviceList&) const = default;
};

struct DevVersionInfo {
  std::int64_t devId = 0;
  std::string version;
  std::string lowestAppVersion;
  bool operator==(const DevVersionInfo&) const = default;
};

struct DevVersionList {
  std::vector<DevVersionInfo> devVersion;
  bool operator==(const DevVersionList&) const = default;
};

// Payload of an answer that carries none: "data" must be absent or null.
struct NoPayload {
  bool operator==(const NoPayload&) const = default;
};

template <class Payload>
struct TQResponse {
  std::int32_t err_code = 0;
  std::optional<std::string> err_msg;
  std::optional<Payload> data;
};

// An answer body that does not read as the expected record.
class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest JSON answer body read; a larger one is unreadable. Far above
// any real answer, low enough that a hostile one cannot exhaust memory.
inline constexpr std::size_t MAX_ANSWER_BODY = 16u << 20;

// Reads a whole answer body. Throws ReadError when it is unreadable: not
// exactly one JSON value, a missing or repeated field, a wrong type, an
// integer with fraction or exponent or out of range, a body larger than
// MAX_ANSWER_BODY. Values under unknown keys are checked and skipped without
// being built.
template <class Payload>
TQResponse<Payload> read_response(std::string_view body);

extern template TQResponse<NoPayload> read_response<NoPayload>(std::string_view);
extern template TQResponse<UserMap> read_response<UserMap>(std::string_view);
extern template TQResponse<DeviceList> read_response<DeviceList>(std::string_view);
extern template TQResponse<DevVersionList> read_response<DevVersionList>(std::string_view);

// Diagnostic text form, e.g.
// TQResponse { err_code: 0, err_msg: Some("ok"), data: None }
std::string debug_text(std::string_view text);  // quoted, escaped
std::string debug_text(const User& u);
std::string debug_text(const UserMap& m);
std::string debug_text(const Device& d);
std::string debug_text(const DeviceList& l);
std::string debug_text(const DevVersionInfo& v);
std::string debug_text(const DevVersionList& l);
std::string debug_text(const NoPayload&);

template <class Payload>
std::string debug_text(const TQResponse<Payload>& r) {
  std::string s = "TQResponse { err_code: " + std::to_string(r.err_code) + ", err_msg: ";
  s += r.err_msg ? "Some(" + debug_text(std::string_view(*r.err_msg)) + ")" : std::string("None");
  s += ", data: ";
  s += r.data ? "Some(" + debug_text(*r.data) + ")" : std::string("None");
  s += " }";
  return s;
}

// A request body: one JSON object; neither side depends on the key order.
using JsonBody = std::map<std::string, nlohmann::json>;

// Compact JSON text of a body. Texts that are not valid UTF-8 get U+FFFD.
std::string write_body(const JsonBody& body);

JsonBody login_body(const std::string& email, const std::string& password);
JsonBody admin_login_body(const std::string& company, const std::string& password);
JsonBody download_body(std::int64_t device_id);

}  // namespace tq::api
