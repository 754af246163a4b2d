// Row encoders and the buffered writer: the bytes each saved pixel becomes,
// flushes at exactly a full buffer, and straight rows written bottom first.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <vector>

#include "fixtures.h"
#include "toolbox_control.h"

namespace {

using testutil::Bytes;
using testutil::PluginHarness;

// A harness writing to an empty file through a data buffer of the given
// capacity, as Write Start leaves it for the encoders.
class EncoderTest : public testing::Test {
protected:
    void SetUp() override
    {
        h.openOutput();
        TBClearFileFaults();
    }
    void TearDown() override { TBClearFileFaults(); }

    void UseBuffer(uint16_t capacity, uint32_t imageBytes)
    {
        buffer.assign(capacity, 0xEE);
        h.globals.dataBuffer = buffer.data();
        h.globals.bufSize = capacity;
        h.globals.bufPos = 0;
        h.globals.bytesLeft = imageBytes;
    }

    // Flushes what is left, as the end of the image does, and returns the file.
    Bytes Finish()
    {
        if (h.globals.bufPos != 0)
            WriteDataBuffer(&h.globals);
        EXPECT_EQ(h.globals.result, noErr);
        return h.outputBytes();
    }

    // Planar red, green and blue rows of the given pixels.
    static Bytes Planar(const std::vector<std::array<uint8_t, 3>>& pixels)
    {
        Bytes row(pixels.size() * 3);
        for (size_t x = 0; x < pixels.size(); ++x) {
            row[x] = pixels[x][0];
            row[pixels.size() + x] = pixels[x][1];
            row[2 * pixels.size() + x] = pixels[x][2];
        }
        return row;
    }

    PluginHarness h;
    Bytes buffer;
};

TEST_F(EncoderTest, PackedBitsKeepsTheTopFiveBitsOfEachChannel)
{
    const Bytes row = Planar({{255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {8, 8, 8}, {7, 7, 7}});
    h.params.imageCols = 6;
    h.globals.rowBytes = 12;
    UseBuffer(1000, 12);

    write_uncompressed_packedbits(&h.globals, const_cast<uint8_t*>(row.data()));

    EXPECT_EQ(Finish(), (Bytes{0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x21, 0x04, 0x00, 0x00}));
    EXPECT_EQ(h.globals.bytesLeft, 0u);
}

TEST_F(EncoderTest, IndexedWritesTheComplementOfTheHostsIndex)
{
    Bytes row = {0x00, 0xFF, 0x0F, 0x80};
    h.params.imageCols = 4;
    h.globals.rowBytes = 4;
    UseBuffer(1000, 4);

    write_uncompressed_indexed(&h.globals, row.data());

    EXPECT_EQ(Finish(), (Bytes{0xFF, 0x00, 0xF0, 0x7F}));
}

TEST_F(EncoderTest, InsertWritesBlueGreenRedOpaque)
{
    Bytes row = Planar({{1, 2, 3}, {0xAA, 0xBB, 0xCC}});
    h.params.imageCols = 2;
    h.globals.rowBytes = 8;
    UseBuffer(1000, 8);

    write_uncompressed_insert(&h.globals, row.data());

    EXPECT_EQ(Finish(), (Bytes{0x03, 0x02, 0x01, 0xFF, 0xCC, 0xBB, 0xAA, 0xFF}));
}

// Each encoder's output with a roomy buffer, and with buffers that fill at
// awkward places (inside a pixel, on the row's last byte): the same bytes.
struct SplitCase {
    const char* name;
    void (*encode)(GlobalData*, uint8_t*);
    int16_t cols;
    uint32_t bytesPerPixel;
    uint16_t capacity;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class EncoderSplit : public EncoderTest, public testing::WithParamInterface<SplitCase> {};

TEST_P(EncoderSplit, SameBytesWhateverTheBufferSize)
{
    const SplitCase& c = GetParam();
    const int rows = 3;
    h.params.imageCols = c.cols;
    h.globals.rowBytes = static_cast<uint32_t>(c.cols) * c.bytesPerPixel;
    const uint32_t imageBytes = h.globals.rowBytes * rows;

    std::vector<Bytes> strip;
    for (int y = 0; y < rows; ++y) {
        Bytes row(static_cast<size_t>(c.cols) * 3);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(y) * 31 + 1);
        strip.push_back(row);
    }

    UseBuffer(65532, imageBytes);
    for (Bytes& row : strip)
        c.encode(&h.globals, row.data());
    const Bytes reference = Finish();
    ASSERT_EQ(reference.size(), imageBytes);

    h.openOutput();
    UseBuffer(c.capacity, imageBytes);
    const int32_t writesBefore = TBFileCallCount(tbFaultWrite);
    for (Bytes& row : strip)
        c.encode(&h.globals, row.data());
    // Every flush was of a full buffer.
    EXPECT_EQ(TBFileCallCount(tbFaultWrite) - writesBefore, static_cast<int32_t>(imageBytes / c.capacity));
    EXPECT_EQ(h.globals.bufPos, imageBytes % c.capacity);
    EXPECT_EQ(Finish(), reference);
    EXPECT_EQ(h.globals.bytesLeft, 0u);
}

const SplitCase kSplitCases[] = {
    // 6 bytes: full after the second byte of the second pixel.
    {"insertMidPixel", write_uncompressed_insert, 5, 4, 6},
    {"insertOneByte", write_uncompressed_insert, 5, 4, 1},
    // A row of 20 bytes ends exactly at a full buffer.
    {"insertRowEndsFull", write_uncompressed_insert, 5, 4, 20},
    {"packedRowEndsFull", write_uncompressed_packedbits, 5, 2, 10},
    {"packedTwoBytes", write_uncompressed_packedbits, 5, 2, 2},
    // An odd capacity: a pixel straddles each buffer's end.
    {"packedOddCapacity", write_uncompressed_packedbits, 5, 2, 3},
    {"indexedMidRow", write_uncompressed_indexed, 7, 1, 4},
    // Rows far longer than a buffer.
    {"packedWide", write_uncompressed_packedbits, 20000, 2, 65532},
    {"insertWide", write_uncompressed_insert, 10000, 4, 65532},
};

INSTANTIATE_TEST_SUITE_P(Cases, EncoderSplit, testing::ValuesIn(kSplitCases),
                         [](const testing::TestParamInfo<SplitCase>& p) { return std::string(p.param.name); });

TEST_F(EncoderTest, RowEndingAtAFullBufferStartsTheNextAtItsFirstByte)
{
    Bytes first = Planar({{255, 255, 255}, {255, 0, 0}});
    Bytes second = Planar({{0, 0, 255}, {8, 8, 8}});
    h.params.imageCols = 2;
    h.globals.rowBytes = 4;
    UseBuffer(4, 8);

    write_uncompressed_packedbits(&h.globals, first.data());
    EXPECT_EQ(h.globals.bufPos, 0);
    EXPECT_EQ(h.globals.bytesLeft, 4u);
    EXPECT_EQ(h.outputBytes(), (Bytes{0xFF, 0x7F, 0x00, 0x7C}));

    write_uncompressed_packedbits(&h.globals, second.data());
    EXPECT_EQ(h.globals.bufPos, 0);
    EXPECT_EQ(h.globals.bytesLeft, 0u);
    EXPECT_EQ(buffer, (Bytes{0x1F, 0x00, 0x21, 0x04}));
    EXPECT_EQ(h.outputBytes(), (Bytes{0xFF, 0x7F, 0x00, 0x7C, 0x1F, 0x00, 0x21, 0x04}));
}

TEST_F(EncoderTest, RowBytesZeroProducesNothing)
{
    Bytes row(12, 0x55);
    h.params.imageCols = 4;
    h.globals.rowBytes = 0;
    for (auto encode : {write_uncompressed_indexed, write_uncompressed_packedbits, write_uncompressed_insert}) {
        UseBuffer(4, 0);
        const int32_t writesBefore = TBFileCallCount(tbFaultWrite);
        encode(&h.globals, row.data());
        EXPECT_EQ(h.globals.bufPos, 0);
        EXPECT_EQ(TBFileCallCount(tbFaultWrite), writesBefore);
        EXPECT_EQ(buffer, Bytes(4, 0xEE));
    }
    EXPECT_TRUE(h.outputBytes().empty());
}

TEST_F(EncoderTest, FailedFlushStopsTheEncoderAndKeepsTheBytes)
{
    for (auto encode : {write_uncompressed_indexed, write_uncompressed_packedbits, write_uncompressed_insert}) {
        Bytes row(30, 0x11);
        h.params.imageCols = 10;
        h.globals.rowBytes = encode == write_uncompressed_indexed ? 10 : encode == write_uncompressed_packedbits ? 20 : 40;
        h.globals.result = noErr;
        UseBuffer(4, 100);
        TBFailNthFileCall(tbFaultWrite, 1, ioErr);

        encode(&h.globals, row.data());

        EXPECT_EQ(h.globals.result, ioErr);
        // The full buffer stays uncounted; nothing beyond it was stored.
        EXPECT_EQ(h.globals.bufPos, 4);
        EXPECT_EQ(h.globals.bytesLeft, 100u);
        EXPECT_TRUE(h.outputBytes().empty());
        TBClearFileFaults();
    }
}

// A host that calls again after a failed flush finds the full buffer flushed
// first: nothing is stored beyond the buffer's end (the buffer here is
// exactly its capacity, so the sanitizer build sees any byte past it).
TEST_F(EncoderTest, CalledAgainAfterAFailedFlushFlushesFirst)
{
    for (auto encode : {write_uncompressed_indexed, write_uncompressed_packedbits, write_uncompressed_insert}) {
        Bytes row(30, 0x11);
        h.params.imageCols = 10;
        h.globals.rowBytes = encode == write_uncompressed_indexed ? 10 : encode == write_uncompressed_packedbits ? 20 : 40;
        h.globals.result = noErr;
        h.openOutput();
        UseBuffer(4, 1000);
        TBFailNthFileCall(tbFaultWrite, 1, ioErr);
        encode(&h.globals, row.data());
        ASSERT_EQ(h.globals.result, ioErr);

        // The next call starts with a clear result, as every call does.
        h.globals.result = noErr;
        encode(&h.globals, row.data());
        EXPECT_EQ(h.globals.result, noErr);
        // The four held bytes, then the row's bytes but the last rowBytes % 4
        // still waiting in the buffer.
        const uint32_t rowBytes = h.globals.rowBytes;
        EXPECT_EQ(h.outputBytes().size(), 4 + rowBytes - rowBytes % 4);
        EXPECT_EQ(h.globals.bufPos, rowBytes % 4);
        TBClearFileFaults();
    }
}

class StraightRows : public EncoderTest {
protected:
    void SetUp() override
    {
        EncoderTest::SetUp();
        h.services.progress = [this](int16_t done, int16_t total) { progress.push_back({done, total}); };
        // Three rows of 3 file bytes in a strip whose rows are 5 bytes apart.
        strip = {0x01, 0x02, 0x03, 0xF1, 0xF1, 0x11, 0x12, 0x13, 0xF2, 0xF2, 0x21, 0x22, 0x23, 0xF3, 0xF3};
        h.params.lineStride = 5;
        h.params.imageRows = 10;
        h.globals.rowBytes = 3;
        h.globals.rowsInStrip = 3;
        h.globals.rowsDone = 4;
    }

    uint8_t* BottomRow() { return strip.data() + 2 * 5; }

    Bytes strip;
    std::vector<std::pair<int16_t, int16_t>> progress;
};

TEST_F(StraightRows, WritesTheStripBottomFirstAndReportsOnce)
{
    write_uncompressed(&h.globals, BottomRow());

    EXPECT_EQ(h.globals.result, noErr);
    EXPECT_EQ(h.outputBytes(), (Bytes{0x21, 0x22, 0x23, 0x11, 0x12, 0x13, 0x01, 0x02, 0x03}));
    EXPECT_EQ(h.globals.rowsDone, 7);
    EXPECT_EQ(progress, (std::vector<std::pair<int16_t, int16_t>>{{7, 10}}));
}

TEST_F(StraightRows, FailedWriteEndsWithoutProgress)
{
    TBFailNthFileCall(tbFaultWrite, 2, dskFulErr);

    write_uncompressed(&h.globals, BottomRow());

    EXPECT_EQ(h.globals.result, dskFulErr);
    EXPECT_EQ(h.outputBytes(), (Bytes{0x21, 0x22, 0x23}));
    EXPECT_EQ(h.globals.rowsDone, 4);
    EXPECT_TRUE(progress.empty());
}

} // namespace
