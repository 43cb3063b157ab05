/*
 * Turns the page selection file's TOML text into a SelectionsConfig and throws one message naming
 * the first fault found. read_selections_file reads the bytes and parse_selections_config parses
 * them with toml++. It then walks the "selections" array, where each element is either a table
 * keyed by field name or a three-element sequence in field order; both forms fill a Selection
 * through read_field. Faults carry the line and column of the offending node. Read failures, parse
 * faults and too few entries all become SelectionsFileError, prefixed with the file name.
 */
#include "ui/selections_config.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <optional>
#include <regex>

#include <toml++/toml.h>

#include "hid/toml_util.hpp"

namespace tq::ui {

// The lambda defers reading the file until SELECTIONS is first used, so nothing is read at static
// initialisation.
rt::Lazy<SelectionsConfig> SELECTIONS([] { return init_selections(); });

namespace {

// Field names in the order read_field's indices use (0 id, 1 need_show, 2 name); this is also the
// order of the sequence form and of missing-field checks.
constexpr std::array<std::string_view, 3> kFields = {"selection_id", "selection_need_show", "selection_name"};

// A line of 0 means the node has no recorded position, so the fault gets no suffix.
std::string location(const toml::source_region& src) {
  if (src.begin.line == 0) return {};
  return " at line " + std::to_string(src.begin.line) + ", column " + std::to_string(src.begin.column);
}

[[noreturn]] void fault(const std::string& text, const toml::node& where) {
  throw SelectionsFault(text + location(where.source()));
}

// Spells a float for a fault: NaN and infinities by name, others in fixed notation with ".0" added
// when whole, e.g. 3 gives "3.0". The 400-byte buffer holds the fixed form of even the largest
// double, which is about 309 digits.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// How a value that has the wrong kind is described in a fault.
std::string unexpected(const toml::node& n) {
  if (auto v = n.as_integer()) return "integer `" + std::to_string(v->get()) + "`";
  if (auto v = n.as_floating_point()) return "floating point `" + float_text(v->get()) + "`";
  if (auto v = n.as_boolean()) return std::string("boolean `") + (v->get() ? "true" : "false") + "`";
  if (auto v = n.as_string()) return "string " + debug_string(v->get());
  if (n.is_table()) return "map";
  if (n.is_array()) return "sequence";
  // Every other kind has been tried above, so the remaining node is one of the date and time
  // kinds.
  return "datetime";
}

[[noreturn]] void invalid_type(const toml::node& n, std::string_view expected) {
  fault("invalid type: " + unexpected(n) + ", expected " + std::string(expected), n);
}

// TOML integers are 64-bit, so the range is checked here, e.g. -1 gives "invalid value: integer
// `-1`, expected u32".
std::uint32_t read_id(const toml::node& n) {
  auto v = n.as_integer();
  if (!v) invalid_type(n, "u32");
  const std::int64_t i = v->get();
  if (i < 0 || i > 4294967295LL) fault("invalid value: integer `" + std::to_string(i) + "`, expected u32", n);
  return static_cast<std::uint32_t>(i);
}

bool read_need_show(const toml::node& n) {
  auto v = n.as_boolean();
  if (!v) invalid_type(n, "a boolean");
  return v->get();
}

std::string read_name(const toml::node& n) {
  auto v = n.as_string();
  if (!v) invalid_type(n, "a string");
  return v->get();
}

// Any index past 1 reads the name; callers pass only 0 to 2.
void read_field(Selection& s, std::size_t field, const toml::node& n) {
  switch (field) {
    case 0: s.selection_id = read_id(n); break;
    case 1: s.selection_need_show = read_need_show(n); break;
    default: s.selection_name = read_name(n); break;
  }
}

bool before(const toml::source_region& a, const toml::source_region& b) {
  if (a.begin.line != b.begin.line) return a.begin.line < b.begin.line;
  return a.begin.column < b.begin.column;
}

Selection read_table(const toml::table& t) {
  // Keys are checked in the order they stand in the file; missing ones after
  // all present keys, in field order.
  std::vector<std::pair<std::size_t, const toml::node*>> present;
  // Keys other than the three fields are ignored.
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    if (auto n = t.get(kFields[f])) present.emplace_back(f, n);
  }
  std::stable_sort(present.begin(), present.end(),
                   [](const auto& a, const auto& b) { return before(a.second->source(), b.second->source()); });
  Selection s;
  std::array<bool, 3> seen{};
  // A wrong kind is reported before a missing key, e.g. a table holding only selection_name = 1
  // faults on the name's type, not on the missing id.
  for (auto& [f, n] : present) {
    read_field(s, f, *n);
    seen[f] = true;
  }
  for (std::size_t f = 0; f < kFields.size(); ++f) {
    // The missing-field fault points at the table itself.
    if (!seen[f]) fault("missing field `" + std::string(kFields[f]) + "`", t);
  }
  return s;
}

Selection read_array(const toml::array& a) {
  Selection s;
  const std::size_t n = a.size();
  // The first min(n, 3) elements are read before the length is checked, so [1, true] gives
  // "invalid length 2 ...", while ["x"] gives an invalid-type fault for the id.
  for (std::size_t f = 0; f < std::min<std::size_t>(n, 3); ++f) read_field(s, f, *a.get(f));
  if (n < 3) fault("invalid length " + std::to_string(n) + ", expected struct Selection with 3 elements", a);
  if (n > 3) fault("invalid length " + std::to_string(n) + ", expected 3 elements in sequence", a);
  return s;
}

// toml++ refuses a repeated key while parsing; name it the way the other
// faults are named when it is one of ours.
std::string describe_parse_error(const toml::parse_error& e) {
  const std::string desc(e.description());
  // When the description matches, group 1 is the text inside the first pair of single quotes after
  // "cannot redefine existing"; other keys and other parse errors keep toml++'s own text.
  static const std::regex redefine("cannot redefine existing [^']*'([^']*)'");
  std::smatch m;
  if (std::regex_search(desc, m, redefine)) {
    const std::string key = m[1];
    if (key == "selections" || std::find(kFields.begin(), kFields.end(), key) != kFields.end())
      return "duplicate field `" + key + "`" + location(e.source());
  }
  return desc + location(e.source());
}

}  // namespace

SelectionsConfig parse_selections_config(std::string_view text) {
  // Refused before the TOML reader recurses itself to death on it.
  if (auto where = toml_util::overlong_dotted_key(text))
    throw SelectionsFault("a dotted key of more than " + std::to_string(toml_util::MAX_KEY_PARTS) + " parts at " +
                          *where);
  toml::table doc;
  try {
    doc = toml::parse(text);
  } catch (const toml::parse_error& e) {
    throw SelectionsFault(describe_parse_error(e));
  }
  // Other top-level keys are ignored.
  const toml::node* list = doc.get("selections");
  if (!list) throw SelectionsFault("missing field `selections`");
  const toml::array* arr = list->as_array();
  if (!arr) invalid_type(*list, "a sequence");
  SelectionsConfig cfg;
  cfg.selections.reserve(arr->size());
  // Parsing stops at the first element that is neither a table nor a sequence.
  for (const toml::node& el : *arr) {
    if (auto t = el.as_table()) {
      cfg.selections.push_back(read_table(*t));
    } else if (auto a = el.as_array()) {
      cfg.selections.push_back(read_array(*a));
    } else {
      invalid_type(el, "struct Selection");
    }
  }
  return cfg;
}

SelectionsConfig read_selections_file(const std::filesystem::path& path) {
  const std::string prefix = "Failed to load the page selection file \"" + path.string() + "\": ";
  std::string text;
  {
    // Binary mode keeps the bytes as they are.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw SelectionsFileError(prefix + std::strerror(errno));
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    // errno is taken before fclose can change it.
    const int err = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (err) throw SelectionsFileError(prefix + std::strerror(err));
  }
  SelectionsConfig cfg;
  try {
    cfg = parse_selections_config(text);
  } catch (const SelectionsFault& f) {
    throw SelectionsFileError(prefix + f.what());
  }
  // Only too few entries are refused; extra entries are accepted.
  if (cfg.selections.size() < kPageCount) {
    throw SelectionsFileError(prefix + "`selections` has " + std::to_string(cfg.selections.size()) +
                              " entries, " + std::to_string(kPageCount) + " are needed (one per page)");
  }
  return cfg;
}

// Any SelectionsFileError from the read passes out of this maker unchanged.
SelectionsConfig* init_selections() { return new SelectionsConfig(read_selections_file(kSelectionsPath)); }

}  // namespace tq::ui
