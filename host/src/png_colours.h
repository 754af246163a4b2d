// Which PNG colour type an RGB or RGBA image may be written as without
// losing anything, as ImageMagick and the other peers choose it: gray when
// every pixel is gray and opaque, a palette (with its transparency, when
// some colour is not opaque) when there are at most 256 colours, RGB when
// an RGBA image is opaque throughout. Rows are held while the image may
// still be written smaller, up to a limit; past it, or once a row rules
// every smaller type out, the held rows go as they came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// The most bytes of rows held while the colour type is open: the whole of
// a screenshot or a piece of flat art (a 4K screen at 32 bits is 33 MB),
// never the whole of a large photograph, whose first rows rule a palette
// and gray out.
constexpr std::size_t kColourSurveyBytes = std::size_t{64} << 20;

class PngColourSurvey {
public:
    enum class Choice { AsTheyCame, Gray, Palette, Rgb };

    // An image of rows of cols pixels of channels (3 or 4) samples.
    PngColourSurvey(int32_t channels, int32_t cols, std::size_t limit = kColourSurveyBytes);

    // Holds image row y (the rows in any order); false once only the type
    // the rows came in is left (then the row is not held; held() is what
    // came before it).
    bool take(int32_t y, const uint8_t* row);

    // After the last row: the smallest type the image may be written as
    // (a palette then put in its final order).
    Choice decide();

    // The rows held, as they came, and the image row each is.
    const std::vector<std::vector<uint8_t>>& held() const { return held_; }
    int32_t heldRow(std::size_t i) const { return heldRows_[i]; }
    void dropHeld()
    {
        held_.clear();
        heldRows_.clear();
    }

    // Palette: its entries in order (those not opaque first, so that the
    // transparency chunk is as short as can be), and how many of them are
    // not opaque.
    std::size_t paletteSize() const { return palette_.size(); }
    uint32_t paletteEntry(std::size_t i) const { return palette_[i]; } // 0xAARRGGBB
    std::size_t translucentEntries() const { return translucent_; }

    // Bytes a row of the choice takes, and row (as it came) in that layout.
    std::size_t rowBytes(Choice choice) const;
    void convert(Choice choice, const uint8_t* row, uint8_t* out) const;

private:
    int index(uint32_t colour) const;
    bool add(uint32_t colour);
    uint32_t colourAt(const uint8_t* pixel) const;

    int32_t channels_;
    int32_t cols_;
    std::size_t limit_;
    std::size_t heldBytes_ = 0;
    bool gray_ = true;     // every pixel so far gray (and opaque)
    bool opaque_ = true;   // every alpha so far 255
    bool fewColours_ = true;
    std::vector<uint32_t> palette_;
    std::size_t translucent_ = 0;
    // Colour to palette index + 1 (0: a free slot), open addressing.
    std::vector<uint32_t> keys_;
    std::vector<uint16_t> slots_;
    std::vector<std::vector<uint8_t>> held_;
    std::vector<int32_t> heldRows_;
    bool inOrder_ = true; // the rows came top-down
};

} // namespace host
