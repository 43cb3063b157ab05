/*
 * Decodes the service's JSON answers into TQResponse records, renders records as quoted diagnostic
 * text, and builds JSON request bodies. JsonReader is a cursor over the body: callers pull values
 * through begin_object/next_key, begin_array/next_element and the scalar readers, and each error
 * names a line and column. Fields drives one record: it hands known keys to a per-record lambda,
 * skips unknown ones, and refuses repeats and missing required fields. The read_value
 * specializations nest through read_list. read_response wraps them in the errCode/errMsg/data
 * envelope and then allows only white space after it.
 */
#include "api/messages.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "runtime/utf8.hpp"

namespace tq::api {
namespace {

// ---------------------------------------------------------------------------
// A strict JSON reader that reads records straight from the text. Values
// under keys that name no field are scanned and dropped, never built, so an
// answer costs little more memory than its body.

// Deep nesting would only cost stack; the service never nests much.
constexpr int kMaxDepth = 128;

// Keeps one position `p_`, one nesting depth and one `first_` flag for the whole text. Readers
// advance `p_` past exactly the value they read.
class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}

  [[noreturn]] void fail(const std::string& what) const {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < p_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    throw ReadError(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  // Only the four JSON white-space bytes are skipped; other bytes such as a form feed end the
  // skip.
  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }

  // The first byte of the next value (after white space); fails at the end.
  char peek_value() {
    ws();
    if (p_ >= s_.size()) fail("EOF while parsing a value");
    return s_[p_];
  }

  // After the value: only white space. A NUL byte is text like any other.
  void end() {
    ws();
    if (p_ != s_.size()) fail("trailing characters");
  }

  // Consumes the value only when it is `null`. A value such as "nul" fails here rather than being
  // left unread.
  bool at_null() {
    if (peek_value() != 'n') return false;
    literal("null");
    return true;
  }

  // Objects: begin_object, then next_key until it yields false.
  void begin_object() {
    // The depth is counted before the brace is checked. A failure throws anyway, so the count is
    // never used again.
    enter();
    if (peek_value() != '{') fail("expected `{`");
    ++p_;
    first_ = true;
  }
  // `first_` tells whether a comma must come before the key. For "{}" this returns false on the
  // first call, and for "{,"a":1}" it fails with "key must be a string".
  bool next_key(std::string& key) {
    ws();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      leave();
      first_ = false;
      return false;
    }
    if (!first_) {
      if (p_ >= s_.size()) fail("EOF while parsing an object");
      if (s_[p_] != ',') fail("expected `,` or `}`");
      ++p_;
      ws();
    }
    first_ = false;
    if (p_ >= s_.size()) fail("EOF while parsing an object");
    if (s_[p_] != '"') fail("key must be a string");
    key = string_value();
    ws();
    if (p_ >= s_.size() || s_[p_] != ':') fail("expected `:`");
    ++p_;
    return true;
  }

  // Arrays: begin_array, then next_element until it yields false.
  void begin_array() {
    enter();
    if (peek_value() != '[') fail("expected `[`");
    ++p_;
    first_ = true;
  }
  // When no comma is needed, an end of text is not checked here; reading the element then fails in
  // peek_value.
  bool next_element() {
    ws();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      leave();
      first_ = false;
      return false;
    }
    if (!first_) {
      if (p_ >= s_.size()) fail("EOF while parsing a list");
      if (s_[p_] != ',') fail("expected `,` or `]`");
      ++p_;
    }
    first_ = false;
    return true;
  }

  std::string string_value() {
    if (peek_value() != '"') fail("expected a string");
    ++p_;
    std::string out;
    for (;;) {
      if (p_ >= s_.size()) fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[p_]);
      if (c == '"') {
        ++p_;
        return out;
      }
      // Raw bytes below 0x20, including tab, are refused inside strings; they must be escaped.
      if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++p_;
        escape(out);
      } else if (c < 0x80) {
        out += static_cast<char>(c);
        ++p_;
      } else {
        utf8_sequence(out);
      }
    }
  }

  // The text of a number, checked against the JSON grammar.
  struct Number {
    std::string_view text;
    bool integer = true;  // no fraction, no exponent
  };
  // Reads the number's text and checks its form, without converting it. A leading zero ends the
  // integer part: for "01" this reads "0", and the caller then meets "1" where a comma or closing
  // bracket must be.
  Number number() {
    peek_value();
    const std::size_t b = p_;
    Number n;
    // peek_value has already failed at the end of the text, so `s_[p_]` is in range here.
    if (s_[p_] == '-') ++p_;
    if (p_ >= s_.size() || !digit(s_[p_])) fail("invalid number");
    if (s_[p_] == '0') {
      ++p_;
    } else {
      while (p_ < s_.size() && digit(s_[p_])) ++p_;
    }
    if (p_ < s_.size() && s_[p_] == '.') {
      n.integer = false;
      ++p_;
      if (p_ >= s_.size() || !digit(s_[p_])) fail("invalid number");
      while (p_ < s_.size() && digit(s_[p_])) ++p_;
    }
    if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
      n.integer = false;
      ++p_;
      if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
      if (p_ >= s_.size() || !digit(s_[p_])) fail("invalid number");
      while (p_ < s_.size() && digit(s_[p_])) ++p_;
    }
    n.text = s_.substr(b, p_ - b);
    return n;
  }

  // Any value, checked and dropped (its numbers are not converted, so one
  // too large for any type is skipped like any other).
  void skip_value() {
    switch (peek_value()) {
      case '{': {
        begin_object();
        std::string key;
        while (next_key(key)) skip_value();
        return;
      }
      case '[':
        begin_array();
        while (next_element()) skip_value();
        return;
      case '"': {
        ++p_;
        for (;;) {
          if (p_ >= s_.size()) fail("EOF while parsing a string");
          const auto c = static_cast<unsigned char>(s_[p_]);
          if (c == '"') {
            ++p_;
            return;
          }
          if (c < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
          if (c == '\\') {
            ++p_;
            scratch_.clear();
            escape(scratch_);
          } else if (c < 0x80) {
            ++p_;
          } else {
            scratch_.clear();
            utf8_sequence(scratch_);
          }
        }
      }
      case 't': literal("true"); return;
      case 'f': literal("false"); return;
      case 'n': literal("null"); return;
      // Any other byte, such as a stray `}` or a letter, reaches number() and fails there as
      // "invalid number".
      default:
        number();
        return;
    }
  }

  // How a wrong value is named in an error ("map", "string \"x\"", ...);
  // reads the value.
  std::string describe_value() {
    // Consumes the value, so the error raised afterwards points just past the wrong value.
    switch (peek_value()) {
      case '{': skip_value(); return "map";
      case '[': skip_value(); return "sequence";
      case '"': return "string " + debug_text(std::string_view(string_value()));
      case 't': literal("true"); return "boolean `true`";
      case 'f': literal("false"); return "boolean `false`";
      case 'n': literal("null"); return "null";
      default: {
        Number n = number();
        return (n.integer ? "integer `" : "floating point `") + std::string(n.text) + "`";
      }
    }
  }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  void enter() {
    if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
  }
  // Called by next_key or next_element when they meet the closing bracket.
  void leave() { --depth_; }

  // substr stops at the end of the text, so a literal cut short compares unequal and fails.
  void literal(std::string_view word) {
    if (s_.substr(p_, word.size()) != word) fail("expected value");
    p_ += word.size();
  }

  // Needs four hex digits of either case. "00e9" gives 0xE9.
  unsigned hex4() {
    if (p_ + 4 > s_.size()) fail("EOF while parsing a string");
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s_[p_++];
      v <<= 4;
      if (c >= '0' && c <= '9') {
        v |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        v |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        v |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail("invalid escape");
      }
    }
    return v;
  }

  // After the backslash.
  void escape(std::string& out) {
    if (p_ >= s_.size()) fail("EOF while parsing a string");
    const char c = s_[p_++];
    switch (c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': {
        char32_t cp = hex4();
        // A trailing surrogate with no leading one is refused; the message text is kept as it
        // stands.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (p_ + 2 > s_.size() || s_[p_] != '\\' || s_[p_ + 1] != 'u') fail("unexpected end of hex escape");
          p_ += 2;
          const char32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        text::append_utf8(out, cp);
        return;
      }
      default: fail("invalid escape");
    }
  }

  // One multi-byte UTF-8 sequence at p_: well formed, shortest form, no
  // surrogates, at most U+10FFFF.
  void utf8_sequence(std::string& out) {
    // A lead byte that is a continuation byte or 0xF8 and above fails. "\xC0\x80" decodes to 0,
    // which is below min 0x80, so this overlong form is refused.
    const auto b0 = static_cast<unsigned char>(s_[p_]);
    int len = 0;
    char32_t cp = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      fail("invalid unicode code point");
    }
    if (p_ + static_cast<std::size_t>(len) > s_.size()) fail("invalid unicode code point");
    for (int k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s_[p_ + static_cast<std::size_t>(k)]);
      if ((b & 0xC0) != 0x80) fail("invalid unicode code point");
      cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) fail("invalid unicode code point");
    // Appends the original bytes unchanged, since they are already valid UTF-8.
    out.append(s_.data() + p_, static_cast<std::size_t>(len));
    p_ += static_cast<std::size_t>(len);
  }

  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;
  // Set true on opening a container and false after any key, element or closing bracket. When a
  // nested container closes, the enclosing one therefore expects a comma next.
  bool first_ = false;
  // Reused so that skipped strings do not allocate for every escape.
  std::string scratch_;
};

// ---------------------------------------------------------------------------
// Reading records.

[[noreturn]] void invalid_type(JsonReader& in, std::string_view expected) {
  // Reads the wrong value to describe it, then throws with the position just after it.
  const std::string what = in.describe_value();
  in.fail("invalid type: " + what + ", expected " + std::string(expected));
}

template <class Int>
Int read_int(JsonReader& in, std::string_view type_name) {
  // The first byte must look like a number, otherwise the value is named by its type. A fraction
  // or exponent is refused before any conversion.
  const char c = in.peek_value();
  if (c != '-' && !(c >= '0' && c <= '9')) invalid_type(in, type_name);
  const JsonReader::Number n = in.number();
  if (!n.integer) in.fail("invalid type: floating point `" + std::string(n.text) + "`, expected " + std::string(type_name));
  Int v{};
  auto res = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
  if (res.ec == std::errc() && res.ptr == n.text.data() + n.text.size()) return v;
  // Out of range: an integer beyond 64 bits reads as a float, like any
  // JSON reader that keeps integers in 64 bits.
  std::int64_t i64{};
  std::uint64_t u64{};
  const char* end = n.text.data() + n.text.size();
  // For i32, "3000000000" fits i64 and is reported as an invalid value. "99999999999999999999"
  // fits neither i64 nor u64 and is reported as a floating point.
  if ((std::from_chars(n.text.data(), end, i64).ec == std::errc()) ||
      (std::from_chars(n.text.data(), end, u64).ec == std::errc()))
    in.fail("invalid value: integer `" + std::string(n.text) + "`, expected " + std::string(type_name));
  in.fail("invalid type: floating point `" + std::string(n.text) + "`, expected " + std::string(type_name));
}

// Any non-string value, including null, fails with its type named.
std::string read_text(JsonReader& in) {
  if (in.peek_value() != '"') invalid_type(in, "a string");
  return in.string_value();
}

// The fields of one record: each known key taken once, repeats refused,
// unknown keys skipped with whatever value they hold, missing ones named.
class Fields {
 public:
  // Known names are kept as views, so callers pass string literals that outlive the object.
  Fields(std::string_view record, std::initializer_list<std::string_view> known) : record_(record) {
    for (auto k : known) seen_.emplace_back(k, false);
  }

  // Reads the object; on_field(in, name) reads the value of a known key.
  template <class OnField>
  void read(JsonReader& in, OnField&& on_field) {
    // A non-object value is reported with the record's name, e.g. "expected struct User".
    if (in.peek_value() != '{') invalid_type(in, record_);
    in.begin_object();
    std::string key;
    while (in.next_key(key)) {
      bool known = false;
      for (auto& [name, seen] : seen_) {
        if (name != key) continue;
        // Fails when the key comes a second time, even if its first value was valid.
        if (seen) in.fail("duplicate field `" + key + "` in " + record_);
        seen = known = true;
        on_field(in, name);
        break;
      }
      // The unknown key's value is still checked for syntax while it is skipped.
      if (!known) in.skip_value();
    }
    // In field order: the first one missing is named.
    for (auto& [name, seen] : seen_)
      if (!seen && required_(name)) in.fail("missing field `" + std::string(name) + "` in " + record_);
  }
  // Fields that may be absent.
  void optional(std::initializer_list<std::string_view> names) { optional_ = names; }

 private:
  // By default each known field is required; only names given to optional() are not.
  bool required_(std::string_view name) const {
    for (auto o : optional_)
      if (o == name) return false;
    return true;
  }
  std::string record_;
  std::vector<std::pair<std::string_view, bool>> seen_;
  std::vector<std::string_view> optional_;
};

template <class T>
T read_value(JsonReader& in);

template <>
User read_value<User>(JsonReader& in) {
  User u;
  // The lambda gets the view held in `seen_`. Each key is matched by its own `if`, so exactly one
  // branch reads the value.
  Fields("struct User", {"id", "name", "company"}).read(in, [&](JsonReader& r, std::string_view k) {
    if (k == "id") u.id = read_int<std::int64_t>(r, "i64");
    if (k == "name") u.name = read_text(r);
    if (k == "company") u.company = read_text(r);
  });
  return u;
}

template <>
UserMap read_value<UserMap>(JsonReader& in) {
  // An object keyed by arbitrary strings, so its keys are not checked against any list.
  if (in.peek_value() != '{') invalid_type(in, "a map");
  UserMap m;
  in.begin_object();
  std::string key;
  // A repeated key: the later entry replaces the earlier one.
  while (in.next_key(key)) m[key] = read_value<User>(in);
  return m;
}

template <>
Device read_value<Device>(JsonReader& in) {
  Device d;
  Fields("struct Device", {"id", "name", "displayName", "version", "company"})
      .read(in, [&](JsonReader& r, std::string_view k) {
        if (k == "id") d.id = read_int<std::int64_t>(r, "i64");
        if (k == "name") d.name = read_text(r);
        if (k == "displayName") d.displayName = read_text(r);
        if (k == "version") d.version = read_text(r);
        if (k == "company") d.company = read_text(r);
      });
  return d;
}

template <>
DevVersionInfo read_value<DevVersionInfo>(JsonReader& in) {
  DevVersionInfo v;
  Fields("struct DevVersionInfo", {"devId", "version", "lowestAppVersion"})
      .read(in, [&](JsonReader& r, std::string_view k) {
        if (k == "devId") v.devId = read_int<std::int64_t>(r, "i64");
        if (k == "version") v.version = read_text(r);
        if (k == "lowestAppVersion") v.lowestAppVersion = read_text(r);
      });
  return v;
}

// Each element is read as the full record T, so one bad element fails the whole answer.
template <class T>
std::vector<T> read_list(JsonReader& in) {
  if (in.peek_value() != '[') invalid_type(in, "a sequence");
  std::vector<T> out;
  in.begin_array();
  while (in.next_element()) out.push_back(read_value<T>(in));
  return out;
}

template <>
DeviceList read_value<DeviceList>(JsonReader& in) {
  DeviceList l;
  // The key is not compared, since "devices" is the only known one.
  Fields("struct DeviceList", {"devices"}).read(in, [&](JsonReader& r, std::string_view) {
    l.devices = read_list<Device>(r);
  });
  return l;
}

template <>
DevVersionList read_value<DevVersionList>(JsonReader& in) {
  DevVersionList l;
  Fields("struct DevVersionList", {"devVersion"}).read(in, [&](JsonReader& r, std::string_view) {
    l.devVersion = read_list<DevVersionInfo>(r);
  });
  return l;
}

// invalid_type never returns, so the function needs no return statement.
template <>
NoPayload read_value<NoPayload>(JsonReader& in) {
  // Called only for a present, non-null "data".
  invalid_type(in, "no data (null)");
}

// ---------------------------------------------------------------------------
// Diagnostic text.

bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // controls
  switch (c) {                                             // separators other than the space
    case 0xA0: case 0x1680: case 0x202F: case 0x205F: case 0x3000: case 0x2028: case 0x2029:
      return false;
    default: break;
  }
  if (c >= 0x2000 && c <= 0x200F) return false;  // spaces, zero-width and direction marks
  if (c >= 0x202A && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c == 0xAD || c == 0x061C || c == 0x180E || c == 0xFEFF) return false;
  if (c >= 0xFFF9 && c <= 0xFFFB) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;                              // surrogates
  if (c >= 0xE000 && c <= 0xF8FF) return false;                              // private use
  if (c >= 0xF0000) return false;                                            // private use planes
  // `(c & 0xFFFE) == 0xFFFE` matches the last two code points of each plane, e.g. U+1FFFE and
  // U+1FFFF.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;  // non-characters
  if (c >= 0xE0000 && c <= 0xE007F) return false;                            // tags
  return true;
}

template <class T>
std::string list_text(const std::vector<T>& v) {
  // Joins the elements with ", " inside brackets, so an empty vector gives "[]".
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += debug_text(v[i]);
  }
  return s + "]";
}

}  // namespace

// Parses one whole answer body. The size check comes before any parsing.
template <class Payload>
TQResponse<Payload> read_response(std::string_view body) {
  if (body.size() > MAX_ANSWER_BODY)
    throw ReadError("answer body of " + std::to_string(body.size()) + " bytes is larger than " +
                    std::to_string(MAX_ANSWER_BODY) + " bytes");
  JsonReader in(body);
  TQResponse<Payload> r;
  Fields f("struct TQResponse", {"errCode", "errMsg", "data"});
  // errCode stays required; errMsg and data may be missing or null.
  f.optional({"errMsg", "data"});
  f.read(in, [&](JsonReader& j, std::string_view k) {
    if (k == "errCode") {
      r.err_code = read_int<std::int32_t>(j, "i32");
    } else if (k == "errMsg") {
      // A null errMsg leaves `err_msg` as it was default-constructed.
      if (!j.at_null()) r.err_msg = read_text(j);
    } else if (!j.at_null()) {
      // A null data leaves `r.data` as it was constructed, so read_value<NoPayload> runs only for
      // a non-null value.
      r.data = read_value<Payload>(j);
    }
  });
  // Anything but white space after the record fails, e.g. "{…} x".
  in.end();
  return r;
}

// The template's body lives in this file, so only these four payload types can be read.
template TQResponse<NoPayload> read_response<NoPayload>(std::string_view);
template TQResponse<UserMap> read_response<UserMap>(std::string_view);
template TQResponse<DeviceList> read_response<DeviceList>(std::string_view);
template TQResponse<DevVersionList> read_response<DevVersionList>(std::string_view);

std::string debug_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = text::next_code_point(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        if (printable(c)) {
          text::append_utf8(out, c);
        } else {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        }
    }
  }
  return out + "\"";
}

std::string debug_text(const User& u) {
  return "User { id: " + std::to_string(u.id) + ", name: " + debug_text(std::string_view(u.name)) +
         ", company: " + debug_text(std::string_view(u.company)) + " }";
}

// Entries appear in the map's own iteration order.
std::string debug_text(const UserMap& m) {
  std::string s = "{";
  bool first = true;
  for (auto& [k, u] : m) {
    if (!first) s += ", ";
    first = false;
    s += debug_text(std::string_view(k)) + ": " + debug_text(u);
  }
  return s + "}";
}

std::string debug_text(const Device& d) {
  return "Device { id: " + std::to_string(d.id) + ", name: " + debug_text(std::string_view(d.name)) +
         ", displayName: " + debug_text(std::string_view(d.displayName)) +
         ", version: " + debug_text(std::string_view(d.version)) +
         ", company: " + debug_text(std::string_view(d.company)) + " }";
}

std::string debug_text(const DeviceList& l) { return "DeviceList { devices: " + list_text(l.devices) + " }"; }

std::string debug_text(const DevVersionInfo& v) {
  return "DevVersionInfo { devId: " + std::to_string(v.devId) +
         ", version: " + debug_text(std::string_view(v.version)) +
         ", lowestAppVersion: " + debug_text(std::string_view(v.lowestAppVersion)) + " }";
}

std::string debug_text(const DevVersionList& l) {
  return "DevVersionList { devVersion: " + list_text(l.devVersion) + " }";
}

std::string debug_text(const NoPayload&) { return "None"; }

// Writes compact JSON with non-ASCII characters kept as they are. The replace handler puts U+FFFD
// in place of invalid UTF-8 instead of throwing.
std::string write_body(const JsonBody& body) {
  nlohmann::json obj = nlohmann::json::object();
  for (auto& [k, v] : body) obj[k] = v;
  return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The third field carries a fixed value that does not depend on the arguments.
JsonBody login_body(const std::string& email, const std::string& password) {
  return JsonBody{{"email", email}, {"password", password}, {"company", "Velmora"}};
}

JsonBody admin_login_body(const std::string& company, const std::string& password) {
  return JsonBody{{"company", company}, {"password", password}};
}

JsonBody download_body(std::int64_t device_id) { return JsonBody{{"deviceId", device_id}}; }

}  // namespace tq::api
