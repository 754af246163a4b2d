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
using gimptest::Quote;

constexpr double kGimpSeconds = 300;

// One kind of GIMP image, made from the RGBA fixture by GIMP's own
// conversions.
struct Kind {
    const char* name;
    const char* convert;   // Script-Fu on img
    bool rgbInFile;        // saved as an RGB file: the depth is chosen
    bool referenceAsRgb;   // the reference PNG is made after converting to RGB
};

const char* const kIndexed = "(gimp-image-convert-indexed img CONVERT-DITHER-NONE CONVERT-PALETTE-GENERATE 200 FALSE "
                             "FALSE \"\")";

std::vector<Kind> Kinds()
{
    static const std::string indexed = std::string(kIndexed) + " (gimp-image-flatten img)";
    return {
        {"rgb", "(gimp-image-flatten img)", true, false},
        {"rgba", "", true, false},
        {"gray", "(gimp-image-convert-grayscale img) (gimp-image-flatten img)", false, false},
        // Gray with alpha is saved as RGB with alpha; the host reads a gray
        // and alpha PNG the same way.
        {"graya", "(gimp-image-convert-grayscale img)", true, false},
        {"indexed", indexed.c_str(), false, false},
        // Indexed with alpha is saved as RGB with alpha: its reference is the
        // image converted to RGB (GIMP's PNG export would rework the palette).
        {"indexeda", kIndexed, true, true},
    };
}

std::vector<int> DepthsOf(const Kind& kind)
{
    return kind.rgbInFile ? std::vector<int>{0, 16, 24, 32} : std::vector<int>{0};
}

std::string Drawable()
{
    return "(car (gimp-image-get-active-drawable img))";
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
    std::vector<std::string> commands;
    for (const Kind& kind : kinds) {
        std::string command = "(let* ((img (car (file-png-load RUN-NONINTERACTIVE " + Quote(fixture) + " " +
                              Quote(fixture) + ")))) " + kind.convert;
        for (const int depth : DepthsOf(kind)) {
            const std::string out = setup.work(std::string(kind.name) + "-" + std::to_string(depth) + ".tga");
            command += " (file-targa-save RUN-NONINTERACTIVE img " + Drawable() + " " + Quote(out) + " " + Quote(out) +
                       " " + std::to_string(depth) + ")";
        }
        // By extension, with the standard arguments alone.
        const std::string byExtension = setup.work(std::string(kind.name) + "-by-extension.tga");
        command += " (gimp-file-save RUN-NONINTERACTIVE img " + Drawable() + " " + Quote(byExtension) + " " +
                   Quote(byExtension) + ")";
        if (kind.referenceAsRgb)
            command += " (gimp-image-convert-rgb img)";
        command += " " + gimptest::PngExport(setup.work(std::string(kind.name) + ".png")) + " (gimp-image-delete img))";
        commands.push_back(command);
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

// A new image with one layer, for the failing exports.
std::string NewImage(int cols, int rows, const char* base, const char* type)
{
    const std::string w = std::to_string(cols);
    const std::string h = std::to_string(rows);
    return std::string("(img (car (gimp-image-new ") + w + " " + h + " " + base + "))) (layer (car (gimp-layer-new img " +
           w + " " + h + " " + type + " \"layer\" 100 LAYER-MODE-NORMAL)))";
}

std::string ExportCommand(const std::string& image, const std::string& path, int depth,
                          const std::string& runMode = "RUN-NONINTERACTIVE")
{
    return "(let* (" + image + ") (gimp-image-insert-layer img layer 0 0) (file-targa-save " + runMode + " img "
           "layer " + Quote(path) + " " + Quote(path) + " " + std::to_string(depth) + ") (gimp-image-delete img))";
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

    struct Case {
        std::string command;
        std::string path;
        std::string words; // what the message says was wrong
    };
    const std::vector<Case> cases{
        // The host refuses an image wider than its 16-bit sizes.
        {ExportCommand(NewImage(40000, 1, "RGB", "RGB-IMAGE"), keep, 0), keep, "too large"},
        {ExportCommand(NewImage(8, 8, "GRAY", "GRAY-IMAGE"), gray, 24), gray, "applies to RGB images only"},
        {ExportCommand(NewImage(8, 8, "RGB", "RGB-IMAGE"), badDepth, 17), badDepth, "is not one the plug-in writes"},
        {ExportCommand(NewImage(8, 8, "RGB", "RGB-IMAGE"), nowhere, 0), nowhere, "cannot create a file there"},
        // A person's export where GIMP has no display (gimp -i): the options
        // dialog has nowhere to go.
        {ExportCommand(NewImage(8, 8, "RGB", "RGB-IMAGE"), noDisplay, 0, "RUN-INTERACTIVE"), noDisplay,
         "the options dialog cannot be shown"},
    };
    std::vector<std::string> commands;
    for (const Case& c : cases)
        commands.push_back(c.command);
    const BatchRun run = setup.run(commands, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), cases.size()) << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].words);
        EXPECT_FALSE(run.commands[i].ok);
        EXPECT_NE(run.commands[i].error.find(cases[i].path + ": "), std::string::npos) << run.commands[i].error;
        EXPECT_NE(run.commands[i].error.find(cases[i].words), std::string::npos) << run.commands[i].error;
    }
    EXPECT_NE(run.commands[0].error.find("(result -50)"), std::string::npos) << run.commands[0].error;
    EXPECT_EQ(testutil::ReadFileBytes(keep), precious);
    // No file of a failed export, nor a temporary one.
    EXPECT_EQ(gimptest::FilesIn(setup.workDir()), std::vector<std::string>{"keep.tga"});
}

} // namespace
