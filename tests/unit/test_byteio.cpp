// The little-endian primitives: byte order, and how failures are recorded.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "toolbox_control.h"

namespace {

using testutil::Bytes;
using testutil::PluginHarness;

TEST(ByteIO, ReadsAssembleLeastSignificantByteFirst)
{
    PluginHarness h;
    // The thirteen bytes are used up exactly by the reads below: 2 + 2 + 4 + 4 + 1.
    h.openInput(Bytes{0x34, 0x12, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x99});
    EXPECT_EQ(readWORD(&h.globals), 0x1234);
    // The reader returns an unsigned value, so FF FF is 65535 until the caller casts it to a
    // signed field.
    const uint16_t all = readWORD(&h.globals);
    EXPECT_EQ(all, 65535);
    EXPECT_EQ(static_cast<int16_t>(all), -1) << "a signed 16-bit field holds FF FF as -1";
    EXPECT_EQ(readDWORD(&h.globals), 0x12345678u);
    EXPECT_EQ(readDWORD(&h.globals), 0xFFFFFFFFu);
    EXPECT_EQ(readBYTE(&h.globals), 0x99);
    EXPECT_EQ(h.globals.result, noErr);
}

TEST(ByteIO, WritesSplitLeastSignificantByteFirst)
{
    PluginHarness h;
    h.openOutput();
    writeWORD(&h.globals, 0x1234);
    writeWORD(&h.globals, 0x12345678); // higher bits are ignored
    writeDWORD(&h.globals, 26);
    // Only the low byte is kept, so 0x1FF is written as FF.
    writeBYTE(&h.globals, 0x1FF);
    const uint8_t block[3] = {7, 8, 9};
    writeCount(&h.globals, block, 3);
    EXPECT_EQ(h.globals.result, noErr);
    // The double word 26 comes out as 1A 00 00 00, and the block follows in its own order, with no
    // swapping.
    EXPECT_EQ(h.outputBytes(), (Bytes{0x34, 0x12, 0x78, 0x56, 0x1A, 0, 0, 0, 0xFF, 7, 8, 9}));
}

TEST(ByteIO, FailuresAreRecordedAndNeverClearedBySuccess)
{
    PluginHarness h;
    h.openInput(Bytes{1, 2});
    // This takes both bytes of the file, which leaves the next read at its end.
    readWORD(&h.globals);
    readBYTE(&h.globals); // at the end of the file
    EXPECT_EQ(h.globals.result, eofErr);
    // Rewinding lets the next read succeed, so the code that remains can only be the earlier one.
    ASSERT_EQ(SetFPos(h.params.fileRef, fsFromStart, 0), noErr);
    readBYTE(&h.globals);
    EXPECT_EQ(h.globals.result, eofErr) << "a later success keeps the earlier code";

    TBFailNthFileCall(tbFaultRead, 1, ioErr);
    readBYTE(&h.globals);
    EXPECT_EQ(h.globals.result, ioErr) << "a later failure replaces it";
    // Fault settings are not part of the harness, so they are cleared here to keep them out of
    // later tests.
    TBClearFileFaults();
}

TEST(ByteIO, CountOfZeroStillCallsTheFileManager)
{
    PluginHarness h;
    h.openOutput();
    // The counters are compared by difference, so calls made before this point do not matter.
    const int32_t reads = TBFileCallCount(tbFaultRead);
    const int32_t writes = TBFileCallCount(tbFaultWrite);
    uint8_t byte = 0;
    readCount(&h.globals, &byte, 0);
    writeCount(&h.globals, &byte, 0);
    EXPECT_EQ(TBFileCallCount(tbFaultRead), reads + 1);
    EXPECT_EQ(TBFileCallCount(tbFaultWrite), writes + 1);
    EXPECT_EQ(h.globals.result, noErr);
}

} // namespace
