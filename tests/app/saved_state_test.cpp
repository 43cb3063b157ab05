/*
 * Tests the saved-state text in both directions. The writer's output is compared with
 * kDefaultLines after editing single lines, so a layout change shows up as one differing line.
 * Texts written from a SavedState are read back to check they round-trip. A table of reader
 * inputs, mostly built by with() from the default text, records which variations read_saved_state
 * accepts and which it refuses. A last test checks the values the reader fills in: titles collapse
 * into a set, and missing groups take their defaults.
 */
#include "app/saved_state.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tq::app {
namespace {

// Puts "\r\n" between lines but not after the last, so the expected text ends at the closing
// parenthesis, as the check on back() in DefaultTextLineByLine asserts; an empty vector gives an
// empty string.
std::string join_crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    if (i + 1 < lines.size()) out += "\r\n";
  }
  return out;
}

// The default saved text, one entry per line: four spaces per nesting level and a comma after
// every field, including the last in a group. Index 3 is the open list and index 10 the
// pixels_per_point line; later tests replace these by index.
const std::vector<std::string> kDefaultLines = {
    "(",
    "    page_windows: (",
    "        pages: (",
    "            open: [],",
    "        ),",
    "    ),",
    "    label: \"Hello World!\",",
    "    value: 2.7,",
    "    backend_panel: (",
    "        open: true,",
    "        pixels_per_point: None,",
    "        max_size_points_ui: (",
    "            x: 300,",
    "            y: 300,",
    "        ),",
    "        max_size_points_active: (",
    "            x: 300,",
    "            y: 300,",
    "        ),",
    "        egui_windows: (",
    "            settings: false,",
    "            inspection: false,",
    "            memory: false,",
    "        ),",
    "    ),",
    ")",
};

TEST(SavedStateWriter, DefaultTextLineByLine) {
  EXPECT_EQ(default_saved_text(), join_crlf(kDefaultLines));
  EXPECT_EQ(default_saved_text().back(), ')');
}

// Titles are inserted in one order but written in the other, so the list follows the order of the
// set, not of insertion. Index 10 is replaced before the erase and insert at 3, because the insert
// moves later lines down by three.
TEST(SavedStateWriter, TwoOpenPagesAndAChosenScale) {
  SavedState st;
  st.open = {"💾 PX FW Upgrade", "🐛 CMD Tmp Test"};
  st.backend_panel.pixels_per_point = 1.5f;
  std::vector<std::string> lines = kDefaultLines;
  lines[10] = "        pixels_per_point: Some(1.5),";
  lines.erase(lines.begin() + 3);
  lines.insert(lines.begin() + 3, {"            open: [", "                \"🐛 CMD Tmp Test\",",
                                   "                \"💾 PX FW Upgrade\",", "            ],"});
  EXPECT_EQ(write_saved_state(st), join_crlf(lines));
}

// A scale of 1.0 is written as "1", since plain_float drops a trailing ".0".
TEST(SavedStateWriter, FirstRunTextDiffersOnlyInTheScale) {
  std::vector<std::string> lines = kDefaultLines;
  lines[10] = "        pixels_per_point: Some(1),";
  EXPECT_EQ(first_run_saved_text(1.0f), join_crlf(lines));
}

// plain_float never uses an exponent: 1e20f is written with all its digits and 1e-7f as a plain
// decimal. The digits are the short ones that read back to the same float, as 2.7f and 1e20f show,
// not the float's exact binary value.
TEST(SavedStateWriter, NumbersAndTexts) {
  const std::pair<float, const char*> numbers[] = {
      {300.0f, "300"}, {2.7f, "2.7"}, {1.0f, "1"}, {1.5f, "1.5"}, {0.1f, "0.1"}, {-0.5f, "-0.5"},
      {1e20f, "100000000000000000000"}, {1e-7f, "0.0000001"}, {0.0f, "0"}, {375.25f, "375.25"},
  };
  for (auto [v, text] : numbers) EXPECT_EQ(plain_float(v), text) << v;
  EXPECT_EQ(plain_float(INFINITY), "inf");
  EXPECT_EQ(plain_float(-INFINITY), "-inf");
  EXPECT_EQ(plain_float(NAN), "NaN");

  EXPECT_EQ(quoted_text("a\\b\"c'd"), "\"a\\\\b\\\"c\\'d\"");
  EXPECT_EQ(quoted_text("t\tr\rn\n"), "\"t\\tr\\rn\\n\"");
  EXPECT_EQ(quoted_text(std::string("\x01", 1)), "\"\\u{1}\"");
  EXPECT_EQ(quoted_text("e\xCC\x81"), "\"e\\u{301}\"");           // combining acute accent
  EXPECT_EQ(quoted_text("\xE2\x9D\xA4\xEF\xB8\x8F"), "\"\xE2\x9D\xA4\\u{fe0f}\"");  // variation selector
  EXPECT_EQ(quoted_text("⬆ FW Upload"), "\"⬆ FW Upload\"");
}

// Declared here so the tests above its definition can build reader inputs with it.
std::string with(const std::string& from, const std::string& to);

// What is escaped comes from the Unicode character database: characters
// that extend the one before them (Grapheme_Extend) and those whose general
// category is control, format, surrogate, private use, unassigned or a
// separator other than the space.
TEST(SavedStateWriter, EscapesFollowTheCharacterDatabase) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xE0\xA4\x95\xE0\xA5\x87", "\"\xE0\xA4\x95\\u{947}\""},  // Devanagari vowel sign E after KA
      {"\xE0\xB8\x81\xE0\xB8\xB1", "\"\xE0\xB8\x81\\u{e31}\""},  // Thai mai han-akat
      {"\xE2\x80\x8C", "\"\\u{200c}\""},                           // zero-width non-joiner
      {"\xE2\x80\x8D", "\"\\u{200d}\""},                           // zero-width joiner (format)
      {"a\xC2\xA0" "b", "\"a\\u{a0}b\""},                             // no-break space
      {"\xE3\x80\x80", "\"\\u{3000}\""},                           // ideographic space
      {"\xE2\x80\xA8", "\"\\u{2028}\""},                           // line separator
      {"\xCD\xB8", "\"\\u{378}\""},                                 // unassigned
      {"\xEE\x80\x80", "\"\\u{e000}\""},                           // private use
      {"\xC2\x85", "\"\\u{85}\""},                                  // C1 control
      {" ", "\" \""},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\"\xE4\xB8\xAD\xE6\x96\x87\""},  // printable stays
      {"\xF0\x9F\x8F\x86 Mirth Loot User", "\"\xF0\x9F\x8F\x86 Mirth Loot User\""},
      {"\xE2\xAC\x86 FW Upload", "\"\xE2\xAC\x86 FW Upload\""},
  };
  // The input is streamed with each failure so a failing case can be identified.
  for (auto& [in, out] : cases) EXPECT_EQ(quoted_text(in), out) << in;
}

// A text the reader takes must write back so that it reads again: bytes
// that are not well-formed UTF-8 (an encoded surrogate, an overlong form)
// are refused by the reader and written as U+FFFD by the writer.
TEST(SavedStateWriter, MalformedUtf8IsRefusedOrReplaced) {
  const std::string bad[] = {"\xED\xA0\x80", "\xED\xBF\xBF", "\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80",
                             "\xFF", "\x80", "\xE4\xB8"};
  // Each bad sequence must be refused inside both a quoted text and a raw r"..." text. Written
  // from a SavedState, the same bytes must read back with the 'a' and 'z' around them intact and a
  // U+FFFD in between. Writing the read-back state again must give the same text, so the
  // replacement happens once, on the first write.
  for (const auto& b : bad) {
    EXPECT_FALSE(read_saved_state(with("label: \"Hello World!\"", "label: \"a" + b + "z\"")).has_value()) << b;
    EXPECT_FALSE(read_saved_state(with("label: \"Hello World!\"", "label: r\"a" + b + "z\"")).has_value()) << b;
    SavedState st;
    st.label = "a" + b + "z";
    // A bad title in the open set is written and read back too; only the label is checked
    // afterwards.
    st.open = {b};
    const auto back = read_saved_state(write_saved_state(st));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(back->label.front(), 'a');
    EXPECT_EQ(back->label.back(), 'z');
    EXPECT_NE(back->label.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(write_saved_state(*back), write_saved_state(st));  // stable from here on
  }
  // Here each of the three bytes becomes its own U+FFFD.
  EXPECT_EQ(quoted_text("\xED\xA0\x80"), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Well-formed UTF-8 of every length reads as it stands.
  const auto ok = read_saved_state(with("label: \"Hello World!\"", "label: \"\x41\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x92\xBE\""));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->label, "\x41\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x92\xBE");
}

// Every field gets a value other than its default, and the title has quotes, a backslash, a tab
// and a CR LF, so a field the writer leaves out or an escape it gets wrong breaks the equality.
TEST(SavedStateWriter, EverythingWrittenReadsBack) {
  SavedState st;
  st.open = {"🎬 24 test mode", "a \"quoted\" \\ title\twith\r\nbreaks", "e\xCC\x81"};
  st.label = "it's";
  st.value = -123.456f;
  st.backend_panel.open = false;
  st.backend_panel.pixels_per_point = 0.75f;
  st.backend_panel.max_size_points_ui = {1.25f, 2.5f};
  st.backend_panel.max_size_points_active = {640.0f, 480.0f};
  st.backend_panel.egui_windows = {true, false, true};
  const auto back = read_saved_state(write_saved_state(st));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, st);
  // The default text must read to a default-constructed SavedState, which ties default_saved_text
  // to the struct's member defaults.
  EXPECT_EQ(read_saved_state(default_saved_text()), SavedState{});
}

// Replaces the first occurrence of `from` in the default CRLF text. The EXPECT_NE records a
// failure naming the text when it is not found.
std::string with(const std::string& from, const std::string& to) {
  std::string t = join_crlf(kDefaultLines);
  const auto at = t.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return t.replace(at, from.size(), to);
}

// One row of the reader table: name labels the case and accepted says whether read_saved_state
// must return a value.
struct ReadCase {
  const char* name;
  std::string text;
  bool accepted;
};

// Lets gtest print a case by its name instead of its whole text.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class SavedStateReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SavedStateReader, AcceptsOrRejects) {
  const auto& c = GetParam();
  EXPECT_EQ(read_saved_state(c.text).has_value(), c.accepted) << c.text;
}

// The default structure with no whitespace at all and one open title; empty_backend_panel also
// cuts it at backend_panel: to build its input.
const std::string kOneLine =
    "(page_windows:(pages:(open:[\"🐛 CMD Tmp Test\"])),label:\"Hello World!\",value:2.7,backend_panel:(open:true,"
    "pixels_per_point:None,max_size_points_ui:(x:300,y:300),max_size_points_active:(x:300,y:300),"
    "egui_windows:(settings:false,inspection:false,memory:false)))";

// The table pins down these rules. A record name before "(" may be left out, but a given one must
// match (Vec2 passes, Size fails). Comments may nest. Trailing commas are optional, but commas
// between fields are not. label, value and page_windows are required. pages and backend_panel may
// be empty, yet egui_windows and a vector need all their fields. Unknown fields with any
// well-formed value are skipped. Duplicates are refused. An optional needs Some(...). Nesting 5000
// deep is refused.
INSTANTIATE_TEST_SUITE_P(
    SavedStateTable, SavedStateReader,
    ::testing::Values(
        ReadCase{"default", join_crlf(kDefaultLines), true},
        ReadCase{"one_line", kOneLine, true},
        ReadCase{"record_names", with("(\r\n    page_windows: (\r\n        pages: (", "EguiApp(\r\n page_windows: PageWindows (pages: Pages(") , true},
        ReadCase{"vec2_name", with("max_size_points_ui: (", "max_size_points_ui: Vec2("), true},
        ReadCase{"wrong_record_name", with("max_size_points_ui: (", "max_size_points_ui: Size("), false},
        ReadCase{"comments", "// saved\r\n/* a /* nested */ block */(" + join_crlf(kDefaultLines).substr(1) + " // end", true},
        ReadCase{"unterminated_comment", join_crlf(kDefaultLines) + " /* open", false},
        ReadCase{"no_trailing_commas", with("memory: false,", "memory: false"), true},
        ReadCase{"missing_comma", with("settings: false,", "settings: false"), false},
        ReadCase{"trailing_character", join_crlf(kDefaultLines) + "x", false},
        ReadCase{"trailing_space", join_crlf(kDefaultLines) + " \r\n\t", true},
        ReadCase{"empty_text", "", false},
        ReadCase{"blank_text", "  \r\n", false},
        ReadCase{"no_label", with("    label: \"Hello World!\",\r\n", ""), false},
        ReadCase{"no_value", with("    value: 2.7,\r\n", ""), false},
        ReadCase{"no_page_windows", with("page_windows: (\r\n        pages: (\r\n            open: [],\r\n        ),\r\n    ),", ""), false},
        ReadCase{"empty_page_windows", with("page_windows: (\r\n        pages: (\r\n            open: [],\r\n        ),\r\n    ),", "page_windows: (),"), true},
        ReadCase{"empty_pages", with("open: [],", ""), true},
        ReadCase{"empty_backend_panel", kOneLine.substr(0, kOneLine.find("backend_panel:")) + "backend_panel: ())", true},
        ReadCase{"partial_egui_windows", with("inspection: false,\r\n", ""), false},
        ReadCase{"vec2_without_y", with("            y: 300,\r\n        ),\r\n        max_size_points_active", "        ),\r\n        max_size_points_active"), false},
        ReadCase{"unknown_field_group", with("value: 2.7,", "value: 2.7, colour: (1, 2.5, -3), map: {\"a\": [1, 'x']}, e: Some(Thing(a: b)),"), true},
        ReadCase{"unknown_field_in_inner", with("memory: false,", "memory: false, extra: r#\"raw\"#,"), true},
        ReadCase{"unknown_field_bad_value", with("value: 2.7,", "value: 2.7, colour: (1, 2,"), false},
        ReadCase{"unknown_field_no_value", with("value: 2.7,", "value: 2.7, colour: ,"), false},
        ReadCase{"duplicate_field", with("open: true,", "open: true, open: false,"), false},
        ReadCase{"duplicate_top_field", with("value: 2.7,", "value: 2.7, value: 2.7,"), false},
        ReadCase{"wrong_kind_bool", with("open: true,", "open: 1,"), false},
        ReadCase{"wrong_kind_number", with("value: 2.7,", "value: \"2.7\","), false},
        ReadCase{"wrong_kind_text", with("label: \"Hello World!\"", "label: 5"), false},
        ReadCase{"wrong_kind_list", with("open: [],", "open: [1],"), false},
        ReadCase{"bare_optional", with("pixels_per_point: None,", "pixels_per_point: 1.5,"), false},
        ReadCase{"some_spaced", with("pixels_per_point: None,", "pixels_per_point: Some ( 1.5 ),"), true},
        ReadCase{"numbers", with("x: 300,", "x: -3.5e2,"), true},
        ReadCase{"inf_nan", with("value: 2.7,", "value: NaN,") , true},
        ReadCase{"minus_inf", with("x: 300,", "x: -inf,"), true},
        ReadCase{"bad_number", with("x: 300,", "x: 3.0.0,"), false},
        ReadCase{"bad_escape", with("label: \"Hello World!\"", "label: \"\\q\""), false},
        ReadCase{"unicode_escape", with("label: \"Hello World!\"", "label: \"\\u{1F41B}\""), true},
        ReadCase{"unterminated_text", with("label: \"Hello World!\",", "label: \"Hello"), false},
        ReadCase{"deep_nesting", with("value: 2.7,", "value: 2.7, x: " + std::string(5000, '[') + std::string(5000, ']') + ","), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Duplicate titles collapse into one set entry and come back sorted. An integer reads as a float.
// The order of fields within backend_panel does not matter. max_size_points_active and
// egui_windows, left out here, keep their defaults.
TEST(SavedStateReaderValues, OpenTitlesCollapseAndMissingPartsTakeDefaults) {
  const auto st = read_saved_state(
      "EguiApp(page_windows: (pages: (open: [\"b\", \"a\", \"b\",])), label: \"x\", value: 3,"
      " backend_panel: (pixels_per_point: Some(2), open: false))");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->open, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(st->label, "x");
  EXPECT_EQ(st->value, 3.0f);
  EXPECT_FALSE(st->backend_panel.open);
  EXPECT_EQ(st->backend_panel.pixels_per_point, 2.0f);
  EXPECT_EQ(st->backend_panel.max_size_points_active, (ui::Vec2{300.0f, 300.0f}));
  EXPECT_EQ(st->backend_panel.egui_windows, ui::EguiWindows{});

  const auto unicode = read_saved_state(with("label: \"Hello World!\"", "label: \"\\u{1F41B} \\x41\\'\""));
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->label, "🐛 A'");
}

}  // namespace
}  // namespace tq::app
