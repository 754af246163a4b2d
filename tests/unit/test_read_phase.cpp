// Read Start and Read Continue: which files open and as what, the strip
// layout per depth, band naming, cancellation, the image-resource block and
// the limits on rows, line buffer and resource blocks.

#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "toolbox_control.h"

using testutil::BuildTga;
using testutil::Bytes;
using testutil::PluginHarness;
using testutil::PutDWord;
using testutil::PutWord;
using testutil::ReadOutcome;
using testutil::ReadThrough;
using testutil::TgaFooter;
using testutil::TgaFields;

namespace {

// The run-length types get the same plain bytes, not a packet stream, so such a file suits tests
// that stop at Read Start or put their own pixels in.
TgaFields Fields(uint8_t type, uint8_t depth, uint16_t width = 2, uint16_t height = 2)
{
    TgaFields s;
    s.imageType = type;
    s.pixelDepth = depth;
    s.width = width;
    s.height = height;
    // The division rounds down, so a 15-bit file gets one byte per pixel. That is enough here,
    // because the file is refused at its header.
    s.pixels.assign(size_t{width} * height * (depth / 8u), 0x24);
    return s;
}

// Works on a copy, so the caller's fields stay as they were. The three map bytes match one entry
// of 24 bits; bytes and fields must agree, or the pixel data would not start where the header puts
// it.
TgaFields WithColorMap(TgaFields s)
{
    s.colorMapType = 1;
    s.colorMapLength = 1;
    s.colorMapEntryBits = 24;
    s.colorMap = {1, 2, 3};
    return s;
}

// Runs Read Start alone and returns its result. After noErr the plug-in still holds its buffers,
// so the caller has to run DoReadFinish.
int16_t Start(PluginHarness& h, const Bytes& file)
{
    h.openInput(file);
    return h.run(DoReadStart);
}

TEST(ReadStart, TypesAndDepthsGiveModesOrAreRefused)
{
    struct Case {
        const char* name;
        TgaFields tga;
        int16_t result;
        int16_t mode;
        int16_t channels;
    };
    TgaFields noMap = Fields(1, 8);
    const Case cases[] = {
        {"colour-mapped 8", WithColorMap(Fields(1, 8)), noErr, modeIndexed, 1},
        {"run-length colour-mapped 8", WithColorMap(Fields(9, 8)), noErr, modeIndexed, 1},
        {"true-colour 16", Fields(2, 16), noErr, modeRGB, 3},
        {"true-colour 24", Fields(2, 24), noErr, modeRGB, 3},
        {"true-colour 32", Fields(2, 32), noErr, modeRGB, 4},
        {"grayscale 8", Fields(3, 8), noErr, modeGrayscale, 1},
        {"run-length grayscale 8", Fields(11, 8), noErr, modeGrayscale, 1},
        {"colour-mapped 16", WithColorMap(Fields(1, 16)), kErrUnsupported, 0, 0},
        {"colour-mapped without map", noMap, kErrUnsupported, 0, 0},
        {"grayscale 16", Fields(3, 16), kErrUnsupported, 0, 0},
        {"true-colour 15", Fields(2, 15), kErrUnsupported, 0, 0},
        {"true-colour 8", Fields(2, 8), kErrUnsupported, 0, 0},
        {"grayscale with an 8-bit colour map", [] {
             // The map shrinks to one byte to match its 8-bit entry. Grayscale does not need the
             // map, so an entry size other than 24 must not refuse the file.
             TgaFields s = WithColorMap(Fields(3, 8));
             s.colorMapEntryBits = 8;
             s.colorMap = {7};
             return s;
         }(), noErr, modeGrayscale, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginHarness h;
        // 99 is a marker no mode would set: it shows that Read Start writes the depth, as 8, for
        // grayscale and leaves the host's value alone for indexed and RGB.
        h.params.channelDepth = 99;
        EXPECT_EQ(Start(h, BuildTga(c.tga)), c.result);
        if (c.result == noErr) {
            EXPECT_EQ(h.params.colorMode, c.mode);
            EXPECT_EQ(h.params.channelCount, c.channels);
            EXPECT_EQ(h.params.channelDepth, c.mode == modeGrayscale ? 8 : 99);
            EXPECT_EQ(h.params.resolutionH, 0x00480000);
            EXPECT_EQ(h.params.resolutionV, 0x00480000);
            // A successful start already points the host at the strip buffer, before a band has
            // been read.
            EXPECT_EQ(h.params.pixelData, reinterpret_cast<Ptr>(h.globals.stripBuffer));
        } else {
            // A refusal must leave nothing behind: no pointer for the host to read through and no
            // buffer held, even before Read Finish runs.
            EXPECT_EQ(h.params.pixelData, nullptr);
            EXPECT_EQ(h.services.liveBuffers(), 0u);
        }
        // Also run after a refusal, so Read Finish has to cope with a read that never got its
        // buffers.
        h.run(DoReadFinish);
    }
}

TEST(ReadStart, HostThatLacksTheModeRefusesIt)
{
    PluginHarness h;
    h.params.modeMask = 0b1010; // no bit 2: no indexed images
    EXPECT_EQ(Start(h, BuildTga(WithColorMap(Fields(1, 8)))), kErrUnsupported);
    EXPECT_EQ(h.services.liveBuffers(), 0u);
    // Now bit 2 is the one mode left, so the gray file is refused and the indexed file refused
    // above opens. The same harness serves the three starts, so a refusal must not spoil the next
    // one.
    h.params.modeMask = 0b0100;
    EXPECT_EQ(Start(h, BuildTga(Fields(3, 8))), kErrUnsupported);
    EXPECT_EQ(Start(h, BuildTga(WithColorMap(Fields(1, 8)))), noErr);
    h.run(DoReadFinish);
}

TEST(ReadStart, TinyFiles)
{
    // 18 bytes of header and one pixel byte, 19 in all; the shorter files below are cut from it.
    const Bytes header = BuildTga(Fields(3, 8, 1, 1));
    PluginHarness h;
    // The count runs on across calls, so it is taken before the start and compared after it.
    const int32_t reads = TBFileCallCount(tbFaultRead);
    EXPECT_EQ(Start(h, Bytes(header.begin(), header.begin() + 17)), kErrBadFile);
    EXPECT_EQ(TBFileCallCount(tbFaultRead), reads) << "not one byte is read";
    // 18 bytes pass the size test: the header opens, and the missing pixel
    // is missing pixel data.
    EXPECT_EQ(Start(h, Bytes(header.begin(), header.begin() + 18)), noErr);
    // Read Start does not compare the pixel data with the image size; the shortage comes out when
    // the first row asks for its byte.
    EXPECT_EQ(h.run(DoReadContinue), kErrEndOfData);
    h.run(DoReadFinish);
    // 19 bytes, shorter than a footer: a whole 1 x 1 image.
    ReadOutcome out = ReadThrough(h, header);
    EXPECT_EQ(out.result, noErr);
    EXPECT_EQ(out.pixels, Bytes{0x24});
}

TEST(ReadStart, StripLayoutPerDepth)
{
    struct Case {
        uint8_t type, depth;
        int32_t lineStride;
        int16_t lastChannel, pixelStride;
        int32_t channelStride;
        int16_t order[3];
    };
    // At 16 bits a row is three planes of 100 bytes, so pixels are 1 apart and channels 100 apart.
    // At 24 and 32 bits the pixels stay interleaved in the file's blue, green, red order, and the
    // channel order 2, 1, 0 tells the host where red, green and blue lie.
    const Case cases[] = {
        {3, 8, 100, 0, 1, -7, {-7, -7, -7}},
        {1, 8, 100, 0, 1, -7, {-7, -7, -7}},
        {2, 16, 300, 2, 1, 100, {0, 1, 2}},
        {2, 24, 300, 2, 3, 1, {2, 1, 0}},
        {2, 32, 400, 3, 4, 1, {2, 1, 0}},
    };
    for (const Case& c : cases) {
        PluginHarness h;
        // The marker -7 tells fields that Read Start sets from those it leaves to the host.
        // One-channel images keep it in channelStride and in the channel order.
        h.params.channelStride = -7;
        for (int16_t& o : h.params.channelOrder)
            o = -7;
        TgaFields s = Fields(c.type, c.depth, 100, 3);
        if (c.type == 1)
            s = WithColorMap(s);
        ASSERT_EQ(Start(h, BuildTga(s)), noErr) << int(c.depth);
        const HostParamBlock& p = h.params;
        EXPECT_EQ(p.lineStride, c.lineStride) << int(c.depth);
        EXPECT_EQ(p.firstChannel, 0);
        EXPECT_EQ(p.lastChannel, c.lastChannel) << int(c.depth);
        EXPECT_EQ(p.pixelStride, c.pixelStride) << int(c.depth);
        EXPECT_EQ(p.channelStride, c.channelStride) << int(c.depth);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(p.channelOrder[i], c.order[i]) << int(c.depth) << " entry " << i;
        // This holds for the 32-bit file too, although it has a fourth channel.
        EXPECT_EQ(p.channelOrder[3], -7) << "entry 3 is the host's";
        EXPECT_EQ(p.areaLeft, 0);
        EXPECT_EQ(p.areaRight, 100);
        h.run(DoReadFinish);
    }
}

TEST(ReadStart, RowAndLineBufferLimits)
{
    struct Case {
        uint8_t type, depth;
        uint16_t width;
        int16_t result;
        uint16_t lineBufferSize;
    };
    // Run-length files need a line buffer of one row plus 127 pixels, since a packet may start at
    // a row's last pixel and run 128 pixels. That sum must fit the 16-bit lineBufferSize: 65708
    // does not, although the row of 65200 bytes would. Uncompressed files have no line buffer and
    // keep 0.
    const Case cases[] = {
        {2, 24, 21844, noErr, 0},        // rows of 65532 bytes
        {2, 24, 21845, kErrBadFile, 0},  // 65535
        {10, 32, 16300, kErrBadFile, 0}, // 65200 + 127 x 4 = 65708
        {10, 24, 21000, noErr, 63381},   // 63000 + 381
        {11, 8, 30000, noErr, 30127},
    };
    for (const Case& c : cases) {
        PluginHarness h;
        // The run-length files here hold no valid packets, which does not matter as no band is
        // read.
        TgaFields s = Fields(c.type, c.depth, c.width, 1);
        EXPECT_EQ(Start(h, BuildTga(s)), c.result) << c.width << " at " << int(c.depth);
        if (c.result == noErr)
            EXPECT_EQ(h.globals.lineBufferSize, c.lineBufferSize) << c.width;
        else
            EXPECT_EQ(h.services.allocateBufferCalls, 0) << "no buffer is asked for";
        h.run(DoReadFinish);
    }
}

// A bottom-up or top-down gray image 30000 x 5: strips of two rows.
TEST(ReadContinue, BandsFollowTheFilesRowOrder)
{
    using Bands = std::vector<std::pair<int16_t, int16_t>>;
    // Bit 5 of the descriptor, 0x20, marks a top-down file; clear means that the first file row is
    // the bottom of the image.
    for (uint8_t descriptor : {uint8_t{0x00}, uint8_t{0x20}}) {
        TgaFields s = Fields(3, 8, 30000, 5);
        s.descriptor = descriptor;
        for (size_t y = 0; y < 5; ++y) // file row y holds the value y
            std::memset(s.pixels.data() + y * 30000, static_cast<int>(y), 30000);
        PluginHarness h;
        int continues = 0;
        h.services.progress = [&](int16_t, int16_t) {};
        ReadOutcome out = ReadThrough(h, BuildTga(s));
        (void)continues;
        ASSERT_EQ(out.result, noErr);
        EXPECT_EQ(h.globals.stripRows, 2);
        // Bands are half-open row ranges in the order they are read. With five rows in strips of
        // two, the last band has one row: the top row, 0, of a bottom-up file and the bottom row,
        // 4, of a top-down one.
        const Bands expected = descriptor == 0x00 ? Bands{{3, 5}, {1, 3}, {0, 1}} : Bands{{0, 2}, {2, 4}, {4, 5}};
        EXPECT_EQ(out.bands, expected) << "descriptor " << int(descriptor);
        for (size_t y = 0; y < 5; ++y) {
            // In the bottom-up file image row 0 is the last file row, 4. Looking at the first and
            // last byte of each row also catches a row placed at a wrong offset.
            const uint8_t fileRow = static_cast<uint8_t>(descriptor == 0x00 ? 4 - y : y);
            EXPECT_EQ(out.pixels[y * 30000], fileRow) << "image row " << y;
            EXPECT_EQ(out.pixels[y * 30000 + 29999], fileRow) << "image row " << y;
        }
    }
}

TEST(ReadContinue, AfterTheLastBandPixelDataIsCleared)
{
    PluginHarness h;
    // Three rows of 4 bytes fit in one band, so the first continue delivers the whole image.
    ASSERT_EQ(Start(h, BuildTga(Fields(3, 8, 4, 3))), noErr);
    ASSERT_EQ(h.run(DoReadContinue), noErr);
    EXPECT_NE(h.params.pixelData, nullptr);
    // A continue with no rows left is no error. It returns noErr and a null pixelData, which tells
    // the host that the image is complete.
    EXPECT_EQ(h.run(DoReadContinue), noErr);
    EXPECT_EQ(h.params.pixelData, nullptr);
    EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
    h.run(DoReadFinish);
    EXPECT_EQ(h.services.liveBuffers(), 0u);
}

TEST(ReadContinue, AbortBeforeABandCountsNoneOfItsRows)
{
    for (uint8_t type : {uint8_t{3}, uint8_t{11}}) { // straight reader and a per-row decoder
        PluginHarness h;
        TgaFields s = Fields(type, 8, 30000, 5);
        if (type == 11)
            s.pixels = {0x7F, 1, 0x7F, 1}; // far too little: never reached
        // The straight reader is let through its first strip; the run-length
        // decoder is stopped before its first row.
        int tests = type == 3 ? 0 : 1;
        // The test answers yes from the moment tests passes 1. Starting at 0, the first question
        // gets no and the second yes; starting at 1, the first question already gets yes.
        h.services.abortTest = [&] { return ++tests > 1; };
        ASSERT_EQ(Start(h, BuildTga(s)), noErr);
        if (type == 3) {
            ASSERT_EQ(h.run(DoReadContinue), kErrCancelled) << "asked again after the strip";
            // The strip was complete before the second question, so its two rows count even though
            // the call returns kErrCancelled.
            EXPECT_EQ(h.globals.rowsDone, 2);
            tests = 1;
        }
        // From here both types are asked before a band and must stop there: rowsDone stays at 2
        // for the straight reader and at its value after Read Start for the run-length one.
        const int16_t before = h.globals.rowsDone;
        EXPECT_EQ(h.run(DoReadContinue), kErrCancelled);
        EXPECT_EQ(h.globals.rowsDone, before) << "type " << int(type);
        // Cancelling must go through the same unlocking as a normal return.
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        h.run(DoReadFinish);
        EXPECT_EQ(h.services.liveBuffers(), 0u);
    }
}

// The directory entry gives the block's true size.
const int32_t kTrueSize = INT32_MIN;

// A 4 x 2 gray image with a block of size bytes behind the pixels, named by
// a one-entry directory and the footer; the entry's offset is moved by
// offsetDelta, and its size is sizeField.
Bytes FileWithBlock(int32_t offsetDelta, int32_t sizeField, size_t size)
{
    TgaFields s = Fields(3, 8, 4, 2);
    // The directory follows the 18-byte header and the 4 x 2 pixels, at 26. It takes 12 bytes: a
    // count and a tag of two bytes each, then an offset and a size of four each. The block
    // therefore starts at 38.
    const uint32_t directoryAt = 18 + 8;
    const uint32_t blockAt = directoryAt + 12;
    PutWord(s.trailer, 1);
    PutWord(s.trailer, 20);
    PutDWord(s.trailer, static_cast<uint32_t>(static_cast<int32_t>(blockAt) + offsetDelta));
    // INT32_MIN is the marker for the true size, which leaves other negative values, such as -5,
    // free to be written as they are.
    PutDWord(s.trailer, static_cast<uint32_t>(sizeField != kTrueSize ? sizeField : static_cast<int32_t>(size)));
    for (size_t i = 0; i < size; ++i)
        s.trailer.push_back(static_cast<uint8_t>(i * 3));
    const Bytes footer = TgaFooter(0, directoryAt);
    s.trailer.insert(s.trailer.end(), footer.begin(), footer.end());
    return BuildTga(s);
}

TEST(ReadContinue, ResourceBlockIsOfferedUntilTheFirstContinue)
{
    PluginHarness h;
    ASSERT_EQ(Start(h, FileWithBlock(0, kTrueSize, 300)), noErr);
    ASSERT_NE(h.params.resourceBlock, nullptr);
    EXPECT_EQ(h.params.resourceBlockSize, 300);
    // The host gets the handle unlocked. The pointer taken from it below holds only while the
    // handle's memory does not move.
    EXPECT_FALSE(TBIsLocked(h.params.resourceBlock));
    const uint8_t* block = reinterpret_cast<const uint8_t*>(*h.params.resourceBlock);
    for (size_t i = 0; i < 300; ++i)
        ASSERT_EQ(block[i], static_cast<uint8_t>(i * 3)) << i;
    // 26 - 18 = 8 bytes, exactly the 4 x 2 pixels. Without the directory as a bound, its bytes
    // could be read as pixels.
    EXPECT_EQ(h.globals.bytesLeft, 8u) << "the pixel data region ends at the directory";

    ASSERT_EQ(h.run(DoReadContinue), noErr);
    // The block is on offer between Read Start and the first continue. The host's fields are then
    // cleared, while the plug-in keeps its own handle in the globals to release later.
    EXPECT_EQ(h.params.resourceBlock, nullptr);
    EXPECT_EQ(h.params.resourceBlockSize, 0);
    EXPECT_NE(h.globals.resourceHandle, nullptr) << "the handle stays the plug-in's until Read Finish";
    const size_t handles = h.services.liveHandles();
    h.run(DoReadFinish);
    EXPECT_EQ(h.services.liveHandles(), handles - 1);
}

TEST(ReadStart, ResourceBlockOutsideTheFileIsRefusedBeforeAnyHandle)
{
    struct Case {
        const char* name;
        int32_t offsetDelta;
        int32_t size;
    };
    // The 100-byte block normally ends at 138, and 26 bytes of footer bring the file to 164. Moved
    // by 27 it ends at 165, one too far. The size 0x7FFFFFF0 added to offset 38 goes past the
    // largest int32_t, so the bounds check must not rely on that sum in 32 signed bits.
    const Case cases[] = {
        {"negative offset", -1000, kTrueSize},
        {"negative size", 0, -5},
        {"ends past the end of the file", 0, 0x7FFFFFF0},
        {"ends one byte past the end", 1 + 26, kTrueSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginHarness h;
        // Makes the persistent record's handle now. Otherwise Read Start would make it and the
        // count of new handles would rise for a reason that has nothing to do with the block.
        h.layout();
        const int32_t before = h.services.newHandleCalls;
        EXPECT_EQ(Start(h, FileWithBlock(c.offsetDelta, c.size, 100)), kErrBadFile);
        EXPECT_EQ(h.services.newHandleCalls, before);
        EXPECT_EQ(h.services.allocateBufferCalls, 0);
        EXPECT_EQ(h.globals.resourceSize, 0) << "nothing left to mislead a later read";
        h.run(DoReadFinish);
    }
    // A block that ends exactly at the end of the file is fine.
    PluginHarness h;
    // Moved by 26 the block covers bytes 64 to 164 and takes in the footer. The check is on the
    // file's end alone, so this is accepted.
    EXPECT_EQ(Start(h, FileWithBlock(26, kTrueSize, 100)), noErr);
    h.run(DoReadFinish);
}

// A footer whose directory offset lies inside the header makes the pixel
// data region negative: it is empty, and the first row needs data.
TEST(ReadStart, FooterThatLeavesNoPixelDataRegion)
{
    TgaFields s = Fields(3, 8, 4, 2);
    s.trailer = TgaFooter(0, 3); // bytes 3 and 4 (first colour map index 0) read as a count of 0
    PluginHarness h;
    ASSERT_EQ(Start(h, BuildTga(s)), noErr);
    // Offset 3 less the 18 bytes of header is -15. In the unsigned bytesLeft that would become a
    // huge count, so it has to be held at 0.
    EXPECT_EQ(h.globals.bytesLeft, 0u);
    EXPECT_EQ(h.run(DoReadContinue), kErrEndOfData);
    h.run(DoReadFinish);
}

TEST(ReadStart, FailuresOfTheFileAndTheHost)
{
    TgaFields s = WithColorMap(Fields(1, 8));
    // With a footer present, the footer's read and position calls take part; its zero offsets name
    // no directory.
    s.trailer = TgaFooter(0, 0);
    const Bytes file = BuildTga(s);
    struct Case {
        const char* name;
        int16_t kind;
        int32_t nth;
        int16_t result;
    };
    // The numbers count Read Start's own calls of each kind, so a read or a seek added to it or
    // taken away shifts them. Whatever step fails, ioErr is turned into kErrBadFile.
    const Case cases[] = {
        {"GetEOF", tbFaultGetEOF, 1, kErrBadFile},
        {"footer position", tbFaultSetFPos, 1, kErrBadFile},
        {"footer read", tbFaultRead, 2, kErrBadFile},
        {"header read", tbFaultRead, 8, kErrBadFile},
        {"colour map read", tbFaultRead, 19, kErrBadFile},
        {"pixel data position", tbFaultSetFPos, 4, kErrBadFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginHarness h;
        TBFailNthFileCall(c.kind, c.nth, ioErr);
        EXPECT_EQ(Start(h, file), c.result);
        // The faults belong to no harness, so they are cleared before Read Finish and before the
        // next case.
        TBClearFileFaults();
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        h.run(DoReadFinish);
        EXPECT_EQ(h.services.liveBuffers(), 0u);
    }

    PluginHarness h;
    // The first buffer is granted and the second refused. The host's own code must come back
    // unchanged, and the first buffer must be gone before Read Finish.
    h.services.failNthAllocateBuffer(2, -4242);
    EXPECT_EQ(Start(h, file), -4242);
    EXPECT_EQ(h.services.liveBuffers(), 0u) << "a partial set is released at once";
    EXPECT_EQ(h.params.pixelData, nullptr);

    PluginHarness noRecord;
    // The first handle asked for is the persistent record's. Without it there is nowhere to keep
    // the state, so the start ends with kErrNoMemory.
    noRecord.services.failNthNewHandle(1);
    EXPECT_EQ(Start(noRecord, file), kErrNoMemory);
    EXPECT_EQ(noRecord.params.persistentInfo, nullptr);
}

TEST(ReadStart, TrueColourFileClearsTheChosenDepth)
{
    PluginHarness h;
    // Set by hand as if left from earlier, to show that opening a true-colour file resets it.
    h.layout()->depthChosen = 1;
    ASSERT_EQ(Start(h, BuildTga(Fields(2, 16))), noErr);
    EXPECT_EQ(h.layout()->depthChosen, 0);
    EXPECT_EQ(h.layout()->imageDataOffset, 18);
    h.run(DoReadFinish);
}

// Colour map type 1 with a length of 0xFFFF (-1 as the signed count) in a
// true-colour file: a colour map of negative size would put the pixel data
// inside the header.
TEST(ReadStart, ColorMapOfNegativeSizeIsABadFile)
{
    TgaFields tga = Fields(2, 24, 1, 1);
    tga.colorMapType = 1;
    // As a signed count this gives -1 x 3 = -3 bytes of map, and pixel data at 18 - 3 = 15. The
    // start must refuse it before it asks for a buffer.
    tga.colorMapLength = 0xFFFF;
    tga.colorMapEntryBits = 24;
    PluginHarness h;
    EXPECT_EQ(Start(h, BuildTga(tga)), kErrBadFile);
    EXPECT_EQ(h.services.allocateBufferCalls, 0);
    h.run(DoReadFinish);
}

} // namespace
