// Every real-world file of the sample MANIFEST, opened through the real
// plug-in (loaded with dlopen) and the host's open path: the colour mode,
// the size and the SHA-256 of the PAM raster, or the listed failure.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "host/document.h"
#include "host/session.h"
#include "manifest.h"
#include "sha256.h"
#include "toolbox_control.h"

namespace {

using testutil::SampleEntry;

class Samples : public testing::TestWithParam<SampleEntry> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(plugin().loaded()); }
    static const host::PluginModule& plugin() { return testutil::TestPlugin(); }
};

TEST(SamplesManifest, ListsEveryFile)
{
    // A MANIFEST that cannot be found or parsed would leave the suite empty.
    EXPECT_GT(testutil::LoadManifest().size(), 100u);
}

TEST_P(Samples, OpensAsListed)
{
    const SampleEntry& e = GetParam();
    ASSERT_NE(e.mode, "unparsable") << "MANIFEST line for " << e.path;
    const int32_t handlesBefore = TBLiveHandleCount();
    {
        host::PluginSession session(plugin());
        host::Document document;
        const host::Outcome outcome = host::OpenDocumentFile(session, e.fullPath(), document);
        if (e.mode == "error") {
            EXPECT_EQ(outcome.code, e.errorCode) << outcome.describe();
        } else {
            ASSERT_TRUE(outcome.ok()) << outcome.describe();
            EXPECT_EQ(document.modeName(), e.mode);
            EXPECT_EQ(document.cols(), e.width);
            EXPECT_EQ(document.rows(), e.height);
            EXPECT_EQ(testutil::Sha256Hex(document.pamRaster()), e.sha256);
        }
        // Read Finish ran whatever happened: nothing of the read is left lent.
        EXPECT_EQ(session.services().liveBuffers(), 0u);
        EXPECT_EQ(session.services().liveHandles(), 0u);
    }
    EXPECT_EQ(TBLiveHandleCount(), handlesBefore);
}

INSTANTIATE_TEST_SUITE_P(Manifest, Samples, testing::ValuesIn(testutil::LoadManifest()),
                         [](const testing::TestParamInfo<SampleEntry>& p) { return testutil::SampleTestName(p.param); });

} // namespace
