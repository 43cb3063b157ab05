#include "platform/fonts.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_freetype.h"

namespace tq::platform {
namespace {

constexpr const char* kLatinFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMonoFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
constexpr const char* kCjkFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr int kCjkScFaceIndex = 2;  // the collection's Simplified Chinese face
constexpr const char* kSymbolFile = "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf";
constexpr const char* kColourEmojiFile = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

// Latin text, punctuation, arrows, technical and geometric symbols.
const ImWchar kLatinRanges[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
    0x2100, 0x214F, 0x2190, 0x23FF, 0x2460, 0x27BF, 0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0};
// What DejaVu lacks among the symbols, and the pictograph blocks (body text).
const ImWchar kSymbolRanges[] = {
    0x2190, 0x23FF, 0x25A0, 0x27BF, 0x2B00, 0x2BFF,
    0x1F300, 0x1F5FF, 0x1F600, 0x1F64F, 0x1F680, 0x1F6FF, 0x1F900, 0x1F9FF, 0};
// Headings: the symbol blocks only (their pictographs come in colour).
const ImWchar kHeadingSymbolRanges[] = {0x2190, 0x21FF, 0x2600, 0x27BF, 0x2B00, 0x2BFF, 0};
const ImWchar kMonoRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2500, 0x25FF, 0};

// Pictographs the tool shows, drawn in colour when the colour font exists.
constexpr char32_t kColourPictographs[] = {
    0x1F4BE, 0x1F41B, 0x1F3AC, 0x1F3C6, 0x1F527, 0x1F50D, 0x1F4DD, 0x1F4BB,
    0x1F4F1, 0x1F4CA, 0x1F319, 0x1F427, 0x2728,
};

// Chinese characters the tool prints or shows that the common set lacks.
constexpr const char* kExtraChinese = "哦检测到设备插入移除没有数据原始升级文件锁联系解大小时间收我的";

ImFontAtlas* g_loaded_atlas = nullptr;

const ImWchar* chinese_ranges(ImFontAtlas& atlas) {
  static ImVector<ImWchar> ranges;
  if (ranges.empty()) {
    ImFontGlyphRangesBuilder b;
    b.AddRanges(atlas.GetGlyphRangesChineseSimplifiedCommon());
    b.AddText(kExtraChinese);
    b.BuildRanges(&ranges);
  }
  return ranges.Data;
}

struct MappedFile {
  void* data = nullptr;
  size_t size = 0;
};

// Font files mapped once per process and never unmapped: the atlas reads
// them at every rebuild, and mapping avoids copying the large CJK collection.
MappedFile map_font_file(const char* path) {
  static std::map<std::string, MappedFile> mapped;
  auto it = mapped.find(path);
  if (it != mapped.end()) return it->second;
  MappedFile m;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) m = {p, static_cast<size_t>(st.st_size)};
    }
    ::close(fd);
  }
  if (m.data) mapped.emplace(path, m);
  return m;
}

bool file_exists(const char* path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

struct Rgba {
  std::vector<std::uint8_t> pixels;  // straight alpha, row-major
  int width = 0;
  int height = 0;
};

// Colour bitmaps of Noto Color Emoji (one fixed strike), scaled down with a
// box filter in premultiplied space.
class ColourEmoji {
 public:
  ColourEmoji() {
    if (!file_exists(kColourEmojiFile) || FT_Init_FreeType(&lib_) != 0) return;
    if (FT_New_Face(lib_, kColourEmojiFile, 0, &face_) != 0) {
      face_ = nullptr;
      return;
    }
    if (face_->num_fixed_sizes < 1 || FT_Select_Size(face_, 0) != 0) {
      FT_Done_Face(face_);
      face_ = nullptr;
    }
  }
  ~ColourEmoji() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  ColourEmoji(const ColourEmoji&) = delete;
  ColourEmoji& operator=(const ColourEmoji&) = delete;

  bool usable() const { return face_ != nullptr; }

  // The glyph of `cp` scaled to `height` pixels; empty when the font has none.
  Rgba render(char32_t cp, int height) const {
    Rgba out;
    if (!face_ || height <= 0) return out;
    FT_UInt index = FT_Get_Char_Index(face_, cp);
    if (index == 0 || FT_Load_Glyph(face_, index, FT_LOAD_COLOR) != 0) return out;
    if (face_->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0)
      return out;
    const FT_Bitmap& bm = face_->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0) return out;
    const int sw = static_cast<int>(bm.width), sh = static_cast<int>(bm.rows);
    out.height = height;
    out.width = std::max(1, static_cast<int>(std::lround(static_cast<double>(sw) * height / sh)));
    out.pixels.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
    const double fx = static_cast<double>(sw) / out.width, fy = static_cast<double>(sh) / out.height;
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        // Area average over the source pixels this target pixel covers.
        const double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
        double acc[4] = {0, 0, 0, 0}, area = 0;
        for (int sy = static_cast<int>(y0); sy < std::min(sh, static_cast<int>(std::ceil(y1))); ++sy) {
          const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
          const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(sy) * bm.pitch;
          for (int sx = static_cast<int>(x0); sx < std::min(sw, static_cast<int>(std::ceil(x1))); ++sx) {
            const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
            const std::uint8_t* p = row + sx * 4;  // B G R A, premultiplied
            acc[0] += w * p[2];
            acc[1] += w * p[1];
            acc[2] += w * p[0];
            acc[3] += w * p[3];
            area += w;
          }
        }
        std::uint8_t* d = &out.pixels[(static_cast<size_t>(y) * out.width + x) * 4];
        if (area <= 0 || acc[3] <= 0) continue;
        const double a = acc[3] / area;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<std::uint8_t>(std::clamp(acc[c] / acc[3] * 255.0, 0.0, 255.0));
        d[3] = static_cast<std::uint8_t>(std::lround(std::clamp(a, 0.0, 255.0)));
      }
    }
    return out;
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

// A small four-pane window logo: white on transparent, tinted by the text colour.
Rgba window_logo(int size) {
  Rgba out;
  out.width = out.height = size;
  out.pixels.assign(static_cast<size_t>(size) * size * 4, 0);
  const int gap = std::max(1, size / 10);
  const int pane = (size - gap) / 2;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const bool in_x = x < pane || (x >= pane + gap && x < 2 * pane + gap);
      const bool in_y = y < pane || (y >= pane + gap && y < 2 * pane + gap);
      std::uint8_t* d = &out.pixels[(static_cast<size_t>(y) * size + x) * 4];
      d[0] = d[1] = d[2] = 255;
      d[3] = (in_x && in_y) ? 255 : 0;
    }
  }
  return out;
}

struct PendingGlyph {
  int rect_id;
  ImFont* font;
  char32_t codepoint;
  bool coloured;
  Rgba image;
};

ImFont* add_font(ImFontAtlas& atlas, const char* file, float size_px, const ImWchar* ranges, bool merge,
                 int face_index, FontLoadResult& result) {
  const MappedFile data = map_font_file(file);
  if (!data.data) {
    if (std::find(result.missing_files.begin(), result.missing_files.end(), file) == result.missing_files.end())
      result.missing_files.emplace_back(file);
    return nullptr;
  }
  ImFontConfig cfg;
  cfg.MergeMode = merge;
  cfg.FontNo = face_index;
  cfg.OversampleH = cfg.OversampleV = 1;
  cfg.PixelSnapH = true;
  cfg.SizePixels = size_px;
  cfg.GlyphRanges = ranges;
  // ImGui copies font data it does not own at every AddFont (19 MB for the CJK
  // collection, most of the start-up time). Hand it one byte, then point the
  // stored config at the mapped file, which outlives every atlas.
  static unsigned char placeholder = 0;
  cfg.FontData = &placeholder;
  cfg.FontDataSize = 1;
  cfg.FontDataOwnedByAtlas = false;
  ImFont* f = atlas.AddFont(&cfg);
  ImFontConfig& stored = atlas.ConfigData.back();
  IM_FREE(stored.FontData);
  stored.FontData = data.data;
  stored.FontDataSize = static_cast<int>(data.size);
  stored.FontDataOwnedByAtlas = false;
  return f;
}

// One font of a role: the base face and the faces merged into it.
ImFont* add_role_font(ImFontAtlas& atlas, float size_px, bool with_cjk, const ImWchar* base_ranges,
                      const char* base_file, const ImWchar* symbol_ranges, FontLoadResult& result) {
  ImFont* f = add_font(atlas, base_file, size_px, base_ranges, false, 0, result);
  if (!f) {
    // No base font: ImGui's built-in one keeps the role usable.
    ImFontConfig cfg;
    cfg.SizePixels = size_px;
    f = atlas.AddFontDefault(&cfg);
  }
  if (with_cjk) add_font(atlas, kCjkFile, size_px, chinese_ranges(atlas), true, kCjkScFaceIndex, result);
  if (symbol_ranges) add_font(atlas, kSymbolFile, size_px, symbol_ranges, true, 0, result);
  return f;
}

void add_drawn_glyphs(ImFontAtlas& atlas, ImFont* font, float size_px, const ColourEmoji& emoji,
                      std::vector<PendingGlyph>& pending) {
  const int h = std::max(1, static_cast<int>(std::lround(size_px * 0.95f)));
  if (emoji.usable()) {
    for (char32_t cp : kColourPictographs) {
      Rgba img = emoji.render(cp, h);
      if (img.pixels.empty()) continue;
      const float advance = static_cast<float>(img.width) + std::round(size_px * 0.1f);
      const ImVec2 offset(std::round(size_px * 0.05f), std::round((size_px - img.height) * 0.5f));
      int id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(cp), img.width, img.height, advance, offset);
      pending.push_back({id, font, cp, true, std::move(img)});
    }
  }
  const int logo = std::max(4, static_cast<int>(std::lround(size_px * 0.7f)));
  const ImVec2 offset(std::round(size_px * 0.08f), std::round((size_px - logo) * 0.55f));
  int id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(kWindowLogoCodepoint), logo, logo,
                                        static_cast<float>(logo) + std::round(size_px * 0.16f), offset);
  pending.push_back({id, font, kWindowLogoCodepoint, false, window_logo(logo)});
}

}  // namespace

FontLoadResult load_fonts(ImFontAtlas& atlas, float pixels_per_point) {
  FontLoadResult result;
  const float ppp = std::clamp(pixels_per_point, 0.25f, 8.0f);
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = 0;
  // No texture larger than needed, no one-pixel gaps: keeps the atlas small.
  atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;

  const float body_px = std::round(kBodyFontPoints * ppp);
  const float heading_px = std::round(kHeadingFontPoints * ppp);
  const float mono_px = std::round(kMonoFontPoints * ppp);

  ImFont* body = add_role_font(atlas, body_px, true, kLatinRanges, kLatinFile, kSymbolRanges, result);
  ImFont* heading = add_role_font(atlas, heading_px, false, kLatinRanges, kLatinFile, kHeadingSymbolRanges, result);
  add_role_font(atlas, mono_px, false, kMonoRanges, kMonoFile, nullptr, result);

  ColourEmoji emoji;
  std::vector<PendingGlyph> pending;
  add_drawn_glyphs(atlas, body, body_px, emoji, pending);
  add_drawn_glyphs(atlas, heading, heading_px, emoji, pending);

  atlas.Build();
  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
  for (const PendingGlyph& g : pending) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(g.rect_id);
    if (!r->IsPacked()) continue;
    for (int y = 0; y < g.image.height; ++y) {
      std::copy_n(&g.image.pixels[static_cast<size_t>(y) * g.image.width * 4], g.image.width * 4,
                  pixels + (static_cast<size_t>(r->Y + y) * tex_w + r->X) * 4);
    }
    if (g.coloured) {
      // Colour glyphs keep their own colours instead of the text colour.
      if (auto* glyph = const_cast<ImFontGlyph*>(g.font->FindGlyphNoFallback(static_cast<ImWchar>(g.codepoint))))
        glyph->Colored = 1;
      ++result.colour_glyphs;
    }
  }
  if (result.colour_glyphs > 0) atlas.TexPixelsUseColors = true;
  g_loaded_atlas = &atlas;
  return result;
}

ImFont* font(FontRole role) {
  if (ImGui::GetCurrentContext() == nullptr) return nullptr;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  if (atlas != g_loaded_atlas || atlas->Fonts.Size < 3) return nullptr;
  switch (role) {
    case FontRole::Body: return atlas->Fonts[0];
    case FontRole::Heading: return atlas->Fonts[1];
    case FontRole::Monospace: return atlas->Fonts[2];
  }
  return nullptr;
}

}  // namespace tq::platform
