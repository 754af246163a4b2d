// convert between TGA and the netpbm formats streams: bands are written at
// their place in the output and read from their place in the input. Images
// of many bands, bottom-up and top-down, give the same files as the whole
// image would.

#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"
#include "fixtures.h"

namespace {

using namespace clitest;
using testutil::BuildTga;
using testutil::TgaFields;

// 24-bit pixels of a 211 x 300 image (about 190 KB: several 64 KiB strips),
// file order blue, green, red.
Bytes FilePixels(uint16_t width, uint16_t height)
{
    Bytes pixels;
    for (uint32_t i = 0; i < uint32_t{width} * height * 3; ++i)
        pixels.push_back(static_cast<uint8_t>((i * 131) ^ (i >> 9)));
    return pixels;
}

} // namespace

TEST(ConvertStreaming, ManyBandsEitherWayGiveTheWholeImagesFiles)
{
    const uint16_t width = 211;
    const uint16_t height = 300;
    const Bytes pixels = FilePixels(width, height);
    // The PPM raster: image rows top-down, red, green, blue.
    Bytes raster(pixels.size());
    const std::size_t rowBytes = std::size_t{width} * 3;
    for (bool topDown : {false, true}) {
        for (std::size_t r = 0; r < height; ++r) {
            const std::size_t y = topDown ? r : height - 1 - r;
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    raster[y * rowBytes + 3 * x + c] = pixels[r * rowBytes + 3 * x + (2 - c)];
        }
        TgaFields tga;
        tga.pixelDepth = 24;
        tga.width = width;
        tga.height = height;
        tga.descriptor = topDown ? 0x20 : 0x00;
        tga.pixels = pixels;
        TempDir dir;
        const std::string in = dir.file("in.tga");
        testutil::WriteFileBytes(in, BuildTga(tga));

        const std::string ppm = dir.file("out.ppm");
        HostRun run = RunHost({"convert", in, ppm});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string header = "P6\n211 300\n255\n";
        Bytes expected(header.begin(), header.end());
        expected.insert(expected.end(), raster.begin(), raster.end());
        EXPECT_EQ(testutil::ReadFileBytes(ppm), expected) << (topDown ? "top-down" : "bottom-up");

        // Back to TGA, saved bottom-up: the rows of the image from the bottom.
        const std::string back = dir.file("back.tga");
        run = RunHost({"convert", "--depth", "24", ppm, back});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes saved = testutil::ReadFileBytes(back);
        ASSERT_GE(saved.size(), 18 + pixels.size());
        Bytes bottomUp;
        for (std::size_t r = 0; r < height; ++r) {
            const std::size_t y = height - 1 - r;
            for (std::size_t x = 0; x < width; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    bottomUp.push_back(raster[y * rowBytes + 3 * x + (2 - c)]);
        }
        EXPECT_EQ(Bytes(saved.begin() + 18, saved.begin() + 18 + static_cast<long>(pixels.size())), bottomUp);
        EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"back.tga", "in.tga", "out.ppm"}));
    }
}

TEST(ConvertStreaming, AnInputCutShortNamesTheInputAndLeavesNothing)
{
    TempDir dir;
    const std::string ppm = dir.file("cut.ppm");
    std::string text = "P6\n100 100\n255\n";
    Bytes file(text.begin(), text.end());
    file.resize(file.size() + 100 * 100 * 3 - 1, 0x40);
    testutil::WriteFileBytes(ppm, file);
    const HostRun run = RunHost({"convert", ppm, dir.file("out.tga")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cut.ppm"), std::string::npos) << run.err;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"cut.ppm"});
}
