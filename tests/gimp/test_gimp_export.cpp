// Exporting from GIMP through targa-gimp: an image of each kind GIMP has,
// exported at each depth, is byte for byte the file targa-host convert
// writes from the same pixels (exported from the same image with GIMP's own
// PNG export); gimp-file-save by extension gives the dialog's proposal; a
// failed export names the file, writes nothing and leaves an existing file
// as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gimp_support.h"
#include "manifest.h"
#include "window_support.h"

namespace {

using gimptest::BatchRun;
using gimptest::GimpSetup;
using gimptest::Conversion;
using gimptest::Opener;
using gimptest::Script;

constexpr double kGimpSeconds = 300;

// One kind of GIMP image, made from the RGBA fixture by GIMP's own
// conversions.
struct Kind {
    const char* name;
    std::vector<Conversion> conversions;
    bool rgbInFile;      // saved as an RGB file: the depth is chosen
    bool referenceAsRgb; // the reference PNG is made after converting to RGB
};

std::vector<Kind> Kinds()
{
    return {
        {"rgb", {Conversion::Flatten}, true, false},
        {"rgba", {}, true, false},
        {"gray", {Conversion::Grayscale, Conversion::Flatten}, false, false},
        // Gray with alpha is saved as RGB with alpha; the host reads a gray
        // and alpha PNG the same way.
        {"graya", {Conversion::Grayscale}, true, false},
        {"indexed", {Conversion::Indexed, Conversion::Flatten}, false, false},
        // Indexed with alpha is saved as RGB with alpha: its reference is the
        // image converted to RGB (GIMP's PNG export would rework the palette).
        {"indexeda", {Conversion::Indexed}, true, true},
    };
}

std::vector<int> DepthsOf(const Kind& kind)
{
    return kind.rgbInFile ? std::vector<int>{0, 16, 24, 32} : std::vector<int>{0};
}

// An indexed export keeps GIMP's indices and entries (those of GIMP's PNG
// export of the image), where targa-host, whose PNG input is read as the
// host holds it, writes each index i as 255 - i: the pixels' colours and
// the rest of the file are what targa-host writes.
void ExpectGimpsIndices(const std::string& exported, const std::string& png, const testutil::Bytes& hostFile)
{
    SCOPED_TRACE(exported);
    gimptest::TgaView ours;
    gimptest::TgaView host;
    std::string error;
    ASSERT_TRUE(gimptest::ParseTga(testutil::ReadFileBytes(exported), ours, error)) << error;
    ASSERT_TRUE(gimptest::ParseTga(hostFile, host, error)) << error;
    host::Document gimps;
    ASSERT_TRUE(gimptest::ReadPng(png, gimps, error)) << error;
    ASSERT_EQ(gimps.modeName(), "indexed");
    EXPECT_EQ(testutil::ReadFileBytes(exported).size(), hostFile.size());
    ASSERT_EQ(ours.pixels.size(), static_cast<std::size_t>(gimps.cols()) * static_cast<std::size_t>(gimps.rows()));
    bool sameIndices = true;
    bool sameColours = true;
    for (int32_t y = 0; y < gimps.rows(); ++y)
        for (int32_t x = 0; x < gimps.cols(); ++x) {
            const uint8_t index = gimps.row(y)[x];
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(gimps.cols()) +
                                   static_cast<std::size_t>(x);
            sameIndices = sameIndices && ours.pixels[at] == index;
            const testutil::Bytes colour{gimps.red[index], gimps.green[index], gimps.blue[index]};
            sameColours = sameColours && ours.colour(ours.pixels[at]) == colour &&
                          host.colour(host.pixels[at]) == colour;
        }
    EXPECT_TRUE(sameIndices) << "GIMP's indices are not kept";
    EXPECT_TRUE(sameColours) << "the pixels' colours differ";
}

TEST(ExportInGimp, EveryKindAtEveryDepthIsWhatTargaHostWrites)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("export-kinds", error)) << error;
    // Several bands of the plug-in's strip at every depth.
    host::Document picture;
    gimptest::FillPattern(picture, 301, 203);
    const std::string fixture = setup.work("fixture.png");
    ASSERT_TRUE(gimptest::WritePng(picture, fixture, error)) << error;

    const std::vector<Kind> kinds = Kinds();
    std::vector<Script> commands;
    for (const Kind& kind : kinds) {
        Script command;
        command.open(Opener::Png, fixture);
        for (const Conversion conversion : kind.conversions)
            command.convert(conversion);
        for (const int depth : DepthsOf(kind))
            command.exportTarga(setup.work(std::string(kind.name) + "-" + std::to_string(depth) + ".tga"), depth);
        // By extension, with the standard arguments alone.
        command.saveByExtension(setup.work(std::string(kind.name) + "-by-extension.tga"));
        if (kind.referenceAsRgb)
            command.convert(Conversion::Rgb);
        commands.push_back(command.exportPng(setup.work(std::string(kind.name) + ".png")).close());
    }
    const BatchRun run = setup.run(commands, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), kinds.size()) << run.output;

    // An export that drops the image's alpha says so, once; no other does.
    std::vector<std::string> dropped;
    for (const Kind& kind : kinds)
        if (std::string(kind.name).back() == 'a' && kind.rgbInFile)
            for (const int depth : {16, 24})
                dropped.push_back("'" + setup.work(std::string(kind.name) + "-" + std::to_string(depth) + ".tga") +
                                  "': its transparency is dropped: a " + std::to_string(depth) +
                                  "-bit file holds no alpha (32 bits keeps it)");
    EXPECT_EQ(run.notes, dropped) << run.output;

    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const Kind& kind = kinds[k];
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(run.commands[k].ok) << run.commands[k].error;
        const std::string reference = setup.work(std::string(kind.name) + ".png");
        for (const int depth : DepthsOf(kind)) {
            SCOPED_TRACE("depth " + std::to_string(depth));
            const std::string expected = setup.work(std::string(kind.name) + "-" + std::to_string(depth) + "-host.tga");
            std::vector<std::string> args{"convert", "--quiet"};
            if (depth != 0)
                args.insert(args.end(), {"--depth", std::to_string(depth)});
            args.insert(args.end(), {reference, expected});
            std::string output;
            ASSERT_EQ(gimptest::RunTargaHost(args, output), 0) << output;
            const testutil::Bytes wanted = testutil::ReadFileBytes(expected);
            ASSERT_GT(wanted.size(), 18u);
            const std::string exported = setup.work(std::string(kind.name) + "-" + std::to_string(depth) + ".tga");
            const std::string byExtension = setup.work(std::string(kind.name) + "-by-extension.tga");
            if (std::string(kind.name) == "indexed") {
                ExpectGimpsIndices(exported, reference, wanted);
                ExpectGimpsIndices(byExtension, reference, wanted);
                continue;
            }
            EXPECT_TRUE(testutil::ReadFileBytes(exported) == wanted) << exported << " differs from " << expected;
            if (depth == 0) {
                EXPECT_TRUE(testutil::ReadFileBytes(byExtension) == wanted)
                    << byExtension << " differs from " << expected;
            }
        }
    }
}

// "Last values" belong to the image: a repeat of an image's export takes the
// depth that image was last exported at, and an image not exported yet
// takes the plug-in's proposal, whatever another image was exported at.
TEST(ExportInGimp, LastValuesAreEachImagesOwn)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("last-values", error)) << error;
    host::Document picture;
    gimptest::FillPattern(picture, 37, 23);
    const std::string fixture = setup.work("fixture.png");
    ASSERT_TRUE(gimptest::WritePng(picture, fixture, error)) << error;
    const std::string reference = setup.work("reference.png");
    const std::string first = setup.work("first-16.tga");
    const std::string repeated = setup.work("repeated.tga");
    const std::string other = setup.work("other.tga");
    const std::string alphaAt32 = setup.work("alpha-32.tga");
    const std::string alphaRepeated = setup.work("alpha-repeated.tga");
    const gimptest::RunMode again = gimptest::RunMode::LastValues;
    const std::vector<Script> commands{
        Script()
            .open(Opener::Png, fixture)
            .convert(Conversion::Flatten)
            .exportPng(reference)
            .exportTarga(first, 16)
            .exportTarga(repeated, 0, again)
            .close(),
        Script().open(Opener::Png, fixture).convert(Conversion::Flatten).exportTarga(other, 0, again).close(),
        // A depth that keeps the alpha is repeated as any other.
        Script().open(Opener::Png, fixture).exportTarga(alphaAt32, 32).exportTarga(alphaRepeated, 0, again).close(),
    };
    const BatchRun run = setup.run(commands, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), commands.size()) << run.output;
    for (const gimptest::CommandStatus& status : run.commands)
        ASSERT_TRUE(status.ok) << status.error;

    struct Case {
        std::string exported;
        std::string depth; // what targa-host writes the same pixels at
    };
    const std::vector<Case> cases{{repeated, "16"}, {other, "24"}, {alphaRepeated, "32"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exported);
        const std::string expected = c.exported + ".host.tga";
        std::string output;
        const std::string& source = c.depth == "32" ? fixture : reference;
        ASSERT_EQ(gimptest::RunTargaHost({"convert", "--quiet", "--depth", c.depth, source, expected}, output), 0)
            << output;
        const testutil::Bytes wanted = testutil::ReadFileBytes(expected);
        ASSERT_GT(wanted.size(), 18u);
        EXPECT_TRUE(testutil::ReadFileBytes(c.exported) == wanted);
    }
}

// A new image of one layer exported so, for the failing exports.
Script ExportCommand(int cols, int rows, gimptest::Base base, const std::string& path, int depth,
                     gimptest::RunMode mode = gimptest::RunMode::NonInteractive)
{
    return Script().newImage(cols, rows, base).exportTarga(path, depth, mode).close();
}

TEST(ExportInGimp, FailuresNameTheFileWriteNothingAndKeepAnOldFile)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("export-failures", error)) << error;
    const std::string keep = setup.work("keep.tga");
    const testutil::Bytes precious{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    testutil::WriteFileBytes(keep, precious);
    const std::string gray = setup.work("gray.tga");
    const std::string badDepth = setup.work("bad-depth.tga");
    const std::string nowhere = setup.work("missing-folder/x.tga");
    const std::string noDisplay = setup.work("no-display.tga");
    host::Document picture;
    gimptest::FillPattern(picture, 8, 8);
    const std::string fixture = setup.work("fixture.png");
    ASSERT_TRUE(gimptest::WritePng(picture, fixture, error)) << error;
    const std::string dropped = setup.work("dropped.tga");
    const std::string repeated = setup.work("repeated.tga");

    using gimptest::Base;
    struct Case {
        Script command;
        std::string path;
        std::string words; // what the message says was wrong
    };
    const std::vector<Case> cases{
        // A TGA header's sizes are 16 bits: refused before any writer runs.
        {ExportCommand(70000, 1, Base::Rgb, keep, 0), keep, "cannot be a TGA file, whose sides are at most 65535"},
        {ExportCommand(8, 8, Base::Gray, gray, 24), gray, "applies to RGB images only"},
        {ExportCommand(8, 8, Base::Rgb, badDepth, 17), badDepth, "is not one the plug-in writes"},
        {ExportCommand(8, 8, Base::Rgb, nowhere, 0), nowhere, "cannot create a file there"},
        // A person's export where GIMP has no display (gimp -i): the options
        // dialog has nowhere to go.
        {ExportCommand(8, 8, Base::Rgb, noDisplay, 0, gimptest::RunMode::Interactive), noDisplay,
         "the options dialog cannot be shown"},
        // A repeat of an image's last export at a depth that drops its
        // alpha asks the person first, and there is no display to ask on.
        {Script()
             .open(Opener::Png, fixture)
             .exportTarga(dropped, 16)
             .exportTarga(repeated, 0, gimptest::RunMode::LastValues)
             .close(),
         repeated, "which the depth it was last exported at, 16 bits per pixel, would drop; the options dialog "
                   "cannot be shown"},
    };
    std::vector<Script> commands;
    for (const Case& c : cases)
        commands.push_back(c.command);
    const BatchRun run = setup.run(commands, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), cases.size()) << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].words);
        EXPECT_FALSE(run.commands[i].ok);
        // A script's call names the file (a person's, GIMP names itself):
        // the words say which file, then what was wrong. The depth argument
        // is checked before the file matters.
        if (cases[i].path != badDepth) {
            EXPECT_NE(run.commands[i].error.find("'" + cases[i].path + "': "), std::string::npos)
                << run.commands[i].error;
        }
        EXPECT_NE(run.commands[i].error.find(cases[i].words), std::string::npos) << run.commands[i].error;
    }
    EXPECT_EQ(testutil::ReadFileBytes(keep), precious);
    // No file of a failed export, nor a temporary one.
    std::vector<std::string> files = gimptest::FilesIn(setup.workDir());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"dropped.tga", "fixture.png", "keep.tga"}));
}

} // namespace

namespace {

using gimptest::TgaView;

// The kind of a TGA file and its pixels, as the tests compare them; a
// 16-bit pixel's attribute bit, which neither writer keeps, is left out.
TgaView ViewOf(const std::string& path)
{
    TgaView view;
    std::string error;
    EXPECT_TRUE(gimptest::ParseTga(testutil::ReadFileBytes(path), view, error)) << path << ": " << error;
    if (view.depth == 16 && (view.type & 7) == 2)
        for (std::size_t i = 1; i < view.pixels.size(); i += 2)
            view.pixels[i] &= 0x7F;
    return view;
}

// GIMP with its user interface on a virtual display: GIMP 2.10's own TGA
// exporter, to which ours hands what it does not write, needs a display
// even when run by a script.
class DelegatedExport : public testing::Test {
protected:
    bool Start(const std::string& name)
    {
        std::string error;
        EXPECT_TRUE(setup.create(name, error)) << error;
        EXPECT_TRUE(display.start(error)) << error;
        // The temporary folders of the exports, where the test sees them.
        temporary = setup.root() + "/tmp";
        std::filesystem::create_directories(temporary);
        setenv("TMPDIR", temporary.c_str(), 1);
        return !testing::Test::HasFailure();
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    GimpSetup setup;
    wintest::VirtualDisplay display;
    std::string temporary;
};

// Overwrite (the export with the last values) of an opened TGA file writes
// the file's kind again: the plug-in writes what it can (16-bit and 24-bit
// uncompressed bottom-up files), GIMP's own exporter the rest (run-length
// data, gray with alpha, top-down rows), 16-bit run-length data comes back
// as 16-bit uncompressed, and each says so once on the terminal.
TEST_F(DelegatedExport, OverwriteKeepsTheFilesKind)
{
    ASSERT_TRUE(Start("overwrite-kind"));
    struct Case {
        const char* sample;
        int type; // what the overwritten file is
        int depth;
        bool topDown;
        std::string note; // what the terminal says of it; "" nothing
    };
    // GIMP 2.10's exporter, run by a plug-in, writes bottom-up rows only.
    const bool topDown = std::string(gimptest::kGimpVersion) == "3";
    const std::string bottomUp = "its rows are written bottom-up";
    const std::vector<Case> cases{
        {"pillow/200x32_rgb_bl_rle.tga", 10, 24, false, "written by GIMP's own TGA exporter, as the file was: run-length"},
        {"pillow/200x32_rgb_bl_raw.tga", 2, 24, false, ""},
        {"tinytga/type2_16bpp_bl.tga", 2, 16, false, ""},
        {"tinytga/type10_16bpp_bl.tga", 2, 16, false, "written at 16 bits per pixel, uncompressed and bottom-up"},
        {"pillow/200x32_la_bl_raw.tga", 3, 16, false, "as the file was: gray with alpha"},
        {"tinytga/type2_24bpp_tl.tga", 2, 24, topDown, topDown ? "as the file was: top-down" : bottomUp},
        {"pillow/200x32_la_tl_rle.tga", 11, 16, topDown,
         topDown ? "as the file was: run-length encoded, top-down, gray with alpha" : bottomUp},
        {"tinytga/image_id.tga", 3, 8, topDown, "the file's image ID (3 bytes) is not written"},
    };
    std::vector<Script> commands;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string copy = setup.work(std::to_string(i) + ".tga");
        testutil::WriteFileBytes(copy, testutil::ReadFileBytes(testutil::SamplePath(cases[i].sample)));
        commands.push_back(Script()
                               .open(Opener::Ours, copy)
                               .exportTarga(copy, 0, gimptest::RunMode::LastValues)
                               .close());
    }
    // GIMP's own exporter's run-length file of the first, for its size.
    const std::string gimps = setup.work("gimps-rle.tga");
    commands.push_back(Script()
                           .open(Opener::GimpsOwnTga, testutil::SamplePath(cases[0].sample))
                           .exportGimpsTga(gimps, true, false)
                           .close());
    const BatchRun run = setup.run(commands, kGimpSeconds, display.name());
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), commands.size()) << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.sample);
        ASSERT_TRUE(run.commands[i].ok) << run.commands[i].error;
        const std::string copy = setup.work(std::to_string(i) + ".tga");
        const TgaView now = ViewOf(copy);
        const TgaView was = ViewOf(testutil::SamplePath(c.sample));
        EXPECT_EQ(now.type, c.type);
        EXPECT_EQ(now.depth, c.depth);
        EXPECT_EQ(now.topDown, c.topDown);
        EXPECT_EQ(now.width, was.width);
        EXPECT_EQ(now.height, was.height);
        EXPECT_TRUE(now.pixels == was.pixels) << "the pixels differ";
        // What the export said of this file (its open may have said that
        // GIMP's loader opened it).
        std::string said;
        for (const std::string& note : run.notes)
            if (note.rfind("'" + copy + "': ", 0) == 0)
                said += note + "\n";
        if (c.note.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.note), std::string::npos) << said;
    }
    const double ours = static_cast<double>(testutil::ReadFileBytes(setup.work("0.tga")).size());
    const double theirs = static_cast<double>(testutil::ReadFileBytes(gimps).size());
    ASSERT_GT(theirs, 18);
    EXPECT_NEAR(ours / theirs, 1.0, 0.01) << ours << " against " << theirs << " bytes";
    for (const std::string& name : gimptest::FilesIn(temporary))
        EXPECT_NE(name.rfind("targa-gimp", 0), 0u) << "a temporary folder is left: " << name;
}

// Images wider than the plug-in writes at the depth that keeps what they
// hold go to GIMP's own exporter before any dialog: a person's export
// (which would wait for the dialog) ends by itself, with the image's pixels.
TEST_F(DelegatedExport, WideImagesGoToGimpsExporterBeforeAnyDialog)
{
    ASSERT_TRUE(Start("wide-export"));
    struct Case {
        const char* name;
        int cols;
        bool alpha;
    };
    const std::vector<Case> cases{{"rgb-22000", 22000, false}, {"rgba-16384", 16384, true}};
    std::vector<Script> commands;
    for (const Case& c : cases) {
        host::Document picture;
        gimptest::FillPattern(picture, c.cols, 7);
        if (!c.alpha)
            for (int32_t y = 0; y < picture.rows(); ++y)
                for (int32_t x = 0; x < picture.cols(); ++x)
                    picture.row(y)[4 * x + 3] = 255;
        std::string error;
        const std::string png = setup.work(std::string(c.name) + ".png");
        ASSERT_TRUE(gimptest::WritePng(picture, png, error)) << error;
        Script command;
        command.open(Opener::Png, png);
        if (!c.alpha)
            command.convert(gimptest::Conversion::Flatten);
        commands.push_back(command.exportPng(setup.work(std::string(c.name) + "-reference.png"))
                               .exportTarga(setup.work(std::string(c.name) + ".tga"), 0, gimptest::RunMode::Interactive)
                               .close());
    }
    const BatchRun run = setup.run(commands, kGimpSeconds, display.name());
    ASSERT_TRUE(run.finished) << "waiting for a dialog?\n" << run.output;
    ASSERT_EQ(run.commands.size(), commands.size()) << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run.commands[i].ok) << run.commands[i].error;
        const TgaView view = ViewOf(setup.work(std::string(c.name) + ".tga"));
        EXPECT_EQ(view.depth, c.alpha ? 32 : 24);
        EXPECT_EQ(view.width, c.cols);
        host::Document reference;
        std::string error;
        ASSERT_TRUE(gimptest::ReadPng(setup.work(std::string(c.name) + "-reference.png"), reference, error)) << error;
        ASSERT_EQ(view.height, reference.rows());
        const std::size_t channels = c.alpha ? 4 : 3;
        ASSERT_EQ(reference.channels(), static_cast<int32_t>(channels));
        bool same = true;
        for (int32_t y = 0; y < reference.rows() && same; ++y) {
            const uint8_t* want = reference.row(y);
            const uint8_t* got = view.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(view.width) * channels;
            for (int32_t x = 0; x < reference.cols() && same; ++x) {
                const std::size_t at = static_cast<std::size_t>(x) * channels;
                // The file's BGR(A) against the PNG's RGB(A).
                same = got[at] == want[at + 2] && got[at + 1] == want[at + 1] && got[at + 2] == want[at] &&
                       (channels == 3 || got[at + 3] == want[at + 3]);
            }
        }
        EXPECT_TRUE(same) << "the pixels differ";
        ASSERT_EQ(run.notes.size(), cases.size()) << run.output;
        EXPECT_NE(run.notes[i].find("is larger than the Targa plug-in writes at " + std::to_string(c.alpha ? 32 : 24) +
                                    " bits per pixel"),
                  std::string::npos)
            << run.notes[i];
    }
}

// A delegated export that fails leaves the file it would replace as it was,
// and nothing beside it: here the temporary folder cannot be made.
TEST_F(DelegatedExport, AFailedDelegatedExportLeavesTheTargetAsItWas)
{
    ASSERT_TRUE(Start("failed-delegation"));
    const std::string notAFolder = setup.work("not-a-folder");
    testutil::WriteFileBytes(notAFolder, {'x'});
    setenv("TMPDIR", notAFolder.c_str(), 1);
    const std::string keep = setup.work("keep.tga");
    const testutil::Bytes precious{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'};
    testutil::WriteFileBytes(keep, precious);
    const BatchRun run = setup.run({ExportCommand(22000, 2, gimptest::Base::Rgb, keep, 0)}, kGimpSeconds,
                                   display.name());
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), 1u) << run.output;
    EXPECT_FALSE(run.commands[0].ok);
    EXPECT_NE(run.commands[0].error.find("'" + keep + "': cannot make a temporary folder in " + notAFolder),
              std::string::npos)
        << run.commands[0].error;
    EXPECT_EQ(testutil::ReadFileBytes(keep), precious);
    std::vector<std::string> files = gimptest::FilesIn(setup.workDir());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"keep.tga", "not-a-folder"}));
}

} // namespace
