// convert streams from TGA: bands are written at their place in a netpbm
// output file, in order to standard output, and PNG rows as soon as the
// rows above them are in, and netpbm
// inputs of a TGA save are read from their place. Images of many bands,
// bottom-up and top-down, give the same files as the whole image would.
// Files that declare huge images and end early fail without the memory of
// the image they declare.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cli_support.h"
#include "fixtures.h"
#include "host/image_io.h"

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
        // Straight to standard output, front to back: a bottom-up file's rows
        // held until its top band, a top-down one's as they come; the bytes
        // of the file either way, for every format written.
        for (const char* format : {"ppm", "pam", "png"}) {
            SCOPED_TRACE(std::string(format) + (topDown ? " top-down" : " bottom-up"));
            const std::string file = dir.file(std::string("file.") + format);
            ASSERT_EQ(RunHost({"convert", in, file}).status, 0);
            run = RunHost({"convert", "--to", format, in, "-"});
            ASSERT_EQ(run.status, 0) << run.err;
            const Bytes fileBytes = testutil::ReadFileBytes(file);
            EXPECT_EQ(Bytes(run.out.begin(), run.out.end()), fileBytes);
            std::remove(file.c_str());
        }

        // PNG: a top-down file's bands go out as they come, a bottom-up
        // file's are held until the top band; the rows are the same.
        const std::string png = dir.file("out.png");
        run = RunHost({"convert", in, png});
        ASSERT_EQ(run.status, 0) << run.err;
        host::Document fromPng;
        host::ImageReport report;
        ASSERT_TRUE(host::ReadImage(png, host::ImageFormat::Png, fromPng, report)) << report.error;
        EXPECT_EQ(fromPng.modeName(), "rgb");
        EXPECT_EQ(fromPng.pixels(), raster) << (topDown ? "top-down" : "bottom-up");
        std::remove(png.c_str());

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

TEST(ConvertStreaming, HugeDeclaredImagesThatEndEarlyFailToEveryOutput)
{
    // The open fuzzer's inputs that once cost gigabytes: 16231 x 25599 and
    // larger, each a few dozen bytes (the last three set up the fuzzer's host).
    for (const char* name : {"finding-oom-16231x25599-rgba", "finding-oom-25961x30000-rgb16",
                             "finding-oom-29056x28673-rgb16"}) {
        const Bytes input = testutil::OpenFuzzerFile(name);
        ASSERT_GE(input.size(), 18u);
        TempDir dir;
        const std::string in = dir.file("huge.tga");
        testutil::WriteFileBytes(in, input);
        for (const char* out : {"out.png", "out.pam", "out.ppm", "out.pgm", "out.tga"}) {
            SCOPED_TRACE(std::string(name) + " to " + out);
            const HostRun run = RunHost({"convert", in, dir.file(out)});
            EXPECT_EQ(run.status, 1);
            // A 16-bit file that wide would be saved at 24 bits, which holds
            // no such row: refused from its header, before any pixel.
            const bool tooWide = std::string(out) == "out.tga" && std::string(name).find("rgb16") != std::string::npos;
            EXPECT_NE(run.err.find(tooWide ? "out.tga: an image " : "huge.tga: pixel data ends early (result -19 at Read "
                                                                   "Continue)"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"huge.tga"});
        }
    }
}
