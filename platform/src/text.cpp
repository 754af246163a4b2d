// Text for dialogs: the DejaVu fonts rendered with FreeType, anti-aliased
// and blended into the framebuffer. When a font cannot be loaded, text is
// measured with fixed widths and not drawn, so dialogs still work. Drawn at
// a larger scale (a window's picture for a fine display), the letters are
// rendered at that many times the size, each at the place its letter has
// at scale 1, so the lines measure and break as they always do.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "toolbox_internal.h"

namespace {

constexpr int kPixelSize = 12;
constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

struct Glyph {
    int width = 0;
    int rows = 0;
    int left = 0;    // from the pen to the bitmap's left edge
    int top = 0;     // from the baseline up to the bitmap's top edge
    int advance = 0; // whole pixels
    std::vector<unsigned char> coverage;
};

class Font {
public:
    Font(const char* file, int pixelSize) : pixelSize_(pixelSize)
    {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        const std::string path = std::string(kFontDir) + file;
        if (FT_New_Face(library_, path.c_str(), 0, &face_) != 0) {
            std::fprintf(stderr, "toolbox: cannot load the font %s; dialog text is not drawn\n", path.c_str());
            face_ = nullptr;
            return;
        }
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelSize_));
        metrics_.ascent = static_cast<int>(face_->size->metrics.ascender >> 6);
        metrics_.descent = static_cast<int>(-(face_->size->metrics.descender >> 6));
        metrics_.lineHeight = static_cast<int>(face_->size->metrics.height >> 6);
    }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;
    ~Font()
    {
        if (face_ != nullptr)
            FT_Done_Face(face_);
        if (library_ != nullptr)
            FT_Done_FreeType(library_);
    }

    bool usable() const { return face_ != nullptr; }
    const tb::FontMetrics& metrics() const { return metrics_; }

    const Glyph& glyph(char32_t code)
    {
        auto it = glyphs_.find(code);
        if (it != glyphs_.end())
            return it->second;
        Glyph g;
        if (face_ != nullptr && FT_Load_Char(face_, code, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
            const FT_GlyphSlot slot = face_->glyph;
            g.width = static_cast<int>(slot->bitmap.width);
            g.rows = static_cast<int>(slot->bitmap.rows);
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.rows));
            for (int y = 0; y < g.rows; ++y)
                for (int x = 0; x < g.width; ++x)
                    g.coverage[static_cast<size_t>(y * g.width + x)] =
                        slot->bitmap.buffer[y * slot->bitmap.pitch + x];
        } else {
            g.advance = pixelSize_ / 2;
        }
        return glyphs_.emplace(code, std::move(g)).first->second;
    }

private:
    int pixelSize_;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
    tb::FontMetrics metrics_;
    std::map<char32_t, Glyph> glyphs_;
};

// The font at scale times the dialogs' size; each is loaded once.
Font& FontFor(bool bold, int scale = 1)
{
    static std::map<std::pair<bool, int>, std::unique_ptr<Font>> fonts;
    std::unique_ptr<Font>& font = fonts[{bold, scale}];
    if (!font)
        font = std::make_unique<Font>(bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf", kPixelSize * scale);
    return *font;
}

// Code points of UTF-8 text; a malformed byte stands for itself.
std::vector<char32_t> Decode(std::string_view text)
{
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (i + static_cast<size_t>(extra) >= text.size())
            extra = 0;
        char32_t code = extra == 0 ? c : static_cast<char32_t>(c & (0x3Fu >> extra));
        for (int k = 1; k <= extra; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + static_cast<size_t>(k)]) & 0x3F);
        out.push_back(code);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

} // namespace

namespace tb {

FontMetrics Metrics(bool bold)
{
    return FontFor(bold).metrics();
}

int TextWidth(std::string_view utf8, bool bold)
{
    Font& font = FontFor(bold);
    int width = 0;
    for (char32_t code : Decode(utf8))
        width += font.glyph(code).advance;
    return width;
}

void DrawTextLine(std::string_view utf8, int h, int v, uint32_t color, bool bold, const Clip& clip)
{
    const int s = DrawingScale();
    Font& measured = FontFor(bold);
    Font& drawn = FontFor(bold, s);
    if (!drawn.usable())
        return;
    int pen = h;
    for (char32_t code : Decode(utf8)) {
        const Glyph& g = drawn.glyph(code);
        for (int y = 0; y < g.rows; ++y)
            for (int x = 0; x < g.width; ++x)
                BlendDevicePixel(pen * s + g.left + x, v * s - g.top + y, color,
                                 g.coverage[static_cast<size_t>(y * g.width + x)], clip);
        pen += measured.glyph(code).advance;
    }
}

void DrawTextBox(std::string_view utf8, int left, int top, int right, int bottom, uint32_t color, const Clip& clip)
{
    const FontMetrics m = Metrics(false);
    const Clip box{std::max(left, clip.left), std::max(top, clip.top), std::min(right, clip.right),
                   std::min(bottom, clip.bottom)};
    const int width = right - left;
    int baseline = top + m.ascent;
    std::string line;
    size_t i = 0;
    while (i <= utf8.size()) {
        // The next word, with the spaces before it.
        size_t end = i;
        while (end < utf8.size() && utf8[end] == ' ')
            ++end;
        while (end < utf8.size() && utf8[end] != ' ' && utf8[end] != '\r' && utf8[end] != '\n')
            ++end;
        const std::string_view word = utf8.substr(i, end - i);
        const bool breakHere = end < utf8.size() && (utf8[end] == '\r' || utf8[end] == '\n');
        if (!line.empty() && TextWidth(line + std::string(word), false) > width) {
            DrawTextLine(line, left, baseline, color, false, box);
            baseline += m.lineHeight;
            size_t skip = 0;
            while (skip < word.size() && word[skip] == ' ')
                ++skip;
            line = std::string(word.substr(skip));
        } else {
            line += std::string(word);
        }
        if (breakHere || end >= utf8.size()) {
            DrawTextLine(line, left, baseline, color, false, box);
            baseline += m.lineHeight;
            line.clear();
            if (end >= utf8.size())
                break;
            i = end + 1;
            continue;
        }
        i = end;
    }
}

} // namespace tb
