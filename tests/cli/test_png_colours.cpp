// An RGB or RGBA image written as the smallest PNG colour type that loses
// nothing, as the command line asks: gray, a palette (with transparency),
// RGB for an opaque RGBA image; the pixels read back the same.

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "host/image_io.h"
#include "host/png_encoding.h"

namespace {

using clitest::RasterAs;
using host::Document;
using host::ImageFormat;
using host::ImageReport;
using testutil::Bytes;

// The colour type and palette size in a PNG's header, as libpng reads them.
struct PngKind {
    int colorType = -1;
    int paletteSize = 0;
    int transparent = 0;
};

PngKind KindOf(const std::string& path)
{
    PngKind kind;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return kind;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_info(png, info);
        kind.colorType = png_get_color_type(png, info);
        png_colorp palette = nullptr;
        png_get_PLTE(png, info, &palette, &kind.paletteSize);
        png_bytep alpha = nullptr;
        png_get_tRNS(png, info, &alpha, &kind.transparent, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return kind;
}

// colours distinct colours (at most 256 of them gray when gray), alpha 255
// or, with translucent, a few other values; rows x 40 pixels.
Document Made(int32_t channels, int colours, bool gray, bool translucent, int32_t rows = 30)
{
    Document doc;
    doc.resize(modeRGB, rows, 40, channels);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const int k = (y * 40 + x) % colours;
            uint8_t* p = doc.row(y) + x * channels;
            p[0] = static_cast<uint8_t>(k);
            p[1] = gray ? static_cast<uint8_t>(k) : static_cast<uint8_t>(k >> 8);
            p[2] = gray ? static_cast<uint8_t>(k) : static_cast<uint8_t>(k * 3);
            if (channels == 4)
                p[3] = translucent ? static_cast<uint8_t>(255 - (k % 3) * 60) : 255;
        }
    return doc;
}

struct EncodingSet {
    explicit EncodingSet(const host::PngEncoding& encoding) : before(host::CurrentPngEncoding())
    {
        host::SetPngEncoding(encoding);
    }
    ~EncodingSet() { host::SetPngEncoding(before); }
    host::PngEncoding before;
};

TEST(PngColours, EachImageTakesTheSmallestTypeThatLosesNothing)
{
    host::PngEncoding reduce;
    reduce.reduceColours = true;
    const EncodingSet set(reduce);
    testutil::TempDir dir;
    const struct {
        const char* name;
        Document doc;
        int colorType;
        int paletteSize;
        int transparent;
    } cases[] = {
        {"gray RGB", Made(3, 200, true, false), PNG_COLOR_TYPE_GRAY, 0, 0},
        {"256 colours", Made(3, 256, false, false), PNG_COLOR_TYPE_PALETTE, 256, 0},
        {"257 colours", Made(3, 257, false, false), PNG_COLOR_TYPE_RGB, 0, 0},
        {"opaque RGBA, gray", Made(4, 900, true, false), PNG_COLOR_TYPE_GRAY, 0, 0},
        {"opaque RGBA, many colours", Made(4, 900, false, false), PNG_COLOR_TYPE_RGB, 0, 0},
        // Entries not opaque first: two of every three colours.
        {"RGBA, 100 colours, some translucent", Made(4, 100, false, true), PNG_COLOR_TYPE_PALETTE, 100, 66},
        {"RGBA, gray but translucent", Made(4, 600, true, true), PNG_COLOR_TYPE_RGB_ALPHA, 0, 0},
    };
    // Text and gamma, set before the header that waits for the colour
    // type, still come before the image data.
    host::ImageMetadata metadata;
    metadata.text = {{"Comment", "made here"}};
    metadata.gamma = 2.2;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("out.png");
        ImageReport report;
        report.metadata = &metadata;
        ASSERT_TRUE(host::WriteImage(c.doc, ImageFormat::Png, path, report)) << report.error;
        const Bytes file = testutil::ReadFileBytes(path);
        const std::string bytes(file.begin(), file.end());
        EXPECT_NE(bytes.find("tEXtComment"), std::string::npos);
        EXPECT_LT(bytes.find("tEXt"), bytes.find("IDAT"));
        EXPECT_LT(bytes.find("gAMA"), bytes.find("IDAT"));
        const PngKind kind = KindOf(path);
        EXPECT_EQ(kind.colorType, c.colorType);
        EXPECT_EQ(kind.paletteSize, c.paletteSize);
        EXPECT_EQ(kind.transparent, c.transparent);
        Document back;
        ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, back, report)) << report.error;
        EXPECT_EQ(RasterAs(back, c.doc.channels()), c.doc.pamRaster());
        // From the bottom up, as a bottom-up TGA comes: the same file, its
        // palette in the same order.
        const std::string upwards = dir.file("upwards.png");
        ASSERT_TRUE(clitest::WritePngBottomUp(c.doc, upwards, 3, report)) << report.error;
        EXPECT_TRUE(testutil::ReadFileBytes(upwards) == file) << "the bottom-up bands gave other bytes";
    }
}

TEST(PngColours, ARowThatRulesThePaletteOutSendsTheHeldRowsAsTheyCame)
{
    host::PngEncoding reduce;
    reduce.reduceColours = true;
    reduce.threads = 3;
    reduce.pieceBytes = 1000;
    const EncodingSet set(reduce);
    testutil::TempDir dir;
    // Gray rows, then a band of many colours, then gray again, written in
    // bands of 7 rows from the bottom up (held whole, then sent) and from
    // the top down (held while gray, then as they came).
    Document doc = Made(3, 50, true, false, 60);
    const Document colourful = Made(3, 1000, false, false, 10);
    for (int32_t y = 0; y < 10; ++y)
        std::copy(colourful.row(y), colourful.row(y) + doc.rowBytes(), doc.row(40 + y));
    for (const bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom up" : "top down");
        const std::string path = dir.file("out.png");
        host::PngBandWriter writer;
        ImageReport report;
        {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            bool ok = writer.create(fd, doc, doc.rows(), report);
            for (int32_t i = 0; ok && i < doc.rows(); i += 7) {
                const int32_t top = bottomUp ? std::max(0, doc.rows() - i - 7) : i;
                const int32_t count = std::min(7, doc.rows() - i);
                Document band;
                band.resize(modeRGB, count, doc.cols(), 3);
                std::copy(doc.row(top), doc.row(top) + band.pixels().size(), band.row(0));
                ok = writer.write(band, top, report);
            }
            ok = ok && writer.close(report);
            close(fd);
            ASSERT_TRUE(ok) << report.error;
        }
        EXPECT_EQ(KindOf(path).colorType, PNG_COLOR_TYPE_RGB);
        Document back;
        ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, back, report)) << report.error;
        EXPECT_EQ(back.pamRaster(), doc.pamRaster());
    }
}

// From the command line: a few-coloured RGB TGA becomes a palette PNG,
// which comes back as an indexed TGA that takes no --depth; with
// --png-keep-type it stays RGB both ways.
TEST(PngColours, KeepTypeWritesTheImagesOwnTypeAndItReadsBackSo)
{
    testutil::TempDir dir;
    std::string ppm = "P6\n40 30\n255\n";
    for (int i = 0; i < 40 * 30; ++i) {
        const char shade = static_cast<char>((i % 4) * 60);
        ppm += {shade, static_cast<char>(255 - shade), static_cast<char>(i % 2 * 200)};
    }
    testutil::WriteFileBytes(dir.file("in.ppm"), Bytes(ppm.begin(), ppm.end()));
    const clitest::HostRun made = clitest::RunHost({"convert", "-q", dir.file("in.ppm"), dir.file("in.tga")});
    ASSERT_EQ(made.status, 0) << made.err;
    const struct {
        std::vector<std::string> options;
        int colorType;
        int depthStatus; // of PNG -> TGA --depth 16
    } cases[] = {
        {{}, PNG_COLOR_TYPE_PALETTE, 1},
        {{"--png-keep-type"}, PNG_COLOR_TYPE_RGB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.empty() ? "default" : c.options[0]);
        std::vector<std::string> args = {"convert", "-q", dir.file("in.tga"), dir.file("out.png")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const clitest::HostRun run = clitest::RunHost(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(KindOf(dir.file("out.png")).colorType, c.colorType);
        const clitest::HostRun back =
            clitest::RunHost({"convert", "-q", "--depth", "16", dir.file("out.png"), dir.file("back.tga")});
        EXPECT_EQ(back.status, c.depthStatus) << back.err;
        if (c.depthStatus != 0) {
            EXPECT_NE(back.err.find("an indexed image is always saved at 8 bits"), std::string::npos) << back.err;
        }
        std::remove(dir.file("back.tga").c_str());
    }
    const clitest::HostRun batch = clitest::RunHost(
        {"batch", "-q", "--to", "png", "--png-keep-type", "-o", dir.file(""), dir.file("in.tga")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(KindOf(dir.file("in.png")).colorType, PNG_COLOR_TYPE_RGB);
}

} // namespace
