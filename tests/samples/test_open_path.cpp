// The host's open path around the real plug-in: Read Finish after every
// Start, the first failure stops the sequence, cancellation, the colour
// modes the host asks for, the resource block and the document's record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "host/document.h"
#include "host/session.h"
#include "manifest.h"
#include "toolbox_control.h"

namespace {

using testutil::Bytes;

using testutil::SamplePath;

using testutil::TgaWithResourceBlock;

// The live handle count is taken before each test body and compared after it. Sessions and
// documents are locals of the bodies, so they are gone by the time TearDown looks, and a record
// still held by a document at the end of a test is not reported as a leak.
class OpenPath : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(plugin().loaded()); }
    static const host::PluginModule& plugin() { return testutil::TestPlugin(); }
    void SetUp() override { handlesBefore_ = TBLiveHandleCount(); }
    void TearDown() override { EXPECT_EQ(TBLiveHandleCount(), handlesBefore_) << "handles leaked"; }

private:
    int32_t handlesBefore_ = 0;
};

TEST_F(OpenPath, CancellingStopsTheReadAndStillRunsFinish)
{
    host::PluginSession session(plugin());
    int asked = 0;
    // Answers false twice and true from the third call on, so the cancel must arrive with the read
    // under way: the result names Read Continue, not Read Start.
    session.services().abortTest = [&asked] { return ++asked >= 3; };
    host::Document doc;
    const host::Outcome outcome = host::OpenDocumentFile(session, SamplePath("zigimg/ctc24.tga"), doc);
    EXPECT_EQ(outcome.code, -128);
    EXPECT_EQ(outcome.selector, kSelectorReadContinue);
    EXPECT_EQ(outcome.describe(), "cancelled (result -128 at Read Continue)");
    EXPECT_EQ(session.services().liveBuffers(), 0u);
}

TEST_F(OpenPath, AModeTheHostDoesNotTakeIsRefused)
{
    host::PluginSession session(plugin());
    host::Document doc;
    host::OpenOptions options;
    // Bit n admits mode n: bits 1 and 3 are set here, and bit 2, indexed, is clear.
    options.modeMask = 0b1010; // grayscale and RGB, no indexed
    host::Outcome outcome = host::OpenDocumentFile(session, SamplePath("zigimg/ucm8.tga"), doc, options);
    EXPECT_EQ(outcome.code, -30500);
    EXPECT_EQ(outcome.selector, kSelectorReadStart);
    EXPECT_EQ(session.services().liveBuffers(), 0u);

    // The same session and options then take a grayscale file, so the refusal came from the mode
    // and left the session usable.
    host::Document gray;
    outcome = host::OpenDocumentFile(session, SamplePath("zigimg/ubw8.tga"), gray, options);
    EXPECT_TRUE(outcome.ok()) << outcome.describe();
}

TEST_F(OpenPath, TheResourceBlockAndTheRecordStayWithTheDocument)
{
    testutil::TempDir dir;
    Bytes block;
    // The cast wraps: the bytes fall from 255 to 0, start again at 255 for i = 256 and end at 212.
    // At 300 bytes, the block's length does not fit in one byte.
    for (int i = 0; i < 300; ++i)
        block.push_back(static_cast<uint8_t>(255 - i));
    testutil::WriteFileBytes(dir.file("b.tga"), TgaWithResourceBlock(block));

    host::PluginSession session(plugin());
    host::Document doc;
    host::Outcome outcome = host::OpenDocumentFile(session, dir.file("b.tga"), doc);
    ASSERT_TRUE(outcome.ok()) << outcome.describe();
    EXPECT_EQ(doc.resourceBlock, block);
    // The file stores 10, 20, 30 as blue, green, red; the document holds red first, hence 30, 20,
    // 10.
    EXPECT_EQ(doc.pixels(), (Bytes{30, 20, 10, 60, 50, 40}));
    ASSERT_NE(doc.persistentInfo(), nullptr);
    EXPECT_TRUE(TBIsHandle(doc.persistentInfo()));
    // The plug-in's block handle went at Read Finish; the record is the
    // document's, not lent any more.
    EXPECT_EQ(session.services().liveHandles(), 0u);

    // Opening again into the same document reuses its record.
    const Handle record = doc.persistentInfo();
    // An unchanged count shows that the second open made no handle at all, neither a record nor
    // one for a resource block.
    const int32_t callsBefore = session.services().newHandleCalls;
    outcome = host::OpenDocumentFile(session, SamplePath("zigimg/utc24.tga"), doc);
    ASSERT_TRUE(outcome.ok()) << outcome.describe();
    EXPECT_EQ(doc.persistentInfo(), record);
    EXPECT_EQ(session.services().newHandleCalls, callsBefore);
    EXPECT_TRUE(doc.resourceBlock.empty());
}

TEST_F(OpenPath, AllocationFailuresEndTheReadWithNothingLeft)
{
    {
        host::PluginSession session(plugin());
        // The count starts at 1, so the session's very first NewHandle call fails.
        session.services().failNthNewHandle(1); // the layout record
        host::Document doc;
        const host::Outcome outcome = host::OpenDocumentFile(session, SamplePath("zigimg/utc24.tga"), doc);
        EXPECT_EQ(outcome.code, -108);
        EXPECT_EQ(outcome.selector, kSelectorReadStart);
        EXPECT_EQ(doc.persistentInfo(), nullptr);
    }
    // Each round takes a new session and fails a later allocation. With n = 2 the first buffer has
    // already been handed out, so the zero count shows that it was released after the failure.
    for (int n = 1; n <= 2; ++n) {
        host::PluginSession session(plugin());
        session.services().failNthAllocateBuffer(n, -34);
        host::Document doc;
        const host::Outcome outcome = host::OpenDocumentFile(session, SamplePath("zigimg/cbw8.tga"), doc);
        EXPECT_EQ(outcome.code, -34) << "allocation " << n;
        EXPECT_EQ(session.services().liveBuffers(), 0u);
    }
}

TEST_F(OpenPath, FileFaultsAreTheStepsResult)
{
    host::PluginSession session(plugin());
    host::Document doc;
    // The first read of pixel data fails.
    host::OpenOptions options;
    // Arming the fault after Read Start keeps the header reads out of the count: call 1 is the
    // first read that follows, which puts the error at Read Continue.
    options.afterReadStart = [](const HostParamBlock&) { TBFailNthFileCall(tbFaultRead, 1, ioErr); };
    const host::Outcome outcome = host::OpenDocumentFile(session, SamplePath("zigimg/matte-01.tga"), doc, options);
    // Cleared before the checks, so a fault that was never reached cannot hit a later test's file
    // calls.
    TBClearFileFaults();
    EXPECT_EQ(outcome.code, ioErr) << outcome.describe();
    EXPECT_EQ(outcome.selector, kSelectorReadContinue);
    EXPECT_EQ(session.services().liveBuffers(), 0u);
}

TEST_F(OpenPath, ProgressRunsUpToTheLastRow)
{
    host::PluginSession session(plugin());
    std::vector<int> done;
    session.services().progress = [&done](int16_t d, int16_t total) {
        EXPECT_EQ(total, 320);
        done.push_back(d);
    };
    host::Document doc;
    const host::Outcome outcome = host::OpenDocumentFile(session, SamplePath("tinytga/logo_type10_24bpp_bl.tga"), doc);
    ASSERT_TRUE(outcome.ok()) << outcome.describe();
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), 320);
    // Reports may skip rows but must not repeat or go back. The check for an empty list above also
    // keeps back() valid.
    for (std::size_t i = 1; i < done.size(); ++i)
        EXPECT_GT(done[i], done[i - 1]);
}

} // namespace
