// The host's netpbm reader against netpbm's own tools: every kind, plain and
// raw, at several maxvals, made by netpbm and compared by pixels with what
// netpbm decodes; the refusals and their words; band by band reading from a
// descriptor.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"
#include "fixtures.h"
#include "host/image_io.h"

namespace {

using host::Document;
using host::ImageReport;
using testutil::Bytes;
using testutil::TempDir;

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Runs a shell command line in dir; its stdout is returned, a failure
// recorded.
std::string Shell(const TempDir& dir, const std::string& command)
{
    const clitest::HostRun run = clitest::RunProgram({"/bin/sh", "-c", command}, {}, {}, "", dir.path());
    EXPECT_EQ(run.status, 0) << command << "\n" << run.err;
    return run.out;
}

// What netpbm decodes from a file: pamdepth brings every sample to 0..255
// (PBM's bits too, black 0), pamtable prints the first image's samples.
std::vector<int> NetpbmSamples(const TempDir& dir, const std::string& file)
{
    // Pixels are parted by '|', which may touch the numbers beside it.
    std::string text = Shell(dir, "pamdepth 255 " + file + " 2>/dev/null | pamtable");
    std::replace(text.begin(), text.end(), '|', ' ');
    std::istringstream table(text);
    std::vector<int> samples;
    for (int v = 0; table >> v;)
        samples.push_back(v);
    return samples;
}

// Those samples as the document holds them: gray with alpha spread to
// red, green, blue and alpha.
Bytes AsDocument(const std::vector<int>& samples, int planes)
{
    Bytes pixels;
    for (std::size_t i = 0; i < samples.size(); i += static_cast<std::size_t>(planes)) {
        for (int p = 0; p < planes; ++p) {
            const auto v = static_cast<uint8_t>(samples[i + static_cast<std::size_t>(p)]);
            pixels.push_back(v);
            if (planes == 2 && p == 0)
                pixels.insert(pixels.end(), {v, v});
        }
    }
    return pixels;
}

// A 13 x 3 RGBA PAM whose samples take many values (0 and 255 among them);
// 13 columns leave a raw PBM's rows ending part-way through a byte.
Bytes Seed()
{
    Bytes file = Text("P7\nWIDTH 13\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    for (int i = 0; i < 13 * 3 * 4; ++i)
        file.push_back(i % 9 == 0 ? 255 : i % 7 == 0 ? 0 : static_cast<uint8_t>(i * 53 + 17));
    return file;
}

struct Kind {
    const char* name;
    const char* magic;    // the file's first two bytes
    const char* pipeline; // the seed on stdin to the kind on stdout; %M is the maxval
    int planes;
    bool anyMaxval;       // false: black and white, maxval 1 only
};

const Kind kKinds[] = {
    {"pam_gray", "P7", "pamchannel -tupletype GRAYSCALE 0 | pamdepth %M", 1, true},
    {"pam_gray_alpha", "P7", "pamchannel -tupletype GRAYSCALE_ALPHA 0 3 | pamdepth %M", 2, true},
    {"pam_rgb", "P7", "pamchannel -tupletype RGB 0 1 2 | pamdepth %M", 3, true},
    {"pam_rgb_alpha", "P7", "pamdepth %M", 4, true},
    {"pam_bw", "P7", "pamchannel -tupletype GRAYSCALE 0 | pamthreshold -simple", 1, false},
    {"pam_bw_alpha", "P7", "pamdepth 1 | pamchannel -tupletype BLACKANDWHITE_ALPHA 0 3", 2, false},
    // pamtopnm and pnmtoplainpnm make a PBM of a maxval 1 image; pamdepth and
    // pgmtopgm keep it a PGM.
    {"pgm_raw", "P5", "pamchannel -tupletype GRAYSCALE 0 | pamtopnm | pamdepth %M", 1, true},
    {"pgm_plain", "P2", "pamchannel -tupletype GRAYSCALE 0 | pamtopnm | pamdepth %M | pgmtopgm -plain", 1, true},
    {"ppm_raw", "P6", "pamchannel -tupletype RGB 0 1 2 | pamdepth %M | pamtopnm", 3, true},
    {"ppm_plain", "P3", "pamchannel -tupletype RGB 0 1 2 | pamdepth %M | pnmtoplainpnm", 3, true},
    {"pbm_raw", "P4", "pamchannel -tupletype GRAYSCALE 0 | pamthreshold -simple | pamtopnm", 1, false},
    {"pbm_plain", "P1", "pamchannel -tupletype GRAYSCALE 0 | pamthreshold -simple | pamtopnm -plain", 1, false},
};

// One and two bytes a sample, each at its full range and at an odd maxval.
const int kMaxvals[] = {1, 255, 1000, 65535};

std::string WithMaxval(std::string pipeline, int maxval)
{
    for (auto at = pipeline.find("%M"); at != std::string::npos; at = pipeline.find("%M"))
        pipeline.replace(at, 2, std::to_string(maxval));
    return pipeline;
}

// The notices a file of these planes and maxval must give, and no others.
std::vector<std::string> NoticesFor(int planes, int maxval)
{
    std::vector<std::string> notices;
    if (maxval == 65535)
        notices.push_back("16-bit samples rounded to 8 bits");
    else if (maxval > 255)
        notices.push_back("16-bit samples rounded to 8 bits (maxval " + std::to_string(maxval) + ")");
    if (planes == 2)
        notices.push_back("gray with alpha read as RGB with alpha, so that the alpha is kept at 32 bits");
    return notices;
}

TEST(NetpbmFiles, EveryKindReadsAsNetpbmDecodesIt)
{
    TempDir dir;
    testutil::WriteFileBytes(dir.file("seed.pam"), Seed());
    for (const Kind& kind : kKinds) {
        for (const int maxval : kMaxvals) {
            if (!kind.anyMaxval && maxval != 1)
                continue;
            const std::string name = std::string(kind.name) + "_" + std::to_string(maxval);
            SCOPED_TRACE(name);
            Shell(dir, "{ " + WithMaxval(kind.pipeline, maxval) + "; } < seed.pam > " + name + " 2>/dev/null");
            const Bytes file = testutil::ReadFileBytes(dir.file(name));
            ASSERT_GT(file.size(), 2u);
            ASSERT_EQ(std::string(file.begin(), file.begin() + 2), kind.magic);

            Document doc;
            ImageReport report;
            ASSERT_TRUE(host::ReadImage(dir.file(name), host::ImageFormat::Pnm, doc, report)) << report.error;
            EXPECT_EQ(doc.rows(), 3);
            EXPECT_EQ(doc.cols(), 13);
            EXPECT_EQ(doc.modeName(), kind.planes == 1 ? "gray" : kind.planes == 3 ? "rgb" : "rgba");
            EXPECT_EQ(doc.pixels(), AsDocument(NetpbmSamples(dir, name), kind.planes));
            EXPECT_EQ(report.notices, NoticesFor(kind.planes, maxval));
        }
    }
}

// Files netpbm accepts that its own writers do not make: comments and
// whitespace wherever netpbm allows them, several images in one file.
TEST(NetpbmFiles, WhatNetpbmAllowsReadsAsNetpbmDecodesIt)
{
    const std::string gray = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
    const std::string more = "the file holds more than one image: the first is read, the others are left out";
    const struct {
        const char* name;
        std::string bytes;
        int planes;
        std::vector<std::string> notices;
    } cases[] = {
        {"plain PGM: comments and tabs between every token, a comment ending a number",
         "P2\t# c\n3\t#x\n2 #y\n255#z\n0 1#c\n28\t255\r\n# last row\n7 8\n", 1, {}},
        {"plain PBM: digits with and without blanks, a comment inside a row", "P1\n5 2\n0 1#c\n0 1 1\n10100\n", 1,
         {}},
        {"raw PGM: a comment, then the raster after its line's end", "P5\n3 1\n255#c\nABC", 1, {}},
        {"raw PGM: no blank after the magic number", "P52 1 255 AB", 1, {}},
        {"raw PBM: tabs, and a comment ending the height", "P4\t9\t2#c\n\xA5\x80\x01\x7f", 1, {}},
        {"PAM: tabs after the keywords, blanks around lines, comments, blank lines, CRLF",
         "P7 #x\n  WIDTH\t2\n\nHEIGHT 1\r\n# c\nDEPTH\t \t3\nMAXVAL 255   \nTUPLTYPE\tRGB\nENDHDR\nABCDEF", 3, {}},
        {"PAM: a field given twice keeps the last",
         "P7\nWIDTH 9\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\nAB", 1, {}},
        {"PAM: no TUPLTYPE, read by its depth",
         "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nENDHDR\nABCD", 4,
         {"the PAM has no TUPLTYPE: its depth of 4 read as RGB_ALPHA"}},
        {"two raw images", gray + "AB" + gray + "CD", 1, {more}},
        {"a plain image, blank lines, a raw one", "P2\n2 1\n9\n1 9\n\n\n" + gray + "AB", 1, {more}},
        {"two plain PPM images", "P3 1 1 255 1 2 3\nP3 1 1 255 4 5 6\n", 3, {more}},
        {"bytes after the image that are not an image", gray + "AB\n\njunk", 1, {}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::WriteFileBytes(dir.file("in"), Text(c.bytes));
        Document doc;
        ImageReport report;
        ASSERT_TRUE(host::ReadImage(dir.file("in"), host::ImageFormat::Pnm, doc, report)) << report.error;
        EXPECT_EQ(doc.pixels(), AsDocument(NetpbmSamples(dir, "in"), c.planes));
        EXPECT_EQ(report.notices, c.notices);
    }
}

TEST(NetpbmFiles, APlainFileMayEndWithItsLastSample)
{
    // netpbm wants a blank after the last sample; the sample is whole
    // without one, so it is read.
    TempDir dir;
    testutil::WriteFileBytes(dir.file("in.pgm"), Text("P2\n3 1\n255\n0 1 2"));
    Document doc;
    ImageReport report;
    ASSERT_TRUE(host::ReadImage(dir.file("in.pgm"), host::ImageFormat::Pgm, doc, report)) << report.error;
    EXPECT_EQ(doc.pixels(), (Bytes{0, 1, 2}));
}

TEST(NetpbmFiles, RefusalsSayWhatIsWrongAndGiveNoImage)
{
    const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\n";
    const struct {
        const char* name;
        std::string bytes;
        std::string words;
    } cases[] = {
        {"not netpbm", "GIF89a", "not a netpbm file (P1-P7)"},
        {"an empty file", "", "not a netpbm file (P1-P7)"},
        {"a CMYK PAM", pam + "DEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\nABCDEFGH",
         "a PAM of tuple type 'CMYK', which is not read (GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA, BLACKANDWHITE "
         "and BLACKANDWHITE_ALPHA are)"},
        {"TUPLTYPE lines are joined", pam + "DEPTH 1\nMAXVAL 255\nTUPLTYPE GRAY\nTUPLTYPE SCALE\nENDHDR\nAB",
         "a PAM of tuple type 'GRAY SCALE'"},
        {"a tuple type of another depth", pam + "DEPTH 4\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\nABCDEFGH",
         "a PAM of tuple type RGB has a depth of 3, not 4"},
        {"black and white of maxval 255", pam + "DEPTH 1\nMAXVAL 255\nTUPLTYPE BLACKANDWHITE\nENDHDR\nAB",
         "a PAM of tuple type BLACKANDWHITE has a maxval of 1, not 255"},
        {"no TUPLTYPE and five planes", pam + "DEPTH 5\nMAXVAL 255\nENDHDR\nABCDEABCDE",
         "a PAM of depth 5 with no TUPLTYPE"},
        {"no MAXVAL line", pam + "DEPTH 1\nENDHDR\nAB", "the PAM header has no MAXVAL line"},
        {"no ENDHDR", pam + "DEPTH 1\nMAXVAL 255\n", "the PAM header has no ENDHDR line"},
        {"an unknown line", pam + "DEPTH 1\nMAXVAL 255\nFOO 3\nENDHDR\nAB", "the PAM header has an unknown line 'FOO'"},
        {"a value that is not a number", "P7\nWIDTH 2x\n", "the PAM header's WIDTH is '2x', not a number"},
        {"a header line too long", "P7\nWIDTH " + std::string(2000, '1') + "\n",
         "the PAM header has a line longer than 1024 bytes"},
        {"maxval 0", "P2\n1 1\n0\n0\n", "a maxval of 0 (1 to 65535 are valid)"},
        {"maxval 65536", "P5\n1 1\n65536\nAB", "a maxval of 65536 (1 to 65535 are valid)"},
        {"no pixels", "P5\n0 1\n255\n", "an image of 0 x 1 pixels"},
        {"a header past the size limit", "P4\n30001 1\n",
         "an image of 30001 x 1 pixels is larger than this program opens (at most 30000 pixels a side)"},
        {"a header number too long", "P2\n1 1234567890123456\n255\n",
         "the netpbm header's height has more than 15 digits"},
        {"junk in the header", "P5\n3x 1\n255\n", "the netpbm header's width is followed by 'x', not whitespace"},
        {"a raw file cut short", "P6\n2 2\n255\n01234567890",
         "the pixel data ends early (the header asks for 12 bytes; 11 follow it)"},
        {"a 16-bit raw file cut short", pam + "DEPTH 1\nMAXVAL 65535\nTUPLTYPE GRAYSCALE\nENDHDR\nABC",
         "the pixel data ends early (the header asks for 4 bytes; 3 follow it)"},
        {"a plain file far too short for its header", "P3\n30000 30000\n255\n1 2 3\n",
         "the pixel data ends early (the header asks for at least 5399999999 bytes of plain samples; 7 follow it)"},
        {"a plain file cut short in its last row", "P2\n2 2\n255\n1   2   3   ", "the pixel data ends early (row 1)"},
        {"a raw sample above the maxval", "P5\n3 1\n3\n\x01\x04\x02", "a sample of 4 is larger than the maxval of 3 (row 0)"},
        {"a plain sample above the maxval", "P2\n2 2\n3\n1 2\n3 99999999999\n",
         "a sample of more than 65535 is larger than the maxval of 3 (row 1)"},
        {"junk in a plain raster", "P3\n1 1\n255\n1 2 +3\n", "the pixel data holds '+' where a sample should be (row 0)"},
        {"a plain PBM digit other than 0 and 1", "P1\n3 1\n0 2 0\n",
         "the pixel data holds '2' where a sample should be (row 0)"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testutil::WriteFileBytes(dir.file("in"), Text(c.bytes));
        Document doc;
        ImageReport report;
        EXPECT_FALSE(host::ReadImage(dir.file("in"), host::ImageFormat::Pnm, doc, report));
        EXPECT_NE(report.error.find(c.words), std::string::npos) << report.error;
        EXPECT_TRUE(doc.empty());
    }
}

// Rows 0 to 4 of a 3-column image, plain with comments and line breaks that
// fall inside rows, and raw.
const char kPlainRows[] = "P3 3 5 255\n0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 # one\n"
                          "21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40\n41 42 43 44\n";

TEST(NetpbmFiles, BandsInAnyOrderGiveTheWholeImageFromADescriptor)
{
    TempDir dir;
    Bytes raw = Text("P6 3 5 255\n");
    for (int v = 0; v < 45; ++v)
        raw.push_back(static_cast<uint8_t>(v));
    Bytes whole;
    for (int v = 0; v < 45; ++v)
        whole.push_back(static_cast<uint8_t>(v));

    for (const auto& [name, bytes] : {std::pair<const char*, Bytes>{"plain", Text(kPlainRows)}, {"raw", raw}}) {
        SCOPED_TRACE(name);
        testutil::WriteFileBytes(dir.file(name), bytes);
        const int fd = ::open(dir.file(name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, 7, SEEK_SET), 7);
        Document image;
        {
            host::PnmBandReader reader;
            ImageReport report;
            ASSERT_TRUE(reader.open(fd, name, report)) << report.error;
            EXPECT_EQ(reader.name(), name);
            image.resize(reader.mode(), reader.rows(), reader.cols(), reader.channels());
            // Bottom-up, as a save asks for them, in bands of two rows and one.
            for (int32_t top : {3, 1, 0}) {
                Document band;
                band.resize(modeRGB, top == 0 ? 1 : 2, 3, 3);
                std::string error;
                ASSERT_TRUE(reader.read(band, top, error)) << error;
                std::copy(band.pixels().data(), band.pixels().data() + band.pixels().size(), image.row(top));
            }
        }
        EXPECT_EQ(image.pixels(), whole);
        // The descriptor is the caller's: open, where it was.
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 7);
        EXPECT_EQ(::close(fd), 0);
    }

    // A descriptor that cannot be positioned is refused at once.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    host::PnmBandReader reader;
    ImageReport report;
    EXPECT_FALSE(reader.open(pipeEnds[0], "pipe", report));
    EXPECT_EQ(report.error, "cannot measure the file: Illegal seek");
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

} // namespace
