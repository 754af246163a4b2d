// The interleaved and planar fast paths of the band exchange move several
// pixels per step with a tail done pixel by pixel: every row width from 1 to
// 40 must give what the general formula gives, both ways, with no byte
// outside the band touched.

#include <gtest/gtest.h>

#include <vector>

#include "host/exchange.h"

using host::Band;
using host::Document;
using host::StripLayout;

TEST(BandCopyWidths, RowsOfEveryWidthMatchTheGeneralPath)
{
    // 3 and 4: interleaved blue, green, red (and alpha); 0: planar red,
    // green, blue.
    for (int32_t shape : {3, 4, 0}) {
        const int32_t channels = shape == 0 ? 3 : shape;
        for (int32_t cols = 1; cols <= 40; ++cols) {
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
            ASSERT_EQ(fast.pixels(), general.pixels()) << channels << " channels, " << cols << " columns";

            std::vector<uint8_t> fastStrip(stripSize, 0xEE);
            std::vector<uint8_t> generalStrip(stripSize, 0xEE);
            host::FillStripFromBand(fastStrip.data(), layout, band, fast);
            host::FillStripFromBandGeneral(generalStrip.data(), layout, band, general);
            ASSERT_EQ(fastStrip, generalStrip) << channels << " channels, " << cols << " columns";
        }
    }
}
