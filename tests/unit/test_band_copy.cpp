// The host's band exchange: every strip layout the plug-in uses, and layouts
// it never uses, copied by the fast paths and by the general formula, at
// every row width the fast paths split differently.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/exchange.h"

namespace {

using host::Band;
using host::Document;
using host::StripLayout;

struct LayoutCase {
    const char* name;
    int16_t mode;
    int32_t channels;
    int32_t pixelStride;
    int32_t channelStride; // 0 = the image's width (planar)
    int16_t order[3];
    int32_t padding; // bytes after each strip row
};

StripLayout MakeLayout(const LayoutCase& c, int32_t cols)
{
    StripLayout layout;
    layout.pixelStride = c.pixelStride;
    layout.channelStride = c.channelStride == 0 ? cols : c.channelStride;
    for (int i = 0; i < 3; ++i)
        layout.channelOrder[i] = c.order[i];
    layout.firstChannel = 0;
    layout.lastChannel = static_cast<int16_t>(c.channels - 1);
    const int32_t pixelBytes = c.channelStride == 0 ? 3 * cols : c.pixelStride * cols;
    layout.lineStride = pixelBytes + c.padding;
    return layout;
}

// Where channel ch of the pixel at (row, column) of the band lies, written
// out from the rule itself rather than through StripLayout.
std::size_t Where(const LayoutCase& c, const StripLayout& layout, int32_t row, int32_t column, int ch)
{
    const int32_t position = c.channels == 1 ? 0 : (ch < 3 ? c.order[ch] : 3);
    return static_cast<std::size_t>(row * layout.lineStride + column * layout.pixelStride +
                                    position * layout.channelStride);
}

const LayoutCase kCases[] = {
    {"gray", modeGrayscale, 1, 1, 0, {0, 0, 0}, 0},
    {"indexed_padded_rows", modeIndexed, 1, 1, 0, {0, 0, 0}, 5},
    {"interleaved_bgr", modeRGB, 3, 3, 1, {2, 1, 0}, 0},
    {"interleaved_bgra", modeRGB, 4, 4, 1, {2, 1, 0}, 0},
    {"planar_rgb", modeRGB, 3, 1, 0, {0, 1, 2}, 0},
    // Layouts the plug-in never uses: they take the general path.
    {"interleaved_rgb", modeRGB, 3, 3, 1, {0, 1, 2}, 2},
    {"wide_pixels_odd_order", modeRGB, 4, 9, 2, {1, 2, 0}, 3},
    {"one_channel_wide_pixels", modeGrayscale, 1, 2, 0, {0, 0, 0}, 0},
};

class BandCopy : public testing::TestWithParam<LayoutCase> {};

TEST_P(BandCopy, CopiesEverySampleToItsPlace)
{
    const LayoutCase& c = GetParam();
    const int32_t rows = 7;
    const int32_t cols = 5;
    Document doc;
    doc.resize(c.mode, rows, cols, c.channels);
    const StripLayout layout = MakeLayout(c, cols);
    // A band in the middle of the image, as the plug-in names one.
    const Band band{2, 5, 0, cols};
    ASSERT_EQ(host::CheckBand(layout, band, doc), "");

    std::vector<uint8_t> strip(static_cast<std::size_t>(layout.lineStride * band.height()), 0xEE);
    for (int32_t r = 0; r < band.height(); ++r)
        for (int32_t x = 0; x < cols; ++x)
            for (int ch = 0; ch < c.channels; ++ch)
                strip[Where(c, layout, r, x, ch)] = static_cast<uint8_t>(r * 50 + x * 7 + ch + 1);

    Document fast;
    fast.resize(c.mode, rows, cols, c.channels);
    host::CopyBandFromStrip(strip.data(), layout, band, fast);
    Document general;
    general.resize(c.mode, rows, cols, c.channels);
    host::CopyBandFromStripGeneral(strip.data(), layout, band, general);

    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x)
            for (int ch = 0; ch < c.channels; ++ch) {
                const bool inBand = y >= band.top && y < band.bottom;
                const auto expected = inBand ? static_cast<uint8_t>((y - band.top) * 50 + x * 7 + ch + 1) : 0;
                const std::size_t at = static_cast<std::size_t>((y * cols + x) * c.channels + ch);
                ASSERT_EQ(general.pixels()[at], expected) << "general, row " << y << " col " << x << " ch " << ch;
                ASSERT_EQ(fast.pixels()[at], expected) << "fast, row " << y << " col " << x << " ch " << ch;
            }

    // Filling the strip back from the document reproduces it, by either path;
    // bytes outside the layout's samples are left alone.
    std::vector<uint8_t> filledFast(strip.size(), 0xEE);
    std::vector<uint8_t> filledGeneral(strip.size(), 0xEE);
    host::FillStripFromBand(filledFast.data(), layout, band, fast);
    host::FillStripFromBandGeneral(filledGeneral.data(), layout, band, fast);
    EXPECT_EQ(filledFast, strip);
    EXPECT_EQ(filledGeneral, strip);
}

INSTANTIATE_TEST_SUITE_P(Layouts, BandCopy, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LayoutCase>& p) { return std::string(p.param.name); });

TEST(BandCopy, ChannelThreeSitsAtPositionThreeWhateverEntryThreeSays)
{
    HostParamBlock params{};
    params.pixelStride = 4;
    params.channelStride = 1;
    params.channelOrder[0] = 2;
    params.channelOrder[1] = 1;
    params.channelOrder[2] = 0;
    params.channelOrder[3] = 0; // garbage the plug-in left: never consulted
    params.lastChannel = 3;
    const StripLayout layout = StripLayout::From(params);
    EXPECT_EQ(layout.channelOffset(3), 3);
    EXPECT_EQ(layout.channelOffset(0), 2);
}

TEST(BandCopy, OneChannelStripsIgnoreChannelStrideAndOrder)
{
    StripLayout layout;
    layout.pixelStride = 1;
    layout.channelStride = 1000; // left over, not set for one-channel strips
    layout.channelOrder[0] = 7;
    EXPECT_EQ(layout.channelOffset(0), 0);
}

TEST(BandCopy, BandsOutsideTheImageAreRefused)
{
    Document doc;
    doc.resize(modeRGB, 4, 3, 3);
    StripLayout layout;
    layout.lastChannel = 2;
    struct {
        Band band;
        int16_t lastChannel;
    } const bad[] = {
        {{-1, 2, 0, 3}, 2}, {{2, 5, 0, 3}, 2}, {{2, 2, 0, 3}, 2}, {{3, 1, 0, 3}, 2},
        {{0, 1, 0, 4}, 2},  {{0, 1, 1, 1}, 2}, {{0, 1, 0, 3}, 3},
    };
    for (const auto& b : bad) {
        layout.lastChannel = b.lastChannel;
        EXPECT_NE(host::CheckBand(layout, b.band, doc), "")
            << b.band.top << ".." << b.band.bottom << " x " << b.band.left << ".." << b.band.right;
    }
    layout.lastChannel = 2;
    EXPECT_EQ(host::CheckBand(layout, Band{3, 4, 0, 3}, doc), "");
}

TEST(BandCopy, ExtentCoversExactlyTheBytesTouched)
{
    const int32_t cols = 10;
    // Planar: the last byte is the blue plane's last sample of the last row.
    StripLayout planar;
    planar.pixelStride = 1;
    planar.channelStride = cols;
    planar.channelOrder[0] = 0;
    planar.channelOrder[1] = 1;
    planar.channelOrder[2] = 2;
    planar.lastChannel = 2;
    planar.lineStride = 3 * cols;
    int64_t lowest = -1;
    int64_t end = -1;
    host::BandExtent(planar, Band{0, 4, 0, cols}, lowest, end);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(end, 4 * 3 * cols);

    // Rows running backwards in memory reach below the strip's address.
    StripLayout upwards = planar;
    upwards.lineStride = -3 * cols;
    host::BandExtent(upwards, Band{0, 4, 0, cols}, lowest, end);
    EXPECT_EQ(lowest, -3 * 3 * cols);
    EXPECT_EQ(end, 3 * cols);
}

// The interleaved and planar fast paths move several pixels per step with a
// tail done pixel by pixel: every row width from 1 to 40 must give what the
// general formula gives, both ways, with no byte outside the band touched.
TEST(BandCopyWidths, RowsOfEveryWidthMatchTheGeneralPath)
{
    // 3 and 4: interleaved blue, green, red (and alpha); 0: planar red,
    // green, blue.
    for (int32_t shape : {3, 4, 0}) {
        const int32_t channels = shape == 0 ? 3 : shape;
        for (int32_t cols = 1; cols <= 40; ++cols) {
            SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(cols) + " columns");
            StripLayout layout;
            layout.pixelStride = shape == 0 ? 1 : channels;
            layout.channelStride = shape == 0 ? cols : 1;
            layout.channelOrder[0] = static_cast<int16_t>(shape == 0 ? 0 : 2);
            layout.channelOrder[1] = 1;
            layout.channelOrder[2] = static_cast<int16_t>(shape == 0 ? 2 : 0);
            layout.lastChannel = static_cast<int16_t>(channels - 1);
            layout.lineStride = channels * cols + 3;
            const Band band{1, 3, 0, cols};
            const auto stripSize = static_cast<std::size_t>(layout.lineStride * band.height());
            std::vector<uint8_t> strip(stripSize);
            for (std::size_t i = 0; i < strip.size(); ++i)
                strip[i] = static_cast<uint8_t>(i * 7 + 1);

            Document fast;
            Document general;
            fast.resize(modeRGB, 4, cols, channels);
            general.resize(modeRGB, 4, cols, channels);
            host::CopyBandFromStrip(strip.data(), layout, band, fast);
            host::CopyBandFromStripGeneral(strip.data(), layout, band, general);
            ASSERT_EQ(fast.pixels(), general.pixels());

            std::vector<uint8_t> fastStrip(stripSize, 0xEE);
            std::vector<uint8_t> generalStrip(stripSize, 0xEE);
            host::FillStripFromBand(fastStrip.data(), layout, band, fast);
            host::FillStripFromBandGeneral(generalStrip.data(), layout, band, general);
            ASSERT_EQ(fastStrip, generalStrip);
        }
    }
}

} // namespace
