// Opening files through targa.so as the host does: Read Prepare, Start,
// Continue until no strip is offered, Finish, all through main_entry.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "host/plugin.h"
#include "host/services.h"
#include "toolbox_control.h"

using testutil::BuildTga;
using testutil::Bytes;
using testutil::PutDWord;
using testutil::PutWord;
using testutil::TgaFooter;
using testutil::TgaFields;

namespace {

// Plays the host for one file: open() puts the file's reference in params_, and call() runs one
// step on the same params_ and slot_, which carry the state of the read from step to step.
class ReadSequence : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(plugin_.load(TARGA_PLUGIN_PATH, error)) << error;
        services_.install(params_);
        params_.modeMask = 0b1110;
    }
    void TearDown() override
    {
        if (params_.fileRef != 0)
            TBCloseFile(params_.fileRef);
        // The layout record outlives Read Finish and belongs to the host, so it is released here
        // through the host's own callback, while the globals go through DisposeHandle.
        if (params_.persistentInfo != nullptr)
            params_.disposeHandle(params_.persistentInfo);
        if (slot_ != 0)
            DisposeHandle(reinterpret_cast<Handle>(slot_));
    }
    void open(const Bytes& file)
    {
        const std::string path = dir_.file("in.tga");
        testutil::WriteFileBytes(path, file);
        // The file stays open for the steps that follow, and TearDown closes it. A failed
        // assertion here leaves only this helper, not the test that called it.
        ASSERT_EQ(TBOpenFile(path.c_str(), tbOpenRead, &params_.fileRef), noErr);
    }
    short call(short selector)
    {
        // The lock checks follow every step, failed ones included, so a handle left locked is
        // reported with the selector that left it so.
        const short result = plugin_.call(selector, &params_, &slot_);
        EXPECT_FALSE(TBIsLocked(reinterpret_cast<Handle>(slot_))) << "selector " << selector;
        if (params_.persistentInfo != nullptr) {
            EXPECT_FALSE(TBIsLocked(params_.persistentInfo)) << "selector " << selector;
        }
        return result;
    }

    testutil::TempDir dir_;
    host::PluginModule plugin_;
    host::HostServices services_;
    host::HostServices::Current current_{services_};
    HostParamBlock params_{};
    long slot_ = 0;
};

// A bottom-up, right-to-left, run-length encoded 32-bit image with a
// resource block: bands come bottom first, the block before the first band.
TEST_F(ReadSequence, WholeReadDeliversBandsPixelsAndTheBlock)
{
    TgaFields s;
    s.imageType = 10;
    s.pixelDepth = 32;
    s.width = 3;
    s.height = 2;
    s.descriptor = 0x18; // bottom-up, right to left, 8 attribute bits
    // File row 0 (the image's bottom row), right to left: A A B; row 1: C C C.
    s.pixels = {0x81, 1, 2, 3, 4, 0x00, 5, 6, 7, 8, 0x82, 9, 10, 11, 12};
    // The header's 18 bytes and 15 bytes of packets put the directory at 33. Its count takes 2
    // bytes and its one entry 10 (tag, offset, size), so the block's five bytes start at 33 + 12 =
    // 45.
    const uint32_t directoryAt = 18 + static_cast<uint32_t>(s.pixels.size());
    PutWord(s.trailer, 1);
    PutWord(s.trailer, 20);
    PutDWord(s.trailer, directoryAt + 12);
    PutDWord(s.trailer, 5);
    s.trailer.insert(s.trailer.end(), {'b', 'l', 'o', 'c', 'k'});
    const Bytes footer = TgaFooter(0, directoryAt);
    s.trailer.insert(s.trailer.end(), footer.begin(), footer.end());
    open(BuildTga(s));

    ASSERT_EQ(call(kSelectorReadPrepare), noErr);
    ASSERT_EQ(call(kSelectorReadStart), noErr);
    EXPECT_EQ(params_.colorMode, modeRGB);
    EXPECT_EQ(params_.lastChannel, 3);
    ASSERT_EQ(params_.resourceBlockSize, 5);
    // The block is checked before the first Read Continue, because each Continue must leave
    // resourceBlock null.
    EXPECT_EQ(std::memcmp(*params_.resourceBlock, "block", 5), 0);

    std::vector<std::pair<int16_t, int16_t>> bands;
    Bytes image(3 * 2 * 4);
    int continues = 0;
    while (true) {
        ASSERT_EQ(call(kSelectorReadContinue), noErr);
        // The limit ends the test if the plug-in never stops offering strips.
        ASSERT_LT(++continues, 10);
        EXPECT_EQ(params_.resourceBlock, nullptr);
        // A null pixelData with noErr is the normal end of the read, so the last Continue brings
        // no band.
        if (params_.pixelData == nullptr)
            break;
        bands.emplace_back(params_.areaTop, params_.areaBottom);
        // areaBottom is exclusive, and the strip's first row is the image's row areaTop. Rows are
        // lineStride apart in the strip but packed at 3 x 4 = 12 bytes in image.
        for (int y = params_.areaTop; y < params_.areaBottom; ++y)
            std::memcpy(&image[static_cast<size_t>(y) * 12],
                        params_.pixelData + (y - params_.areaTop) * params_.lineStride, 12);
    }
    EXPECT_EQ(bands, (std::vector<std::pair<int16_t, int16_t>>{{0, 2}}));
    // Top row C C C; bottom row B A A (the file's first pixel is the rightmost).
    EXPECT_EQ(image, (Bytes{9, 10, 11, 12, 9, 10, 11, 12, 9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(call(kSelectorReadFinish), noErr);
    EXPECT_EQ(services_.liveBuffers(), 0u);
    EXPECT_EQ(services_.liveHandles(), 1u) << "only the layout record is left, which the host keeps";
}

TEST_F(ReadSequence, FailedReadIsFinishedWithoutLeftovers)
{
    TgaFields s;
    s.imageType = 1;
    s.pixelDepth = 8;
    s.width = 300;
    s.height = 300;
    s.colorMapType = 1;
    s.colorMapLength = 1;
    s.colorMapEntryBits = 16;
    // Low byte first this is 0x7FFF, with all five bits of red, green and blue set: white.
    s.colorMap = {0xFF, 0x7F};
    // That is 89,701 of 90,000 bytes. The footer's 26 bytes that follow are too few to stand in
    // for the 299 missing.
    s.pixels.assign(300 * 299 + 1, 0); // a row short, less one byte
    s.trailer = TgaFooter(0, 0);
    open(BuildTga(s));

    ASSERT_EQ(call(kSelectorReadStart), noErr);
    // The map has a single entry, so index 255 lies past its end, and the palette must be filled
    // there too.
    EXPECT_EQ(params_.paletteRed[255], 255);
    short result = noErr;
    // pixelData begins as null, so the loop runs only if Read Start has offered a strip. If it has
    // not, result stays noErr and the check below fails.
    for (int i = 0; i < 10 && result == noErr && params_.pixelData != nullptr; ++i)
        result = call(kSelectorReadContinue);
    EXPECT_EQ(result, kErrEndOfData);
    EXPECT_EQ(call(kSelectorReadFinish), noErr);
    EXPECT_EQ(params_.pixelData, nullptr);
    EXPECT_EQ(services_.liveBuffers(), 0u);
}

} // namespace
