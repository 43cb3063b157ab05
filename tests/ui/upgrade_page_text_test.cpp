// What the firmware-upgrade page shows, as plain functions.
#include <gtest/gtest.h>

#include "ui/vkt_upgrade.hpp"

namespace tq::ui {
namespace {

// One local/server pair with what status_rule must return for it and the full caption
// status_button_text must build.
struct RuleCase {
  std::int64_t local, server;
  const char* word;
  std::array<std::uint8_t, 3> colour;
  bool enabled;
  const char* text;
};

// The table fixes the rule. A local version of 0 gives None whatever the server says, even
// INT64_MIN. Otherwise the versions compare as signed values: equal, smaller or bigger, so local 3
// against server 0 is bigger. Only None and smaller are enabled. The extreme pairs would overflow
// a subtraction, for example INT64_MIN minus INT64_MAX.
TEST(StatusRule, Table) {
  const RuleCase cases[] = {
      {0, 0, "None", {255, 0, 0}, true, "None :L 0/0x0 :S 0/0x0"},
      {0, 7, "None", {255, 0, 0}, true, "None :L 0/0x0 :S 7/0x7"},
      {5, 5, "equal", {11, 188, 22}, false, "equal :L 5/0x5 :S 5/0x5"},
      {5, 7, "smaller", {255, 255, 0}, true, "smaller :L 5/0x5 :S 7/0x7"},
      {7, 5, "bigger", {0, 0, 255}, false, "bigger :L 7/0x7 :S 5/0x5"},
      {3, 0, "bigger", {0, 0, 255}, false, "bigger :L 3/0x3 :S 0/0x0"},  // no service version yet
      // Signed comparisons.
      {-2, 3, "smaller", {255, 255, 0}, true, "smaller :L -2/0xfffffffffffffffe :S 3/0x3"},
      {3, -1, "bigger", {0, 0, 255}, false, "bigger :L 3/0x3 :S -1/0xffffffffffffffff"},
      // The extremes, where a difference of the two would wrap.
      {INT64_MIN, INT64_MAX, "smaller", {255, 255, 0}, true,
       "smaller :L -9223372036854775808/0x8000000000000000 :S 9223372036854775807/0x7fffffffffffffff"},
      {INT64_MAX, INT64_MIN, "bigger", {0, 0, 255}, false,
       "bigger :L 9223372036854775807/0x7fffffffffffffff :S -9223372036854775808/0x8000000000000000"},
      {INT64_MIN, 1, "smaller", {255, 255, 0}, true, "smaller :L -9223372036854775808/0x8000000000000000 :S 1/0x1"},
      {INT64_MAX, -1, "bigger", {0, 0, 255}, false,
       "bigger :L 9223372036854775807/0x7fffffffffffffff :S -1/0xffffffffffffffff"},
      {-1, INT64_MAX, "smaller", {255, 255, 0}, true,
       "smaller :L -1/0xffffffffffffffff :S 9223372036854775807/0x7fffffffffffffff"},
      {INT64_MIN, INT64_MIN, "equal", {11, 188, 22}, false,
       "equal :L -9223372036854775808/0x8000000000000000 :S -9223372036854775808/0x8000000000000000"},
      {INT64_MAX, 0, "bigger", {0, 0, 255}, false, "bigger :L 9223372036854775807/0x7fffffffffffffff :S 0/0x0"},
      {0, INT64_MIN, "None", {255, 0, 0}, true, "None :L 0/0x0 :S -9223372036854775808/0x8000000000000000"},
  };
  // Hex is printed as the unsigned 64-bit pattern, so -2 reads 0xfffffffffffffffe.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = status_rule(c.local, c.server);
    EXPECT_EQ(r.word, c.word);
    EXPECT_EQ(r.colour, c.colour);
    EXPECT_EQ(r.enabled, c.enabled);
    EXPECT_EQ(status_button_text(c.local, c.server), c.text);
  }
}

// The label keeps a trailing space and takes ids up to 4294967295. Hex is lowercase and unpadded.
// progress_text truncates rather than rounds, so 0.999 shows 99% and only 1.0 reaches 100%.
TEST(PageTexts, Table) {
  EXPECT_EQ(device_label(258, 12), "💻   Verion : 258/0x102   ID : 12 ");
  EXPECT_EQ(device_label(1, 4294967295), "💻   Verion : 1/0x1   ID : 4294967295 ");
  EXPECT_EQ(hex_text(0), "0x0");
  EXPECT_EQ(hex_text(255), "0xff");
  EXPECT_EQ(hex_text(-1), "0xffffffffffffffff");
  EXPECT_EQ(hex_text(INT64_MIN), "0x8000000000000000");
  EXPECT_EQ(dec_hex(-5), "-5/0xfffffffffffffffb");
  EXPECT_EQ(upgrade_button_text("X"), "upgrade : X");
  EXPECT_EQ(upgrade_button_text("dev_fm/X_12_5"), "upgrade : dev_fm/X_12_5");
  EXPECT_EQ(progress_text(0.0f), "0%");
  EXPECT_EQ(progress_text(0.999f), "99%");
  EXPECT_EQ(progress_text(1.0f), "100%");
}

}  // namespace
}  // namespace tq::ui
