#include "api/messages.hpp"

#include <cstdio>
#include <limits>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/utf8.hpp"

namespace tq::api {
namespace {

// ---------------------------------------------------------------------------
// A JSON tree that keeps what the library's own tree hides: repeated keys
// and whether a number was written as an integer.

struct JNode {
  enum Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string s;                  // text, or the lexeme of a float
  std::vector<JNode> items;       // array elements, or object values
  std::vector<std::string> keys;  // object keys, parallel to items
};

// Deep nesting would only cost stack later on; the service never nests much.
constexpr std::size_t kMaxDepth = 128;

class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  JNode root;
  std::string error;

  bool null() override { return leaf(JNode{}); }
  bool boolean(bool v) override {
    JNode n;
    n.kind = JNode::Bool;
    n.b = v;
    return leaf(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    JNode n;
    n.kind = JNode::Int;
    n.i = v;
    return leaf(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    JNode n;
    n.kind = JNode::Uint;
    n.u = v;
    return leaf(std::move(n));
  }
  bool number_float(number_float_t, const string_t& lexeme) override {
    JNode n;
    n.kind = JNode::Float;
    n.s = lexeme;
    return leaf(std::move(n));
  }
  bool string(string_t& v) override {
    JNode n;
    n.kind = JNode::String;
    n.s = std::move(v);
    return leaf(std::move(n));
  }
  bool binary(binary_t&) override {
    error = "binary value";
    return false;
  }
  bool start_object(std::size_t) override { return open(JNode::Object); }
  bool key(string_t& k) override {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(JNode::Array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

 private:
  JNode* place(JNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JNode* parent = stack_.back();
    if (parent->kind == JNode::Object) parent->keys.push_back(std::move(pending_key_));
    parent->items.push_back(std::move(n));
    return &parent->items.back();
  }
  bool leaf(JNode n) {
    place(std::move(n));
    return true;
  }
  bool open(JNode::Kind kind) {
    if (stack_.size() >= kMaxDepth) {
      error = "recursion limit exceeded";
      return false;
    }
    JNode n;
    n.kind = kind;
    // Only the innermost open container ever grows, so pointers to the
    // containers further down the stack stay valid.
    stack_.push_back(place(std::move(n)));
    return true;
  }

  std::vector<JNode*> stack_;
  std::string pending_key_;
};

JNode parse_tree(std::string_view body) {
  // The library would skip a byte-order mark; the service's bodies are plain JSON.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") throw ReadError("expected value at line 1 column 1");
  TreeBuilder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(body, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    throw ReadError(e.what());
  }
  if (!ok) throw ReadError(builder.error.empty() ? std::string("unreadable JSON") : builder.error);
  return std::move(builder.root);
}

// ---------------------------------------------------------------------------
// Reading records.

std::string describe(const JNode& n) {
  switch (n.kind) {
    case JNode::Null: return "null";
    case JNode::Bool: return n.b ? "boolean `true`" : "boolean `false`";
    case JNode::Int: return "integer `" + std::to_string(n.i) + "`";
    case JNode::Uint: return "integer `" + std::to_string(n.u) + "`";
    case JNode::Float: return "floating point `" + n.s + "`";
    case JNode::String: return "string " + debug_text(std::string_view(n.s));
    case JNode::Array: return "sequence";
    case JNode::Object: return "map";
  }
  return "value";
}

[[noreturn]] void invalid_type(const JNode& n, std::string_view expected) {
  throw ReadError("invalid type: " + describe(n) + ", expected " + std::string(expected));
}

template <class Int>
Int read_int(const JNode& n, std::string_view type_name) {
  if (n.kind == JNode::Int) {
    if (n.i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        n.i <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
      return static_cast<Int>(n.i);
  } else if (n.kind == JNode::Uint) {
    if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(n.u);
  } else {
    invalid_type(n, type_name);
  }
  throw ReadError("invalid value: " + describe(n) + ", expected " + std::string(type_name));
}

std::string read_text(const JNode& n) {
  if (n.kind != JNode::String) invalid_type(n, "a string");
  return n.s;
}

// The fields of one record: known keys looked up once, repeats refused,
// unknown keys skipped with whatever value they hold.
class Fields {
 public:
  Fields(const JNode& n, std::string_view record, std::initializer_list<std::string_view> known)
      : record_(record) {
    if (n.kind != JNode::Object) invalid_type(n, record_);
    for (auto k : known) found_.emplace_back(k, nullptr);
    for (std::size_t i = 0; i < n.keys.size(); ++i) {
      for (auto& [name, value] : found_) {
        if (name != n.keys[i]) continue;
        if (value) throw ReadError("duplicate field `" + std::string(name) + "` in " + record_);
        value = &n.items[i];
      }
    }
  }
  const JNode* optional(std::string_view name) const {
    for (auto& [k, v] : found_)
      if (k == name) return v;
    return nullptr;
  }
  const JNode& required(std::string_view name) const {
    if (auto* v = optional(name)) return *v;
    throw ReadError("missing field `" + std::string(name) + "` in " + record_);
  }

 private:
  std::string record_;
  std::vector<std::pair<std::string_view, const JNode*>> found_;
};

template <class T>
T read_value(const JNode& n);

template <>
User read_value<User>(const JNode& n) {
  Fields f(n, "struct User", {"id", "name", "company"});
  User u;
  u.id = read_int<std::int64_t>(f.required("id"), "i64");
  u.name = read_text(f.required("name"));
  u.company = read_text(f.required("company"));
  return u;
}

template <>
UserMap read_value<UserMap>(const JNode& n) {
  if (n.kind != JNode::Object) invalid_type(n, "a map");
  UserMap m;
  // A repeated key: the later entry replaces the earlier one.
  for (std::size_t i = 0; i < n.keys.size(); ++i) m[n.keys[i]] = read_value<User>(n.items[i]);
  return m;
}

template <>
Device read_value<Device>(const JNode& n) {
  Fields f(n, "struct Device", {"id", "name", "displayName", "version", "company"});
  Device d;
  d.id = read_int<std::int64_t>(f.required("id"), "i64");
  d.name = read_text(f.required("name"));
  d.displayName = read_text(f.required("displayName"));
  d.version = read_text(f.required("version"));
  d.company = read_text(f.required("company"));
  return d;
}

template <>
DevVersionInfo read_value<DevVersionInfo>(const JNode& n) {
  Fields f(n, "struct DevVersionInfo", {"devId", "version", "lowestAppVersion"});
  DevVersionInfo v;
  v.devId = read_int<std::int64_t>(f.required("devId"), "i64");
  v.version = read_text(f.required("version"));
  v.lowestAppVersion = read_text(f.required("lowestAppVersion"));
  return v;
}

template <class T>
std::vector<T> read_list(const JNode& n) {
  if (n.kind != JNode::Array) invalid_type(n, "a sequence");
  std::vector<T> out;
  out.reserve(n.items.size());
  for (auto& item : n.items) out.push_back(read_value<T>(item));
  return out;
}

template <>
DeviceList read_value<DeviceList>(const JNode& n) {
  Fields f(n, "struct DeviceList", {"devices"});
  return DeviceList{read_list<Device>(f.required("devices"))};
}

template <>
DevVersionList read_value<DevVersionList>(const JNode& n) {
  Fields f(n, "struct DevVersionList", {"devVersion"});
  return DevVersionList{read_list<DevVersionInfo>(f.required("devVersion"))};
}

template <>
NoPayload read_value<NoPayload>(const JNode& n) {
  // Called only for a present, non-null "data".
  invalid_type(n, "no data (null)");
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
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;  // non-characters
  if (c >= 0xE0000 && c <= 0xE007F) return false;                            // tags
  return true;
}

template <class T>
std::string list_text(const std::vector<T>& v) {
  std::string s = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += debug_text(v[i]);
  }
  return s + "]";
}

}  // namespace

template <class Payload>
TQResponse<Payload> read_response(std::string_view body) {
  JNode root = parse_tree(body);
  Fields f(root, "struct TQResponse", {"errCode", "errMsg", "data"});
  TQResponse<Payload> r;
  r.err_code = read_int<std::int32_t>(f.required("errCode"), "i32");
  if (auto* m = f.optional("errMsg"); m && m->kind != JNode::Null) r.err_msg = read_text(*m);
  if (auto* d = f.optional("data"); d && d->kind != JNode::Null) r.data = read_value<Payload>(*d);
  return r;
}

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

std::string write_body(const JsonBody& body) {
  nlohmann::json obj = nlohmann::json::object();
  for (auto& [k, v] : body) obj[k] = v;
  return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

JsonBody login_body(const std::string& email, const std::string& password) {
  return JsonBody{{"email", email}, {"password", password}, {"company", "Velmora"}};
}

JsonBody admin_login_body(const std::string& company, const std::string& password) {
  return JsonBody{{"company", company}, {"password", password}};
}

JsonBody download_body(std::int64_t device_id) { return JsonBody{{"deviceId", device_id}}; }

}  // namespace tq::api
