/*
 * Sends one blocking HTTP POST through libcurl for a Request, with either a JSON or empty body or
 * a multipart form whose file parts are streamed from disk. While curl_easy_perform runs,
 * header_cb and write_cb share one Exchange. header_cb collects the final answer's status line and
 * headers and hands them to the head handler; write_cb passes each body piece to the body handler.
 * Either callback stops the transfer by returning 0 and setting `stopped`. An exception thrown
 * inside a callback is stored and rethrown after the transfer returns. AnswerHead's helpers look
 * up headers and describe them with secret values hidden.
 */
#include "api/http.hpp"

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include "api/messages.hpp"

namespace tq::api::detail {
namespace {

// Runs its body once per process. If curl_global_init fails, the exception leaves call_once
// without marking the flag done, so a later call tries the set-up again.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Transfers run on blocking-pool threads, which may still be ending
    // while the process exits; OpenSSL's clean-up at exit would then free
    // what those threads' exit handlers free too (a double free). Leave the
    // clean-up to the process's end.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error("HTTP client set-up failed");
  });
}

// Compares byte by byte, with case folded through std::tolower. Views of different lengths are
// unequal at once.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Strips blanks at both ends, and also CR and LF at the end, so "v\r\n" from a raw header line
// becomes "v".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// State shared by the two libcurl callbacks for one transfer. The handler pointers refer to
// perform's arguments, which outlive the transfer. `head_done` is set on the blank line that ends
// the final answer's headers.
struct Exchange {
  const HeadHandler* on_head;
  const BodyHandler* on_body;
  Outcome out;
  AnswerHead pending;     // the answer whose headers are coming in
  std::exception_ptr error;
  bool head_done = false;
};

// libcurl calls this once per header line, including the blank line that ends a header block.
// Returning anything other than `len` makes libcurl abort the transfer.
std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  // Lines after the final head are trailers and are not recorded.
  if (ex->head_done) return len;  // trailers
  std::string_view line(data, len);
  try {
    if (line.substr(0, 5) == "HTTP/") {
      // A status line starts a new answer (after any interim 1xx one).
      ex->pending.headers.clear();
      auto sp = line.find(' ');
      // Reads the three characters after the first space: "HTTP/1.1 204 No Content" gives "204"
      // and so 204. A line with no space gives 0.
      ex->pending.status = sp == std::string_view::npos ? 0 : std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
      return len;
    }
    if (trim(line).empty()) {
      // The blank line after a 1xx answer is not the end. `pending` keeps its status until the
      // next status line clears the headers and sets the status again.
      if (ex->pending.status >= 100 && ex->pending.status < 200) return len;  // interim answer
      ex->head_done = true;
      ex->out.head = std::move(ex->pending);
      ex->out.head_seen = true;
      // An empty handler is skipped. If the handler returns false, returning 0 aborts the
      // transfer, and perform then sees `stopped` and throws nothing for it.
      if (*ex->on_head && !(*ex->on_head)(ex->out.head)) {
        ex->out.stopped = true;
        return 0;
      }
      return len;
    }
    auto colon = line.find(':');
    // A line without a colon is ignored.
    if (colon == std::string_view::npos) return len;
    ex->pending.headers.push_back(Header{std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1)))});
    return len;
  } catch (...) {
    ex->error = std::current_exception();
    ex->out.stopped = true;
    return 0;
  }
}

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t len = size * n;
  try {
    // Each piece libcurl delivers goes straight to the handler, with no buffering. A false return
    // aborts the transfer the same way as in header_cb.
    if (*ex->on_body && !(*ex->on_body)(data, len)) {
      ex->out.stopped = true;
      return 0;
    }
    return len;
  } catch (...) {
    ex->error = std::current_exception();
    ex->out.stopped = true;
    return 0;
  }
}

// Streams a file part from disk.
struct FileSource {
  // Owned handle, closed by the destructor. It stays null if fopen failed.
  std::FILE* f = nullptr;
  ~FileSource() {
    if (f) std::fclose(f);
  }
};

// A read of 0 bytes with no stream error means end of file, so libcurl ends the part. A read error
// aborts the whole transfer.
std::size_t file_read_cb(char* buf, std::size_t size, std::size_t n, void* user) {
  auto* src = static_cast<FileSource*>(user);
  std::size_t got = std::fread(buf, 1, size * n, src->f);
  if (got == 0 && std::ferror(src->f)) return CURL_READFUNC_ABORT;
  return got;
}

// libcurl may rewind a part in order to send it again. `origin` is passed through as the stdio
// SEEK_* value.
int file_seek_cb(void* user, curl_off_t offset, int origin) {
  auto* src = static_cast<FileSource*>(user);
  return std::fseek(src->f, static_cast<long>(offset), origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

// unique_ptr deleters, so each libcurl object is freed on every exit path, including throws.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// Turns any failed libcurl set-up call into an Error that names the step, e.g. "(url)".
void check(CURLcode rc, const char* what) {
  if (rc != CURLE_OK) throw Error(std::string("HTTP client set-up failed (") + what + "): " + curl_easy_strerror(rc));
}

}  // namespace

// Linear search in arrival order. The returned pointer points into `headers` and stays valid only
// while this AnswerHead and its vector are unchanged; it is null when no header matches.
const std::string* AnswerHead::first(std::string_view name) const {
  for (auto& h : headers)
    if (iequals(h.name, name)) return &h.value;
  return nullptr;
}

// Lower-cases each header name before showing it. Names are compared after lower-casing, so
// "Set-Cookie" is hidden too.
std::string AnswerHead::describe() const {
  std::string s = "Response { url: " + debug_text(std::string_view(url)) + ", status: " + std::to_string(status) +
                  ", headers: {";
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (i) s += ", ";
    std::string lower = headers[i].name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A session cookie does not belong in a diagnostic line.
    bool secret = lower == "set-cookie" || lower == "authorization";
    s += debug_text(std::string_view(lower)) + ": " +
         (secret ? std::string("Sensitive") : debug_text(std::string_view(headers[i].value)));
  }
  return s + "} }";
}

// "" gives "Cookie;" and "a=1" gives "Cookie: a=1".
std::string cookie_header(const std::string& value) {
  return value.empty() ? std::string("Cookie;") : "Cookie: " + value;
}

// An empty value passes. Bytes of 0x80 and above, DEL and controls other than tab fail.
bool is_visible_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  return true;
}

// Builds a new easy handle, sets options, headers and body, runs the transfer, and then turns the
// result into an Outcome or a thrown Error.
Outcome perform(const Request& req, const HeadHandler& on_head, const BodyHandler& on_body) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) throw Error("HTTP client set-up failed");
  CURL* c = h.get();
  // Zeroed so that an empty buffer after the transfer shows that libcurl left no detail.
  char errbuf[CURL_ERROR_SIZE] = {0};

  Exchange ex{&on_head, &on_body, {}, {}, {}, false};
  // header_cb clears only headers and status, so this URL survives into `out.head`.
  ex.pending.url = req.url;

  check(curl_easy_setopt(c, CURLOPT_URL, req.url.c_str()), "url");
  // Stops libcurl from using signals, which matters on threads of a pool.
  check(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L), "nosignal");
  check(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf), "errorbuffer");
  check(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_cb), "headerfunction");
  check(curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex), "headerdata");
  check(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb), "writefunction");
  check(curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex), "writedata");
  if (req.receive_buffer > 0) check(curl_easy_setopt(c, CURLOPT_BUFFERSIZE, req.receive_buffer), "buffersize");
  // Limits the whole transfer, including the body, in milliseconds.
  if (req.timeout) check(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout->count())), "timeout");

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  auto add_header = [&](const std::string& line) {
    curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
    if (!head) throw Error("HTTP client set-up failed (headers)");
    // curl_slist_append returns the list head, which is the old pointer after the first append.
    // reset() on the same pointer would free the list, so ownership is released first.
    header_list.release();
    header_list.reset(head);
  };
  for (auto& line : req.headers) add_header(line);

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  // Each part keeps a raw pointer to its FileSource, so these must live until curl_easy_perform
  // has returned.
  std::vector<std::unique_ptr<FileSource>> files;
  if (!req.form.empty()) {
    mime.reset(curl_mime_init(c));
    if (!mime) throw Error("HTTP client set-up failed (form)");
    for (auto& p : req.form) {
      curl_mimepart* part = curl_mime_addpart(mime.get());
      if (!part) throw Error("HTTP client set-up failed (form part)");
      check(curl_mime_name(part, p.name.c_str()), "part name");
      if (!p.is_file) {
        check(curl_mime_data(part, p.text.data(), p.text.size()), "part data");
        continue;
      }
      // Opened here, so a file that cannot be read stops the call before
      // anything is sent.
      auto src = std::make_unique<FileSource>();
      src->f = std::fopen(p.file_path.c_str(), "rb");
      if (!src->f) throw Error("cannot open file " + debug_text(std::string_view(p.file_path)));
      // Finds the size by seeking to the end. libcurl needs the part length, and a negative ftell
      // is refused.
      if (std::fseek(src->f, 0, SEEK_END) != 0) throw Error("cannot read file " + p.file_path);
      long size = std::ftell(src->f);
      if (size < 0 || std::fseek(src->f, 0, SEEK_SET) != 0) throw Error("cannot read file " + p.file_path);
      // No free callback is given, so ownership stays with `files`.
      check(curl_mime_data_cb(part, static_cast<curl_off_t>(size), file_read_cb, file_seek_cb, nullptr, src.get()),
            "part file");
      check(curl_mime_filename(part, p.file_name.c_str()), "part file name");
      check(curl_mime_type(part, p.content_type.c_str()), "part type");
      files.push_back(std::move(src));
    }
    check(curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get()), "mimepost");
    // No "Expect: 100-continue" round trip before the file.
    add_header("Expect:");
  } else {
    // Binding the temporary to a const reference keeps it alive for this block. With no JSON body
    // this sends an empty POST of size 0.
    const std::string& body = req.json_body ? *req.json_body : std::string();
    check(curl_easy_setopt(c, CURLOPT_POST, 1L), "post");
    // The size is set before COPYPOSTFIELDS, so libcurl copies that many bytes.
    check(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())), "postfieldsize");
    check(curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str()), "postfields");
    // Without a body: no content type at all (curl would add a form type).
    add_header(req.json_body ? "Content-Type: application/json" : "Content-Type:");
  }
  // Set only after every add_header call, once the list is complete. `header_list` still owns it
  // and frees it when perform returns.
  check(curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get()), "httpheader");

  CURLcode rc = curl_easy_perform(c);
  // A handler's exception wins over libcurl's result code, which is then only the abort that
  // followed it.
  if (ex.error) std::rethrow_exception(ex.error);
  // When a handler stopped the transfer, rc reports the abort, and the caller reads `stopped`
  // instead.
  if (rc != CURLE_OK && !ex.out.stopped) {
    std::string reason = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) throw Error("operation timed out for url (" + req.url + "): " + reason);
    throw Error("error sending request for url (" + req.url + "): " + reason);
  }
  return std::move(ex.out);
}

}  // namespace tq::api::detail
