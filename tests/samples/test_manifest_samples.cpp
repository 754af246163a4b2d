// Every real-world file of the sample MANIFEST, opened through the real
// plug-in (loaded with dlopen) and the host's open path: the colour mode,
// the size and the SHA-256 of the PAM raster, or the listed failure.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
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

// The MANIFEST and the folder agree both ways: a file added without its
// line, or a line whose file is gone, fails here by name.
TEST(SamplesManifest, ListsEveryFileOfTheCorpusAndNoOther)
{
    std::set<std::string> listed;
    for (const SampleEntry& e : testutil::LoadManifest()) {
        ASSERT_TRUE(e.problem.empty()) << e.problem;
        EXPECT_TRUE(listed.insert(e.path).second) << e.path << " is listed twice";
        EXPECT_TRUE(std::filesystem::is_regular_file(e.fullPath())) << e.fullPath() << " is listed but missing";
    }
    const std::filesystem::path corpus = testutil::SamplePath("");
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus << " is missing";
    for (const auto& file : std::filesystem::recursive_directory_iterator(corpus)) {
        if (!file.is_regular_file())
            continue;
        const std::string relative = std::filesystem::relative(file.path(), corpus).generic_string();
        EXPECT_EQ(listed.count(relative), 1u) << relative << " is in the corpus but not in " << testutil::SampleManifestPath();
    }
}

TEST_P(Samples, OpensAsListed)
{
    const SampleEntry& e = GetParam();
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    const int32_t handlesBefore = TBLiveHandleCount();
    {
        host::PluginSession session(plugin());
        host::Document document;
        const host::Outcome outcome = host::OpenDocumentFile(session, e.fullPath(), document);
        if (e.mode == "error") {
            EXPECT_EQ(outcome.code, e.errorCode) << outcome.describe();
            EXPECT_TRUE(document.empty()) << "an image came back with the failure";
            EXPECT_TRUE(document.resourceBlock.empty());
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
