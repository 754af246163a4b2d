// targa-host convert IN OUT.tga: saving through the plug-in from every kind
// of input, the depth and the resource block, exact --dry-run sizes, the
// output left only on success, and the saved files read by Pillow.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "fixtures.h"
#include "host/image_io.h"

namespace {

using namespace clitest;

host::Document Pattern(int16_t mode, int32_t channels, int32_t rows, int32_t cols)
{
    host::Document doc;
    doc.resize(mode, rows, cols, channels);
    for (std::size_t i = 0; i < doc.pixels().size(); ++i)
        doc.pixels()[i] = static_cast<uint8_t>(i * 29 + 3);
    for (std::size_t k = 0; k < 256; ++k) {
        doc.red[k] = static_cast<uint8_t>(k * 7);
        doc.green[k] = static_cast<uint8_t>(k);
        doc.blue[k] = static_cast<uint8_t>(255 - k);
    }
    return doc;
}

std::string WriteInput(const TempDir& dir, const std::string& name, const host::Document& doc)
{
    const std::string path = dir.file(name);
    host::ImageReport report;
    EXPECT_TRUE(host::WriteImage(doc, host::FormatOfPath(path), path, report)) << report.error;
    return path;
}

host::Document Open(const std::string& tga, const TempDir& dir)
{
    // Back through the plug-in, to PAM, and in with the host's reader.
    const std::string pam = dir.file("reopened.pam");
    const HostRun run = RunHost({"convert", tga, pam});
    EXPECT_EQ(run.status, 0) << run.err;
    host::Document doc;
    host::ImageReport report;
    EXPECT_TRUE(host::ReadImage(pam, host::ImageFormat::Pam, doc, report)) << report.error;
    std::remove(pam.c_str());
    return doc;
}

uint32_t DWordAt(const Bytes& b, std::size_t at)
{
    return uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) | (uint32_t{b[at + 3]} << 24);
}

// Runs a Pillow script with the saved file as its first argument and a file
// for the pixel bytes it writes as its second; returns what it printed.
std::string RunPillow(const TempDir& dir, const std::string& script, const std::string& tga, Bytes& pixels)
{
    testutil::WriteFileBytes(dir.file("read.py"), Bytes(script.begin(), script.end()));
    const std::string command = "/usr/bin/python3 " + dir.file("read.py") + " " + tga + " " + dir.file("pillow.raw") +
                                " > " + dir.file("pillow.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string printed = ReadText(dir.file("pillow.txt"));
    if (status != 0)
        ADD_FAILURE() << "Pillow failed: " << printed;
    pixels = testutil::ReadFileBytes(dir.file("pillow.raw"));
    return printed;
}

TEST(SaveCli, DryRunPrintsTheExactSizeAndWritesNothing)
{
    TempDir dir;
    const struct {
        const char* name;
        host::Document doc;
        int depth;
        int32_t blockSize;
        int32_t size;
    } cases[] = {
        // Header, 256 x 3 colour-map bytes ending at 786, pixels, footer.
        {"indexed.png", Pattern(modeIndexed, 1, 10, 10), 0, 0, 786 + 100 + 26},
        {"wide.ppm", Pattern(modeRGB, 3, 480, 640), 0, 0, 18 + 640 * 480 * 3 + 26},
        {"wide.ppm", Pattern(modeRGB, 3, 480, 640), 16, 0, 18 + 640 * 480 * 2 + 26},
        {"wide.ppm", Pattern(modeRGB, 3, 480, 640), 32, 0, 18 + 640 * 480 * 4 + 26},
        // Directory at 42 (12 bytes), block at 54, footer at 554.
        {"small.pam", Pattern(modeRGB, 3, 2, 4), 0, 500, 580},
        {"gray.pgm", Pattern(modeGrayscale, 1, 3, 7), 0, 0, 18 + 21 + 26},
        {"alpha.png", Pattern(modeRGB, 4, 5, 5), 0, 0, 18 + 100 + 26},
        {"alpha.png", Pattern(modeRGB, 4, 5, 5), 24, 0, 18 + 75 + 26},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + std::string(" depth ") + std::to_string(c.depth));
        const std::string in = WriteInput(dir, c.name, c.doc);
        std::vector<std::string> args{"convert", "--dry-run", in, dir.file("out.tga")};
        if (c.depth != 0)
            args.insert(args.begin() + 1, {"--depth", std::to_string(c.depth)});
        if (c.blockSize != 0) {
            testutil::WriteFileBytes(dir.file("block.bin"), Bytes(static_cast<std::size_t>(c.blockSize), 0xAB));
            args.insert(args.begin() + 1, {"--resource-block", dir.file("block.bin")});
        }
        HostRun run = RunHost(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, dir.file("out.tga") + ": " + std::to_string(c.size) + " bytes (dry run: nothing written)\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.tga")));

        // The real save has that size.
        args.erase(std::find(args.begin(), args.end(), "--dry-run"));
        run = RunHost(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(static_cast<int32_t>(testutil::ReadFileBytes(dir.file("out.tga")).size()), c.size);
        std::remove(dir.file("out.tga").c_str());
    }
}

TEST(SaveCli, TheResourceBlockIsStoredAtItsPlannedPlaceAndComesBack)
{
    TempDir dir;
    Bytes block(500);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + 1);
    testutil::WriteFileBytes(dir.file("block.bin"), block);
    const std::string in = WriteInput(dir, "small.pam", Pattern(modeRGB, 3, 2, 4));
    HostRun run = RunHost({"convert", "--resource-block", dir.file("block.bin"), in, dir.file("b.tga")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes file = testutil::ReadFileBytes(dir.file("b.tga"));
    ASSERT_EQ(file.size(), 580u);
    EXPECT_EQ(DWordAt(file, 554 + 4), 42u); // the footer names the directory
    EXPECT_EQ(file[42] | (file[43] << 8), 1);
    EXPECT_EQ(file[44] | (file[45] << 8), 20);
    EXPECT_EQ(DWordAt(file, 46), 54u);
    EXPECT_EQ(DWordAt(file, 50), 500u);
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 554), block);

    run = RunHost({"convert", "--extract-resource-block", dir.file("back.bin"), dir.file("b.tga"), dir.file("b.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("back.bin")), block);

    // A TGA input keeps its block through a save, unless one replaces it.
    run = RunHost({"convert", dir.file("b.tga"), dir.file("kept.tga")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunHost({"convert", "--extract-resource-block", dir.file("kept.bin"), dir.file("kept.tga"), dir.file("k.pam")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("kept.bin")), block);

    testutil::WriteFileBytes(dir.file("other.bin"), Bytes{1, 2, 3});
    run = RunHost({"convert", "--resource-block", dir.file("other.bin"), dir.file("b.tga"), dir.file("new.tga")});
    ASSERT_EQ(run.status, 0) << run.err;
    run = RunHost({"convert", "--extract-resource-block", dir.file("new.bin"), dir.file("new.tga"), dir.file("n.pam")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("new.bin")), (Bytes{1, 2, 3}));

    // Without a block the footer's first eight bytes are zero: no extension
    // area, no directory.
    run = RunHost({"convert", in, dir.file("plain.tga")});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes plain = testutil::ReadFileBytes(dir.file("plain.tga"));
    ASSERT_EQ(plain.size(), 18u + 24 + 26);
    EXPECT_EQ(Bytes(plain.end() - 26, plain.end() - 18), Bytes(8, 0));
}

// A TGA file's image ID and extension area go into a PNG as text chunks,
// its gamma as gAMA, all before the image data, as Pillow reads them; back
// to TGA, each is noted on a line of its own, since the saved TGA holds none.
TEST(SaveCli, TgaTextAndGammaAreCarriedIntoPngAndNotedOnTheWayBack)
{
    TempDir dir;
    Bytes tga = testutil::ReadFileBytes(SamplePath("zigimg/utc24.tga"));
    // The footer's first field places the extension area; its gamma is a
    // numerator and a denominator at 478: 22 / 10.
    const std::size_t area = DWordAt(tga, tga.size() - 26);
    tga[area + 478] = 22;
    tga[area + 480] = 10;
    testutil::WriteFileBytes(dir.file("in.tga"), tga);
    HostRun run = RunHost({"convert", dir.file("in.tga"), dir.file("out.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    Bytes unused;
    const std::string printed = RunPillow(dir,
                                          "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                          "print(sorted(im.text.items()))\nprint(round(im.info['gamma'], 5))\n"
                                          "open(sys.argv[2], 'wb').close()\n",
                                          dir.file("out.png"), unused);
    EXPECT_EQ(printed, "[('Author', 'Ricky True'), ('Comment', 'Truevision(R) Sample Image'), ('Creation Time', "
                       "'1990-02-24 10:00:00'), ('Description', 'Sample 24 bit uncompressed true color image'), ('Job "
                       "Name', 'TGA Utilities'), ('Software', 'TGAEdit 1.40')]\n0.45455\n");
    // Before the image data: every text chunk and gAMA precede IDAT.
    const Bytes png = testutil::ReadFileBytes(dir.file("out.png"));
    const std::string bytes(png.begin(), png.end());
    EXPECT_LT(bytes.rfind("tEXt"), bytes.find("IDAT"));
    EXPECT_LT(bytes.find("gAMA"), bytes.find("IDAT"));

    run = RunHost({"convert", dir.file("out.png"), dir.file("back.tga")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string kept = " is not kept: the saved TGA holds no image ID or extension area\n";
    const std::string name = "targa-host: " + dir.file("out.png") + ": note: ";
    EXPECT_EQ(run.err, name + "its text chunk 'Comment'" + kept + name + "its text chunk 'Author'" + kept + name +
                           "its text chunk 'Description'" + kept + name + "its text chunk 'Creation Time'" + kept +
                           name + "its text chunk 'Job Name'" + kept + name + "its text chunk 'Software'" + kept + name +
                           "its gamma (gAMA 0.454550)" + kept);
}

TEST(SaveCli, EveryInputKindKeepsItsPixels)
{
    TempDir dir;
    const struct {
        const char* name;
        host::Document doc;
    } cases[] = {
        {"gray.pgm", Pattern(modeGrayscale, 1, 6, 5)},   {"gray.png", Pattern(modeGrayscale, 1, 6, 5)},
        {"indexed.png", Pattern(modeIndexed, 1, 6, 5)},  {"rgb.ppm", Pattern(modeRGB, 3, 6, 5)},
        {"rgb.png", Pattern(modeRGB, 3, 6, 5)},          {"rgba.pam", Pattern(modeRGB, 4, 6, 5)},
        {"rgba.png", Pattern(modeRGB, 4, 6, 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = WriteInput(dir, c.name, c.doc);
        const HostRun run = RunHost({"convert", in, dir.file("out.tga")});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const host::Document back = Open(dir.file("out.tga"), dir);
        EXPECT_EQ(back.pamRaster(), c.doc.pamRaster());
    }
}

TEST(SaveCli, ReaderNoticesAreOneLineEach)
{
    TempDir dir;
    // A 16-bit PGM: rounded to 8 bits with a notice, then saved.
    const std::string header = "P5\n2 1\n65535\n";
    Bytes pgm(header.begin(), header.end());
    for (int b : {0x12, 0x34, 0xFF, 0xFF})
        pgm.push_back(static_cast<uint8_t>(b));
    testutil::WriteFileBytes(dir.file("deep.pgm"), pgm);
    const HostRun run = RunHost({"convert", dir.file("deep.pgm"), dir.file("out.tga")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("16-bit"), std::string::npos) << run.err;
    EXPECT_EQ(Open(dir.file("out.tga"), dir).pixels(), (Bytes{0x12, 0xFF}));
}

TEST(SaveCli, DepthIsRefusedForGrayAndIndexedImages)
{
    TempDir dir;
    for (const char* name : {"g.pgm", "i.png"}) {
        const std::string in =
            WriteInput(dir, name, Pattern(name[0] == 'g' ? modeGrayscale : modeIndexed, 1, 2, 2));
        const HostRun run = RunHost({"convert", "--depth", "16", in, dir.file("out.tga")});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        EXPECT_NE(run.err.find("--depth applies to RGB images only"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out.tga")));
    }
    const HostRun bad = RunHost({"convert", "--depth", "15", dir.file("g.pgm"), dir.file("out.tga")});
    EXPECT_EQ(bad.status, 2);
    const HostRun notTga = RunHost({"convert", "--depth", "16", SamplePath("zigimg/utc24.tga"), dir.file("o.png")});
    EXPECT_EQ(notTga.status, 2);
}

TEST(SaveCli, AFailedOrInterruptedSaveLeavesTheOldOutputAlone)
{
    TempDir dir;
    const std::string out = dir.file("out.tga");
    testutil::WriteFileBytes(out, Bytes{'o', 'l', 'd'});
    const std::string in = WriteInput(dir, "rgb.ppm", Pattern(modeRGB, 3, 300, 200));

    // 16-bit rows are encoded one by one, with progress after each.
    HostRun run = RunHost({"convert", "--depth", "16", in, out}, {"TARGA_HOST_INTERRUPT_AFTER_ROWS=5"});
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_EQ(testutil::ReadFileBytes(out), (Bytes{'o', 'l', 'd'}));

    // An input that does not read: one line naming it.
    testutil::WriteFileBytes(dir.file("bad.png"), Bytes{'n', 'o', 't'});
    run = RunHost({"convert", dir.file("bad.png"), out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_EQ(run.err.find("targa-host: " + dir.file("bad.png") + ": "), 0u) << run.err;
    EXPECT_EQ(testutil::ReadFileBytes(out), (Bytes{'o', 'l', 'd'}));

    std::vector<std::string> files = FilesIn(dir.path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"bad.png", "out.tga", "rgb.ppm"}));
}

// Pillow, an independent decoder, reads every kind of file the plug-in
// saves; its pixels are compared with the image saved (for 16-bit files, in
// the five bits each component keeps: Pillow widens them its own way).
TEST(SaveCli, PillowReadsEverySavedKind)
{
    TempDir dir;
    const struct {
        const char* name;
        host::Document doc;
        int depth;
        bool block;
    } cases[] = {
        {"gray.pgm", Pattern(modeGrayscale, 1, 6, 5), 0, false},
        {"indexed.png", Pattern(modeIndexed, 1, 6, 5), 0, false},
        {"rgb16.ppm", Pattern(modeRGB, 3, 6, 5), 16, false},
        {"rgb24.ppm", Pattern(modeRGB, 3, 6, 5), 24, false},
        {"rgb32.ppm", Pattern(modeRGB, 3, 6, 5), 32, false},
        {"rgba16.pam", Pattern(modeRGB, 4, 6, 5), 16, false},
        {"rgba24.pam", Pattern(modeRGB, 4, 6, 5), 24, false},
        {"rgba32.pam", Pattern(modeRGB, 4, 6, 5), 32, true},
        {"block.pgm", Pattern(modeGrayscale, 1, 6, 5), 0, true},
    };
    testutil::WriteFileBytes(dir.file("block.bin"), Bytes(77, 0x5A));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = WriteInput(dir, c.name, c.doc);
        std::vector<std::string> args{"convert", in, dir.file("saved.tga")};
        if (c.depth != 0)
            args.insert(args.begin() + 1, {"--depth", std::to_string(c.depth)});
        if (c.block)
            args.insert(args.begin() + 1, {"--resource-block", dir.file("block.bin")});
        const HostRun run = RunHost(args);
        ASSERT_EQ(run.status, 0) << run.err;

        // Pillow's pixels as gray or RGB bytes, into a file.
        const std::string script =
            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
            "im = im.convert('L' if im.mode == 'L' else 'RGB')\n"
            "open(sys.argv[2], 'wb').write(im.tobytes())\nprint(im.mode, im.size[0], im.size[1])\n";
        Bytes pillow;
        const std::string printed = RunPillow(dir, script, dir.file("saved.tga"), pillow);
        const bool gray = c.doc.colorMode() == modeGrayscale;
        EXPECT_EQ(printed, std::string(gray ? "L" : "RGB") + " 5 6\n");

        const Bytes raster = c.doc.pamRaster();
        const auto depth = static_cast<std::size_t>(c.doc.pamDepth());
        Bytes expected;
        for (std::size_t i = 0; i < raster.size(); i += depth)
            expected.insert(expected.end(), raster.begin() + static_cast<long>(i),
                            raster.begin() + static_cast<long>(i + (gray ? 1 : 3)));
        ASSERT_EQ(pillow.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (c.depth == 16)
                ASSERT_EQ(pillow[i] >> 3, expected[i] >> 3) << "byte " << i;
            else
                ASSERT_EQ(pillow[i], expected[i]) << "byte " << i;
        }
    }
}

// Saved RGB files without alpha open opaque in Pillow, with the image's
// colours: 32-bit files from three channels carry 255 as every pixel's
// fourth byte, 16-bit files declare no attribute bit. What is checked is
// what the file means, opaque, not how one Pillow version represents it
// (Pillow 9 opens a 16-bit file as RGB, Pillow 11 as RGBA with alpha 255).
TEST(SaveCli, PillowOpensSavedRgbFilesOpaque)
{
    TempDir dir;
    const struct {
        const char* name;
        host::Document doc;
        int depth;
    } cases[] = {
        {"rgb32.ppm", Pattern(modeRGB, 3, 6, 5), 32},
        {"rgb16.ppm", Pattern(modeRGB, 3, 6, 5), 16},
        {"rgba16.pam", Pattern(modeRGB, 4, 6, 5), 16},
    };
    // The range of Pillow's alpha (255 255 without one), and the red, green
    // and blue bytes into a file.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
        "alpha = im.getchannel('A').getextrema() if 'A' in im.getbands() else (255, 255)\n"
        "open(sys.argv[2], 'wb').write(im.convert('RGB').tobytes())\n"
        "print('alpha', alpha[0], alpha[1])\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = WriteInput(dir, c.name, c.doc);
        const HostRun run = RunHost({"convert", "--depth", std::to_string(c.depth), in, dir.file("saved.tga")});
        ASSERT_EQ(run.status, 0) << run.err;

        Bytes pillow;
        EXPECT_EQ(RunPillow(dir, script, dir.file("saved.tga"), pillow), "alpha 255 255\n");
        const Bytes raster = c.doc.pamRaster();
        const auto channels = static_cast<std::size_t>(c.doc.pamDepth());
        ASSERT_EQ(pillow.size(), raster.size() / channels * 3);
        for (std::size_t i = 0; i < pillow.size(); ++i) {
            const uint8_t want = raster[i / 3 * channels + i % 3];
            if (c.depth == 16)
                ASSERT_EQ(pillow[i] >> 3, want >> 3) << "byte " << i;
            else
                ASSERT_EQ(pillow[i], want) << "byte " << i;
        }
    }
}

// The plug-in opens rows of at most 65532 bytes, so it saves nothing wider:
// the widest image of each depth saves and opens again, one pixel more is
// refused before anything is written, with the widths each depth holds.
TEST(SaveCli, ImagesTooWideToOpenAgainAreRefused)
{
    TempDir dir;
    const struct {
        int16_t mode;
        int32_t channels;
        int32_t cols;
        int depth; // 0: the dialog's proposal
        const char* ext; // PAM and PGM inputs are streamed, PNG inputs held whole
        bool saves;
        const char* why; // the refusal's start
        const char* fits; // the depth it names, after the widths
    } cases[] = {
        {modeRGB, 4, 16383, 0, ".pam", true, nullptr, nullptr},
        {modeRGB, 4, 16384, 0, ".pam", false, "an image 16384 pixels wide is too wide to save at 32 bits per pixel",
         "; --depth 24 saves it, without its alpha"},
        {modeRGB, 4, 16384, 0, ".png", false, "an image 16384 pixels wide is too wide to save at 32 bits per pixel",
         "; --depth 24 saves it, without its alpha"},
        {modeRGB, 3, 16384, 32, ".pam", false, "an image 16384 pixels wide is too wide to save at 32 bits per pixel",
         "; --depth 24 saves it"},
        {modeRGB, 3, 21844, 0, ".png", true, nullptr, nullptr},
        {modeRGB, 3, 21845, 0, ".pam", false, "an image 21845 pixels wide is too wide to save at 24 bits per pixel",
         "; --depth 16 saves it"},
        {modeRGB, 4, 21845, 16, ".pam", true, nullptr, nullptr},
        {modeRGB, 3, 30000, 16, ".pam", true, nullptr, nullptr},
        {modeRGB, 3, 30001, 16, ".pam", false, "", ""},
        {modeGrayscale, 1, 30000, 0, ".pgm", true, nullptr, nullptr},
        {modeGrayscale, 1, 30001, 0, ".png", false, "", ""},
    };
    // Refused from the input's header, before any pixel is decoded.
    const std::string widths = "; the widest image each depth can hold is 16383 pixels at 32 bits, 21844 at 24, "
                               "30000 at 16 and 8";
    for (const auto& c : cases) {
        const std::string name = std::string(c.mode == modeGrayscale ? "gray" : c.channels == 4 ? "rgba" : "rgb") +
                                 std::to_string(c.cols) + c.ext;
        SCOPED_TRACE(name + " depth " + std::to_string(c.depth));
        const host::Document doc = Pattern(c.mode, c.channels, 2, c.cols);
        const std::string in = WriteInput(dir, name, doc);
        const std::string out = dir.file("wide.tga");
        for (const bool dryRun : {true, false}) {
            std::vector<std::string> args{"convert", in, out};
            if (dryRun)
                args.insert(args.begin() + 1, "--dry-run");
            if (c.depth != 0)
                args.insert(args.begin() + 1, {"--depth", std::to_string(c.depth)});
            const HostRun run = RunHost(args);
            if (c.saves) {
                ASSERT_EQ(run.status, 0) << run.err;
                continue;
            }
            EXPECT_EQ(run.status, 1);
            // Past 30000 pixels a side no format is read at all, the same
            // limit for every one, checked before decoding.
            if (c.cols > 30000)
                EXPECT_EQ(run.err, "targa-host: " + in + ": an image of " + std::to_string(c.cols) +
                                       " x 2 pixels is larger than this program opens (at most 30000 pixels a side)\n");
            else
                EXPECT_EQ(run.err, "targa-host: " + out + ": " + c.why + widths + c.fits + " (result -30500)\n");
            EXPECT_FALSE(std::filesystem::exists(out));
        }
        if (c.saves) {
            const host::Document back = Open(out, dir);
            EXPECT_EQ(back.cols(), c.cols);
            EXPECT_EQ(back.rows(), 2);
            // 16-bit files keep five bits a channel.
            if (c.depth != 16) {
                EXPECT_EQ(back.pamRaster(), doc.pamRaster());
            }
            std::remove(out.c_str());
        }
        std::remove(in.c_str());
    }
}

} // namespace
