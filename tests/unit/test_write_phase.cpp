// The write phase driven as a host drives it: Estimate, Write Start, Write
// Continue until no strip is on offer, Write Finish. The saved files are
// checked byte for byte, with the strip filled by the layout fields alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "toolbox_control.h"

namespace {

using testutil::Bytes;
using testutil::PluginHarness;
using testutil::PutDWord;
using testutil::PutWord;

// The picture a host holds in memory, whole planes one after another, top row first. It is the
// source for filling strips and the yardstick for checking files. Nothing ties the size of samples
// to the other fields: a test that leaves samples empty must not fill strips from it.
struct Image {
    int16_t mode = modeGrayscale;
    int16_t cols = 0;
    int16_t rows = 0;
    int16_t channels = 1;
    Bytes samples;  // channel-major: samples[(c * rows + y) * cols + x]

    // No bounds check, so callers keep x, y and c inside the image. In the 2 x 2 Tiny image, at(1,
    // 0, 1) reads samples[(1 * 2 + 0) * 2 + 1] = samples[5], the 255 in the second plane.
    uint8_t at(int x, int y, int c) const
    {
        return samples[(static_cast<size_t>(c) * static_cast<size_t>(rows) + static_cast<size_t>(y)) *
                           static_cast<size_t>(cols) +
                       static_cast<size_t>(x)];
    }
};

// A 2 x 2 image. Row 0: (255, 0, 0, 1) (0, 255, 0, 2); row 1: (0, 0, 255, 3)
// (8, 8, 8, 4); a fifth channel of 0x99. Gray and indexed take channel 0.
Image Tiny(int16_t mode, int16_t channels)
{
    // One plane per channel in row order, so pixel (1, 1) is the last number of each plane. With
    // five planes here, channels may be at most 5.
    const Bytes planes[5] = {{255, 0, 0, 8}, {0, 255, 0, 8}, {0, 0, 255, 8}, {1, 2, 3, 4}, {0x99, 0x99, 0x99, 0x99}};
    Image image;
    image.mode = mode;
    image.cols = 2;
    image.rows = 2;
    image.channels = channels;
    for (int c = 0; c < channels; ++c)
        image.samples.insert(image.samples.end(), planes[c].begin(), planes[c].end());
    return image;
}

// Fills an image of the given size with values that show misplaced rows or channels. Since i * 37
// alone repeats every 256 samples in its low byte, i >> 8 is mixed in: sample 0 is 0, but sample
// 256 is 1.
Image Patterned(int16_t mode, int16_t cols, int16_t rows, int16_t channels)
{
    Image image{mode, cols, rows, channels, {}};
    image.samples.resize(static_cast<size_t>(cols) * static_cast<size_t>(rows) * static_cast<size_t>(channels));
    for (size_t i = 0; i < image.samples.size(); ++i)
        image.samples[i] = static_cast<uint8_t>((i * 37) ^ (i >> 8));
    return image;
}

// The palette of every indexed case: position k is (k, 255 - k, k ^ 0x55).
void SetPalette(HostParamBlock& params)
{
    // The three components run differently over k, so a reversed palette or swapped colours would
    // show in the saved colour map.
    for (int k = 0; k < 256; ++k) {
        params.paletteRed[k] = static_cast<uint8_t>(k);
        params.paletteGreen[k] = static_cast<uint8_t>(255 - k);
        params.paletteBlue[k] = static_cast<uint8_t>(k ^ 0x55);
    }
}

// One strip's rows, from top up to but not including bottom.
struct Band {
    int16_t top;
    int16_t bottom;
};

// What one RunSave call observed. A step that never ran keeps its 0, the same value as noErr, so
// the tests pair lastContinue with checks of the file itself.
struct Save {
    int16_t estimateStart = 0;
    int16_t writeStart = 0;
    int16_t lastContinue = 0;
    int16_t writeFinish = 0;
    int32_t estimate = 0;
    std::vector<Band> bands;
    // Pairs of rows done and rows in total, in the order the plug-in reported them.
    std::vector<std::pair<int16_t, int16_t>> progress;
    Bytes file;
};

// Places the band the plug-in names into its strip, by the layout fields.
void FillBand(HostParamBlock& p, const Image& image)
{
    // A channel beyond the image would read past the end of samples. The assertion returns from
    // this function only, so the caller carries on with the strip unfilled.
    ASSERT_LT(p.lastChannel, image.channels) << "the strip asks for a channel the image does not have";
    uint8_t* strip = reinterpret_cast<uint8_t*>(p.pixelData);
    for (int y = p.areaTop; y < p.areaBottom; ++y)
        for (int x = p.areaLeft; x < p.areaRight; ++x)
            for (int c = p.firstChannel; c <= p.lastChannel; ++c) {
                // One-channel strips carry no channel layout; a fourth
                // channel is the fourth byte of its pixel.
                const int offset = image.mode != modeRGB ? 0 : (c < 3 ? p.channelOrder[c] : 3) * p.channelStride;
                // Rows and columns count from the band's own corner. For a 2-pixel row at stride
                // 6, red of pixel (1, 1) lands at 6 + 3 + 2 = 11 when the pixels are interleaved
                // blue first (pixelStride 3, channelStride 1), and at 6 + 1 + 0 = 7 when each row
                // holds a run of red, then green, then blue (pixelStride 1, channelStride 2).
                strip[static_cast<size_t>(y - p.areaTop) * static_cast<size_t>(p.lineStride) +
                      static_cast<size_t>((x - p.areaLeft) * p.pixelStride + offset)] = image.at(x, y, c);
            }
}

// Sets the fields a host sets before saving; dialogDepth 0 = no choice.
void Describe(PluginHarness& h, const Image& image, uint8_t dialogDepth, const Bytes& block)
{
    h.params.colorMode = image.mode;
    h.params.imageCols = image.cols;
    h.params.imageRows = image.rows;
    h.params.channelCount = image.channels;
    if (image.mode == modeIndexed)
        SetPalette(h.params);
    // An empty block leaves both the handle and the size as the harness set them. Otherwise the
    // two are set together, because a block is saved only when both are present.
    if (!block.empty()) {
        h.params.resourceBlock = h.params.newHandle(static_cast<int32_t>(block.size()));
        std::memcpy(*h.params.resourceBlock, block.data(), block.size());
        h.params.resourceBlockSize = static_cast<int32_t>(block.size());
    }
    FileLayout* layout = h.layout();
    // The choice has to be in place before Estimate Start, since the estimate is expected to match
    // the saved file exactly and the file's size depends on the depth.
    if (dialogDepth != 0) {
        layout->depthChosen = 1;
        layout->chosenDepth = dialogDepth;
    }
}

// Runs the Estimate and Write phases as a host does; stops at the first failure.
Save RunSave(PluginHarness& h, const Image& image, bool fill = true)
{
    // Drives one whole save and records each step. The image must already be described to h. With
    // fill false the strips go back as they are, for tests that look at bands and sizes but not at
    // pixel values.
    Save save;
    // The callback holds a reference to the local save, so it serves only the steps run inside
    // this function.
    h.services.progress = [&save](int16_t done, int16_t total) { save.progress.push_back({done, total}); };
    save.estimateStart = h.run(DoEstimateStart);
    // Returns before the output is opened, so a failed estimate leaves file, bands and progress
    // empty.
    if (save.estimateStart != noErr)
        return save;
    h.run(DoEstimateFinish);
    save.estimate = h.params.estimateLow;

    h.openOutput();
    h.run(DoWritePrepare);
    save.writeStart = h.run(DoWriteStart);
    if (save.writeStart == noErr) {
        // Write Start offers the first strip; each Continue takes the filled strip and either
        // offers the next or sets pixelData to null, which ends the loop.
        while (h.params.pixelData != nullptr) {
            // Recorded before Continue runs, because Continue moves the area fields on to the next
            // band.
            save.bands.push_back({h.params.areaTop, h.params.areaBottom});
            if (fill)
                FillBand(h.params, image);
            save.lastContinue = h.run(DoWriteContinue);
            // A failed Continue can leave its strip on offer, so testing pixelData alone would
            // hand the same strip over again.
            if (save.lastContinue != noErr)
                break;
            // Between calls the record's handle must be unlocked.
            EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        }
    }
    // The bytes are taken before Write Finish, so they show what Start and Continue wrote, also
    // after a failure. Finish runs in either case, because it is what releases the buffers.
    save.file = h.outputBytes();
    save.writeFinish = h.run(DoWriteFinish);
    return save;
}

// ---- Expected files, from the format --------------------------------------

// A saved file's header: no image ID, a 256-entry 24-bit colour map when it
// has one.
Bytes Header(uint8_t colorMapType, uint8_t imageType, int cols, int rows, uint8_t depth, uint8_t descriptor)
{
    // No map or pixel bytes are given to the builder, so only the 18 header bytes come back; the
    // callers append ColorMap(), the pixels and Tail() themselves.
    testutil::TgaFields header;
    header.colorMapType = colorMapType;
    header.imageType = imageType;
    header.colorMapLength = colorMapType != 0 ? 256 : 0;
    header.colorMapEntryBits = colorMapType != 0 ? 24 : 0;
    header.width = static_cast<uint16_t>(cols);
    header.height = static_cast<uint16_t>(rows);
    header.pixelDepth = depth;
    header.descriptor = descriptor;
    return testutil::BuildTga(header);
}

// Entry i is palette position 255 - i, blue first.
Bytes ColorMap()
{
    HostParamBlock params{};
    SetPalette(params);
    Bytes out;
    // The map is reversed because the indexes are saved inverted, as 255 minus the sample. A
    // sample of 8 is stored as 247, and entry 247 holds palette position 255 - 247 = 8, so the
    // colour stays the same.
    for (int i = 0; i < 256; ++i) {
        out.push_back(params.paletteBlue[255 - i]);
        out.push_back(params.paletteGreen[255 - i]);
        out.push_back(params.paletteRed[255 - i]);
    }
    return out;
}

// The one-entry directory, the block and the footer behind the pixel data.
Bytes Tail(uint32_t pixelsEnd, const Bytes& block)
{
    // pixelsEnd is the file offset just behind the pixel data, where the directory starts if there
    // is a block and the footer starts if there is none.
    Bytes out;
    if (!block.empty()) {
        // The directory takes 12 bytes: a two-byte count of 1, then the two-byte tag 20, a
        // four-byte offset and a four-byte size. The block follows directly, hence pixelsEnd + 12.
        PutWord(out, 1);
        PutWord(out, 20);
        PutDWord(out, pixelsEnd + 12);
        PutDWord(out, static_cast<uint32_t>(block.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    // The first footer offset is for an extension area, which these files lack. The second points
    // to the directory, and is 0 without a block.
    const Bytes footer = testutil::TgaFooter(0, block.empty() ? 0 : pixelsEnd);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// Joins the parts in order. An empty part adds nothing, so images without a colour map can pass an
// empty one.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// ---- Every kind of saved file, byte for byte -------------------------------

struct StripLayout {
    // The highest channel the plug-in asks for, which can be lower than the image's last:
    // rgb24_4ch stops at 2 and rgb32_5ch at 3, so the extra channel is never requested.
    int16_t lastChannel;
    int16_t pixelStride;
    int32_t channelStride;  // -1: not set (one-channel images)
    int16_t order0;         // channelOrder 0, 1, 2 are order0, 1, 2 or 2, 1, 0
    // Distance in bytes between rows. It can exceed what the requested channels need: rgb16_4ch
    // asks for three channels of 2 pixels but spaces its rows 8 bytes apart.
    int32_t lineStride;
    // Whether Write Start also allocates a data buffer. It is false where the strip already has
    // the file's byte layout and is written straight, true where pixels are encoded first.
    bool dataBuffer;
};

// One kind of image and depth choice with the strip and file it must lead to. A dialogDepth of 0
// leaves the depth to the plug-in: the table expects 24 bits for three RGB channels and 32 for
// four or five.
struct KindCase {
    const char* name;
    int16_t mode;
    int16_t channels;
    uint8_t dialogDepth;
    StripLayout strip;
    uint8_t imageType;
    uint8_t depth;
    uint8_t descriptor;
    Bytes pixels;  // the file's pixel data, bottom row first
};

// Found by the test framework through the argument's namespace, so a failing case prints its name
// instead of its raw bytes.
void PrintTo(const KindCase& c, std::ostream* os)
{
    *os << c.name;
}

// The pixel bytes are the Tiny image worked out by hand. At 16 bits, (8, 8, 8) becomes 1 << 10 | 1
// << 5 | 1 = 0x0421, stored as 0x21, 0x04. At 32 bits the fourth byte is channel 3, or 0xFF if the
// image has only three. BlockNeedsBothHandleAndSize takes its pixels from entry 4, so rgb24_3ch
// must keep that place.
const KindCase kKinds[] = {
    {"gray", modeGrayscale, 1, 0, {0, 1, -1, 0, 2, false}, 3, 8, 8, {0, 8, 255, 0}},
    {"indexed", modeIndexed, 1, 0, {0, 1, -1, 0, 2, true}, 1, 8, 8, {0xFF, 0xF7, 0x00, 0xFF}},
    {"rgb16_3ch", modeRGB, 3, 16, {2, 1, 2, 0, 6, true}, 2, 16, 0, {0x1F, 0x00, 0x21, 0x04, 0x00, 0x7C, 0xE0, 0x03}},
    {"rgb16_4ch", modeRGB, 4, 16, {2, 1, 2, 0, 8, true}, 2, 16, 0, {0x1F, 0x00, 0x21, 0x04, 0x00, 0x7C, 0xE0, 0x03}},
    {"rgb24_3ch", modeRGB, 3, 0, {2, 3, 1, 2, 6, false}, 2, 24, 0,
     {0xFF, 0x00, 0x00, 0x08, 0x08, 0x08, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
    {"rgb24_4ch", modeRGB, 4, 24, {2, 3, 1, 2, 6, false}, 2, 24, 0,
     {0xFF, 0x00, 0x00, 0x08, 0x08, 0x08, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00}},
    {"rgb32_3ch", modeRGB, 3, 32, {2, 1, 2, 0, 6, true}, 2, 32, 8,
     {0xFF, 0x00, 0x00, 0xFF, 0x08, 0x08, 0x08, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0xFF}},
    {"rgb32_4ch", modeRGB, 4, 0, {3, 4, 1, 2, 8, false}, 2, 32, 8,
     {0xFF, 0x00, 0x00, 0x03, 0x08, 0x08, 0x08, 0x04, 0x00, 0x00, 0xFF, 0x01, 0x00, 0xFF, 0x00, 0x02}},
    {"rgb32_5ch", modeRGB, 5, 0, {3, 4, 1, 2, 8, false}, 2, 32, 8,
     {0xFF, 0x00, 0x00, 0x03, 0x08, 0x08, 0x08, 0x04, 0x00, 0x00, 0xFF, 0x01, 0x00, 0xFF, 0x00, 0x02}},
};

// The parameter pairs a kind with whether a resource block is saved too.
class SavedKind : public testing::TestWithParam<std::tuple<KindCase, bool>> {};

TEST_P(SavedKind, StripLayoutAndEveryByteOfTheFile)
{
    const KindCase& c = std::get<0>(GetParam());
    // Seven bytes with a zero among them: padding to an even length, or stopping at the zero,
    // would change the file.
    const Bytes block = std::get<1>(GetParam()) ? Bytes{'8', 'B', 'I', 'M', 0x00, 0x7F, 0xFF} : Bytes{};
    const Image image = Tiny(c.mode, c.channels);
    PluginHarness h;
    Describe(h, image, c.dialogDepth, block);
    // Marker values show which layout fields Write Start sets. One-channel images must leave -1 in
    // place, and the fourth entry of channelOrder must still be 77 for each kind.
    h.params.channelStride = -1;
    h.params.channelOrder[0] = h.params.channelOrder[1] = h.params.channelOrder[2] = -1;
    h.params.channelOrder[3] = 77;

    // The steps run one by one here rather than through RunSave, because the layout has to be
    // inspected between Write Start and the first Continue.
    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    h.run(DoEstimateFinish);
    h.openOutput();
    ASSERT_EQ(h.run(DoWriteStart), noErr);

    const StripLayout& s = c.strip;
    EXPECT_EQ(h.params.firstChannel, 0);
    EXPECT_EQ(h.params.lastChannel, s.lastChannel);
    EXPECT_EQ(h.params.pixelStride, s.pixelStride);
    EXPECT_EQ(h.params.channelStride, s.channelStride);
    if (s.channelStride == -1) {
        EXPECT_EQ(h.params.channelOrder[0], -1);
    } else {
        EXPECT_EQ(h.params.channelOrder[0], s.order0);
        EXPECT_EQ(h.params.channelOrder[1], 1);
        // The order is either 0, 1, 2 or 2, 1, 0, so the third entry follows from the first:
        // order0 = 2 gives 2 - 2 = 0.
        EXPECT_EQ(h.params.channelOrder[2], 2 - s.order0);
    }
    EXPECT_EQ(h.params.channelOrder[3], 77);
    EXPECT_EQ(h.params.lineStride, s.lineStride);
    EXPECT_EQ(h.globals.dataBufferID != 0, s.dataBuffer);
    EXPECT_EQ(h.params.pixelData, reinterpret_cast<Ptr>(h.globals.stripBuffer));
    // Both rows fit in one band, so a single Continue must finish the file and withdraw the strip.
    EXPECT_EQ(h.params.areaTop, 0);
    EXPECT_EQ(h.params.areaBottom, 2);
    EXPECT_EQ(h.params.areaLeft, 0);
    EXPECT_EQ(h.params.areaRight, 2);

    FillBand(h.params, image);
    ASSERT_EQ(h.run(DoWriteContinue), noErr);
    EXPECT_EQ(h.params.pixelData, nullptr);

    const Bytes colorMap = c.mode == modeIndexed ? ColorMap() : Bytes{};
    // The tail's offset counts header, map and pixels. For the indexed image that is 18 + 768 + 4
    // = 790; for gray it is 18 + 0 + 4 = 22.
    const Bytes expected =
        Concat({Header(c.mode == modeIndexed ? 1 : 0, c.imageType, 2, 2, c.depth, c.descriptor), colorMap, c.pixels,
                Tail(static_cast<uint32_t>(18 + colorMap.size() + c.pixels.size()), block)});
    const Bytes file = h.outputBytes();
    EXPECT_EQ(file, expected);
    // The estimate is exact, not an upper bound.
    EXPECT_EQ(static_cast<int32_t>(file.size()), h.params.estimateLow);

    // A further Continue writes the same end again at the same offsets.
    ASSERT_EQ(h.run(DoWriteContinue), noErr);
    EXPECT_EQ(h.outputBytes(), expected);

    EXPECT_EQ(h.run(DoWriteFinish), noErr);
    EXPECT_EQ(h.services.liveBuffers(), 0u);
}

// Runs each of the nine kinds with and without a block, 18 tests in all.
INSTANTIATE_TEST_SUITE_P(Cases, SavedKind, testing::Combine(testing::ValuesIn(kKinds), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<KindCase, bool>>& p) {
                             // These strings become test names, so a kind's name must be unique
                             // and may hold only letters, digits and underscores.
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_block" : "");
                         });

TEST(WritePhase, IndexedColorMapAndHeaderAsPlanned)
{
    PluginHarness h;
    const Image image = Patterned(modeIndexed, 10, 10, 1);
    Describe(h, image, 0, {});
    const Save save = RunSave(h, image);
    ASSERT_EQ(save.lastContinue, noErr);
    // 18 header bytes, 768 of colour map, 100 pixels and a 26-byte footer.
    ASSERT_EQ(save.file.size(), 912u);
    // Two-byte fields are stored low byte first: 0x00, 0x01 is the map length 256, and 0x0A, 0x00
    // is the width and again the height.
    EXPECT_EQ(Bytes(save.file.begin(), save.file.begin() + 18),
              (Bytes{0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x18, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00,
                     0x08, 0x08}));
    // Palette position 255 is (255, 0, 0xAA): the first entry, blue first.
    EXPECT_EQ(Bytes(save.file.begin() + 18, save.file.begin() + 21), (Bytes{0xAA, 0x00, 0xFF}));
    // Progress after every row.
    ASSERT_EQ(save.progress.size(), 10u);
    for (int16_t i = 0; i < 10; ++i)
        EXPECT_EQ(save.progress[static_cast<size_t>(i)], std::make_pair(static_cast<int16_t>(i + 1), int16_t{10}));
}

TEST(WritePhase, BlockBehindThePixelsOfA4x2Image)
{
    PluginHarness h;
    const Image image = Patterned(modeRGB, 4, 2, 3);
    Bytes block(500);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i);
    Describe(h, image, 0, block);

    const Save save = RunSave(h, image);
    ASSERT_EQ(save.lastContinue, noErr);
    // 18 header bytes, 24 of pixels, 12 of directory, the 500-byte block and a 26-byte footer.
    ASSERT_EQ(save.file.size(), 580u);
    EXPECT_EQ(save.estimate, 580);
    // The directory starts at 18 + 24 = 42: one entry, tag 0x14 = 20, block offset 0x36 = 54, and
    // size 0x01F4 = 500.
    EXPECT_EQ(Bytes(save.file.begin() + 42, save.file.begin() + 54),
              (Bytes{0x01, 0x00, 0x14, 0x00, 0x36, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00}));
    EXPECT_EQ(Bytes(save.file.begin() + 54, save.file.begin() + 554), block);
    // The footer opens with a zero extension offset and the directory's offset, 0x2A = 42.
    EXPECT_EQ(Bytes(save.file.begin() + 554, save.file.begin() + 562),
              (Bytes{0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}));
}

// Encoded bands across several Continue calls: the data buffer carries its
// bytes from one call to the next and is flushed in the last, before the
// footer.
TEST(WritePhase, EncodedBandsCarryTheDataBufferAcrossCalls)
{
    struct Case {
        const char* name;
        int16_t mode;
        int16_t channels;
        uint8_t depth;
    };
    // The three kinds that go through the data buffer; indexed, the smallest, still yields 3000 *
    // 50 = 150000 bytes of pixels.
    for (const Case c : {Case{"indexed", modeIndexed, 1, 0}, Case{"rgb16", modeRGB, 3, 16},
                         Case{"rgb32", modeRGB, 3, 32}}) {
        SCOPED_TRACE(c.name);
        PluginHarness h;
        const Image image = Patterned(c.mode, 3000, 50, c.channels);
        Describe(h, image, c.depth, {});
        const Save save = RunSave(h, image);
        ASSERT_EQ(save.lastContinue, noErr);

        Bytes pixels;
        // The expected pixels are encoded anew from the image, starting with the bottom row as the
        // file does.
        for (int y = image.rows - 1; y >= 0; --y)
            for (int x = 0; x < image.cols; ++x) {
                if (c.mode == modeIndexed) {
                    pixels.push_back(static_cast<uint8_t>(255 - image.at(x, y, 0)));
                    continue;
                }
                const uint32_t r = image.at(x, y, 0), g = image.at(x, y, 1), b = image.at(x, y, 2);
                if (c.depth == 16) {
                    // Five bits per colour with the top bit left 0: (255, 8, 0) gives 31 << 10 | 1
                    // << 5 = 0x7C20.
                    PutWord(pixels, ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
                } else {
                    pixels.insert(pixels.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                                 static_cast<uint8_t>(r), 0xFF});
                }
            }
        // Header and colour map (18 + 768 = 786 bytes) come from the saved file itself, so the
        // comparison covers only the pixels and the tail. Other tests check the bytes in front.
        const Bytes header(save.file.begin(), save.file.begin() + (c.mode == modeIndexed ? 786 : 18));
        const uint32_t pixelsEnd = static_cast<uint32_t>(header.size() + pixels.size());
        EXPECT_EQ(save.file, Concat({header, pixels, Tail(pixelsEnd, {})}));
        EXPECT_EQ(static_cast<int32_t>(save.file.size()), save.estimate);
        // Makes sure the save really took several Continue calls; with a single band nothing would
        // be carried over.
        EXPECT_GT(save.bands.size(), 2u);
        EXPECT_EQ(save.progress.size(), 50u);
    }
}

TEST(WritePhase, GrayImageInOneBandWrittenStraight)
{
    PluginHarness h;
    const Image image = Patterned(modeGrayscale, 50, 100, 1);
    Describe(h, image, 0, {});
    const Save save = RunSave(h, image);

    ASSERT_EQ(save.lastContinue, noErr);
    EXPECT_EQ(h.globals.stripRows, 100);
    ASSERT_EQ(save.bands.size(), 1u);
    EXPECT_EQ(save.bands[0].top, 0);
    EXPECT_EQ(save.bands[0].bottom, 100);
    // A straight strip is written in one go and reports once, with all its rows. Encoded strips
    // report after each row.
    EXPECT_EQ(save.progress, (std::vector<std::pair<int16_t, int16_t>>{{100, 100}}));
    EXPECT_EQ(h.globals.dataBufferID, 0);
    EXPECT_EQ(h.globals.bufSize, 0);
    ASSERT_EQ(save.file.size(), 5044u);
    // Row 99 comes first.
    for (int x = 0; x < 50; ++x)
        EXPECT_EQ(save.file[static_cast<size_t>(18 + x)], image.at(x, 99, 0));
    EXPECT_EQ(save.writeFinish, noErr);
}

TEST(WritePhase, TallRGBImageInBandsOfSevenRows)
{
    PluginHarness h;
    // samples stays empty to avoid building 9 million bytes, which is why RunSave gets fill =
    // false. The pixel values in the file are therefore not checked.
    const Image image{modeRGB, 3000, 1000, 3, {}};
    Describe(h, image, 0, {});
    const Save save = RunSave(h, image, false);

    ASSERT_EQ(save.lastContinue, noErr);
    EXPECT_EQ(h.params.lineStride, 9000);
    EXPECT_EQ(h.globals.stripRows, 7);
    // 1000 rows are 142 bands of 7 and one of 6.
    ASSERT_EQ(save.bands.size(), 143u);
    EXPECT_EQ(save.bands[0].top, 993);
    EXPECT_EQ(save.bands[0].bottom, 1000);
    for (size_t i = 0; i < 142; ++i) {
        // Bands go from the bottom of the image upward: band 0 ends at row 1000, band 1 at 993,
        // and band 141 covers rows 6 to 12, leaving rows 0 to 5 for the last.
        EXPECT_EQ(save.bands[i].bottom, 1000 - 7 * static_cast<int>(i));
        EXPECT_EQ(save.bands[i].bottom - save.bands[i].top, 7);
    }
    EXPECT_EQ(save.bands[142].top, 0);
    EXPECT_EQ(save.bands[142].bottom, 6);
    EXPECT_EQ(save.progress.size(), 143u);
    EXPECT_EQ(save.progress.back(), std::make_pair(int16_t{1000}, int16_t{1000}));
    EXPECT_EQ(save.file.size(), 18u + 9000000u + 26u);
    EXPECT_EQ(save.estimate, 18 + 9000000 + 26);
}

TEST(WritePhase, AbortBeforeTheFirstRowLeavesOnlyTheHeader)
{
    // Gray is written straight and indexed is encoded row by row, so both paths are shown to ask
    // about an abort before the first row.
    for (const int16_t mode : {int16_t{modeGrayscale}, int16_t{modeIndexed}}) {
        SCOPED_TRACE(mode);
        PluginHarness h;
        const Image image = Patterned(mode, 4, 3, 1);
        Describe(h, image, 0, {});
        h.services.abortTest = [] { return true; };
        const Save save = RunSave(h, image);

        EXPECT_EQ(save.lastContinue, kErrCancelled);
        // The header, and for indexed the 768-byte map, were written by Write Start, before any
        // abort was possible.
        EXPECT_EQ(save.file.size(), mode == modeIndexed ? 786u : 18u);
        EXPECT_TRUE(save.progress.empty());
        EXPECT_EQ(save.writeFinish, noErr);
        EXPECT_EQ(h.services.liveBuffers(), 0u);
        EXPECT_EQ(h.params.pixelData, nullptr);
    }
}

TEST(WritePhase, AbortAfterAStraightStripKeepsItsRows)
{
    PluginHarness h;
    const Image image = Patterned(modeGrayscale, 4, 3, 1);
    Describe(h, image, 0, {});
    int calls = 0;
    // Only the second query answers yes: the first lets the strip be written, the next one comes
    // after its rows are in the file.
    h.services.abortTest = [&calls] { return ++calls == 2; };
    ASSERT_EQ(h.run(DoEstimateStart), noErr);
    h.openOutput();
    ASSERT_EQ(h.run(DoWriteStart), noErr);
    FillBand(h.params, image);

    EXPECT_EQ(h.run(DoWriteContinue), kErrCancelled);
    // Header and all 12 pixels are there, but no footer.
    EXPECT_EQ(h.outputBytes().size(), 18u + 12u);
    // The strip stays on offer until Write Finish.
    EXPECT_EQ(h.params.pixelData, reinterpret_cast<Ptr>(h.globals.stripBuffer));
    EXPECT_EQ(h.run(DoWriteFinish), noErr);
    EXPECT_EQ(h.params.pixelData, nullptr);
}

TEST(WritePhase, WithoutARecordNothingIsWritten)
{
    PluginHarness h;
    // The fields are set by hand and no estimate step runs, so Write Start finds no plan to work
    // from.
    h.params.colorMode = modeGrayscale;
    h.params.imageCols = 4;
    h.params.imageRows = 2;
    h.params.channelCount = 1;
    h.openOutput();
    // Taken before Write Start, so the later comparison counts only the writes of that step.
    const int32_t writes = TBFileCallCount(tbFaultWrite);

    EXPECT_EQ(h.run(DoWriteStart), kErrUnsupported);
    // The step must be refused before it allocates anything, so there is nothing to release.
    EXPECT_EQ(h.services.allocateBufferCalls, 0);
    EXPECT_EQ(TBFileCallCount(tbFaultWrite), writes);
    EXPECT_TRUE(h.outputBytes().empty());
    EXPECT_EQ(h.run(DoWriteContinue), kErrUnsupported);
    EXPECT_EQ(h.run(DoWriteFinish), noErr);
}

// A host that gives only a handle or only a size gets a file without block,
// consistent with its estimate.
TEST(WritePhase, BlockNeedsBothHandleAndSize)
{
    for (const bool handleOnly : {true, false}) {
        SCOPED_TRACE(handleOnly ? "handle only" : "size only");
        PluginHarness h;
        const Image image = Tiny(modeRGB, 3);
        Describe(h, image, 0, {});
        if (handleOnly)
            h.params.resourceBlock = h.params.newHandle(4);
        else
            h.params.resourceBlockSize = 4;
        const Save save = RunSave(h, image);
        ASSERT_EQ(save.lastContinue, noErr);
        // The pixels are those of rgb24_3ch. They end at 18 + 12 = 30, and the empty block makes
        // both footer offsets 0.
        EXPECT_EQ(save.file, Concat({Header(0, 2, 2, 2, 24, 0), kKinds[4].pixels, Tail(30, {})}));
        EXPECT_EQ(static_cast<int32_t>(save.file.size()), save.estimate);
    }
}

// ---- Saved files open again -------------------------------------------------

struct Opened {
    // If this is not noErr, the other members keep their defaults and mean nothing.
    int16_t readStart = 0;
    int16_t mode = 0;
    int16_t channels = 0;
    Image image;
    Bytes block;
    // Red alone is enough to check the palette's order, since SetPalette stores k at position k.
    uint8_t paletteRed[256] = {};
};

// Opens a file through the read phase as a host does, taking each band the
// plug-in offers by the layout fields alone.
Opened Reopen(const Bytes& file)
{
    Opened opened;
    PluginHarness h;
    h.openInput(file);
    h.run(DoReadPrepare);
    opened.readStart = h.run(DoReadStart);
    if (opened.readStart != noErr)
        return opened;
    HostParamBlock& p = h.params;
    if (p.resourceBlock != nullptr) {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(*p.resourceBlock);
        // Copied out while the read phase still runs, as the harness that owns the parameter block
        // ends with this function.
        opened.block.assign(bytes, bytes + p.resourceBlockSize);
    }
    std::memcpy(opened.paletteRed, p.paletteRed, sizeof opened.paletteRed);
    Image& image = opened.image;
    image.mode = opened.mode = p.colorMode;
    image.cols = p.imageCols;
    image.rows = p.imageRows;
    image.channels = opened.channels = p.channelCount;
    // Sized up front so that bands can be stored at their own rows in whatever order they arrive.
    image.samples.assign(static_cast<size_t>(image.cols) * static_cast<size_t>(image.rows) *
                             static_cast<size_t>(image.channels),
                         0);
    // Unlike writing, Read Start offers no strip to take: each Continue delivers a band, and a
    // null pixelData after it means there are no more.
    for (;;) {
        if (h.run(DoReadContinue) != noErr) {
            // The fatal assertions cannot be used in a function that returns a value, so the
            // failure is recorded and the loop left by hand.
            ADD_FAILURE() << "Read Continue failed";
            break;
        }
        if (p.pixelData == nullptr)
            break;
        const uint8_t* strip = reinterpret_cast<const uint8_t*>(p.pixelData);
        for (int y = p.areaTop; y < p.areaBottom; ++y)
            for (int x = p.areaLeft; x < p.areaRight; ++x)
                for (int c = p.firstChannel; c <= p.lastChannel; ++c) {
                    // The same offset rule as in FillBand, used here to read from the strip.
                    const int offset =
                        image.mode != modeRGB ? 0 : (c < 3 ? p.channelOrder[c] : 3) * p.channelStride;
                    image.samples[(static_cast<size_t>(c) * static_cast<size_t>(image.rows) +
                                   static_cast<size_t>(y)) *
                                      static_cast<size_t>(image.cols) +
                                  static_cast<size_t>(x)] =
                        strip[static_cast<size_t>(y - p.areaTop) * static_cast<size_t>(p.lineStride) +
                              static_cast<size_t>((x - p.areaLeft) * p.pixelStride + offset)];
                }
    }
    h.run(DoReadFinish);
    return opened;
}

TEST(WritePhase, SavedFilesOpenAgainWithTheSamePixels)
{
    struct Case {
        const char* name;
        int16_t mode;
        int16_t channels;
        uint8_t dialogDepth;
        int16_t openedChannels;
    };
    // openedChannels can differ from what was saved. Three channels at 32 bits come back as four,
    // because a fourth byte is written; at 16 or 24 bits a fourth channel is lost, and at 32 bits
    // a fifth.
    const Case cases[] = {
        {"gray", modeGrayscale, 1, 0, 1},   {"indexed", modeIndexed, 1, 0, 1}, {"rgb16", modeRGB, 3, 16, 3},
        {"rgb16_4ch", modeRGB, 4, 16, 3},   {"rgb24", modeRGB, 3, 0, 3},       {"rgb24_4ch", modeRGB, 4, 24, 3},
        {"rgb32_3ch", modeRGB, 3, 32, 4},   {"rgb32_4ch", modeRGB, 4, 0, 4},   {"rgb32_5ch", modeRGB, 5, 0, 4},
    };
    for (const Case& c : cases) {
        for (const bool withBlock : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (withBlock ? " with block" : ""));
            const Bytes block = withBlock ? Bytes{1, 2, 3, 4, 5} : Bytes{};
            // Wide enough for several bands, and with rows a data buffer
            // does not divide evenly.
            const Image image = Patterned(c.mode, 301, 250, c.channels);
            PluginHarness h;
            Describe(h, image, c.dialogDepth, block);
            const Save save = RunSave(h, image);
            ASSERT_EQ(save.lastContinue, noErr);
            ASSERT_EQ(static_cast<int32_t>(save.file.size()), save.estimate);

            const Opened opened = Reopen(save.file);
            ASSERT_EQ(opened.readStart, noErr);
            EXPECT_EQ(opened.mode, c.mode);
            EXPECT_EQ(opened.channels, c.openedChannels);
            // Fatal, because the loops below index the opened image by the saved image's size.
            ASSERT_EQ(opened.image.cols, image.cols);
            ASSERT_EQ(opened.image.rows, image.rows);
            EXPECT_EQ(opened.block, block);
            if (c.mode == modeIndexed) {
                for (int k = 0; k < 256; ++k)
                    ASSERT_EQ(opened.paletteRed[k], k);
            }

            int mismatches = 0;
            for (int ch = 0; ch < c.openedChannels; ++ch)
                for (int y = 0; y < image.rows; ++y)
                    for (int x = 0; x < image.cols; ++x) {
                        // A three-channel image's fourth channel comes back opaque.
                        uint8_t want = ch < c.channels ? image.at(x, y, ch) : 0xFF;
                        // Saving at 16 bits keeps the top five bits, and opening refills the low
                        // three from the highest ones: 0x9D comes back as 0x98 | 0x04 = 0x9C, and
                        // 255 stays 255.
                        if (c.dialogDepth == 16)
                            want = static_cast<uint8_t>((want & 0xF8) | (want >> 5));
                        // The count goes up only on a mismatch, and just the first three are
                        // described, so a shifted image does not flood the log with one message
                        // per pixel.
                        if (opened.image.at(x, y, ch) != want && ++mismatches <= 3)
                            ADD_FAILURE() << "channel " << ch << " at (" << x << ", " << y << "): "
                                          << int(opened.image.at(x, y, ch)) << ", saved " << int(want);
                    }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

// Files saved before three-channel 32-bit pixels were written opaque and
// 16-bit files declared no attribute bit: the Tiny image at 32 bits with 0
// as every fourth byte, and at 16 bits with the descriptor's one attribute
// bit and every top bit 0. They open as they always did: the fourth byte is
// the fourth channel as it stands, the top bit is ignored.
TEST(WritePhase, FilesSavedWithTheEarlierBytesOpenAsBefore)
{
    // The first three planes of Tiny. Its values 0, 8 and 255 survive five-bit storage unchanged,
    // so the 16-bit file can be compared with the same numbers.
    const Bytes rgb = {255, 0, 0, 8, 0, 255, 0, 8, 0, 0, 255, 8};
    const struct {
        const char* name;
        Bytes file;
        int16_t channels;
        Bytes samples;
    } cases[] = {
        {"rgb32_3ch",
         Concat({Header(0, 2, 2, 2, 32, 8),
                 {0xFF, 0x00, 0x00, 0x00, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00},
                 Tail(18 + 16, {})}),
         4, Concat({rgb, {0, 0, 0, 0}})},
        {"rgb16",
         Concat({Header(0, 2, 2, 2, 16, 1), {0x1F, 0x00, 0x21, 0x04, 0x00, 0x7C, 0xE0, 0x03}, Tail(18 + 8, {})}), 3,
         rgb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened opened = Reopen(c.file);
        ASSERT_EQ(opened.readStart, noErr);
        EXPECT_EQ(opened.mode, modeRGB);
        EXPECT_EQ(opened.channels, c.channels);
        EXPECT_EQ(opened.image.samples, c.samples);
    }
}

// Each failure ends its step with the stand-in's code; Write Finish then
// reports 0 and leaves no buffer behind.
TEST(WritePhase, FailuresEndTheStepAndWriteFinishFreesEveryBuffer)
{
    struct Case {
        const char* name;
        int16_t mode;
        // 0 means no allocation fails. Write Start allocates the strip first and the data buffer
        // second, which is how 1 and 2 pick between them.
        int failAllocation;  // the Nth allocateBuffer fails
        int32_t diskFullAt;  // the file cannot grow past this; -1: no limit
        int16_t startResult;
        int16_t continueResult;
        // What the file holds after the failure. A write that meets the limit still stores the
        // bytes that fit.
        size_t fileBytes;
    };
    // The limits follow from a 4 x 3 image: 18 + 6 cuts its 12 gray pixels in half, and 18 + 12 +
    // 10 stops inside the footer. At 786 the header and map just fit, so the encoded pixels fail
    // when the data buffer is flushed.
    const Case cases[] = {
        {"strip allocation", modeIndexed, 1, -1, memFullErr, noErr, 0},
        {"data buffer allocation", modeIndexed, 2, -1, memFullErr, noErr, 0},
        {"header write", modeIndexed, 0, 5, dskFulErr, noErr, 5},
        {"colour map write", modeIndexed, 0, 100, dskFulErr, noErr, 100},
        {"straight row write", modeGrayscale, 0, 18 + 6, noErr, dskFulErr, 18 + 6},
        {"final flush", modeIndexed, 0, 786, noErr, dskFulErr, 786},
        {"footer write", modeGrayscale, 0, 18 + 12 + 10, noErr, dskFulErr, 18 + 12 + 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginHarness h;
        const Image image = Patterned(c.mode, 4, 3, 1);
        Describe(h, image, 0, {});
        ASSERT_EQ(h.run(DoEstimateStart), noErr);
        h.openOutput();
        // Set up after Estimate Start and the opening of the output, so that the faults strike the
        // write phase.
        if (c.failAllocation != 0)
            h.services.failNthAllocateBuffer(c.failAllocation, memFullErr);
        TBSetDiskFullAt(c.diskFullAt);

        EXPECT_EQ(h.run(DoWriteStart), c.startResult);
        if (c.failAllocation != 0) {
            // Write Start cleans up after itself: when the second allocation fails, the strip from
            // the first must already be gone.
            EXPECT_EQ(h.services.liveBuffers(), 0u);
            // A host that goes on regardless finds no strip to encode from.
            EXPECT_EQ(h.run(DoWriteContinue), kErrUnsupported);
        }
        if (c.startResult == noErr) {
            FillBand(h.params, image);
            EXPECT_EQ(h.run(DoWriteContinue), c.continueResult);
        }
        EXPECT_EQ(h.outputBytes().size(), c.fileBytes);
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        // The limit is set through a free function and not on the harness, so it is lifted here
        // before Finish and the next case.
        TBClearFileFaults();

        EXPECT_EQ(h.run(DoWriteFinish), noErr);
        EXPECT_EQ(h.services.liveBuffers(), 0u);
        // Finishing twice must be harmless, with nothing left to free the second time.
        EXPECT_EQ(h.run(DoWriteFinish), noErr);
    }
}

} // namespace
