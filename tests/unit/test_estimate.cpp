// Output layout planning: Estimate Start's plan of the file to be written and
// the size Estimate Finish reports.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "fixtures.h"
#include "toolbox_control.h"

namespace {

using testutil::PluginHarness;

// Only the values that the plan depends on. No pixels are needed, so the table can hold images of
// 30000 by 30000.
struct ImageToSave {
    int16_t mode;
    int16_t cols;
    int16_t rows;
    int16_t channels;
    uint8_t dialogDepth;  // 0: no depth chosen in the options dialog
    int32_t blockSize;    // 0: no image-resource block
};

// The expected file is an 18-byte header, then color map, pixels, directory, block and a 26-byte
// footer, each starting where the one before ends. A missing color map or directory has offset -1,
// but a missing block has resourceOffset 0. directorySize counts the block too: 500 bytes make 12
// + 500 = 512.
struct Plan {
    uint8_t imageType;
    uint8_t pixelDepth;
    uint8_t descriptor;
    uint32_t rowBytes;
    int32_t colorMapOffset;
    int32_t colorMapSize;
    int32_t imageDataOffset;
    int32_t imageDataSize;
    int32_t directoryOffset;
    int32_t directorySize;
    int32_t resourceOffset;
    int16_t directoryCount;
    int32_t footerOffset;
    int32_t fileSize;
};

struct PlanCase {
    const char* name;
    ImageToSave image;
    Plan plan;
};

// GoogleTest finds this overload through the type's namespace and prints the name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

// Sets the fields a host sets before the Estimate phase of a save.
void Describe(PluginHarness& h, const ImageToSave& image)
{
    h.params.colorMode = image.mode;
    h.params.imageCols = image.cols;
    h.params.imageRows = image.rows;
    h.params.channelCount = image.channels;
    if (image.blockSize != 0) {
        // The handle's 16 bytes have nothing to do with the planned size, which comes from
        // resourceBlockSize. That lets tests plan a block of nearly 2 GB without allocating it.
        h.params.resourceBlock = h.params.newHandle(16);
        h.params.resourceBlockSize = image.blockSize;
    }
    // With dialogDepth 0 the record is not touched at all, which the tests that start without one
    // rely on.
    if (image.dialogDepth != 0) {
        h.layout()->depthChosen = 1;
        h.layout()->chosenDepth = image.dialogDepth;
    }
}

// For rgb3_block500, rows are 4 * 3 = 12 bytes and the pixels 24, so the directory starts at 18 +
// 24 = 42, the block at 42 + 12 = 54 and the footer at 54 + 500 = 554, and the file ends at 580.
// More than four channels plan just like four, at 32 bits. A depth from the dialog wins over the
// channel count.
const PlanCase kPlanCases[] = {
    {"gray_100x50", {modeGrayscale, 100, 50, 1, 0, 0},
     {3, 8, 8, 100, -1, 0, 18, 5000, -1, 0, 0, 0, 5018, 5044}},
    {"indexed_10x10", {modeIndexed, 10, 10, 1, 0, 0},
     {1, 8, 8, 10, 18, 768, 786, 100, -1, 0, 0, 0, 886, 912}},
    {"rgb3_4x2", {modeRGB, 4, 2, 3, 0, 0},
     {2, 24, 0, 12, -1, 0, 18, 24, -1, 0, 0, 0, 42, 68}},
    {"rgb3_dialog16", {modeRGB, 4, 2, 3, 16, 0},
     {2, 16, 0, 8, -1, 0, 18, 16, -1, 0, 0, 0, 34, 60}},
    {"rgb3_dialog32", {modeRGB, 4, 2, 3, 32, 0},
     {2, 32, 8, 16, -1, 0, 18, 32, -1, 0, 0, 0, 50, 76}},
    {"rgb4", {modeRGB, 4, 2, 4, 0, 0},
     {2, 32, 8, 16, -1, 0, 18, 32, -1, 0, 0, 0, 50, 76}},
    {"rgb5", {modeRGB, 4, 2, 5, 0, 0},
     {2, 32, 8, 16, -1, 0, 18, 32, -1, 0, 0, 0, 50, 76}},
    {"rgb40", {modeRGB, 4, 2, 40, 0, 0},
     {2, 32, 8, 16, -1, 0, 18, 32, -1, 0, 0, 0, 50, 76}},
    {"rgb3_block500", {modeRGB, 4, 2, 3, 0, 500},
     {2, 24, 0, 12, -1, 0, 18, 24, 42, 512, 54, 1, 554, 580}},
    {"indexed_block1", {modeIndexed, 1, 1, 1, 0, 1},
     {1, 8, 8, 1, 18, 768, 786, 1, 787, 13, 799, 1, 800, 826}},
    // The largest images the reader takes, in the depths that still fit.
    {"gray_30000x30000", {modeGrayscale, 30000, 30000, 1, 0, 0},
     {3, 8, 8, 30000, -1, 0, 18, 900000000, -1, 0, 0, 0, 900000018, 900000044}},
    {"rgb16_30000x30000", {modeRGB, 30000, 30000, 3, 16, 0},
     {2, 16, 0, 60000, -1, 0, 18, 1800000000, -1, 0, 0, 0, 1800000018, 1800000044}},
    // The widest rows the reader takes: 65532 bytes.
    {"rgb24_21844", {modeRGB, 21844, 2, 3, 0, 0},
     {2, 24, 0, 65532, -1, 0, 18, 131064, -1, 0, 0, 0, 131082, 131108}},
    {"rgb32_16383", {modeRGB, 16383, 2, 4, 0, 0},
     {2, 32, 8, 65532, -1, 0, 18, 131064, -1, 0, 0, 0, 131082, 131108}},
    {"rgb32_3ch_16383", {modeRGB, 16383, 2, 3, 32, 0},
     {2, 32, 8, 65532, -1, 0, 18, 131064, -1, 0, 0, 0, 131082, 131108}},
};

class EstimatePlan : public testing::TestWithParam<PlanCase> {};

TEST_P(EstimatePlan, PlansEverySectionAndReportsTheSize)
{
    const PlanCase& c = GetParam();
    PluginHarness h;
    Describe(h, c.image);
    // Left over from an earlier phase: Estimate Start clears them.
    h.params.lineStride = 77;
    h.params.areaTop = h.params.areaLeft = h.params.areaBottom = h.params.areaRight = 5;
    // Nonzero on purpose, so that the zeros checked below can only come from Estimate Start.
    h.globals.bufPos = 9;
    h.globals.bytesLeft = 9;

    ASSERT_EQ(h.run(DoEstimateStart), noErr);

    const Plan& p = c.plan;
    EXPECT_EQ(h.globals.imageType, p.imageType);
    EXPECT_EQ(h.globals.pixelDepth, p.pixelDepth);
    EXPECT_EQ(h.globals.imageDescriptor, p.descriptor);
    EXPECT_EQ(h.globals.rowBytes, p.rowBytes);
    EXPECT_EQ(h.globals.directoryCount, p.directoryCount);
    EXPECT_EQ(h.globals.resourceOffset, p.resourceOffset);
    EXPECT_EQ(h.globals.bufPos, 0);
    EXPECT_EQ(h.globals.bufSize, 0);
    EXPECT_EQ(h.globals.bytesLeft, 0u);
    EXPECT_EQ(h.globals.resourceSize, 0);
    EXPECT_EQ(h.globals.lineBufferSize, 0);
    // The map is planned as 256 entries of 24 bits, which is the 768 bytes of colorMapSize. Other
    // modes must leave its fields at zero.
    if (c.image.mode == modeIndexed) {
        EXPECT_EQ(h.globals.colorMapType, 1);
        EXPECT_EQ(h.globals.colorMapFirst, 0);
        EXPECT_EQ(h.globals.colorMapLength, 256);
        EXPECT_EQ(h.globals.colorMapEntryBits, 24);
    } else {
        EXPECT_EQ(h.globals.colorMapType, 0);
        EXPECT_EQ(h.globals.colorMapLength, 0);
        EXPECT_EQ(h.globals.colorMapEntryBits, 0);
    }

    const FileLayout* layout = h.layout();
    EXPECT_EQ(layout->idLength, 0);
    // The plan has no ID field and no extension area in any case, hence -1 for the offset and 0
    // for the size of both.
    EXPECT_EQ(layout->idOffset, -1);
    EXPECT_EQ(layout->colorMapOffset, p.colorMapOffset);
    EXPECT_EQ(layout->colorMapSize, p.colorMapSize);
    EXPECT_EQ(layout->imageDataOffset, p.imageDataOffset);
    EXPECT_EQ(layout->imageDataSize, p.imageDataSize);
    EXPECT_EQ(layout->directoryOffset, p.directoryOffset);
    EXPECT_EQ(layout->directorySize, p.directorySize);
    EXPECT_EQ(layout->extensionOffset, -1);
    EXPECT_EQ(layout->extensionSize, 0);
    EXPECT_EQ(layout->footerOffset, p.footerOffset);
    EXPECT_EQ(layout->fileSize, p.fileSize);
    // Estimate Start uses up the dialog's choice, so this is 0 even for the rows that set a depth.
    EXPECT_EQ(layout->depthChosen, 0);
    // The depth is written back for RGB images, including one derived from the channels. The other
    // modes make no promise about chosenDepth here.
    if (c.image.mode == modeRGB) {
        EXPECT_EQ(layout->chosenDepth, p.pixelDepth);
    }

    EXPECT_EQ(h.params.pixelData, nullptr);
    EXPECT_EQ(h.params.lineStride, 0);
    EXPECT_EQ(h.params.areaTop, 0);
    EXPECT_EQ(h.params.areaLeft, 0);
    EXPECT_EQ(h.params.areaBottom, 0);
    EXPECT_EQ(h.params.areaRight, 0);

    ASSERT_EQ(h.run(DoEstimateFinish), noErr);
    // The size is known exactly from the plan, so the low and high estimates are equal.
    EXPECT_EQ(h.params.estimateLow, p.fileSize);
    EXPECT_EQ(h.params.estimateHigh, p.fileSize);
    EXPECT_EQ(h.params.pixelData, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimatePlan, testing::ValuesIn(kPlanCases),
                         [](const testing::TestParamInfo<PlanCase>& p) { return std::string(p.param.name); });

TEST(Estimate, DialogDepthServesOneSave)
{
    PluginHarness h;
    Describe(h, {modeRGB, 4, 2, 3, 16, 0});

    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    EXPECT_EQ(h.globals.pixelDepth, 16);
    // Two bytes a pixel: 18 + 4 * 2 * 2 + 26 = 60.
    EXPECT_EQ(h.layout()->fileSize, 60);
    EXPECT_EQ(h.layout()->depthChosen, 0);

    // The next save without the dialog derives the depth from the channels.
    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    // The flag was cleared by the first run, so chosenDepth still holding 16 has no effect. Three
    // channels give 24 bits and 18 + 24 + 26 = 68 bytes.
    EXPECT_EQ(h.globals.pixelDepth, 24);
    EXPECT_EQ(h.globals.imageDescriptor, 0);
    EXPECT_EQ(h.layout()->chosenDepth, 24);
    EXPECT_EQ(h.layout()->fileSize, 68);
}

TEST(Estimate, ReplanningDropsAnEarlierColorMapAndBlock)
{
    PluginHarness h;
    Describe(h, {modeIndexed, 4, 2, 1, 0, 500});
    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    // The 512 is the 12-byte directory plus the block of 500.
    ASSERT_EQ(h.layout()->fileSize, 18 + 768 + 8 + 512 + 26);

    h.params.colorMode = modeGrayscale;
    // The handle stays set. A size of zero is enough to drop the block from the plan.
    h.params.resourceBlockSize = 0;
    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    EXPECT_EQ(h.globals.colorMapType, 0);
    EXPECT_EQ(h.globals.directoryCount, 0);
    EXPECT_EQ(h.globals.resourceOffset, 0);
    EXPECT_EQ(h.layout()->colorMapOffset, -1);
    EXPECT_EQ(h.layout()->directoryOffset, -1);
    EXPECT_EQ(h.layout()->fileSize, 18 + 8 + 26);
}

// A block is planned only when the host gives both its handle and its size.
TEST(Estimate, BlockNeedsBothHandleAndSize)
{
    struct Case {
        bool handle;
        int32_t size;
        int32_t fileSize;
    };
    // Without a block the file is 68 bytes, and with one it is 68 + 12 + 500 = 580. A size without
    // a handle is ignored, not refused.
    for (const Case c : {Case{false, 500, 68}, Case{true, 0, 68}, Case{true, 500, 580}}) {
        PluginHarness h;
        // Described with no block, so that the handle and the size can be set separately below.
        Describe(h, {modeRGB, 4, 2, 3, 0, 0});
        if (c.handle)
            h.params.resourceBlock = h.params.newHandle(8);
        h.params.resourceBlockSize = c.size;
        ASSERT_EQ(h.run(DoEstimateStart), noErr);
        EXPECT_EQ(h.layout()->fileSize, c.fileSize) << "handle " << c.handle << " size " << c.size;
        EXPECT_EQ(h.globals.directoryCount, c.fileSize == 580 ? 1 : 0);
        EXPECT_EQ(h.layout()->directoryOffset, c.fileSize == 580 ? 42 : -1);
    }
}

TEST(Estimate, LargestFileThatFitsSignedOffsets)
{
    // 18 + 1 + 12 + block + 26 bytes: the block that makes exactly 2^31 - 1.
    const int32_t fits = INT32_MAX - 57;
    PluginHarness h;
    Describe(h, {modeGrayscale, 1, 1, 1, 0, fits});
    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    EXPECT_EQ(h.layout()->fileSize, INT32_MAX);
    EXPECT_EQ(h.layout()->footerOffset, INT32_MAX - 26);

    h.params.resourceBlockSize = fits + 1;
    // One byte more would make the file 2^31 bytes, which a signed 32-bit size cannot hold. The
    // sum must be checked before it is stored, not after it has wrapped.
    EXPECT_EQ(h.run(DoEstimateStart), kErrUnsupported);
}

struct RefusalCase {
    const char* name;
    ImageToSave image;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Channel counts are judged as whole 16-bit values: 256 has a low byte of 0, and -253 has a low
// byte of 3, which would pass as RGB if only that byte were read. In the last row the block and
// its directory entry alone come to exactly INT32_MAX, so the refusal has to come from the sum
// with the rest of the file.
const RefusalCase kRefusals[] = {
    {"mode0", {0, 4, 2, 3, 0, 0}},
    {"mode4", {4, 4, 2, 3, 0, 0}},
    {"noRows", {modeGrayscale, 4, 0, 1, 0, 0}},
    {"negativeRows", {modeGrayscale, 4, -1, 1, 0, 0}},
    {"noCols", {modeIndexed, 0, 2, 1, 0, 0}},
    {"negativeCols", {modeRGB, -4, 2, 3, 0, 0}},
    {"rowsAboveReaderLimit", {modeGrayscale, 4, 30001, 1, 0, 0}},
    {"colsAboveReaderLimit", {modeGrayscale, 30001, 4, 1, 0, 0}},
    {"rgbTwoChannels", {modeRGB, 4, 2, 2, 0, 0}},
    {"rgbChannelLowByteZero", {modeRGB, 4, 2, 256, 0, 0}},
    {"rgbChannelsNegative", {modeRGB, 4, 2, -253, 0, 0}},
    {"dialogDepthUnknown", {modeRGB, 4, 2, 3, 8, 0}},
    {"negativeBlockSize", {modeRGB, 4, 2, 3, 0, -12}},
    // Rows of 90000 and 120000 bytes; 2.7e9 and 3.6e9 bytes of pixels would
    // overflow the signed 32-bit sizes too.
    {"rgb24TooLarge", {modeRGB, 30000, 30000, 3, 0, 0}},
    {"rgb32TooLarge", {modeRGB, 30000, 30000, 4, 0, 0}},
    // One pixel past the widest rows the reader takes (65532 bytes): the
    // plug-in would save a file it refuses to open.
    {"rgb24RowOf65535Bytes", {modeRGB, 21845, 1, 3, 0, 0}},
    {"rgb32RowOf65536Bytes", {modeRGB, 16384, 1, 4, 0, 0}},
    {"rgb32From3ChannelsRowOf65536Bytes", {modeRGB, 16384, 1, 3, 32, 0}},
    {"rgb24From4ChannelsRowOf65535Bytes", {modeRGB, 21845, 1, 4, 24, 0}},
    {"grayWithHugeBlock", {modeGrayscale, 30000, 30000, 1, 0, INT32_MAX - 12}},
};

class EstimateRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(EstimateRefusal, RefusedWithUnsupported)
{
    PluginHarness h;
    Describe(h, GetParam().image);
    // A marker that no plan in this table would produce, so finding it later shows that the
    // refused run did not write a file size.
    h.layout()->fileSize = 1234;

    EXPECT_EQ(h.run(DoEstimateStart), kErrUnsupported);
    // What was planned before stays; only the reset fields change.
    EXPECT_EQ(h.layout()->fileSize, 1234);
    // Estimate Start resets the record before it checks the image, and 18 is what that reset
    // leaves here. A completed plan has -1 instead.
    EXPECT_EQ(h.layout()->idOffset, 18);
    EXPECT_EQ(h.layout()->colorMapSize, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, EstimateRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& p) { return std::string(p.param.name); });

TEST(Estimate, CreatesTheRecordWhenTheOptionsPhaseWasSkipped)
{
    PluginHarness h;
    Describe(h, {modeRGB, 4, 2, 4, 0, 0});
    // Confirms the starting point: nothing in Describe has made the record, so the run below has
    // to.
    ASSERT_EQ(h.params.persistentInfo, nullptr);

    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    ASSERT_NE(h.params.persistentInfo, nullptr);
    EXPECT_EQ(h.globals.pixelDepth, 32);
    EXPECT_EQ(h.layout()->fileSize, 76);
    // The host keeps this handle between phases, so it must not be left locked when the call
    // returns.
    EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));

    // The second plan reuses the record.
    const int32_t calls = h.services.newHandleCalls;
    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    EXPECT_EQ(h.services.newHandleCalls, calls);
}

TEST(Estimate, NoMemoryForTheRecord)
{
    PluginHarness h;
    Describe(h, {modeGrayscale, 4, 2, 1, 0, 0});
    // Set after Describe, which allocates nothing for this image, so the first allocation to come
    // is the one for the record.
    h.services.failNthNewHandle(1);

    EXPECT_EQ(h.run(DoEstimateStart), kErrNoMemory);
    EXPECT_EQ(h.params.persistentInfo, nullptr);
    // A host that reports the size anyway gets a refusal, not a crash.
    h.params.estimateLow = h.params.estimateHigh = 7;
    EXPECT_EQ(h.run(DoEstimateFinish), kErrUnsupported);
    // The 7s set above must survive: a refused Estimate Finish leaves the host's estimates as they
    // were.
    EXPECT_EQ(h.params.estimateLow, 7);
    EXPECT_EQ(h.params.estimateHigh, 7);
}

TEST(Estimate, LeavesTheRecordUnlocked)
{
    // Grayscale takes the path that succeeds and mode 0 the one that is refused, since an early
    // return could skip the unlocking.
    for (const int16_t mode : {int16_t{modeGrayscale}, int16_t{0}}) {
        PluginHarness h;
        Describe(h, {mode, 4, 2, 1, 0, 0});
        // Called for its effect: the record exists before the run, so there is a handle to check
        // in the refused case too.
        h.layout();
        // The result is ignored because it differs between the two modes. Only the lock state
        // matters here.
        h.run(DoEstimateStart);
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo)) << "mode " << mode;
        h.run(DoEstimateFinish);
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo)) << "mode " << mode;
    }
}

} // namespace
