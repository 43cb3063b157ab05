#pragma once
// One HTTP exchange on libcurl, blocking the calling thread (run it on the
// blocking pool). A new handle and connection per exchange: nothing shared,
// no cookie store, no redirects followed.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tq::api {

// A failed call: transport failure, time-out or an answer that is refused.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {

struct Header {
  std::string name;   // as sent by the peer
  std::string value;  // surrounding blanks removed
};

// Status line and headers of the final answer.
struct AnswerHead {
  std::string url;
  long status = 0;
  std::vector<Header> headers;

  // First value of a header, name compared without regard to case.
  const std::string* first(std::string_view name) const;
  // Debug description: Response { url: "...", status: 404, headers: {...} }
  std::string describe() const;
};

// A multipart part; a file part streams its content from `file_path`.
struct FormPart {
  std::string name;
  std::string text;            // text part content
  bool is_file = false;
  std::string file_path;       // file part: read while sending
  std::string file_name;       // the part's file name
  std::string content_type;    // file parts only
};

struct Request {
  std::string url;
  std::vector<std::string> headers;        // "Name: value" lines
  std::optional<std::string> json_body;    // sent as application/json
  std::vector<FormPart> form;              // non-empty: multipart/form-data
  std::optional<std::chrono::milliseconds> timeout;
  long receive_buffer = 0;  // bytes per read from the peer; 0: the client's default
};

// Called once the final answer's status and headers are in; false stops the
// exchange before the body is read. May throw: the exchange stops and the
// exception comes out of perform().
using HeadHandler = std::function<bool(const AnswerHead&)>;
// Called for each piece of the body, in order; false stops the exchange.
using BodyHandler = std::function<bool(const char*, std::size_t)>;

struct Outcome {
  AnswerHead head;
  bool head_seen = false;  // the answer's headers arrived
  bool stopped = false;    // a handler asked to stop
};

// Runs the exchange. Throws Error on a transport failure or time-out (not
// when a handler stopped it), or whatever a handler threw.
Outcome perform(const Request& req, const HeadHandler& on_head, const BodyHandler& on_body);

// The request header line that carries a stored cookie. An empty cookie is
// still sent, as an empty "Cookie" header: libcurl drops a header line whose
// value is blank unless it is written "Cookie;".
std::string cookie_header(const std::string& value);

// Checks a header value byte by byte: tab or 0x20..0x7E.
bool is_visible_header_text(std::string_view value);

}  // namespace detail
}  // namespace tq::api
