/*
 * Checks how support and boot device lists are read from TOML text and from disk, and how
 * enumerated HID records are matched against them. Parse failures must throw ConfigError with a
 * one-line message that names the file and the fault. A dotted key with too many parts is refused
 * before any TOML parsing, and the error gives its line and column. It also covers matching
 * records on all five fields, the path-based difference of two record lists, the debug text
 * format, and copying a hidapi enumeration into records that own their strings.
 */
#include <gtest/gtest.h>

#include <hidapi.h>

#include <string>
#include <vector>

#include "device_test_util.hpp"
#include "hid/firmware.hpp"
#include "hid/support_config.hpp"
#include "hid/toml_util.hpp"

namespace tq {
namespace {

// Each accepting case must produce exactly kA in `support` and kBoot in `boot`. Each refusing case
// must throw ConfigError whose text contains both the file name and `fault`.
struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  const char* fault;  // part of the error text when !ok
};

// Fields go in the order vid, pid, usage, usage_page, interface_number, matching the TOML keys.
// The decimal cases spell the same values: 13652 = 0x3554, 62728 = 0xF508, 65282 = 0xFF02.
const SupportDev kA{0x3554, 0xF508, 1, 0xFF02, 2};
// 62975 = 0xF5FF. A negative interface_number is accepted here, while a negative pid is refused
// below.
const SupportDev kBoot{0x3554, 0xF5FF, 1, 0xFF02, -1};

class SupportParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SupportParse, FollowsTheFileRules) {
  const auto& c = GetParam();
  if (c.ok) {
    auto l = parse_support_config(c.text, "support_config.toml");
    EXPECT_EQ(l.support, std::vector<SupportDev>{kA});
    EXPECT_EQ(l.boot, std::vector<SupportDev>{kBoot});
  } else {
    try {
      parse_support_config(c.text, "support_config.toml");
      // Reached only when parsing did not throw.
      FAIL() << "accepted";
    } catch (const ConfigError& e) {
      std::string what = e.what();
      // Every parse error must carry the file name passed in, not just the fault.
      EXPECT_NE(what.find("support_config.toml"), std::string::npos) << what;
      EXPECT_NE(what.find(c.fault), std::string::npos) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SupportParse,
    ::testing::Values(
        ParseCase{"sections",
                  "[[support]]\nvid = 13652\npid = 62728\nusage = 1\nusage_page = 65282\ninterface_number = 2\n"
                  "[[boot]]\nvid = 13652\npid = 62975\nusage = 1\nusage_page = 65282\ninterface_number = -1\n",
                  true, ""},
        ParseCase{"inline",
                  "support = [{vid = 0x3554, pid = 0xF508, usage = 1, usage_page = 0xFF02, interface_number = 2}]\n"
                  "boot = [{vid = 0x3554, pid = 0xF5FF, usage = 1, usage_page = 0xFF02, interface_number = -1}]\n",
                  true, ""},
        ParseCase{"unknown_keys_ignored",
                  "title = 'x'\n[extra]\nq = 1.5\n"
                  "[[support]]\nvid = 13652\npid = 62728\nusage = 1\nusage_page = 65282\ninterface_number = 2\n"
                  "name = 'kbd'\n"
                  "[[boot]]\nvid = 13652\npid = 62975\nusage = 1\nusage_page = 65282\ninterface_number = -1\n"
                  "note = [1, 2]\n",
                  true, ""},
        ParseCase{"missing_boot",
                  "support = [{vid = 1, pid = 2, usage = 1, usage_page = 1, interface_number = 0}]\n", false,
                  "`boot`"},
        ParseCase{"missing_entry_key", "support = [{vid = 1, pid = 2, usage = 1, usage_page = 1}]\nboot = []\n",
                  false, "interface_number"},
        ParseCase{"vid_65536",
                  "support = [{vid = 65536, pid = 2, usage = 1, usage_page = 1, interface_number = 0}]\nboot = []\n",
                  false, "vid"},
        ParseCase{"negative_pid",
                  "support = [{vid = 1, pid = -2, usage = 1, usage_page = 1, interface_number = 0}]\nboot = []\n",
                  false, "pid"},
        ParseCase{"interface_beyond_i32",
                  "support = []\nboot = [{vid = 1, pid = 2, usage = 1, usage_page = 1, interface_number = 2147483648}]\n",
                  false, "interface_number"},
        ParseCase{"string_value",
                  "support = [{vid = '1', pid = 2, usage = 1, usage_page = 1, interface_number = 0}]\nboot = []\n",
                  false, "vid"},
        ParseCase{"float_value",
                  "support = [{vid = 1, pid = 2.0, usage = 1, usage_page = 1, interface_number = 0}]\nboot = []\n",
                  false, "pid"},
        ParseCase{"duplicate_key",
                  "[[support]]\nvid = 1\nvid = 1\npid = 2\nusage = 1\nusage_page = 1\ninterface_number = 0\n"
                  "[[boot]]\nvid = 1\npid = 3\nusage = 1\nusage_page = 1\ninterface_number = 0\n",
                  false, "vid"},
        ParseCase{"duplicate_array", "support = []\nsupport = []\nboot = []\n", false, "support"},
        ParseCase{"not_an_array", "support = 5\nboot = []\n", false, "support"},
        ParseCase{"entry_not_a_table", "support = [1]\nboot = []\n", false, "support[0]"},
        ParseCase{"not_toml", "support = [\n", false, "line"},
        ParseCase{"not_utf8", "# \xff\xfe\nsupport = []\nboot = []\n", false, "line 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both arrays must be present, but either may hold no entries.
TEST(SupportConfig, EmptyArraysAreValid) {
  auto l = parse_support_config("support = []\nboot = []\n", "f.toml");
  EXPECT_TRUE(l.support.empty());
  EXPECT_TRUE(l.boot.empty());
}

// Joins `parts` copies of `part` with `dot`. For example, dotted(3) gives "a.a.a", and dotted(2,
// "1.5", ", ") gives "1.5, 1.5".
std::string dotted(std::size_t parts, const std::string& part = "a", const std::string& dot = ".") {
  std::string k = part;
  for (std::size_t i = 1; i < parts; ++i) k += dot + part;
  return k;
}

// The TOML reader recurses once per dotted key part: a file with a key of
// thousands of parts is refused before it is parsed.
TEST(ConfigKeyParts, OverlongDottedKeysAreFound) {
  // The tests derive their inputs from the library's limit, so they follow it if it changes.
  const std::size_t max = toml_util::MAX_KEY_PARTS;
  // Exactly `max` parts is accepted. Dots inside strings, escaped quotes, multi-line strings,
  // comments and float lists are not key dots. The count restarts on each line, so two runs of
  // max/2 on separate lines pass.
  const std::string ok[] = {
      dotted(max) + " = 1\n",
      "[" + dotted(max) + "]\nx = 1\n",
      "x = \"" + dotted(10000) + "\"\n",                     // in a text
      "x = '" + dotted(10000) + "'\n",
      "x = \"\"\"\n" + dotted(10000) + "\n\"\"\"\n",       // in a multi-line text
      "x = \"\\\"" + dotted(10000) + "\"\n",                // after an escaped quote
      "# " + dotted(10000) + "\nx = 1\n",                      // in a comment
      "x = [" + dotted(10000, "1.5", ", ") + "]\n",              // many numbers with fractions
      dotted(max / 2) + "\n" + dotted(max / 2) + " = 1\n",    // runs on two lines do not add up
  };
  // nullopt means the text may go on to the TOML reader. Only the first 80 characters are printed
  // on failure, to keep the output short.
  for (const auto& text : ok) EXPECT_EQ(toml_util::overlong_dotted_key(text), std::nullopt) << text.substr(0, 80);
  // One part over the limit is refused in every key position: bare keys, table headers,
  // array-of-tables headers and inline tables. Quoted parts and blanks around the dots still count
  // as parts.
  const std::string bad[] = {
      dotted(max + 1) + " = 1\n",
      "[" + dotted(max + 1) + "]\nx = 1\n",
      "[[" + dotted(max + 1) + "]]\nx = 1\n",
      "x = { " + dotted(max + 1) + " = 1 }\n",
      dotted(max + 1, "\"q\"", " . ") + " = 1\n",             // quoted parts, blanks around the dots
      dotted(max + 1, "'q'") + " = 1\n",
  };
  for (const auto& text : bad) EXPECT_NE(toml_util::overlong_dotted_key(text), std::nullopt) << text.substr(0, 80);
  // The column points at the first part beyond the limit. Each earlier part takes two columns (one
  // letter and one dot), so part max+1 starts at column 2*max+1.
  EXPECT_EQ(toml_util::overlong_dotted_key("x = 1\n" + dotted(max + 1) + " = 1\n"),
            std::optional<std::string>("line 2, column " + std::to_string(2 * max + 1)));
}

TEST(ConfigKeyParts, SupportAndUpgradeFilesRefuseThemWithOneLine) {
  const std::string text = "support = []\nboot = []\n" + dotted(150000) + " = 1\n";
  try {
    parse_support_config(text, "./support_config.toml");
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    const std::string m = e.what();
    // rfind with position 0 checks the prefix: file name, then line, then column.
    EXPECT_EQ(m.rfind("./support_config.toml: line 3, column ", 0), 0u) << m.substr(0, 200);
    EXPECT_NE(m.find("dotted key of more than 128 parts"), std::string::npos) << m.substr(0, 200);
    // The message must stay on one line even though the key is huge.
    EXPECT_EQ(m.find('\n'), std::string::npos);
  }
  // A table header of the same length is refused as well.
  EXPECT_THROW(parse_support_config("support = []\nboot = []\n[" + dotted(150000) + "]\n", "f"), ConfigError);
  // The limit leaves every real file alone.
  EXPECT_NO_THROW(parse_support_config("support = []\nboot = []\n" + dotted(128) + " = 1\n", "f"));

  const std::string delays = "before_start_delay = 0\nstart_delay = 0\nper_delay = 0\nend_delay = 0\n";
  try {
    parse_upgrade_config(delays + "[" + dotted(150000) + "]\n", "./upgrade_config.toml");
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    const std::string m = e.what();
    EXPECT_EQ(m.rfind("./upgrade_config.toml: line 5, column ", 0), 0u) << m.substr(0, 200);
    EXPECT_NE(m.find("dotted key of more than 128 parts"), std::string::npos) << m.substr(0, 200);
  }
}

// A file that cannot be opened still yields a ConfigError that names its path.
TEST(SupportConfig, MissingFileNamesIt) {
  try {
    load_support_config("/nonexistent/support_config.toml");
    FAIL();
  } catch (const ConfigError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/support_config.toml"), std::string::npos);
  }
}

// TQ_SOURCE_DIR points at the source tree, so this test reads the sample config that ships with
// it.
TEST(SupportConfig, SampleFileLoads) {
  auto l = load_support_config(std::string(TQ_SOURCE_DIR) + "/config/support_config.toml");
  EXPECT_EQ(l.support.size(), 2u);
  EXPECT_EQ(l.boot.size(), 1u);
}

// The defaults equal kA's usage, page and interface, so hid(path, 0x3554, 0xF508) matches kA.
HidDeviceInfo hid(std::string path, std::uint16_t vid, std::uint16_t pid, std::uint16_t usage = 1,
                  std::uint16_t page = 0xFF02, std::int32_t iface = 2) {
  HidDeviceInfo h;
  h.path = std::move(path);
  h.vendor_id = vid;
  h.product_id = pid;
  h.usage = usage;
  h.usage_page = page;
  h.interface_number = iface;
  return h;
}

// Keeps the result order, which the filter tests compare against.
std::vector<std::string> paths(const std::vector<TQDeviceInfo>& v) {
  std::vector<std::string> out;
  for (auto& i : v) out.push_back(i.device_info.path);
  return out;
}

// The boot entry is also appended to `entries`, so a boot device matches through the same list.
// Results keep enumeration order (p3 before p1), not config order. Records differing only in usage
// (p2), interface (p5) or vendor (p6) are dropped. p4 matches the boot entry and is typed VKTBoot.
// `test` stays empty, and device_info is kept unchanged.
TEST(FilterSupported, MatchesAllFiveFieldsAndKeepsEnumerationOrder) {
  std::vector<SupportDev> support{kA, {0x3554, 0xF508, 6, 1, 0}};
  std::vector<SupportDev> boot{kBoot};
  std::vector<SupportDev> entries = support;
  entries.insert(entries.end(), boot.begin(), boot.end());
  std::vector<HidDeviceInfo> e{
      hid("p3", 0x3554, 0xF508, 6, 1, 0),         // second support entry
      hid("p1", 0x3554, 0xF508),                  // first support entry
      hid("p2", 0x3554, 0xF508, 2),               // other usage of the same device
      hid("p4", 0x3554, 0xF5FF, 1, 0xFF02, -1),   // boot only
      hid("p5", 0x3554, 0xF508, 1, 0xFF02, 3),    // other interface
      hid("p6", 0x1111, 0xF508),                  // other vendor
  };
  auto got = filter_supported_devices(e, entries, boot);
  EXPECT_EQ(paths(got), (std::vector<std::string>{"p3", "p1", "p4"}));
  EXPECT_EQ(got[0].dev_type, DevType::VKTDev);
  EXPECT_EQ(got[2].dev_type, DevType::VKTBoot);
  EXPECT_FALSE(got[0].test.has_value());
  EXPECT_EQ(got[1].device_info, e[1]);
}

// The device is typed boot because its pid 0xF5FF equals the boot entry's pid, even though that
// entry's other four fields differ. The repeated `sup` entry still gives one record, not two.
TEST(FilterSupported, BootByProductIdAloneAndOneRecordPerDevice) {
  // The boot entry differs in vid; the support match still counts as boot mode.
  SupportDev sup{0x3554, 0xF5FF, 1, 0xFF02, 2};
  SupportDev boot_other_vid{0x9999, 0xF5FF, 7, 7, 7};
  std::vector<SupportDev> entries{sup, sup, boot_other_vid};
  auto got = filter_supported_devices({hid("a", 0x3554, 0xF5FF)}, entries, {boot_other_vid});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].dev_type, DevType::VKTBoot);
}

// No entries means no record matches, whatever is enumerated.
TEST(FilterSupported, EmptyListsSupportNothing) {
  EXPECT_TRUE(filter_supported_devices({hid("a", 1, 2)}, {}, {}).empty());
}

// Path comparison is case-sensitive, so "/dev/A" survives against "/dev/a". dev_type is ignored,
// so "/dev/c" is removed even though the types differ. Survivors keep a's order and type, and
// either empty side behaves as expected.
TEST(DevicesNotIn, ComparesPathsExactly) {
  auto mk = [](std::string p, DevType t) { return TQDeviceInfo{hid(std::move(p), 1, 2), t, std::nullopt}; };
  std::vector<TQDeviceInfo> a{mk("/dev/A", DevType::VKTBoot), mk("/dev/b", DevType::VKTDev), mk("/dev/c", DevType::VKTDev)};
  std::vector<TQDeviceInfo> b{mk("/dev/a", DevType::VKTDev), mk("/dev/c", DevType::VKTBoot)};
  auto got = devices_not_in(a, b);
  EXPECT_EQ(paths(got), (std::vector<std::string>{"/dev/A", "/dev/b"}));
  EXPECT_EQ(got[0].dev_type, DevType::VKTBoot);
  EXPECT_EQ(devices_not_in(a, {}), a);
  EXPECT_TRUE(devices_not_in({}, b).empty());
}

// Only vendor_id and product_id of the HID record appear in the text. An empty `test` prints as
// None, and a set one as Some(n).
TEST(DebugText, ByteForByte) {
  TQDeviceInfo i{hid("x", 1, 2), DevType::VKTBoot, std::nullopt};
  EXPECT_EQ(debug_text(i),
            "TQDeviceInfo { device_info: HidDeviceInfo { vendor_id: 1, product_id: 2 }, dev_type: VKTBoot, test: None }");
  i.dev_type = DevType::VKTDev;
  i.test = 7;
  i.device_info.vendor_id = 13652;
  EXPECT_EQ(debug_text(i),
            "TQDeviceInfo { device_info: HidDeviceInfo { vendor_id: 13652, product_id: 2 }, dev_type: VKTDev, test: "
            "Some(7) }");
}

// Inherits the simulator reset before and after each test.
class Enumeration : public test::SimTest {};

// The strings must still be valid after hid_free_enumeration, so copy_enumeration has to copy
// them. A manufacturer string the device lacks becomes nullopt. Interface -1 is kept as is and
// matches an entry whose interface_number is -1.
TEST_F(Enumeration, RecordsOwnTheirStrings) {
  auto s = test::app_spec("/dev/hidraw7");
  s.serial = L"SN1";
  s.product = L"键盘";
  s.interface_number = -1;
  sim::add_device(s);
  hid_device_info* e = hid_enumerate(0, 0);
  auto got = copy_enumeration(e);
  hid_free_enumeration(e);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/dev/hidraw7");
  EXPECT_EQ(got[0].serial_number, std::wstring(L"SN1"));
  EXPECT_EQ(got[0].product_string, std::wstring(L"键盘"));
  EXPECT_FALSE(got[0].manufacturer_string.has_value());
  EXPECT_EQ(got[0].interface_number, -1);
  auto sup = filter_supported_devices(got, {{s.vid, s.pid, s.usage, s.usage_page, -1}}, {});
  EXPECT_EQ(sup.size(), 1u);
}

}  // namespace
}  // namespace tq
