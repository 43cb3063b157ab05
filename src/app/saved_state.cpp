/*
 * Turns the application's SavedState into text in a parenthesised record notation and reads that
 * text back. write_saved_state lays the fields out in a fixed order, one per line, using
 * plain_float and quoted_text so that every finite number re-reads as the same float and every
 * well-formed text as the same bytes. read_saved_state runs a recursive-descent Reader over the
 * text. The Reader accepts records with or without their names, fields in any order, comments, raw
 * texts and trailing commas, and it checks and skips unknown fields. Anything else throws
 * Rejected, which turns into an empty result.
 */
#include "app/saved_state.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unicode/uchar.h>

#include "runtime/utf8.hpp"

namespace tq::app {

namespace {

// Every written line ends in CR LF; the reader treats CR as white space, so either line ending
// reads back.
constexpr const char* kNewLine = "\r\n";

// ---- writing -------------------------------------------------------------

// Characters written as \u{...}: those that extend the character before
// them (the Grapheme_Extend property: combining marks, variation selectors,
// ZWNJ, emoji modifiers' joiners) and those that are not printable (control,
// format, surrogate, private-use, unassigned, and separators other than the
// plain space), both from the Unicode character database.
bool extends_previous(char32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
}

bool not_printable(char32_t cp) {
  // The plain space stays as it is; every other space separator, such as U+00A0, falls under
  // U_SPACE_SEPARATOR below and is escaped.
  if (cp == ' ') return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

// Length of the well-formed UTF-8 sequence at s[i] (shortest form, no
// surrogates, at most U+10FFFF), 0 when there is none; its code point in cp.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& cp) {
  // Precondition: i < s.size(). Example: bytes C3 A9 give len 2 and cp = (0x03 << 6) | 0x29 =
  // 0xE9, which is at least min 0x80, so 2 is returned; the overlong C0 80 gives cp 0, below min,
  // so 0 is returned.
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text is not well formed.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void line(std::string& out, int level, std::string_view content) {
  out.append(static_cast<std::size_t>(level) * 4, ' ');
  out += content;
  out += kNewLine;
}

void write_vec2(std::string& out, int level, std::string_view name, const ui::Vec2& v) {
  line(out, level, std::string(name) + ": (");
  line(out, level + 1, "x: " + plain_float(v.x) + ",");
  line(out, level + 1, "y: " + plain_float(v.y) + ",");
  line(out, level, "),");
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// ---- reading -------------------------------------------------------------

struct Rejected {};

// Reads the text that write_saved_state writes, and hand-edited variants of it, in one pass over
// s_ with p_ as the cursor. Any deviation throws Rejected, which only read_saved_state catches.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  SavedState read_all() {
    SavedState st;
    read_egui_app(st);
    skip_ws();
    // Only white space and comments may follow the top record; any other trailing text rejects the
    // whole text.
    if (p_ != s_.size()) reject();
    return st;
  }

 private:
  // Bounds the nesting of records, lists and skipped values, so a deeply nested text is rejected
  // instead of recursing without limit.
  static constexpr int kMaxDepth = 128;
  std::string_view s_;
  std::size_t p_ = 0;
  int depth_ = 0;

  [[noreturn]] static void reject() { throw Rejected{}; }

  bool at_end() const { return p_ >= s_.size(); }
  // Past the end it returns '\0', which matches none of the punctuation the reader looks for.
  char peek(std::size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }

  void skip_ws() {
    for (;;) {
      if (at_end()) return;
      const char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++p_;
      } else if (c == '/' && peek(1) == '/') {
        while (!at_end() && s_[p_] != '\n') ++p_;
      } else if (c == '/' && peek(1) == '*') {
        p_ += 2;
        int nest = 1;
        while (nest > 0) {
          if (at_end()) reject();
          if (s_[p_] == '/' && peek(1) == '*') {
            ++nest;
            p_ += 2;
          } else if (s_[p_] == '*' && peek(1) == '/') {
            --nest;
            p_ += 2;
          } else {
            ++p_;
          }
        }
      } else {
        return;
      }
    }
  }

  // White space and comments are skipped before the character, so every punctuation check
  // tolerates them.
  bool eat(char c) {
    skip_ws();
    if (peek() == c && !at_end()) {
      ++p_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!eat(c)) reject();
  }

  static bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

  // A name at the current place, or empty (nothing consumed).
  std::string_view ident() {
    skip_ws();
    if (at_end() || !ident_start(s_[p_])) return {};
    // r"..." and r#"..."# are texts, not names.
    if (s_[p_] == 'r' && (peek(1) == '"' || peek(1) == '#')) return {};
    const std::size_t b = p_;
    while (!at_end() && ident_char(s_[p_])) ++p_;
    return s_.substr(b, p_ - b);
  }

  // Counts one level of nesting while a reader call runs and takes it back when that call returns
  // or throws.
  struct Depth {
    Reader& r;
    explicit Depth(Reader& rr) : r(rr) {
      if (++r.depth_ > kMaxDepth) reject();
    }
    ~Depth() { --r.depth_; }
  };

  // A record: optional own name, "(", fields in any order, ")".
  template <class OnField>
  void record(std::string_view name, OnField&& on_field) {
    Depth d(*this);
    const std::string_view word = ident();
    // The record's own name is optional but must be the expected one when present: "Vec2(x: 1, y:
    // 2)" and "(x: 1, y: 2)" read, while "Point(x: 1, y: 2)" is rejected.
    if (!word.empty() && word != name) reject();
    expect('(');
    std::set<std::string, std::less<>> seen;
    for (;;) {
      if (eat(')')) return;
      const std::string_view field = ident();
      if (field.empty()) reject();
      expect(':');
      // A field given twice rejects the text; the later value does not win.
      if (!seen.emplace(field).second) reject();
      // on_field returns false for a name it does not know, having consumed nothing, so the value
      // is checked for form and then dropped.
      if (!on_field(field)) skip_value();
      // A comma may also stand before the closing parenthesis.
      if (eat(',')) continue;
      expect(')');
      return;
    }
  }

  bool read_bool() {
    const std::string_view w = ident();
    if (w == "true") return true;
    if (w == "false") return false;
    reject();
  }

  float read_float() {
    skip_ws();
    bool neg = false;
    // No white space may come between the sign and the number: "-5" reads, while "- 5" and "+-5"
    // are rejected.
    if (peek() == '+' || peek() == '-') {
      neg = peek() == '-';
      ++p_;
    }
    // Only the spellings inf and NaN are taken; "nan" and "infinity" are rejected.
    if (peek() == 'i' || peek() == 'N') {
      const std::string_view w = ident();
      if (w == "inf") return neg ? -INFINITY : INFINITY;
      if (w == "NaN") return neg ? -NAN : NAN;
      reject();
    }
    const std::size_t digits_at = p_;
    auto digits = [&] {
      const std::size_t d = p_;
      while (!at_end() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
      return p_ - d;
    };
    std::size_t n = digits();
    if (peek() == '.') {
      ++p_;
      n += digits();
    }
    // At least one digit is needed in the whole or the fraction part: "5." and ".5" read, while
    // "." alone does not.
    if (n == 0) reject();
    if (peek() == 'e' || peek() == 'E') {
      ++p_;
      if (peek() == '+' || peek() == '-') ++p_;
      if (digits() == 0) reject();
    }
    // A number must end cleanly: "1.2.3" and "3f" are rejected rather than read in part.
    if (!at_end() && (ident_char(s_[p_]) || s_[p_] == '.')) reject();
    std::string text(s_.substr(digits_at, p_ - digits_at));
    // The parsed text never includes the sign; a leading '.' gets a 0 in front, so ".5" becomes
    // "0.5".
    if (text.front() == '.') text.insert(text.begin(), '0');
    float v = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), v);
    if (res.ec == std::errc::result_out_of_range) {
      v = std::strtof(text.c_str(), nullptr);  // inf or 0, like any float parse
    } else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) {
      reject();
    }
    // The sign is applied last, so "-0" gives negative zero.
    return neg ? -v : v;
  }

  // Either None or Some(number), the two forms write_saved_state uses for pixels_per_point.
  std::optional<float> read_optional_float() {
    const std::string_view w = ident();
    if (w == "None") return std::nullopt;
    if (w != "Some") reject();
    expect('(');
    const float v = read_float();
    expect(')');
    return v;
  }

  char32_t read_escape() {
    // After the backslash.
    if (at_end()) reject();
    const char c = s_[p_++];
    switch (c) {
      case '\\': return '\\';
      case '"': return '"';
      case '\'': return '\'';
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      case '0': return 0;
      case 'x': {
        if (p_ + 2 > s_.size()) reject();
        unsigned v = 0;
        auto res = std::from_chars(s_.data() + p_, s_.data() + p_ + 2, v, 16);
        // \x takes exactly two hex digits and only up to 7F: "\x41" gives 'A', while "\x80" is
        // rejected.
        if (res.ec != std::errc() || res.ptr != s_.data() + p_ + 2 || v > 0x7F) reject();
        p_ += 2;
        return v;
      }
      case 'u': {
        if (peek() != '{') reject();
        ++p_;
        const std::size_t b = p_;
        while (!at_end() && s_[p_] != '}') ++p_;
        if (at_end() || p_ == b || p_ - b > 6) reject();
        unsigned v = 0;
        auto res = std::from_chars(s_.data() + b, s_.data() + p_, v, 16);
        if (res.ec != std::errc() || res.ptr != s_.data() + p_) reject();
        ++p_;
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) reject();
        return v;
      }
      default: reject();
    }
  }

  std::string read_string() {
    skip_ws();
    if (peek() == 'r' && (peek(1) == '"' || peek(1) == '#')) {
      ++p_;
      std::size_t hashes = 0;
      while (peek() == '#') {
        ++hashes;
        ++p_;
      }
      if (peek() != '"') reject();
      ++p_;
      // A raw text has no escapes and ends at the first quote followed by as many '#' as opened
      // it: r#"a"b"# holds the text a"b.
      const std::string close = "\"" + std::string(hashes, '#');
      const std::size_t end = s_.find(close, p_);
      if (end == std::string_view::npos) reject();
      std::string out(s_.substr(p_, end - p_));
      // Even without escapes, the raw content must be well-formed UTF-8.
      for (std::size_t i = 0; i < out.size();) {
        char32_t cp;
        const std::size_t n = utf8_at(out, i, cp);
        if (n == 0) reject();
        i += n;
      }
      p_ = end + close.size();
      return out;
    }
    if (peek() != '"' || at_end()) reject();
    ++p_;
    std::string out;
    for (;;) {
      if (at_end()) reject();
      const char c = s_[p_];
      if (c == '"') {
        ++p_;
        return out;
      }
      if (c == '\\') {
        ++p_;
        // An escape may yield NUL or any scalar value; it is stored in UTF-8.
        text::append_utf8(out, read_escape());
      } else {
        // Only well-formed UTF-8: what is read must write back as it came.
        char32_t cp;
        const std::size_t n = utf8_at(s_, p_, cp);
        if (n == 0) reject();
        out.append(s_.data() + p_, n);
        p_ += n;
      }
    }
  }

  void skip_char_literal() {
    ++p_;  // the opening quote
    if (at_end()) reject();
    if (s_[p_] == '\\') {
      ++p_;
      read_escape();
    } else {
      text::next_code_point(s_, p_);
    }
    if (peek() != '\'' || at_end()) reject();
    ++p_;
  }

  std::set<std::string> read_string_list() {
    Depth d(*this);
    expect('[');
    // The result is a set, so duplicate titles collapse and the order they are read in does not
    // matter.
    std::set<std::string> out;
    for (;;) {
      if (eat(']')) return out;
      out.insert(read_string());
      if (eat(',')) continue;
      expect(']');
      return out;
    }
  }

  // Any well-formed value of the notation, discarded.
  void skip_value() {
    Depth d(*this);
    skip_ws();
    if (at_end()) reject();
    const char c = s_[p_];
    if (c == '(') {
      skip_group();
    } else if (c == '[') {
      ++p_;
      for (;;) {
        if (eat(']')) return;
        skip_value();
        if (eat(',')) continue;
        expect(']');
        return;
      }
    } else if (c == '{') {
      ++p_;
      for (;;) {
        if (eat('}')) return;
        skip_value();
        expect(':');
        skip_value();
        if (eat(',')) continue;
        expect('}');
        return;
      }
    } else if (c == '"' || (c == 'r' && (peek(1) == '"' || peek(1) == '#'))) {
      read_string();
    } else if (c == '\'') {
      skip_char_literal();
    } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
      read_float();
    } else if (ident_start(c)) {
      ident();
      skip_ws();
      // A name alone, such as true or None, is a whole value; a name followed by a group, as in
      // Some(1) or Vec2(x: 1, y: 2), takes the group too.
      if (peek() == '(' && !at_end()) skip_group();
    } else {
      reject();
    }
  }

  // "(" then named fields or plain values, separated by ",", then ")".
  void skip_group() {
    Depth d(*this);
    expect('(');
    for (;;) {
      if (eat(')')) return;
      const std::size_t save = p_;
      const std::string_view w = ident();
      if (!w.empty() && eat(':')) {
        skip_value();
      } else {
        // When the name is not followed by ':', the cursor goes back so the name is read again as
        // the start of a plain value. In "(a: 1, Some(2))" the first entry is a field and the
        // second a value.
        p_ = save;
        skip_value();
      }
      if (eat(',')) continue;
      expect(')');
      return;
    }
  }

  ui::Vec2 read_vec2() {
    ui::Vec2 v;
    bool has_x = false, has_y = false;
    record("Vec2", [&](std::string_view f) {
      if (f == "x") {
        v.x = read_float();
        has_x = true;
      } else if (f == "y") {
        v.y = read_float();
        has_y = true;
      } else {
        return false;
      }
      return true;
    });
    // Both coordinates are required; a Vec2 missing either one rejects the text.
    if (!has_x || !has_y) reject();
    return v;
  }

  ui::EguiWindows read_egui_windows() {
    ui::EguiWindows w;
    std::array<bool, 3> has{};
    record("EguiWindows", [&](std::string_view f) {
      if (f == "settings") {
        w.settings = read_bool();
        has[0] = true;
      } else if (f == "inspection") {
        w.inspection = read_bool();
        has[1] = true;
      } else if (f == "memory") {
        w.memory = read_bool();
        has[2] = true;
      } else {
        return false;
      }
      return true;
    });
    if (!has[0] || !has[1] || !has[2]) reject();
    return w;
  }

  ui::BackendPanelState read_backend_panel() {
    ui::BackendPanelState b;  // missing fields keep their defaults
    record("BackendPanel", [&](std::string_view f) {
      if (f == "open") {
        b.open = read_bool();
      } else if (f == "pixels_per_point") {
        b.pixels_per_point = read_optional_float();
      } else if (f == "max_size_points_ui") {
        b.max_size_points_ui = read_vec2();
      } else if (f == "max_size_points_active") {
        b.max_size_points_active = read_vec2();
      } else if (f == "egui_windows") {
        b.egui_windows = read_egui_windows();
      } else {
        return false;
      }
      return true;
    });
    return b;
  }

  std::set<std::string> read_pages() {
    // A missing open field leaves the empty set: no pages open.
    std::set<std::string> open;
    record("Pages", [&](std::string_view f) {
      if (f != "open") return false;
      open = read_string_list();
      return true;
    });
    return open;
  }

  std::set<std::string> read_page_windows() {
    std::set<std::string> open;
    record("PageWindows", [&](std::string_view f) {
      if (f != "pages") return false;
      open = read_pages();
      return true;
    });
    return open;
  }

  void read_egui_app(SavedState& st) {
    std::array<bool, 4> has{};
    record("EguiApp", [&](std::string_view f) {
      if (f == "page_windows") {
        st.open = read_page_windows();
        has[0] = true;
      } else if (f == "label") {
        st.label = read_string();
        has[1] = true;
      } else if (f == "value") {
        st.value = read_float();
        has[2] = true;
      } else if (f == "backend_panel") {
        st.backend_panel = read_backend_panel();
        has[3] = true;
      } else {
        return false;
      }
      return true;
    });
    // All four fields of the top record are required, unlike those of the backend panel.
    for (bool h : has)
      if (!h) reject();
  }
};

}  // namespace

// Writes the shortest digits that read back as the same float, without an exponent. 2.7 gives
// "2.7e+00", digits 27 and exponent 0, so "2.7"; 1500 gives digits 15 and exponent 3, so "1500";
// 0.05 gives "5e-02", so "0.", one zero, then "5".
std::string plain_float(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // "-d.ddde+XX": the shortest digits and their exponent, spread out plainly.
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_at; ++k)
    if (sci[k] != '.') digits += sci[k];
  int exp = 0;
  std::string exp_text(sci.substr(e_at + 1));
  if (exp_text[0] == '+') exp_text.erase(0, 1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());
  // Whole numbers get no fraction: 1.0 is written "1", and 0 is written "0".
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    out += digits.substr(0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(exp + 1));
  }
  return out;
}

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // A byte that starts no well-formed sequence (an encoded surrogate, an
    // overlong form, a stray byte) is written as U+FFFD, which reads back.
    char32_t cp;
    const std::size_t n = utf8_at(text, i, cp);
    if (n == 0) {
      cp = 0xFFFD;
      // Only one byte is skipped, so each bad byte becomes its own U+FFFD: the bytes FF FE give
      // two.
      ++i;
    } else {
      i += n;
    }
    switch (cp) {
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      case '\'': out += "\\'"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (not_printable(cp) || extends_previous(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      text::append_utf8(out, cp);
    }
  }
  return out + "\"";
}

std::string write_saved_state(const SavedState& st) {
  std::string out;
  // The top record is written without its name, which the reader allows.
  line(out, 0, "(");
  line(out, 1, "page_windows: (");
  line(out, 2, "pages: (");
  // An empty set is written as [] on one line; otherwise each title takes its own line, in the
  // set's sorted order, with a trailing comma.
  if (st.open.empty()) {
    line(out, 3, "open: [],");
  } else {
    line(out, 3, "open: [");
    for (const auto& title : st.open) line(out, 4, quoted_text(title) + ",");
    line(out, 3, "],");
  }
  line(out, 2, "),");
  line(out, 1, "),");
  line(out, 1, "label: " + quoted_text(st.label) + ",");
  line(out, 1, "value: " + plain_float(st.value) + ",");
  const auto& b = st.backend_panel;
  line(out, 1, "backend_panel: (");
  line(out, 2, "open: " + bool_text(b.open) + ",");
  line(out, 2,
       "pixels_per_point: " + (b.pixels_per_point ? "Some(" + plain_float(*b.pixels_per_point) + ")" : "None") + ",");
  write_vec2(out, 2, "max_size_points_ui", b.max_size_points_ui);
  write_vec2(out, 2, "max_size_points_active", b.max_size_points_active);
  line(out, 2, "egui_windows: (");
  line(out, 3, "settings: " + bool_text(b.egui_windows.settings) + ",");
  line(out, 3, "inspection: " + bool_text(b.egui_windows.inspection) + ",");
  line(out, 3, "memory: " + bool_text(b.egui_windows.memory) + ",");
  line(out, 2, "),");
  line(out, 1, "),");
  // The text ends with the closing parenthesis and no line ending after it.
  out += ")";
  return out;
}

std::string default_saved_text() { return write_saved_state(SavedState{}); }

std::string first_run_saved_text(float pixels_per_point) {
  SavedState st;
  // Only the points scale differs from the default state.
  st.backend_panel.pixels_per_point = pixels_per_point;
  return write_saved_state(st);
}

std::optional<SavedState> read_saved_state(std::string_view text) {
  try {
    // A rejection anywhere discards everything read so far; no part of a partly read text is
    // returned.
    return Reader(text).read_all();
  } catch (const Rejected&) {
    return std::nullopt;
  }
}

}  // namespace tq::app
