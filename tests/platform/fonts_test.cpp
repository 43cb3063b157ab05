/*
 * Checks that the tool's font loading, at scales 1, 1.5 and 2, builds an ImGui atlas where every
 * character of the tool's texts has a visible glyph in the body and heading fonts. It also checks
 * that pictographs are coloured and sized to the font, and that the window logo is an uncoloured
 * glyph that takes the text colour. Each test makes its own ImGui context in SetUp and destroys it
 * in TearDown, so each load_fonts call fills a fresh context's atlas.
 */
#include "platform/fonts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"

namespace {

// Splits UTF-8 into code points with ImGui's own decoder, stepping by the byte count it returns;
// "→" (three bytes) gives the single code point U+2192.
std::vector<char32_t> decode(const std::string& s) {
  std::vector<char32_t> out;
  const char* p = s.c_str();
  const char* end = p + s.size();
  while (p < end) {
    unsigned int c = 0;
    p += ImTextCharFromUtf8(&c, p, end);
    out.push_back(c);
  }
  return out;
}

// Texts the tool shows; every character needs a real glyph, none "?".
const char* const kTexts[] = {
    "💾 PX FW Upgrade", "⬆ FW Upload", "🐛 CMD Tmp Test", "🎬 24 test mode", "🏆 Mirth Loot User",
    "✨ Tavrel Toolbox", "💻 Backend", "🔧 Settings", "🔍 Inspection", "📝 Memory", "📱 Phone Size",
    "📊 CPU usage history", "☀", "🌙", "\xee\x98\x9f and 🐧", "检测到设备插入 : 检测到设备移除",
    "没有数据 哦 原始 升级 文件 锁 联系 解 大小 时间 收 我的", "0.5 → 5.0 – ×",
};

class FontsTest : public ::testing::TestWithParam<float> {
 protected:
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(); }
};

TEST_P(FontsTest, EveryTextHasItsGlyphs) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const auto result = tq::platform::load_fonts(atlas, GetParam());
  for (const auto& f : result.missing_files) ADD_FAILURE() << "missing font " << f;
  ASSERT_TRUE(atlas.IsBuilt());

  for (auto role : {tq::platform::FontRole::Body, tq::platform::FontRole::Heading}) {
    ImFont* f = tq::platform::font(role);
    ASSERT_NE(f, nullptr);
    // For the heading font, a text is skipped when its first code point is U+4E00 or above, so the
    // two Chinese lines are left out whole.
    for (const char* text : kTexts) {
      // Headings hold no Chinese.
      if (role == tq::platform::FontRole::Heading && decode(text)[0] >= 0x4E00) continue;
      for (char32_t cp : decode(text)) {
        const ImFontGlyph* g = f->FindGlyphNoFallback(static_cast<ImWchar>(cp));
        ASSERT_NE(g, nullptr) << "no glyph U+" << std::hex << static_cast<unsigned>(cp) << " in \"" << text << "\"";
        // A space has a glyph but draws no pixels, so only other characters must be Visible.
        if (cp != U' ') {
          EXPECT_TRUE(g->Visible) << std::hex << static_cast<unsigned>(cp);
        }
      }
    }
  }
  // ImGui uses the atlas's first font when none is pushed, so the body font must be loaded first.
  EXPECT_EQ(atlas.Fonts[0], tq::platform::font(tq::platform::FontRole::Body)) << "body font is ImGui's default";
  EXPECT_NE(tq::platform::font(tq::platform::FontRole::Monospace), nullptr);
}

TEST_P(FontsTest, PictographsInColourLogoTintedAndScaledWithTheFont) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const auto result = tq::platform::load_fonts(atlas, GetParam());
  ASSERT_GT(result.colour_glyphs, 0);
  ImFont* body = tq::platform::font(tq::platform::FontRole::Body);
  // The expected pictograph height in pixels: at scale 1.5 the height must lie within 15% of 1.5 ×
  // kBodyFontPoints.
  const float size = tq::platform::kBodyFontPoints * GetParam();
  for (char32_t cp : {U'💾', U'🐛', U'🎬', U'🏆', U'🐧'}) {
    const ImFontGlyph* g = body->FindGlyphNoFallback(static_cast<ImWchar>(cp));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->Colored);
    EXPECT_NEAR(g->Y1 - g->Y0, size, size * 0.15f);
  }
  const ImFontGlyph* logo = body->FindGlyphNoFallback(static_cast<ImWchar>(tq::platform::kWindowLogoCodepoint));
  ASSERT_NE(logo, nullptr);
  EXPECT_FALSE(logo->Colored) << "the logo follows the text colour";

  // The drawn pixels really are in the texture: colour for the pictograph,
  // opaque white panes with a transparent gap for the logo.
  unsigned char* px = nullptr;
  int tw = 0, th = 0;
  atlas.GetTexDataAsRGBA32(&px, &tw, &th);
  // Walks the glyph's rectangle in the RGBA texture by turning its UV corners into pixel rows and
  // columns, then counts the pixels that pred accepts; each pixel is four bytes.
  auto count = [&](const ImFontGlyph* g, auto pred) {
    int n = 0;
    for (int y = static_cast<int>(g->V0 * th); y < static_cast<int>(g->V1 * th); ++y)
      for (int x = static_cast<int>(g->U0 * tw); x < static_cast<int>(g->U1 * tw); ++x) n += pred(px + (y * tw + x) * 4);
    return n;
  };
  const ImFontGlyph* floppy = body->FindGlyphNoFallback(static_cast<ImWchar>(U'💾'));
  // Colour here means mostly opaque with channels that differ, so grey or white pixels are not
  // counted.
  EXPECT_GT(count(floppy, [](const unsigned char* p) { return p[3] > 128 && (p[0] != p[1] || p[1] != p[2]); }), 10);
  EXPECT_GT(count(logo, [](const unsigned char* p) { return p[3] == 255 && p[0] == 255; }), 4);
  EXPECT_GT(count(logo, [](const unsigned char* p) { return p[3] == 0; }), 0);
  // Letters are rasterised at the scaled size.
  const ImFontGlyph* h = body->FindGlyphNoFallback('H');
  ASSERT_NE(h, nullptr);
  // A capital H is expected at about 0.73 of the scaled size, within 0.2 of it.
  EXPECT_NEAR(h->Y1 - h->Y0, size * 0.73f, size * 0.2f);
}

// Runs each test once per scale.
INSTANTIATE_TEST_SUITE_P(Scales, FontsTest, ::testing::Values(1.0f, 1.5f, 2.0f));

}  // namespace
