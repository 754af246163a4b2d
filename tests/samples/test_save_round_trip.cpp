// Saving through the host's save path and the real plug-in: every MANIFEST
// sample that opens is saved, at the depth the options dialog proposes and
// at each depth it offers for RGB images, and opened again with the same
// pixels (after the 5-bit truncation of 16-bit saves); each file has exactly
// the size the plug-in estimated.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/session.h"
#include "manifest.h"
#include "toolbox_control.h"

namespace {

using testutil::Bytes;
using testutil::SampleEntry;

class SaveRoundTrip : public testing::TestWithParam<SampleEntry> {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(plugin().loaded());
        std::string error;
        ASSERT_TRUE(host::LoadDialogResources("", error)) << error;
    }
    static const host::PluginModule& plugin() { return testutil::TestPlugin(); }

    // Saves doc to a file at the depth given (0 = the proposal, by Return
    // alone in the options dialog), opens the file again into back.
    void SaveAndReopen(host::Document& doc, int depth, host::Document& back, int32_t& size)
    {
        host::PluginSession session(plugin());
        host::SaveOptions options;
        if (doc.colorMode() == modeRGB)
            options.beforeOptionsStart = [depth] {
                std::string error;
                ASSERT_TRUE(host::ScriptOptionsDialog(depth, error)) << error;
            };
        int32_t planned = 0;
        host::Outcome outcome = host::PlanSave(session, doc, planned, options);
        ASSERT_TRUE(outcome.ok()) << outcome.describe();
        outcome = host::SaveDocumentFile(session, dir_.file("saved.tga"), doc, size, options);
        ASSERT_TRUE(outcome.ok()) << outcome.describe();
        EXPECT_EQ(size, planned);
        EXPECT_EQ(static_cast<int32_t>(testutil::ReadFileBytes(dir_.file("saved.tga")).size()), size);
        EXPECT_EQ(session.services().liveBuffers(), 0u);
        EXPECT_EQ(session.services().liveHandles(), 0u);

        host::PluginSession reader(plugin());
        outcome = host::OpenDocumentFile(reader, dir_.file("saved.tga"), back);
        ASSERT_TRUE(outcome.ok()) << outcome.describe();
    }

    // Opens the sample through the plug-in into doc.
    static void OpenSample(const SampleEntry& e, host::Document& doc)
    {
        ASSERT_TRUE(e.problem.empty()) << e.problem;
        host::PluginSession session(plugin());
        const host::Outcome outcome = host::OpenDocumentFile(session, e.fullPath(), doc);
        ASSERT_TRUE(outcome.ok()) << outcome.describe();
    }

    testutil::TempDir dir_;
};

// What a 16-bit save keeps of an 8-bit sample: its top five bits, widened
// again as the plug-in reads them.
uint8_t Truncated5(uint8_t v)
{
    const auto five = static_cast<uint8_t>(v >> 3);
    return static_cast<uint8_t>((five << 3) | (five >> 2));
}

Bytes RgbOf(const host::Document& doc)
{
    Bytes rgb;
    const auto channels = static_cast<std::size_t>(doc.channels());
    for (std::size_t i = 0; i < doc.pixels().size(); i += channels)
        rgb.insert(rgb.end(), doc.pixels().begin() + static_cast<long>(i),
                   doc.pixels().begin() + static_cast<long>(i + 3));
    return rgb;
}

TEST_P(SaveRoundTrip, ProposedDepthKeepsEveryPixel)
{
    host::Document doc;
    OpenSample(GetParam(), doc);
    if (HasFatalFailure())
        return;
    host::Document back;
    int32_t size = 0;
    SaveAndReopen(doc, 0, back, size);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(back.modeName(), doc.modeName());
    EXPECT_EQ(back.rows(), doc.rows());
    EXPECT_EQ(back.cols(), doc.cols());
    EXPECT_EQ(back.pamRaster(), doc.pamRaster());
    if (doc.colorMode() == modeIndexed) {
        EXPECT_EQ(back.pixels(), doc.pixels());
    }
    // Header, colour map, pixels and footer, nothing else.
    const int32_t pixelBytes = doc.rows() * doc.cols() * (doc.colorMode() == modeRGB ? doc.channels() : 1);
    EXPECT_EQ(size, 18 + (doc.colorMode() == modeIndexed ? 768 : 0) + pixelBytes + 26);
}

class SaveRgbDepths : public SaveRoundTrip {};

TEST_P(SaveRgbDepths, EveryOfferedDepthKeepsWhatItCan)
{
    host::Document doc;
    OpenSample(GetParam(), doc);
    if (HasFatalFailure())
        return;
    for (int depth : {16, 24, 32}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        host::Document back;
        int32_t size = 0;
        SaveAndReopen(doc, depth, back, size);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(size, 18 + doc.rows() * doc.cols() * depth / 8 + 26);
        EXPECT_EQ(back.channels(), depth == 32 ? 4 : 3);
        Bytes expected = RgbOf(doc);
        if (depth == 16)
            for (uint8_t& v : expected)
                v = Truncated5(v);
        EXPECT_EQ(RgbOf(back), expected);
        if (depth == 32 && doc.channels() == 4) {
            EXPECT_EQ(back.pixels(), doc.pixels());
        }
    }
}

std::vector<SampleEntry> RgbSamples()
{
    std::vector<SampleEntry> rgb;
    for (const SampleEntry& e : testutil::LoadManifestOpening())
        if (e.mode == "rgb" || e.mode == "rgba" || !e.problem.empty())
            rgb.push_back(e);
    return rgb;
}

INSTANTIATE_TEST_SUITE_P(Manifest, SaveRoundTrip, testing::ValuesIn(testutil::LoadManifestOpening()),
                         [](const testing::TestParamInfo<SampleEntry>& p) { return testutil::SampleTestName(p.param); });
INSTANTIATE_TEST_SUITE_P(Manifest, SaveRgbDepths, testing::ValuesIn(RgbSamples()),
                         [](const testing::TestParamInfo<SampleEntry>& p) { return testutil::SampleTestName(p.param); });

} // namespace
