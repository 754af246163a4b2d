// targa-host convert, run as a user runs it: exit statuses, the one-line
// failures, the files left behind (and not), the resource block.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"
#include "fixtures.h"
#include "host/image_io.h"
#include "manifest.h"
#include "sha256.h"

namespace {

using namespace clitest;
using testutil::SampleEntry;

// Most tests here work in a TempDir of their own: they pass RunHost an argument list, then check
// the status, the text on out and err, and the exact list of files left in the directory.
// ConvertSample repeats one round trip for each manifest entry and compares pixel hashes, while
// the ConvertCli tests pick single samples or build their input bytes. The expected statuses are 0
// for success, 1 for a failed conversion, 2 for bad arguments and 130 for an interrupt. The
// progress bar test goes through a shell and script(1) instead, because it needs a terminal.
class ConvertSample : public testing::TestWithParam<SampleEntry> {};

TEST_P(ConvertSample, PngReadBackHasTheSamePixels)
{
    const SampleEntry& e = GetParam();
    // An entry with a non-empty problem fails here with that text, before its path, size or hash
    // is used.
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    TempDir dir;
    const std::string out = dir.file("out.png");
    const HostRun run = RunHost({"convert", e.fullPath(), out});
    ASSERT_EQ(run.status, 0) << run.err;
    // Success must be silent: even a notice on stderr fails the sample.
    EXPECT_EQ(run.err, "");
    host::Document back;
    host::ImageReport report;
    ASSERT_TRUE(host::ReadImage(out, host::ImageFormat::Png, back, report)) << report.error;
    // Nothing changed on the way back but the input's text, which a TGA
    // saved from this PNG would not keep.
    for (const std::string& notice : report.notices)
        EXPECT_NE(notice.find(" is not kept: the saved TGA holds no image ID or extension area"), std::string::npos)
            << notice;
    EXPECT_EQ(back.modeName(), e.mode);
    EXPECT_EQ(back.cols(), e.width);
    EXPECT_EQ(back.rows(), e.height);
    // The hash covers raster bytes alone, so it cannot tell a 2 x 8 image from a 4 x 4 one; mode,
    // width and height are checked separately for that reason.
    EXPECT_EQ(testutil::Sha256Hex(back.pamRaster()), e.sha256);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"out.png"});
}

// The manifest is loaded while tests are being registered, before any of them runs. GoogleTest
// needs the generated names to be unique and made only of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Manifest, ConvertSample, testing::ValuesIn(testutil::LoadManifestOpening()),
                         [](const testing::TestParamInfo<SampleEntry>& p) { return testutil::SampleTestName(p.param); });

TEST(ConvertCli, PamOutputIsTheRasterTheManifestHashes)
{
    TempDir dir;
    // The upper-case extension is deliberate input: no --to is given, so the format has to be
    // found from the name whatever its case.
    const std::string out = dir.file("out.PAM");
    const HostRun run = RunHost({"convert", SamplePath("zigimg/ucm8.tga"), out});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes file = testutil::ReadFileBytes(out);
    const std::string header = "P7\nWIDTH 128\nHEIGHT 128\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
    // This must stop the test on a short file, since the next lines step header.size() bytes into
    // it and subtract that size from its own.
    ASSERT_GT(file.size(), header.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + static_cast<long>(header.size())), header);
    EXPECT_EQ(testutil::Sha256Hex(file.data() + header.size(), file.size() - header.size()),
              "4a93f4cb82ea59734e49aabd83ac146c640db852138eb2a1bf484a391c0d71b5");
}

TEST(ConvertCli, FailuresPrintOneLineAndLeaveNothing)
{
    // Both words and code are looked for as substrings of the one line, so their order within it
    // is free.
    const struct {
        std::string in;
        const char* words;
        const char* code;
    } cases[] = {
        {SamplePath("tinytga/error_truncated_image_data.tga"), "pixel data ends early", "-19"},
        {SamplePath("pillow/200x32_la_bl_raw.tga"), "unsupported image type or depth", "-30500"},
        {SamplePath("tinytga/error_color_map.tga"), "malformed file", "-30501"},
        {"/nonexistent/file.tga", "No such file", "-43"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        TempDir dir;
        const std::string out = dir.file("out.png");
        const HostRun run = RunHost({"convert", c.in, out});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Lines(run.err), 1) << run.err;
        // The colon after the path shows that the message is about the input, not the output.
        EXPECT_NE(run.err.find(c.in + ":"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.code), std::string::npos) << run.err;
        EXPECT_TRUE(FilesIn(dir.path()).empty());
    }
}

TEST(ConvertCli, AFailureLeavesAnExistingOutputUntouched)
{
    TempDir dir;
    const std::string out = dir.file("out.png");
    // Three bytes that are no image, so that any write to the output, even a partial one, would
    // show.
    testutil::WriteFileBytes(out, Bytes{'o', 'l', 'd'});
    const HostRun run = RunHost({"convert", SamplePath("tinytga/error_no_image_data.tga"), out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testutil::ReadFileBytes(out), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"out.png"});
}

TEST(ConvertCli, WritingFailuresNameTheOutput)
{
    TempDir dir;
    // A PGM holds grayscale only: an RGB sample cannot go there.
    const std::string out = dir.file("out.pgm");
    HostRun run = RunHost({"convert", SamplePath("zigimg/utc24.tga"), out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    // Comparing with 0 makes this a prefix check: the line has to start with the program's name
    // and the output path.
    EXPECT_EQ(run.err.find("targa-host: " + out + ": "), 0u) << run.err;
    EXPECT_TRUE(FilesIn(dir.path()).empty());

    // The directory "missing" is never created, so the output cannot be made there although the
    // input is good.
    run = RunHost({"convert", SamplePath("zigimg/utc24.tga"), dir.file("missing/out.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Lines(run.err), 1) << run.err;
}

TEST(ConvertCli, UsageErrorsExitTwoWithOneLineAndAHint)
{
    // The named files need not exist. A missing input exits with 1, as tested above, so a 2 here
    // shows that the arguments are refused first.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"convert"},
        {"convert", "in.tga"},
        {"convert", "in.tga", "out.jpg"},
        {"convert", "in.bmp", "out.png"},
        {"convert", "--bogus", "in.tga", "out.png"},
        {"convert", "in.tga", "out.png", "extra.png"},
        {"convert", "in.tga", "out.png", "--extract-resource-block"},
        {"info"},
    };
    for (const auto& args : cases) {
        const HostRun run = RunHost(args);
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        EXPECT_EQ(run.status, 2) << joined;
        // One line, then where the whole usage is.
        EXPECT_EQ(Lines(run.err), 2) << joined << run.err;
        // A known command gets its own hint, anything else the general one. Any row of two or more
        // arguments is taken to start with a known command, so a row like {"frobnicate", "x"}
        // would need this condition changed. The size tests come first so that args[0] is not read
        // for the empty row.
        const std::string hint = args.size() > 1 || (args.size() == 1 && (args[0] == "convert" || args[0] == "info"))
                                     ? "try 'targa-host " + args[0] + " --help'\n"
                                     : "try 'targa-host --help'\n";
        EXPECT_NE(run.err.find(hint), std::string::npos) << joined << run.err;
    }
    const HostRun help = RunHost({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("convert"), std::string::npos);
    EXPECT_NE(help.out.find("info"), std::string::npos);
}

TEST(ConvertCli, ExtractsTheResourceBlockByteForByte)
{
    TempDir dir;
    Bytes block;
    // The cast keeps the low byte: i = 20 gives 260, stored as 4. As 13 is odd, the first 256
    // steps give every byte value once, zero and newline included.
    for (int i = 0; i < 700; ++i)
        block.push_back(static_cast<uint8_t>(i * 13));
    const std::string in = dir.file("with-block.tga");
    testutil::WriteFileBytes(in, TgaWithResourceBlock(block));
    const HostRun run = RunHost({"convert", "--extract-resource-block", dir.file("block.bin"), in, dir.file("o.png")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("block.bin")), block);
    host::Document back;
    host::ImageReport report;
    ASSERT_TRUE(host::ReadImage(dir.file("o.png"), host::ImageFormat::Png, back, report)) << report.error;
    // The picture has to come through as well: extracting the block is an addition to the
    // conversion, not a replacement.
    EXPECT_EQ(back.pixels(), (Bytes{30, 20, 10, 60, 50, 40}));
}

TEST(ConvertCli, WithoutAResourceBlockSaysSoAndWritesNoFile)
{
    TempDir dir;
    // The option follows the file names here and precedes them in the test above, so both
    // positions are covered.
    const HostRun run =
        RunHost({"convert", SamplePath("zigimg/utc24.tga"), dir.file("o.png"), "--extract-resource-block", dir.file("b")});
    // A missing block is reported on stderr but is not a failure, and the image is still written.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("no image-resource block"), std::string::npos) << run.err;
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string>{"o.png"});
}

TEST(ConvertCli, CtrlCRemovesThePartialOutputAndExits130)
{
    TempDir dir;
    const HostRun run = RunHost({"convert", SamplePath("zigimg/matte-01.tga"), dir.file("o.png")},
                            {"TARGA_HOST_INTERRUPT_AFTER_ROWS=10"});
    // 130 is the shell convention for a process ended by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_TRUE(FilesIn(dir.path()).empty());
}

} // namespace

namespace {

// Runs a command with a terminal as its stdout and stderr (script(1), from
// the essential bsdutils), and returns what the terminal received.
std::string OnATerminal(const std::string& command, const TempDir& dir)
{
    const std::string typescript = dir.file("typescript");
    // The command sits inside single quotes, so it must not contain one, and paths with spaces
    // would be split by the shell. With -q script adds no banner, -e passes on the command's exit
    // status, and its own log goes to /dev/null, as the redirected stdout already holds the text.
    const std::string line = "script -qec '" + command + "' /dev/null < /dev/null > " + typescript + " 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return ReadText(typescript);
}

TEST(ConvertCli, TheProgressBarIsDrawnOnATerminalUnlessQuiet)
{
    TempDir dir;
    const std::string convert =
        std::string(TARGA_HOST_PATH) + " convert " + SamplePath("zigimg/matte-01.tga") + " " + dir.file("o.png");
    const std::string shown = OnATerminal(convert, dir);
    EXPECT_NE(shown.find("reading ["), std::string::npos) << shown;
    EXPECT_NE(shown.find("] 100%"), std::string::npos) << shown;
    // The bar is wiped when the read ends.
    EXPECT_NE(shown.rfind("\r\033[K"), std::string::npos);

    // The slow steps after the plug-in's reading have bars of their own: a
    // bottom-up file's rows encoded into PNG once its top band came, and a
    // PNG decoded before a save.
    const std::string encoded = OnATerminal(std::string(TARGA_HOST_PATH) + " convert " +
                                                SamplePath("tinytga/logo_type2_24bpp_bl.tga") + " " +
                                                dir.file("u.png"),
                                            dir);
    EXPECT_NE(encoded.find("encoding PNG ["), std::string::npos) << encoded;
    EXPECT_NE(encoded.find("encoding PNG [########################################] 100%"), std::string::npos)
        << encoded;
    // The input is the o.png left by the first conversion, so that step has to run earlier and in
    // the same directory.
    const std::string decoded =
        OnATerminal(std::string(TARGA_HOST_PATH) + " convert " + dir.file("o.png") + " " + dir.file("o.tga"), dir);
    EXPECT_NE(decoded.find("decoding PNG ["), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("writing ["), std::string::npos) << decoded;

    const std::string quiet = OnATerminal(std::string(TARGA_HOST_PATH) + " convert --quiet " +
                                              SamplePath("zigimg/matte-01.tga") + " " + dir.file("q.png"),
                                          dir);
    // The comparison is with everything the terminal received, so --quiet must suppress the erase
    // sequence as well as the bar.
    EXPECT_EQ(quiet, "");
}

} // namespace
