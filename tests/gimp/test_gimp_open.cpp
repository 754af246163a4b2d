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
// A group of the corpus: GIMP's own loader, to which ours hands what it
// refuses, takes close to three minutes to refuse oiio/crash3952.tga.
constexpr double kCorpusSeconds = 450;

std::string PngOf(const GimpSetup& setup, std::size_t index, const char* loader = "ours")
{
    return setup.work(std::string(loader) + "-" + std::to_string(index) + ".png");
}

// The refusals for which our loader hands the file to GIMP's own: a type or
// depth the plug-in does not read, a malformed file or one past the
// plug-in's limits, and a file that ends early.
bool FallsBack(int code)
{
    return code == -30500 || code == -30501 || code == -19 || code == -39;
}

bool CutShort(int code)
{
    return code == -19 || code == -39;
}

// The same image: kind, size and, unless only the shape can be compared,
// pixels.
void ExpectSamePng(const std::string& path, const std::string& expectedPath, bool pixels)
{
    host::Document got;
    host::Document expected;
    std::string error;
    ASSERT_TRUE(gimptest::ReadPng(path, got, error)) << error;
    ASSERT_TRUE(gimptest::ReadPng(expectedPath, expected, error)) << error;
    EXPECT_EQ(got.modeName(), expected.modeName());
    EXPECT_EQ(got.cols(), expected.cols());
    EXPECT_EQ(got.rows(), expected.rows());
    if (pixels) {
        EXPECT_TRUE(got.pamRaster() == expected.pamRaster());
    }
}

class CorpusInGimp : public testing::TestWithParam<int> {};

// Each sample opened through our loader gives its MANIFEST pixels; one the
// MANIFEST lists as refused gives GIMP's own loader's image when that opens
// the file, with one note on the terminal and no dialog box (a file cut
// short says who fills its missing rows); else the open fails with our
// words and code, after the file's name (a script's call has no other).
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
    const BatchRun run = setup.run(commands, kCorpusSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), commands.size()) << run.output;

    // The refused samples that opened, then again with GIMP's own loader
    // alone, in a run of their own: GIMP's loader takes minutes to refuse
    // some broken files, which is spent once only.
    std::vector<std::size_t> fallbacks; // the samples whose notes are expected, in order
    std::vector<Script> gimps;
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (group[i].mode == "error" && run.commands[i].ok) {
            fallbacks.push_back(i);
            gimps.push_back(
                Script().open(Opener::GimpsOwnTga, group[i].fullPath()).exportPng(PngOf(setup, i, "gimp")).close());
        }
    }
    const BatchRun gimpsRun = setup.run(gimps, kGimpSeconds);
    ASSERT_TRUE(gimpsRun.finished) << gimpsRun.output;
    ASSERT_EQ(gimpsRun.commands.size(), gimps.size()) << gimpsRun.output;

    for (std::size_t i = 0; i < group.size(); ++i) {
        const SampleEntry& e = group[i];
        SCOPED_TRACE(e.path);
        ASSERT_TRUE(e.problem.empty()) << e.problem;
        const gimptest::CommandStatus& status = run.commands[i];
        const std::string code = "(result " + std::to_string(e.errorCode) + " ";
        if (e.mode == "error") {
            if (status.ok) {
                // Only a refusal of the file goes to GIMP's loader, and what
                // ours gave is what GIMP's loader gives. GIMP's loader leaves
                // the pixels a file cut short lacks as whatever its memory
                // held, which differs from one open to the next: of those
                // files only the shape is compared.
                EXPECT_TRUE(FallsBack(e.errorCode));
                const auto at = std::find(fallbacks.begin(), fallbacks.end(), i) - fallbacks.begin();
                ASSERT_TRUE(gimpsRun.commands[static_cast<std::size_t>(at)].ok);
                ExpectSamePng(PngOf(setup, i), PngOf(setup, i, "gimp"), !CutShort(e.errorCode));
                continue;
            }
            EXPECT_NE(status.error.find(code), std::string::npos) << status.error;
            EXPECT_NE(status.error.find("'" + e.fullPath() + "': "), std::string::npos) << status.error;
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
    EXPECT_TRUE(run.pluginMessages.empty()) << run.output;
    ASSERT_EQ(run.notes.size(), fallbacks.size()) << run.output;
    for (std::size_t k = 0; k < fallbacks.size(); ++k) {
        const SampleEntry& e = group[fallbacks[k]];
        EXPECT_EQ(run.notes[k].find("'" + e.fullPath() + "' opened with GIMP's own TGA loader, since the Targa "
                                    "plug-in does not read it: "),
                  0u)
            << run.notes[k];
        EXPECT_EQ(run.notes[k].find("GIMP's loader fills the rows it lacks") != std::string::npos, CutShort(e.errorCode))
            << run.notes[k];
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

// A file shorter than a header, which GIMP's own loader refuses too: the
// open fails with our words and code, after the file's name, and leaves no
// image.
TEST(OpenInGimp, AMalformedFileFailsWithOurWordsAndLeavesNoImage)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("broken-file", error)) << error;
    testutil::Bytes bytes = testutil::ReadFileBytes(testutil::SamplePath("pillow/200x32_rgb_tl_raw.tga"));
    ASSERT_GT(bytes.size(), 10u);
    bytes.resize(10);
    const std::string broken = setup.work("cut short.tga");
    testutil::WriteFileBytes(broken, bytes);

    const BatchRun run = setup.run({Script().open(Opener::Ours, broken), Script().sayImageCount()}, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), 2u) << run.output;
    EXPECT_FALSE(run.commands[0].ok);
    const std::string& message = run.commands[0].error;
    EXPECT_NE(message.find(gimptest::FailureWords(gimptest::kLoadProcedure) + "'" + broken +
                           "': malformed file (result -30501 at Read Start)"),
              std::string::npos)
        << message;
    EXPECT_TRUE(run.pluginMessages.empty()) << run.output;
    EXPECT_EQ(run.messages, std::vector<std::string>{"images 0"}) << run.output;
}

// An indexed image's colour map is as long as its pixels need, up to the
// highest index they use, though the file's map (and what the host
// receives) has 256 entries.
TEST(OpenInGimp, AnIndexedImageKeepsTheColoursItsPixelsUse)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("colours", error)) << error;
    struct Case {
        int highest; // the highest index the pixels use
        std::string message;
    };
    const std::vector<Case> cases{{67, "colours 68"}, {0, "colours 1"}, {255, "colours 256"}};
    std::vector<Script> commands;
    for (const Case& c : cases) {
        testutil::TgaFields tga;
        tga.imageType = 1;
        tga.pixelDepth = 8;
        tga.colorMapType = 1;
        tga.colorMapLength = 256;
        tga.colorMapEntryBits = 24;
        for (int i = 0; i < 256 * 3; ++i)
            tga.colorMap.push_back(static_cast<uint8_t>(i * 7));
        tga.width = 16;
        tga.height = 17;
        for (int i = 0; i < tga.width * tga.height; ++i)
            tga.pixels.push_back(static_cast<uint8_t>(i % (c.highest + 1)));
        const std::string path = setup.work("highest-" + std::to_string(c.highest) + ".tga");
        testutil::WriteFileBytes(path, testutil::BuildTga(tga));
        commands.push_back(Script().open(Opener::Ours, path).sayColourCount().close());
    }
    const BatchRun run = setup.run(commands, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), cases.size()) << run.output;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(run.commands[i].ok) << run.commands[i].error;
        expected.push_back(cases[i].message);
    }
    EXPECT_EQ(run.messages, expected) << run.output;
}

// Wide and tall files Pillow writes, which the plug-in's rows cannot hold:
// each opens through our loader with GIMP's own loader's pixels, and one
// note on the terminal.
TEST(OpenInGimp, FilesTooWideForThePluginOpenWithGimpsLoader)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("wide-files", error)) << error;
    struct Case {
        const char* name;
        const char* mode;
        int cols;
        int rows;
        bool runLength;
    };
    // Just past the widest the plug-in reads at each depth, and a side past
    // 30000.
    const std::vector<Case> cases{{"rgb-21845", "RGB", 21845, 3, false},
                                  {"rgb-rle-21718", "RGB", 21718, 3, true},
                                  {"rgba-16384", "RGBA", 16384, 3, false},
                                  {"tall-40000", "RGB", 4, 40000, false}};
    std::string program = "import sys\nfrom PIL import Image\n";
    std::vector<std::string> names;
    for (const Case& c : cases) {
        const std::string path = setup.work(std::string(c.name) + ".tga");
        names.push_back(path);
        program += "im = Image.new('" + std::string(c.mode) + "', (" + std::to_string(c.cols) + ", " +
                   std::to_string(c.rows) + "))\n";
        program += "im.putdata([((x * 7) % 256, (y * 5) % 256, (x + y) % 256, (x * 3 + y) % 256) for y in range(" +
                   std::to_string(c.rows) + ") for x in range(" + std::to_string(c.cols) + ")])\n";
        program += "im.save('" + path + "'" + (c.runLength ? ", compression='tga_rle'" : "") + ")\n";
    }
    ASSERT_TRUE(gimptest::RunPillow(program, {}, error)) << error;
    std::vector<Script> commands;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        commands.push_back(Script().open(Opener::Ours, names[i]).exportPng(PngOf(setup, i)).close());
        commands.push_back(Script().open(Opener::GimpsOwnTga, names[i]).exportPng(PngOf(setup, i, "gimp")).close());
    }
    const BatchRun run = setup.run(commands, kGimpSeconds);
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), commands.size()) << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(run.commands[2 * i].ok) << run.commands[2 * i].error;
        ASSERT_TRUE(run.commands[2 * i + 1].ok) << run.commands[2 * i + 1].error;
        // The host reads no PNG past 30000 pixels a side: GIMP's two PNG
        // files are compared as they are.
        const testutil::Bytes ours = testutil::ReadFileBytes(PngOf(setup, i));
        ASSERT_FALSE(ours.empty());
        EXPECT_TRUE(ours == testutil::ReadFileBytes(PngOf(setup, i, "gimp")));
    }
    EXPECT_TRUE(run.pluginMessages.empty()) << run.output;
    ASSERT_EQ(run.notes.size(), cases.size()) << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(run.notes[i].find("'" + names[i] + "' opened with GIMP's own TGA loader"), 0u) << run.notes[i];
}

// The index bytes and the colour map of an indexed file as the tests
// compare them: every pixel's index, and each used index's entry.
void ExpectSameIndices(const std::string& before, const std::string& after)
{
    gimptest::TgaView old;
    gimptest::TgaView now;
    std::string error;
    ASSERT_TRUE(gimptest::ParseTga(testutil::ReadFileBytes(before), old, error)) << before << ": " << error;
    ASSERT_TRUE(gimptest::ParseTga(testutil::ReadFileBytes(after), now, error)) << after << ": " << error;
    ASSERT_EQ(old.depth, 8);
    ASSERT_EQ(now.depth, 8);
    ASSERT_EQ(now.type & 7, 1) << "colour-mapped";
    EXPECT_TRUE(old.pixels == now.pixels) << "the indices differ";
    std::vector<bool> used(256, false);
    for (const uint8_t index : old.pixels)
        used[index] = true;
    for (int i = 0; i < 256; ++i) {
        if (!used[static_cast<std::size_t>(i)])
            continue;
        const testutil::Bytes b = now.colour(i);
        ASSERT_FALSE(b.empty()) << "index " << i << " has no entry";
        EXPECT_TRUE(old.colour(i) == b) << "entry " << i;
    }
}

// Indexed files from Pillow, ImageMagick, netpbm and our own writer, opened
// and overwritten (Overwrite runs the export with the last values), keep
// every index and every used entry; so does a file opened by GIMP's own
// loader and exported by ours.
TEST(OpenInGimp, IndexedFilesKeepTheirIndicesThroughOpenAndOverwrite)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("indices", error)) << error;
    // Overwrite of a run-length file runs GIMP's own exporter, which in
    // GIMP 2.10 needs a display.
    wintest::VirtualDisplay display;
    ASSERT_TRUE(display.start(error)) << error;
    // 100 colours, the pixels using each in no order.
    const std::string program = R"(import sys
from PIL import Image
p = Image.new('P', (23, 11))
p.putpalette([(i * 37 + k * 91) % 256 for i in range(100) for k in range(3)])
p.putdata([(x * 7 + y * 13) % 100 for y in range(11) for x in range(23)])
p.save(sys.argv[1] + '/pillow_raw.tga')
p.save(sys.argv[1] + '/pillow_rle.tga', compression='tga_rle')
p.save(sys.argv[1] + '/source.png')
p.convert('RGB').save(sys.argv[1] + '/source.ppm')
)";
    ASSERT_TRUE(gimptest::RunPillow(program, {setup.workDir()}, error)) << error;
    const std::string dir = setup.workDir() + "/";
    ASSERT_TRUE(gimptest::RunShell("ppmtotga -cmap -norle " + dir + "source.ppm > " + dir + "netpbm_raw.tga", error))
        << error;
    ASSERT_TRUE(gimptest::RunShell("ppmtotga -cmap " + dir + "source.ppm > " + dir + "netpbm_rle.tga", error))
        << error;
    std::string output;
    ASSERT_EQ(gimptest::RunTargaHost({"convert", "--quiet", dir + "source.png", dir + "ours.tga"}, output), 0)
        << output;
    for (const char* kept : {"imagemagick_p_raw.tga", "imagemagick_p_rle.tga"})
        testutil::WriteFileBytes(dir + kept, testutil::ReadFileBytes(gimptest::KeptFile(kept)));

    struct Case {
        std::string name;
        Opener opener;
    };
    const std::vector<Case> cases{{"pillow_raw.tga", Opener::Ours},        {"pillow_rle.tga", Opener::Ours},
                                  {"imagemagick_p_raw.tga", Opener::Ours}, {"imagemagick_p_rle.tga", Opener::Ours},
                                  {"netpbm_raw.tga", Opener::Ours},        {"netpbm_rle.tga", Opener::Ours},
                                  {"ours.tga", Opener::Ours},              {"pillow_raw.tga", Opener::GimpsOwnTga}};
    std::vector<Script> commands;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string original = dir + cases[i].name;
        const std::string copy = dir + std::to_string(i) + "-" + cases[i].name;
        testutil::WriteFileBytes(copy, testutil::ReadFileBytes(original));
        commands.push_back(Script()
                               .open(cases[i].opener, copy)
                               .exportTarga(copy, 0, gimptest::RunMode::LastValues)
                               .close());
    }
    const BatchRun run = setup.run(commands, kGimpSeconds, display.name());
    ASSERT_TRUE(run.finished) << run.output;
    ASSERT_EQ(run.commands.size(), commands.size()) << run.output;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + "-" + cases[i].name);
        ASSERT_TRUE(run.commands[i].ok) << run.commands[i].error;
        ExpectSameIndices(dir + cases[i].name, dir + std::to_string(i) + "-" + cases[i].name);
    }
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

// install.sh puts stripped binaries in; uninstall takes out the four files
// and their folder, nothing else of the profile, and GIMP no longer has the
// procedures.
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
    // Installed stripped, as a person's install is (a sanitizer build keeps
    // the symbols its reports name): no symbol table beside the dynamic one.
    for (const std::string& binary : {folder + "/" + gimptest::kPluginProgram, folder + "/targa.so",
                                      folder + "/libtoolbox.so"}) {
        SCOPED_TRACE(binary);
        const std::string bytes = gimptest::ReadText(setup.profile() + "/" + binary);
        ASSERT_NE(bytes.find(".dynsym"), std::string::npos);
#ifdef TARGA_SANITIZED
        EXPECT_NE(bytes.find(".symtab"), std::string::npos);
#else
        EXPECT_EQ(bytes.find(".symtab"), std::string::npos);
#endif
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
