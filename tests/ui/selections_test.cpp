/*
 * Tests the reader of the page-selection configuration. parse_selections_config turns TOML text
 * into a SelectionsConfig or throws SelectionsFault. read_selections_file reads a file and reports
 * failures as SelectionsFileError, whose message names the path and the fault. The form tests
 * compare each accepted spelling with one expected value, the fault table checks that each refusal
 * names its first fault, and the file tests work in a temporary folder made in SetUp and removed
 * in TearDown. Messages are matched only by substring, so the wording around the quoted piece can
 * change.
 */
#include "ui/selections_config.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tq::ui {
namespace {

// The value that every form case must equal: five entries with ids 1 to 5, all shown. Names are
// compared too, so a form that drops, renames or reorders an entry fails.
const SelectionsConfig kFiveShown{{
    {1, true, "PX"}, {2, true, "Upload"}, {3, true, "CMD"}, {4, true, "24"}, {5, true, "Mirth"}}};

struct FormCase {
  const char* name;
  const char* text;
};

// Keys inside one table may come in any order; the second entry lists its name first. Top-level
// keys other than `selections`, other tables and unknown fields such as colour are ignored.
TEST(SelectionsForms, TheThreeEntryFormsReadAlike) {
  const FormCase cases[] = {
      {"array of tables",
       "[[selections]]\nselection_id = 1\nselection_need_show = true\nselection_name = \"PX\"\n"
       "[[selections]]\nselection_name = \"Upload\"\nselection_id = 2\nselection_need_show = true\n"
       "[[selections]]\nselection_id = 3\nselection_need_show = true\nselection_name = \"CMD\"\n"
       "[[selections]]\nselection_id = 4\nselection_need_show = true\nselection_name = \"24\"\n"
       "[[selections]]\nselection_id = 5\nselection_need_show = true\nselection_name = \"Mirth\"\n"},
      {"inline tables",
       "selections = [\n"
       "  { selection_id = 1, selection_need_show = true, selection_name = \"PX\" },\n"
       "  { selection_id = 2, selection_need_show = true, selection_name = \"Upload\" },\n"
       "  { selection_id = 3, selection_need_show = true, selection_name = \"CMD\" },\n"
       "  { selection_id = 4, selection_need_show = true, selection_name = \"24\" },\n"
       "  { selection_id = 5, selection_need_show = true, selection_name = \"Mirth\" },\n]\n"},
      {"three-value arrays",
       "selections = [[1, true, \"PX\"], [2, true, \"Upload\"], [3, true, \"CMD\"], [4, true, \"24\"],"
       " [5, true, \"Mirth\"]]\n"},
      {"mixed, with keys that name no field",
       "title = \"pages\"\n[other]\nx = 1\n\n"
       "[[selections]]\nselection_id = 1\nselection_need_show = true\nselection_name = \"PX\"\ncolour = [1, 2]\n"
       "[[selections]]\nselection_id = 2\nselection_need_show = true\nselection_name = \"Upload\"\n"
       "[[selections]]\nselection_id = 3\nselection_need_show = true\nselection_name = \"CMD\"\n"
       "[[selections]]\nselection_id = 4\nselection_need_show = true\nselection_name = \"24\"\n"
       "[[selections]]\nselection_id = 5\nselection_need_show = true\nselection_name = \"Mirth\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_selections_config(c.text), kFiveShown);
  }
}

// 4294967295 is 2^32 − 1, the top of the u32 range, and 0 is its bottom. Repeated ids, empty names
// and a sixth entry all pass the parser; the five-entry minimum is enforced only by
// read_selections_file, as the last test shows.
TEST(SelectionsForms, RangeEndsEqualIdsEmptyNamesAndExtraEntriesAreAccepted) {
  const auto cfg = parse_selections_config(
      "selections = [[4294967295, false, \"\"], [4294967295, true, \"\"], [0, false, \"x\"], [0, true, \"x\"],"
      " [7, false, \"a\"], [8, true, \"sixth\"]]");
  ASSERT_EQ(cfg.selections.size(), 6u);
  EXPECT_EQ(cfg.selections[0].selection_id, 4294967295u);
  EXPECT_FALSE(cfg.selections[0].selection_need_show);
  EXPECT_TRUE(cfg.selections[1].selection_need_show);
  EXPECT_EQ(cfg.selections[5].selection_name, "sixth");
}

struct FaultCase {
  const char* name;
  const char* text;
  // Only a substring of the message is required, so the text around it may change.
  const char* fault;  // must appear in the message
};

// Lets gtest print a failing parameter by its name instead of dumping the struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SelectionsFaults : public ::testing::TestWithParam<FaultCase> {};

// A case fails if the text parses. An exception of another type escapes the catch and is reported
// by gtest as an error.
TEST_P(SelectionsFaults, NamesTheFirstFault) {
  const auto& c = GetParam();
  try {
    parse_selections_config(c.text);
    ADD_FAILURE() << "accepted: " << c.text;
  } catch (const SelectionsFault& f) {
    EXPECT_NE(std::string(f.what()).find(c.fault), std::string::npos) << f.what();
  }
}

// id_too_big is one past the u32 maximum. missing_first_in_field_order shows that, with only the
// id given, the fault names selection_need_show: the first absent field in the struct's order, not
// the name. The last argument names each instance after its case, so names must stay unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    SelectionsTable, SelectionsFaults,
    ::testing::Values(
        FaultCase{"not_toml", "selections = [", "line 1"},
        FaultCase{"no_selections", "other = 1\n", "missing field `selections`"},
        FaultCase{"empty_text", "", "missing field `selections`"},
        FaultCase{"selections_twice", "selections = []\nselections = []\n", "duplicate field `selections`"},
        FaultCase{"not_a_list", "selections = 5\n", "invalid type: integer `5`, expected a sequence"},
        FaultCase{"a_table", "[selections]\na = 1\n", "invalid type: map, expected a sequence"},
        FaultCase{"element_scalar", "selections = [\"x\"]\n", "invalid type: string \"x\", expected struct Selection"},
        FaultCase{"missing_id", "selections = [{selection_need_show = true, selection_name = \"a\"}]",
                  "missing field `selection_id`"},
        FaultCase{"missing_first_in_field_order", "selections = [{selection_id = 1}]",
                  "missing field `selection_need_show`"},
        FaultCase{"missing_name", "[[selections]]\nselection_id = 1\nselection_need_show = true\n",
                  "missing field `selection_name`"},
        FaultCase{"key_repeated",
                  "[[selections]]\nselection_id = 1\nselection_id = 2\nselection_need_show = true\n"
                  "selection_name = \"a\"\n",
                  "duplicate field `selection_id`"},
        FaultCase{"short_array", "selections = [[1, true]]", "invalid length 2, expected struct Selection with 3 elements"},
        FaultCase{"long_array", "selections = [[1, true, \"a\", 4]]", "invalid length 4, expected 3 elements in sequence"},
        FaultCase{"id_too_big", "selections = [[4294967296, true, \"a\"]]",
                  "invalid value: integer `4294967296`, expected u32"},
        FaultCase{"id_negative", "selections = [[-1, true, \"a\"]]", "invalid value: integer `-1`, expected u32"},
        FaultCase{"id_float", "selections = [[1.0, true, \"a\"]]", "invalid type: floating point `1.0`, expected u32"},
        FaultCase{"id_text", "selections = [{selection_id = \"1\", selection_need_show = true, selection_name = \"a\"}]",
                  "invalid type: string \"1\", expected u32"},
        FaultCase{"flag_int", "selections = [[1, 1, \"a\"]]", "invalid type: integer `1`, expected a boolean"},
        FaultCase{"name_bool", "selections = [[1, true, false]]", "invalid type: boolean `false`, expected a string"},
        // A wrong type is met before a missing key, in the order of the file.
        FaultCase{"type_before_missing", "selections = [{selection_name = 3}]",
                  "invalid type: integer `3`, expected a string"},
        FaultCase{"fault_in_sixth_entry",
                  "selections = [[1, true, \"a\"], [2, true, \"b\"], [3, true, \"c\"], [4, true, \"d\"],"
                  " [5, true, \"e\"], [6, \"yes\", \"f\"]]",
                  "expected a boolean"}),
    [](const auto& info) { return std::string(info.param.name); });

class SelectionsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name give each test its own folder, so parallel runs do not
    // share files.
    dir_ = std::filesystem::temp_directory_path() /
           ("tq_selections_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Each call overwrites the same file name, so the newest text replaces the earlier one; the path
  // is returned for message checks.
  std::filesystem::path write(const std::string& text) {
    auto p = dir_ / "selections_config.toml";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // it is read.
    std::ofstream(p) << text;
    return p;
  }
  // Returns an empty string when reading succeeds, which makes the substring checks below fail in
  // that case as well.
  static std::string message_of(const std::filesystem::path& p) {
    try {
      read_selections_file(p);
    } catch (const SelectionsFileError& e) {
      return e.what();
    }
    return "";
  }
  std::filesystem::path dir_;
};

// The second and fifth entries are hidden; reading keeps them, since five entries come back.
TEST_F(SelectionsFile, FiveEntriesAreRead) {
  const auto p = write("selections = [[1, true, \"a\"], [2, false, \"b\"], [3, true, \"c\"], [4, true, \"d\"],"
                       " [5, false, \"e\"]]");
  const auto cfg = read_selections_file(p);
  ASSERT_EQ(cfg.selections.size(), 5u);
  EXPECT_FALSE(cfg.selections[4].selection_need_show);
}

TEST_F(SelectionsFile, MessagesNameTheFileAndTheFault) {
  const auto missing = dir_ / "none.toml";
  const std::string m1 = message_of(missing);
  EXPECT_NE(m1.find(missing.string()), std::string::npos) << m1;
  EXPECT_NE(m1.find("No such file or directory"), std::string::npos) << m1;

  // Opening a folder as a file fails with the system's error text.
  const std::string m2 = message_of(dir_);  // a folder cannot be read as text
  EXPECT_NE(m2.find("Is a directory"), std::string::npos) << m2;

  const auto bad = write("other = 1\n");
  const std::string m3 = message_of(bad);
  EXPECT_NE(m3.find(bad.string()), std::string::npos) << m3;
  EXPECT_NE(m3.find("missing field `selections`"), std::string::npos) << m3;

  // An invalid byte inside a string value. Only a non-empty message is required, whatever its
  // wording.
  const std::string m4 = message_of(write("selections = [[1, true, \"a\"]]\nx = \"\xff\"\n"));
  EXPECT_FALSE(m4.empty());
}

// The TOML reader recurses once per dotted key part: a key of thousands of
// parts stops the program with the usual message, not a crash.
TEST_F(SelectionsFile, OverlongDottedKeyIsRefusedBeforeParsing) {
  const std::string five = "selections = [[1, true, \"a\"], [2, true, \"b\"], [3, true, \"c\"], [4, true, \"d\"],"
                           " [5, true, \"e\"]]\n";
  std::string key = "k";
  // The loop adds 150000 parts to the first, giving 150001, far past the 128 limit.
  for (int i = 0; i < 150000; ++i) key += ".k";
  const auto p = write(five + key + " = 1\n");
  const std::string m = message_of(p);
  EXPECT_NE(m.find(p.string()), std::string::npos) << m.substr(0, 300);
  EXPECT_NE(m.find("dotted key of more than 128 parts at line 2, column"), std::string::npos) << m.substr(0, 300);

  std::string fine = "k";
  // Starting at 1 gives 1 + 127 = 128 parts, exactly the limit, which is still accepted.
  for (int i = 1; i < 128; ++i) fine += ".k";
  EXPECT_EQ(read_selections_file(write(five + fine + " = 1\n")).selections.size(), 5u);
}

TEST_F(SelectionsFile, FewerThanFiveEntriesAreRefusedWithTheCounts) {
  // Three entries are refused; the message states both the count found and the five needed.
  const std::string m = message_of(write("selections = [[1, true, \"a\"], [2, true, \"b\"], [3, true, \"c\"]]"));
  EXPECT_NE(m.find("has 3 entries"), std::string::npos) << m;
  EXPECT_NE(m.find("5 are needed"), std::string::npos) << m;
}

}  // namespace
}  // namespace tq::ui
