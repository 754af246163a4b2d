// Exporting from GIMP through targa-gimp: an image of each kind GIMP has,
// exported at each depth, is byte for byte the file targa-host convert
// writes from the same pixels (exported from the same image with GIMP's own
// PNG export); gimp-file-save by extension gives the dialog's proposal; a
// failed export names the file, writes nothing and leaves an existing file
// as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gimp_support.h"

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
            EXPECT_TRUE(testutil::ReadFileBytes(exported) == wanted) << exported << " differs from " << expected;
            if (depth == 0) {
                const std::string byExtension = setup.work(std::string(kind.name) + "-by-extension.tga");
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
        // The host refuses an image wider than its 16-bit sizes.
        {ExportCommand(40000, 1, Base::Rgb, keep, 0), keep, "too large"},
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
    EXPECT_NE(run.commands[0].error.find("(result -50)"), std::string::npos) << run.commands[0].error;
    EXPECT_EQ(testutil::ReadFileBytes(keep), precious);
    // No file of a failed export, nor a temporary one.
    std::vector<std::string> files = gimptest::FilesIn(setup.workDir());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"dropped.tga", "fixture.png", "keep.tga"}));
}

} // namespace
