// The work buffers lent by the host and the per-document layout record.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "toolbox_control.h"

namespace {

using testutil::PluginHarness;

// One row of the sizing table: the image's height and bytes per row go in, and the strip's row
// count and allocated size come out.
struct StripCase {
    int16_t imageRows;
    int32_t lineStride;
    int16_t stripRows;
    int32_t stripBytes;
};

class StripSizing : public testing::TestWithParam<StripCase> {};

// The row count is the smaller of the image's rows and the rows that fit in 65536 bytes, but never
// under one. With a stride of 3000, 65536 / 3000 gives 21 rows, so 63000 bytes, although the image
// has 100. Ten rows of 1000 are bounded by the image instead, and one row of 70000 is taken whole
// although it exceeds the limit.
TEST_P(StripSizing, HoldsWholeRowsUpTo64KiBAndAtLeastOne)
{
    const StripCase c = GetParam();
    PluginHarness h;
    h.params.imageRows = c.imageRows;
    ASSERT_EQ(AllocateBuffers(&h.globals, c.lineStride), noErr);
    EXPECT_EQ(h.globals.stripRows, c.stripRows);
    // The size is asked of the lending service by buffer ID, so it shows what was really allocated
    // and not only what the globals say.
    EXPECT_EQ(h.services.bufferSize(h.globals.stripBufferID), c.stripBytes);
    // The host reads pixels through pixelData, so it has to hold the very address at which the
    // strip was locked.
    EXPECT_EQ(h.params.pixelData, reinterpret_cast<Ptr>(h.globals.stripBuffer));
    EXPECT_NE(h.globals.stripBuffer, nullptr);
}

// The edges are a single row of exactly 65536 bytes, a zero stride, which must not be divided by
// and still yields one row of no bytes, and a negative height, which is raised to one row.
INSTANTIATE_TEST_SUITE_P(Cases, StripSizing,
                         testing::Values(StripCase{100, 3000, 21, 63000}, StripCase{10, 1000, 10, 10000},
                                         StripCase{5, 70000, 1, 70000}, StripCase{1, 65536, 1, 65536},
                                         StripCase{3, 0, 1, 0},
                                         // Formed in 32 bits, -1 x 3 wrapped to 2^32 - 3 bytes: a strip of
                                         // 21845 rows for an image of none.
                                         StripCase{-1, 3, 1, 3}),
                         [](const testing::TestParamInfo<StripCase>& param) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so a minus sign is spelled out: -1 rows with stride 3
                             // becomes rowsMinus1_stride3.
                             const int16_t rows = param.param.imageRows;
                             const std::string count = rows < 0 ? "Minus" + std::to_string(-rows) : std::to_string(rows);
                             return "rows" + count + "_stride" +
                                    std::to_string(param.param.lineStride);
                         });

TEST(DataBuffer, SizedByBytesLeftUpTo65532)
{
    // Each pair is the bytes left to read and the size expected: 100000 is cut to 65532, and 1000
    // is taken as it is. With nothing left no data buffer is made, which shows as a size of -1 and
    // a null pointer.
    for (const auto& [bytesLeft, expected] :
         {std::pair<uint32_t, int32_t>{100000, 65532}, {1000, 1000}, {65532, 65532}, {0, -1}}) {
        // A new harness for each pair keeps IDs and sizes of the previous pass out of the next
        // one.
        PluginHarness h;
        h.params.imageRows = 1;
        h.globals.bytesLeft = bytesLeft;
        ASSERT_EQ(AllocateBuffers(&h.globals, 10), noErr);
        EXPECT_EQ(h.services.bufferSize(h.globals.dataBufferID), expected) << "bytesLeft " << bytesLeft;
        EXPECT_EQ(h.globals.dataBuffer != nullptr, expected > 0);
        if (expected > 0) {
            EXPECT_EQ(h.globals.bufSize, expected);
        }
    }
}

TEST(WorkBuffers, LineBufferAndResourceHandleWhenAsked)
{
    PluginHarness h;
    h.params.imageRows = 2;
    // The line buffer and the resource handle are requested by setting these sizes before the
    // call.
    h.globals.lineBufferSize = 681;
    h.globals.resourceSize = 500;
    ASSERT_EQ(AllocateBuffers(&h.globals, 300), noErr);
    EXPECT_EQ(h.services.bufferSize(h.globals.lineBufferID), 681);
    EXPECT_NE(h.globals.lineBuffer, nullptr);
    ASSERT_NE(h.globals.resourceHandle, nullptr);
    EXPECT_EQ(GetHandleSize(h.globals.resourceHandle), 500);
    ReleaseBuffers(&h.globals);
    EXPECT_EQ(h.services.liveBuffers(), 0u);
    EXPECT_EQ(h.services.liveHandles(), 0u);
    // Release also resets the requested size, not just the handle, so a later allocation starts
    // without the old request.
    EXPECT_EQ(h.globals.resourceSize, 0);
}

// Each allocation in turn fails; what was made before it is exactly what
// ReleaseBuffers frees, and nothing is locked or published.
TEST(WorkBuffers, FailurePartWayLeavesOnlyWhatWasMadeAndReleaseFreesIt)
{
    // One failure to inject and the state expected after it. With the second buffer failing, one
    // buffer is left alive; with the handle failing, all three are.
    struct Step {
        int failBuffer; // the Nth allocateBuffer fails (0: none)
        bool failHandle;
        size_t buffersMade;
        int16_t result;
    };
    // The host's own code, -34, is passed on unchanged, whereas a null handle has no code of its
    // own and becomes kErrNoMemory.
    for (const Step& s : {Step{1, false, 0, -34}, Step{2, false, 1, -34}, Step{3, false, 2, -34},
                          Step{0, true, 3, kErrNoMemory}}) {
        PluginHarness h;
        h.params.imageRows = 4;
        // All three sizes are non-zero so that every allocation is attempted; if one were skipped,
        // the Nth failure would hit a different buffer than the row means.
        h.globals.bytesLeft = 4000;
        h.globals.lineBufferSize = 100;
        h.globals.resourceSize = 10;
        if (s.failBuffer != 0)
            h.services.failNthAllocateBuffer(s.failBuffer, -34);
        if (s.failHandle)
            h.services.failNthNewHandle(1);
        EXPECT_EQ(AllocateBuffers(&h.globals, 1000), s.result);
        EXPECT_EQ(h.services.liveBuffers(), s.buffersMade) << "failing allocation " << s.failBuffer;
        EXPECT_EQ(h.params.pixelData, nullptr) << "no strip is published after a failure";
        // A null pointer here while buffers are alive shows that locking begins only after every
        // allocation has succeeded.
        EXPECT_EQ(h.globals.stripBuffer, nullptr) << "nothing is locked after a failure";
        const int32_t calls = h.services.allocateBufferCalls;
        // Failed calls are counted too: a failure at the second buffer gives two calls, and the
        // handle's failure comes after all three.
        EXPECT_EQ(calls, s.failBuffer != 0 ? s.failBuffer : 3) << "no allocation after the failing one";
        ReleaseBuffers(&h.globals);
        EXPECT_EQ(h.services.liveBuffers(), 0u);
        // Repeating the release is harmless because the first one sets the IDs to zero, as the
        // checks below confirm.
        ReleaseBuffers(&h.globals); // a second release frees nothing
        EXPECT_EQ(h.globals.dataBufferID, 0);
        EXPECT_EQ(h.globals.stripBufferID, 0);
        EXPECT_EQ(h.globals.lineBufferID, 0);
    }
}

// The record hangs on persistentInfo, and the test for an existing handle there is what makes the
// second call keep the depth and offsets already stored.
TEST(LayoutRecord, CreatedOnceWithDefaultDepthThenReused)
{
    PluginHarness h;
    ASSERT_EQ(AllocateRevertInfo(&h.globals), noErr);
    ASSERT_NE(h.params.persistentInfo, nullptr);
    EXPECT_EQ(h.services.newHandleCalls, 1);
    const FileLayout* layout = LayoutOf(&h.globals);
    EXPECT_EQ(layout->chosenDepth, 24);
    EXPECT_EQ(layout->depthChosen, 0);
    EXPECT_EQ(layout->fileSize, 0);
    EXPECT_EQ(layout->footerOffset, 0);

    const Handle first = h.params.persistentInfo;
    EXPECT_EQ(AllocateRevertInfo(&h.globals), noErr);
    EXPECT_EQ(h.params.persistentInfo, first);
    EXPECT_EQ(h.services.newHandleCalls, 1) << "the second call reuses the record";
}

TEST(LayoutRecord, NoHandleGivesNoMemory)
{
    // The failure must leave persistentInfo null, since a non-null value is taken as a record to
    // reuse.
    PluginHarness h;
    h.services.failNthNewHandle(1);
    EXPECT_EQ(AllocateRevertInfo(&h.globals), kErrNoMemory);
    EXPECT_EQ(h.params.persistentInfo, nullptr);
}

} // namespace

namespace {

// Two harnesses alive at once: each one's steps lend from its own services,
// not from the harness made last.
TEST(WorkBuffers, EachHarnessLendsFromItsOwnServices)
{
    PluginHarness first;
    PluginHarness second;
    first.params.imageRows = 2;
    // The lambda drops the result of AllocateBuffers, so noErr here is the harness's own; the
    // counts below prove the allocation.
    ASSERT_EQ(first.run([](GlobalData* g) { AllocateBuffers(g, 10); }), noErr);
    EXPECT_EQ(first.services.liveBuffers(), 1u);
    EXPECT_EQ(second.services.liveBuffers(), 0u);
    // Two rows of 10 bytes fit the limit easily, hence 20.
    EXPECT_EQ(first.services.bufferSize(first.globals.stripBufferID), 20);
    first.run(ReleaseBuffers);
    EXPECT_EQ(first.services.liveBuffers(), 0u);
}

} // namespace
