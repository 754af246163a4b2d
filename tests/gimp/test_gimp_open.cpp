// Opening TGA files in GIMP through targa-gimp: every sample of the
// real-world corpus, exported again with GIMP's own PNG export, gives the
// pixels its MANIFEST lists, or fails with its code in the message; GIMP
// takes our loader before its own; the image-resource block lives on as a
// parasite through an XCF file; a broken file leaves no image behind; the
// installer takes out again exactly what it put in.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gimp_support.h"
#include "manifest.h"
#include "sha256.h"
#include "window_support.h"

namespace {

using gimptest::BatchRun;
using gimptest::GimpSetup;
using gimptest::Opener;
using gimptest::Script;
using testutil::SampleEntry;

// GIMP starts once per group: a start costs seconds, each file a fraction of one.
constexpr int kGroups = 8;
// A whole run of GIMP, under the load of a parallel test run.
constexpr double kGimpSeconds = 300;

std::string PngOf(const GimpSetup& setup, std::size_t index)
{
    return setup.work("sample-" + std::to_string(index) + ".png");
}

class CorpusInGimp : public testing::TestWithParam<int> {};

TEST_P(CorpusInGimp, OpensEverySampleAsListed)
{
    std::vector<SampleEntry> group;
    const std::vector<SampleEntry> all = testutil::LoadManifest();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (static_cast<int>(i % kGroups) == GetParam())
            group.push_back(all[i]);
    ASSERT_FALSE(group.empty());

    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("corpus-" + std::to_string(GetParam()), error)) << error;
    std::vector<Script> commands;
    for (std::size_t i = 0; i < group.size(); ++i)
        commands.push_back(Script().open(Opener::Ours, group[i].fullPath()).exportPng(PngOf(setup, i)).close());
    const BatchRun run = setup.run(commands, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), group.size()) << run.output;

    for (std::size_t i = 0; i < group.size(); ++i) {
        const SampleEntry& e = group[i];
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(e.problem.empty()) << e.problem;
        const gimptest::CommandStatus& status = run.commands[i];
        if (e.mode == "error") {
            EXPECT_FALSE(status.ok);
            // The host's one line: the file, what was wrong, the code.
            EXPECT_NE(status.error.find(e.fullPath() + ": "), std::string::npos) << status.error;
            EXPECT_NE(status.error.find("(result " + std::to_string(e.errorCode) + " "), std::string::npos)
                << status.error;
            EXPECT_FALSE(gimptest::Exists(PngOf(setup, i)));
            continue;
        }
        ASSERT_TRUE(status.ok) << status.error;
        host::Document document;
        ASSERT_TRUE(gimptest::ReadPng(PngOf(setup, i), document, error)) << error;
        // GIMP's PNG export keeps the image's kind: gray, a palette, RGB, RGBA.
        EXPECT_EQ(document.modeName(), e.mode);
        EXPECT_EQ(document.cols(), e.width);
        EXPECT_EQ(document.rows(), e.height);
        EXPECT_EQ(testutil::Sha256Hex(document.pamRaster()), e.sha256);
    }
}

INSTANTIATE_TEST_SUITE_P(Manifest, CorpusInGimp, testing::Range(0, kGroups));

// The bytes of a resource block as a host would store them: every byte
// value, zeros included.
testutil::Bytes ResourceBlock()
{
    testutil::Bytes block;
    for (int i = 0; i < 700; ++i)
        block.push_back(static_cast<uint8_t>((i * 37) % 256));
    return block;
}

// Opened by extension, the file goes to our loader (GIMP's own has no
// parasite to give); the block survives an XCF file and comes back out
// in the exported file, which is then the original byte for byte.
TEST(OpenInGimp, ByExtensionTakesOurLoaderAndTheBlockSurvivesXcf)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("open-by-extension", error)) << error;
    host::Document picture;
    gimptest::FillPattern(picture, 29, 17);
    const std::string png = setup.work("picture.png");
    ASSERT_TRUE(gimptest::WritePng(picture, png, error)) << error;
    const std::string block = setup.work("block.bin");
    testutil::WriteFileBytes(block, ResourceBlock());
    const std::string original = setup.work("original.tga");
    std::string output;
    ASSERT_EQ(gimptest::RunTargaHost({"convert", "--quiet", "--resource-block", block, png, original}, output), 0)
        << output;

    const std::string xcf = setup.work("kept.xcf");
    const std::string exported = setup.work("exported.tga");
    const std::string byExtension = setup.work("by-extension.tga");
    const Script openAndSave = Script()
                                   .open(Opener::ByExtension, original)
                                   .sayResolution()
                                   .sayParasite("targa-image-resource-block")
                                   .saveXcf(xcf)
                                   .close();
    const Script fromXcf =
        Script().open(Opener::Xcf, xcf).exportTarga(exported, 0).saveByExtension(byExtension).close();
    // A file without a footer, which no signature matches: GIMP goes by the
    // extension alone. Our loader reports 72 pixels per inch.
    const std::string plain = testutil::SamplePath("pillow/200x32_rgb_bl_raw.tga");
    const Script plainResolution = Script().open(Opener::ByExtension, plain).sayResolution().close();
    // A file with the footer under a name no loader claims: the signature
    // alone leads GIMP to ours.
    const std::string renamed = setup.work("footer.img");
    testutil::WriteFileBytes(renamed, testutil::ReadFileBytes(original));
    const Script bySignature =
        Script().open(Opener::ByExtension, renamed).sayParasite("targa-image-resource-block").close();
    const BatchRun run = setup.run({openAndSave, fromXcf, plainResolution, bySignature}, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), 4u) << run.output;
    for (const gimptest::CommandStatus& status : run.commands)
        EXPECT_TRUE(status.ok) << status.error << "\n" << run.output;
    EXPECT_EQ(run.messages, (std::vector<std::string>{"resolution 72.0 72.0", "parasite targa-image-resource-block",
                                                  "resolution 72.0 72.0", "parasite targa-image-resource-block"}))
        << run.output;

    const testutil::Bytes expected = testutil::ReadFileBytes(original);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(testutil::ReadFileBytes(exported), expected);
    EXPECT_EQ(testutil::ReadFileBytes(byExtension), expected);
    const std::string extracted = setup.work("extracted.bin");
    ASSERT_EQ(gimptest::RunTargaHost({"convert", "--quiet", "--extract-resource-block", extracted, exported,
                                      setup.work("exported.png")},
                                     output),
              0)
        << output;
    EXPECT_EQ(testutil::ReadFileBytes(extracted), ResourceBlock());
}

// A file cut short in its pixels: the message names the file and the code,
// and the image that was being filled is gone.
TEST(OpenInGimp, BrokenFileNamesTheFileAndCodeAndLeavesNoImage)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("broken-file", error)) << error;
    testutil::Bytes bytes = testutil::ReadFileBytes(testutil::SamplePath("pillow/200x32_rgb_tl_raw.tga"));
    ASSERT_GT(bytes.size(), 10000u);
    bytes.resize(bytes.size() / 2);
    const std::string broken = setup.work("cut \"short\".tga");
    testutil::WriteFileBytes(broken, bytes);

    const BatchRun run = setup.run({Script().open(Opener::Ours, broken), Script().sayImageCount()}, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), 2u) << run.output;
    EXPECT_FALSE(run.commands[0].ok);
    EXPECT_NE(run.commands[0].error.find(gimptest::FailureWords(gimptest::kLoadProcedure) + broken + ": "),
              std::string::npos)
        << run.commands[0].error;
    EXPECT_NE(run.commands[0].error.find("(result -19 at Read Continue)"), std::string::npos) << run.commands[0].error;
    EXPECT_EQ(run.messages, std::vector<std::string>{"images 0"}) << run.output;
}

} // namespace

namespace {

std::vector<std::string> TreeOf(const std::string& dir)
{
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        paths.push_back(std::filesystem::relative(entry.path(), dir).string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// install.sh uninstall takes out the four files and their folder, nothing
// else of the profile, and GIMP no longer has the procedures.
TEST(GimpInstall, UninstallRemovesExactlyWhatInstallAdded)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("install", error)) << error;
    std::vector<std::string> expected = TreeOf(setup.profile());
    const std::string folder = std::string("plug-ins/") + gimptest::kPluginProgram;
    for (const std::string& gone : {folder, folder + "/" + gimptest::kPluginProgram, folder + "/targa.so",
                                    folder + "/libtoolbox.so",
                                    folder + "/targa-resources.json"}) {
        const auto at = std::find(expected.begin(), expected.end(), gone);
        ASSERT_NE(at, expected.end()) << gone << " was not installed";
        expected.erase(at);
    }
    const std::string log = setup.root() + "/uninstall.txt";
    ASSERT_EQ(wintest::Run({TARGA_GIMP_INSTALL, "uninstall"}, "", log, 60), 0) << gimptest::ReadText(log);
    EXPECT_EQ(TreeOf(setup.profile()), expected);

    const std::string sample = testutil::SamplePath("pillow/200x32_rgb_bl_raw.tga");
    const BatchRun run = setup.run({Script().open(Opener::Ours, sample)}, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), 1u) << run.output;
    EXPECT_FALSE(run.commands[0].ok);
    EXPECT_NE(run.commands[0].error.find(gimptest::MissingProcedureWords(gimptest::kLoadProcedure)),
              std::string::npos)
        << run.commands[0].error;
}

} // namespace
