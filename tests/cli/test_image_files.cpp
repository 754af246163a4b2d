// The host's image files: each writer read back by the readers (and PNG by
// libpng directly), and the readers' conversions of what a document cannot
// hold as it is.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host/image_io.h"

namespace {

using host::Document;
using host::ImageFormat;
using host::ImageReport;
using testutil::Bytes;

// Builds a small image whose every byte can be told from its neighbours. The step of 37 is odd, so
// no value repeats within 256 consecutive bytes; byte 7 is 7 * 37 + 11 = 270, stored as 14. The
// default 3 rows by 4 columns are unequal, so swapped dimensions show up in the comparisons.
Document MakeDocument(int16_t mode, int32_t channels, int32_t rows = 3, int32_t cols = 4)
{
    Document doc;
    doc.resize(mode, rows, cols, channels);
    for (std::size_t i = 0; i < doc.pixels().size(); ++i)
        doc.pixels()[i] = static_cast<uint8_t>(i * 37 + 11);
    // The three ramps differ, so a swapped palette channel changes the colours. Blue wraps past
    // entry 85: entry 86 gives 258, stored as 2.
    for (int k = 0; k < 256; ++k) {
        doc.red[static_cast<std::size_t>(k)] = static_cast<uint8_t>(k);
        doc.green[static_cast<std::size_t>(k)] = static_cast<uint8_t>(255 - k);
        doc.blue[static_cast<std::size_t>(k)] = static_cast<uint8_t>(k * 3);
    }
    return doc;
}

// A PNG of any kind libpng writes, for the readers' conversions.
struct PngShape {
    int colorType;
    int bitDepth;
    int width;
    int height;
    // Its size must be a whole multiple of height, because WriteTestPng derives the row length by
    // dividing the two.
    Bytes raw;                 // rows packed as PNG stores them
    std::vector<png_color> palette;
    // May be shorter than the palette; left empty, no tRNS chunk is made from it.
    Bytes paletteAlpha;        // tRNS for palette images
    bool transparentColor = false;
};

// Writes shape as it is described, with no conversion, so that the readers meet sample depths and
// colour types a Document would not produce. Returns false when the file cannot be opened, when
// libpng reports an error, or when closing fails.
bool WriteTestPng(const std::string& path, const PngShape& shape)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(static_cast<std::size_t>(shape.height));
    // libpng takes non-const pointers and shape is const, so the rows, palette and alpha are
    // passed from copies. The copies must live until png_write_end has returned.
    Bytes raw = shape.raw;
    // For the 4-bit palette image below this is 2 bytes for one row of three pixels: the padding
    // at the end of a row counts. The height must not be zero.
    const std::size_t rowBytes = raw.size() / static_cast<std::size_t>(shape.height);
    for (std::size_t y = 0; y < rows.size(); ++y)
        rows[y] = raw.data() + y * rowBytes;
    std::vector<png_color> palette = shape.palette;
    Bytes alpha = shape.paletteAlpha;
    // With no error handler given, libpng reports a failure by jumping back to here. The vectors
    // are all built before this point, so the jump skips no destructor and the return below frees
    // them. A new local with a destructor belongs above this line too.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height),
                 shape.bitDepth, shape.colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // libpng refuses a palette image without a PLTE chunk, so a palette-type shape must fill this;
    // the gray shapes leave it empty.
    if (!palette.empty())
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!alpha.empty())
        png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    if (shape.transparentColor) {
        png_color_16 color{};
        png_set_tRNS(png, info, nullptr, 0, &color);
    }
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // stdio may still hold buffered bytes, so a write error can first show at the close. That is
    // why its result decides the answer.
    return std::fclose(f) == 0;
}

struct FormatCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    ImageFormat format;
    int16_t mode;
    int32_t channels;
};

class WrittenAndReadBack : public testing::TestWithParam<FormatCase> {};

// Each case makes a document, writes it, reads it back in the same format and compares. The
// ASSERTs stop a case whose file was not written or read, since the comparisons would then mean
// nothing.
TEST_P(WrittenAndReadBack, KeepsThePixels)
{
    const FormatCase& c = GetParam();
    testutil::TempDir dir;
    const std::string path = dir.file(std::string("out.") + host::FormatName(c.format));
    const Document doc = MakeDocument(c.mode, c.channels);
    ImageReport written;
    ASSERT_TRUE(host::WriteImage(doc, c.format, path, written)) << written.error;
    Document back;
    ImageReport read;
    ASSERT_TRUE(host::ReadImage(path, c.format, back, read)) << read.error;
    // What the writers put out is something a document can hold directly, so reading it back must
    // need no conversion and give no notice.
    EXPECT_TRUE(read.notices.empty());
    EXPECT_EQ(back.rows(), doc.rows());
    EXPECT_EQ(back.cols(), doc.cols());
    if (c.format == ImageFormat::Png) {
        // PNG keeps the mode itself, palette included.
        EXPECT_EQ(back.modeName(), doc.modeName());
        EXPECT_EQ(back.pixels(), doc.pixels());
    }
    if (c.format == ImageFormat::Ppm) {
        // Colour only: alpha dropped with a notice, gray repeated.
        EXPECT_EQ(written.notices.size(), doc.channels() == 4 ? 1u : 0u);
        // The expected image is built from the source's raster rather than from its pixels, so
        // that indexed documents are compared by colour and not by index.
        Document rgb;
        rgb.resize(modeRGB, doc.rows(), doc.cols(), 3);
        const Bytes raster = doc.pamRaster();
        const std::size_t depth = static_cast<std::size_t>(doc.pamDepth());
        for (std::size_t i = 0; i < rgb.pixels().size(); ++i) {
            const std::size_t pixel = i / 3;
            // i counts samples of the three-channel result. With depth 4, sample 7 is pixel 2,
            // component 1, so it comes from raster[9] and each fourth byte is never read. With
            // depth 1, samples 6, 7 and 8 all come from raster[2].
            rgb.pixels()[i] = raster[pixel * depth + (depth == 1 ? 0 : i % 3)];
        }
        EXPECT_EQ(back.pixels(), rgb.pixels());
    } else {
        // Comparing rasters asks for the same visible samples without asking for the same mode,
        // which only the PNG branch requires.
        EXPECT_EQ(back.pamRaster(), doc.pamRaster());
    }
}

// PGM has a gray case only, since a colour document is refused; PngmRefusal is covered by a
// separate test below.
const FormatCase kFormatCases[] = {
    {"png_gray", ImageFormat::Png, modeGrayscale, 1},  {"png_indexed", ImageFormat::Png, modeIndexed, 1},
    {"png_rgb", ImageFormat::Png, modeRGB, 3},         {"png_rgba", ImageFormat::Png, modeRGB, 4},
    {"pam_gray", ImageFormat::Pam, modeGrayscale, 1},  {"pam_indexed", ImageFormat::Pam, modeIndexed, 1},
    {"pam_rgb", ImageFormat::Pam, modeRGB, 3},         {"pam_rgba", ImageFormat::Pam, modeRGB, 4},
    {"ppm_gray", ImageFormat::Ppm, modeGrayscale, 1},  {"ppm_indexed", ImageFormat::Ppm, modeIndexed, 1},
    {"ppm_rgb", ImageFormat::Ppm, modeRGB, 3},         {"ppm_rgba", ImageFormat::Ppm, modeRGB, 4},
    {"pgm_gray", ImageFormat::Pgm, modeGrayscale, 1},
};

INSTANTIATE_TEST_SUITE_P(Formats, WrittenAndReadBack, testing::ValuesIn(kFormatCases),
                         [](const testing::TestParamInfo<FormatCase>& p) { return std::string(p.param.name); });

// Reads the file with libpng itself, so that a mistake shared by the project's writer and reader
// could not cancel out.
TEST(ImageFiles, PngRecordsSeventyTwoPixelsPerInchAndTheWholePalette)
{
    testutil::TempDir dir;
    const std::string path = dir.file("indexed.png");
    const Document doc = MakeDocument(modeIndexed, 1);
    ImageReport report;
    ASSERT_TRUE(host::WriteImage(doc, ImageFormat::Png, path, report)) << report.error;

    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // Returns zero when the file has no pHYs chunk, so this checks that the resolution was
    // recorded before its values are looked at.
    ASSERT_NE(png_get_pHYs(png, info, &x, &y, &unit), 0u);
    EXPECT_EQ(unit, PNG_RESOLUTION_METER);
    // The quotient is 2834.65, so the value must be rounded to the nearest; cutting it off would
    // give 2834.
    EXPECT_EQ(x, 2835u); // 72 / 0.0254
    EXPECT_EQ(y, 2835u);
    png_colorp palette = nullptr;
    int count = 0;
    ASSERT_NE(png_get_PLTE(png, info, &palette, &count), 0u);
    // The image has only 12 pixels and so uses at most 12 entries; a count of 256 shows that the
    // palette was not trimmed to those in use.
    ASSERT_EQ(count, 256);
    EXPECT_EQ(palette[200].red, 200);
    EXPECT_EQ(palette[200].green, 55);
    // Entry 200 was made as 200 * 3 = 600, which is 88 in a byte. The palette belongs to libpng's
    // structures, so it is read before they are destroyed.
    EXPECT_EQ(palette[200].blue, static_cast<uint8_t>(600));
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
}

// The rows first to first + count - 1 of doc, as a band document.
Document BandOf(const Document& doc, int32_t first, int32_t count)
{
    Document band;
    band.resize(doc.colorMode(), count, doc.cols(), doc.channels());
    // Nothing here checks the range: first + count must not go past doc.rows().
    for (int32_t r = 0; r < count; ++r)
        std::copy(doc.row(first + r), doc.row(first + r) + doc.rowBytes(), band.row(r));
    // The palette is kept apart from the pixels, so copying rows does not bring it along; without
    // these lines an indexed band would have lost doc's colours.
    band.red = doc.red;
    band.green = doc.green;
    band.blue = doc.blue;
    return band;
}

// A file created for a writer, which writes through its descriptor.
struct CreatedFile {
    explicit CreatedFile(const std::string& path) : fd(open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644)) {}
    // Runs at the end of the test, after the file was read back by its path, so the reading relies
    // on the writer's own close having sent everything out. A copy of this struct would close the
    // same descriptor twice, so it is used in place.
    ~CreatedFile() { close(fd); }
    int fd;
};

TEST(ImageFiles, PngBandsInAnyOrderGiveTheWholeImage)
{
    testutil::TempDir dir;
    const std::string path = dir.file("bands.png");
    const Document doc = MakeDocument(modeIndexed, 1, 7, 5);
    // Rows 2 to 4 come first and wait; rows 0 and 1 go out at once and let
    // 2 to 4 follow; 5 and 6 then continue the rows written.
    host::PngBandWriter writer;
    ImageReport report;
    const CreatedFile file(path);
    // The band given here is a pattern: its one row does not count as written, as row 0 is still
    // accepted below. The height of the whole image is the separate 7.
    ASSERT_TRUE(writer.create(file.fd, BandOf(doc, 0, 1), 7, report)) << report.error;
    ASSERT_TRUE(writer.write(BandOf(doc, 2, 3), 2, report)) << report.error;
    ASSERT_TRUE(writer.write(BandOf(doc, 0, 2), 0, report)) << report.error;
    ASSERT_TRUE(writer.write(BandOf(doc, 5, 2), 5, report)) << report.error;
    ASSERT_TRUE(writer.close(report)) << report.error;
    Document back;
    ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, back, report)) << report.error;
    EXPECT_EQ(back.modeName(), "indexed");
    // Equal pixels show that the indices landed in their rows; the equal raster below also needs
    // the palette to be right.
    EXPECT_EQ(back.pixels(), doc.pixels());
    EXPECT_EQ(back.pamRaster(), doc.pamRaster());
}

TEST(ImageFiles, PngBandWriterRefusesRowsTwiceAndRowsMissing)
{
    testutil::TempDir dir;
    const Document doc = MakeDocument(modeRGB, 3, 4, 3);
    ImageReport report;
    host::PngBandWriter twice;
    const CreatedFile a(dir.file("a.png"));
    ASSERT_TRUE(twice.create(a.fd, doc, 4, report)) << report.error;
    ASSERT_TRUE(twice.write(BandOf(doc, 0, 2), 0, report)) << report.error;
    // Rows 0 and 1 are in, and this band holds rows 1 and 2, so one shared row is enough to refuse
    // it. The 3 in the expected message is 1 + 2, the row after the band.
    EXPECT_FALSE(twice.write(BandOf(doc, 1, 2), 1, report));
    EXPECT_NE(report.error.find("rows 1 to 3"), std::string::npos) << report.error;

    // Starts a clean report, so that the error of the first writer cannot satisfy the check on the
    // second.
    report = {};
    host::PngBandWriter missing;
    const CreatedFile b(dir.file("b.png"));
    ASSERT_TRUE(missing.create(b.fd, doc, 4, report)) << report.error;
    ASSERT_TRUE(missing.write(BandOf(doc, 0, 1), 0, report)) << report.error;
    // Skipping row 1 is no error yet, because bands may come in any order. Only close can know
    // that the row will not follow.
    ASSERT_TRUE(missing.write(BandOf(doc, 2, 2), 2, report)) << report.error;
    EXPECT_FALSE(missing.close(report));
    EXPECT_NE(report.error.find("row 1 never came"), std::string::npos) << report.error;
}

TEST(ImageFiles, PgmRefusesColourImages)
{
    testutil::TempDir dir;
    ImageReport report;
    EXPECT_FALSE(host::WriteImage(MakeDocument(modeRGB, 3), ImageFormat::Pgm, dir.file("x.pgm"), report));
    EXPECT_NE(report.error.find("grayscale"), std::string::npos) << report.error;
}

TEST(ImageFiles, ExtensionsMatchInAnyCase)
{
    EXPECT_EQ(host::FormatOfPath("a/b.PNG"), ImageFormat::Png);
    EXPECT_EQ(host::FormatOfPath("b.Pam"), ImageFormat::Pam);
    EXPECT_EQ(host::FormatOfPath("x.ppm"), ImageFormat::Ppm);
    EXPECT_EQ(host::FormatOfPath("x.PGM"), ImageFormat::Pgm);
    EXPECT_EQ(host::FormatOfPath("x.TgA"), ImageFormat::Tga);
    // The last dot is in the folder's name, so it must not be taken for the start of an extension.
    EXPECT_EQ(host::FormatOfPath("dir.png/file"), ImageFormat::Unknown);
    // A bare name equal to an extension has no dot, and so no extension.
    EXPECT_EQ(host::FormatOfPath("png"), ImageFormat::Unknown);
    EXPECT_EQ(host::FormatOfPath("x.jpg"), ImageFormat::Unknown);
}

TEST(ImageFiles, FirstBytesSayTheirFormat)
{
    // An 8 x 4 true-colour TGA header, and the same with each field a TGA
    // writer would never write.
    const auto with = [](std::size_t at, uint8_t value) {
        // The type is byte 2, the width bytes 12 and 13, the height bytes 14 and 15, low byte
        // first, and the pixel depth byte 16. Each refused variant alters a single byte, so a
        // failure points at one field.
        Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 4, 0, 24, 0};
        if (at < b.size())
            b[at] = value;
        return b;
    };
    // Byte 0 is already 0, so this is the header unchanged.
    const Bytes tga = with(0, 0);
    // The GIF case is given 18 bytes, as long as a TGA header, so that its contents and not its
    // length must rule it out.
    const struct {
        const char* what;
        Bytes bytes;
        ImageFormat format;
    } cases[] = {
        {"PNG signature", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, ImageFormat::Png},
        {"PNG signature cut short", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a}, ImageFormat::Unknown},
        {"raw PGM", {'P', '5', '\n'}, ImageFormat::Pgm},
        {"plain PBM, the width next", {'P', '1', '8'}, ImageFormat::Pbm},
        {"PAM", {'P', '7', '\n'}, ImageFormat::Pam},
        {"P7 with a digit next is no PAM", {'P', '7', '1'}, ImageFormat::Unknown},
        {"a TGA header", tga, ImageFormat::Tga},
        {"colour-mapped TGA with a 24-bit map", {0, 1, 1, 0, 0, 0, 1, 24, 0, 0, 0, 0, 8, 0, 4, 0, 8, 0},
         ImageFormat::Tga},
        {"a colour-mapped type without a map", with(2, 1), ImageFormat::Unknown},
        {"image type 4", with(2, 4), ImageFormat::Unknown},
        {"pixel depth 12", with(16, 12), ImageFormat::Unknown},
        {"width 0", with(12, 0), ImageFormat::Unknown},
        {"colour-map type 2", with(1, 2), ImageFormat::Unknown},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff}, ImageFormat::Unknown},
    };
    for (const auto& c : cases) {
        // Names the case in a failure message; the loop goes on, so one run shows all the cases
        // that fail.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::SniffFormat(c.bytes.data(), c.bytes.size()), c.format);
    }
}

// Every part rewrites the same file and reads into the same doc, so each read must replace the
// mode, size and pixels left by the one before.
TEST(ImageFiles, PngReaderConvertsWhatADocumentCannotHold)
{
    testutil::TempDir dir;
    const std::string path = dir.file("in.png");
    Document doc;

    // 16-bit gray: scaled by 255 / 65535 and rounded, with a notice.
    // 0x1234 is 18.13, 0xFF80 254.51, 0x0081 0.502.
    PngShape gray16{PNG_COLOR_TYPE_GRAY, 16, 3, 1, {0x12, 0x34, 0xFF, 0x80, 0x00, 0x81}, {}, {}};
    ASSERT_TRUE(WriteTestPng(path, gray16));
    ImageReport report;
    ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, doc, report)) << report.error;
    EXPECT_EQ(doc.modeName(), "gray");
    // The samples tell rounding from shortcuts: dividing without rounding would make the second
    // 254, and keeping just the high byte would make the third 0.
    EXPECT_EQ(doc.pixels(), (Bytes{0x12, 0xFF, 0x01}));
    ASSERT_EQ(report.notices.size(), 1u);
    EXPECT_NE(report.notices[0].find("16-bit"), std::string::npos);

    // Gray with alpha: four channels, gray copied to red, green and blue.
    PngShape grayAlpha{PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {10, 200, 99, 7}, {}, {}};
    ASSERT_TRUE(WriteTestPng(path, grayAlpha));
    // Emptied before each read, so that the single notice counted below comes from this file.
    report = {};
    ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, doc, report)) << report.error;
    EXPECT_EQ(doc.modeName(), "rgba");
    EXPECT_EQ(doc.pixels(), (Bytes{10, 10, 10, 200, 99, 99, 99, 7}));
    ASSERT_EQ(report.notices.size(), 1u);
    EXPECT_NE(report.notices[0].find("gray with alpha read as RGB with alpha"), std::string::npos);

    // A 4-bit palette with transparency: each index looked up, the
    // transparency its alpha (entries past the tRNS chunk opaque), with a
    // notice.
    PngShape palette{PNG_COLOR_TYPE_PALETTE, 4, 3, 1, {0x12, 0x00}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {0, 128}};
    ASSERT_TRUE(WriteTestPng(path, palette));
    report = {};
    ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, doc, report)) << report.error;
    EXPECT_EQ(doc.modeName(), "rgba");
    // Indices are packed high half first: 0x12 is entries 1 and 2, and the high half of 0x00 is
    // entry 0, the rest being padding. Entry 1 has alpha 128, entry 2 lies past the two alphas
    // given and gets 255, and entry 0 has alpha 0.
    EXPECT_EQ(doc.pixels(), (Bytes{4, 5, 6, 128, 7, 8, 9, 255, 1, 2, 3, 0}));
    ASSERT_EQ(report.notices.size(), 1u);
    EXPECT_NE(report.notices[0].find("transparency kept as an alpha channel"), std::string::npos);

    // 1-bit gray: expanded to 0 and 255.
    PngShape gray1{PNG_COLOR_TYPE_GRAY, 1, 3, 1, {0xA0}, {}, {}};
    ASSERT_TRUE(WriteTestPng(path, gray1));
    report = {};
    ASSERT_TRUE(host::ReadImage(path, ImageFormat::Png, doc, report)) << report.error;
    // 0xA0 is 1010 0000 in binary: the first three bits are the pixels 1, 0, 1 and the other five
    // are padding.
    EXPECT_EQ(doc.pixels(), (Bytes{255, 0, 255}));
}

TEST(ImageFiles, AFullDiskIsSaidInPlainWords)
{
    // A full device takes the open and refuses every write with ENOSPC. It
    // is one of the test's own (mknod needs root), so that a writer that
    // replaced devices would replace that one, never the system's.
    if (geteuid() != 0)
        GTEST_SKIP() << "making a device of the test's own needs root";
    testutil::TempDir dir;
    const std::string full = dir.file("full");
    ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
    // PGM is left out because it would refuse this RGB image for its colour, before the full
    // device mattered.
    for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Pam, ImageFormat::Ppm}) {
        SCOPED_TRACE(host::FormatName(format));
        ImageReport report;
        EXPECT_FALSE(host::WriteImage(MakeDocument(modeRGB, 3, 64, 64), format, full, report));
        // The message must hold both the plain words and the system's own text for ENOSPC.
        EXPECT_NE(report.error.find("disk full (No space left on device)"), std::string::npos) << report.error;
        struct stat st{};
        // A writer that renames a finished temporary file over its target would leave a regular
        // file here. Checking within the loop also confirms that the next format still meets the
        // device.
        EXPECT_TRUE(stat(full.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) << "the device was replaced";
    }
}

TEST(ImageFiles, NetpbmReaderRoundsWideSamplesAndRefusesShortFiles)
{
    testutil::TempDir dir;
    // The PGM and PPM files below use this name as well: the format passed to ReadImage selects
    // the reader, not the extension.
    const std::string path = dir.file("in.pam");
    Document doc;
    ImageReport report;

    // Two-byte samples, big-endian: 0x8000 of 65535 is 128.0 -> 128.
    std::string header = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n";
    Bytes bytes(header.begin(), header.end());
    // Two pixels of gray then alpha, two bytes a sample, make 8 bytes. 0x8000 is 32768 * 255 /
    // 65535 = 127.502, which rounds to 128; 0x0101 is 257, which gives exactly 1.
    for (int b : {0x80, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x01})
        bytes.push_back(static_cast<uint8_t>(b));
    testutil::WriteFileBytes(path, bytes);
    ASSERT_TRUE(host::ReadImage(path, ImageFormat::Pam, doc, report)) << report.error;
    EXPECT_EQ(doc.modeName(), "rgba");
    EXPECT_EQ(doc.pixels(), (Bytes{128, 128, 128, 255, 0, 0, 0, 1}));
    EXPECT_EQ(report.notices.size(), 2u); // 16-bit samples, gray with alpha

    // A PGM with a comment and a small maxval, scaled to 0..255.
    const std::string pgm = "P5\n# made by hand\n3 1\n3\n";
    bytes.assign(pgm.begin(), pgm.end());
    // A maxval below 256 means one byte a sample. The middle one becomes 1 * 255 / 3 = 85, and 3,
    // the maxval, becomes 255.
    for (int b : {0, 1, 3})
        bytes.push_back(static_cast<uint8_t>(b));
    testutil::WriteFileBytes(path, bytes);
    report = {};
    ASSERT_TRUE(host::ReadImage(path, ImageFormat::Pgm, doc, report)) << report.error;
    EXPECT_EQ(doc.pixels(), (Bytes{0, 85, 255}));

    // A header that promises far more than the file holds is refused before
    // anything of that size is allocated.
    const std::string huge = "P6\n30000 30000\n255\nabc";
    // The header asks for 30000 * 30000 * 3 = 2,700,000,000 bytes, more than a signed 32-bit
    // number can hold, and only three follow. The size must be computed in a wider type for the
    // comparison with the file's length to work.
    testutil::WriteFileBytes(path, Bytes(huge.begin(), huge.end()));
    report = {};
    EXPECT_FALSE(host::ReadImage(path, ImageFormat::Ppm, doc, report));
    EXPECT_NE(report.error.find("ends early"), std::string::npos) << report.error;

    const std::string tooWide = "P5\n40000 1\n255\n";
    testutil::WriteFileBytes(path, Bytes(tooWide.begin(), tooWide.end()));
    report = {};
    EXPECT_FALSE(host::ReadImage(path, ImageFormat::Pgm, doc, report));

    // The file ends right after its magic, so there is no width, height or maxval to read.
    testutil::WriteFileBytes(path, Bytes{'P', '3', '\n'});
    report = {};
    EXPECT_FALSE(host::ReadImage(path, ImageFormat::Ppm, doc, report));
}

} // namespace
