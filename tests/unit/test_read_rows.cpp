// The buffered reader and the uncompressed row decoders: pixel conversions,
// the four row and pixel orders, refills, and pixel data that ends early.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "toolbox_control.h"

using testutil::BuildTga;
using testutil::Bytes;
using testutil::PluginHarness;
using testutil::ReadOutcome;
using testutil::ReadThrough;
using testutil::TgaFooter;
using testutil::TgaFields;

namespace {

// A colour-mapped file with a two-entry 24-bit colour map.
TgaFields Indexed(uint16_t width, uint16_t height, Bytes pixels)
{
    // Only two entries are mapped, yet tests use indices up to 0xFF: the decoder passes indices on
    // and does not look them up.
    TgaFields s;
    s.imageType = 1;
    s.pixelDepth = 8;
    s.width = width;
    s.height = height;
    s.colorMapType = 1;
    s.colorMapLength = 2;
    s.colorMapEntryBits = 24;
    s.colorMap = {1, 2, 3, 4, 5, 6};
    s.pixels = std::move(pixels);
    return s;
}

// The same without a colour map. Tests that fill the pixels later pass an empty list.
TgaFields Plain(uint8_t type, uint8_t depth, uint16_t width, uint16_t height, Bytes pixels)
{
    TgaFields s;
    s.imageType = type;
    s.pixelDepth = depth;
    s.width = width;
    s.height = height;
    s.pixels = std::move(pixels);
    return s;
}

TEST(ReadRows, EightBitRowsComplementIndicesAndKeepGray)
{
    PluginHarness a;
    ReadOutcome indexed = ReadThrough(a, BuildTga(Indexed(4, 1, {0x00, 0x01, 0xFE, 0xFF})));
    ASSERT_EQ(indexed.result, noErr);
    EXPECT_EQ(indexed.colorMode, modeIndexed);
    // Each index comes out as 255 less its value, so 0x01 gives 0xFE.
    EXPECT_EQ(indexed.pixels, (Bytes{0xFF, 0xFE, 0x01, 0x00}));

    PluginHarness b;
    ReadOutcome gray = ReadThrough(b, BuildTga(Plain(3, 8, 4, 1, {0x00, 0x01, 0xFE, 0xFF})));
    ASSERT_EQ(gray.result, noErr);
    EXPECT_EQ(gray.colorMode, modeGrayscale);
    // The same bytes as gray pass through unchanged, which ties the complement to the indexed mode
    // and not to the 8-bit depth.
    EXPECT_EQ(gray.pixels, (Bytes{0x00, 0x01, 0xFE, 0xFF}));
}

TEST(ReadRows, SixteenBitPixelsBecomeThreeExpandedPlanes)
{
    // lo, hi -> red, green, blue
    const Bytes file16{0xFF, 0x7F, 0x00, 0x80, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0x10, 0x42};
    // Each pixel is a little-endian word with five bits each for red, green and blue from bit 14
    // down. 0x8000 gives black, so the top bit is ignored. 0x4210 holds 16 in each channel, and 16
    // of 31 expands to 132 of 255. The strip holds planes; the outcome lists them pixel by pixel.
    const Bytes rgb{255, 255, 255, 0, 0, 0, 0, 0, 255, 0, 255, 0, 255, 0, 0, 132, 132, 132};
    PluginHarness h;
    ReadOutcome out = ReadThrough(h, BuildTga(Plain(2, 16, 6, 1, file16)));
    ASSERT_EQ(out.result, noErr);
    EXPECT_EQ(out.channels, 3);
    EXPECT_EQ(out.pixels, rgb);
}

TEST(ReadRows, TwentyFourAndThirtyTwoBitPixelsKeepTheFileOrder)
{
    PluginHarness a;
    ReadOutcome rgb = ReadThrough(a, BuildTga(Plain(2, 24, 2, 1, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})));
    ASSERT_EQ(rgb.result, noErr);
    // The outcome is in red, green, blue order, while the strip keeps the file's order and leaves
    // the swap to the channel order given to the host.
    EXPECT_EQ(rgb.pixels, (Bytes{0x30, 0x20, 0x10, 0x60, 0x50, 0x40}));

    PluginHarness b;
    ReadOutcome rgba = ReadThrough(b, BuildTga(Plain(2, 32, 1, 1, {0x10, 0x20, 0x30, 0x40})));
    ASSERT_EQ(rgba.result, noErr);
    EXPECT_EQ(rgba.channels, 4);
    EXPECT_EQ(rgba.pixels, (Bytes{0x30, 0x20, 0x10, 0x40}));
}

// The file's rows and pixels of a 3 x 2 image in the order a descriptor
// names, from the image's pixels (n bytes each, top-down, left to right).
Bytes Reorder(const Bytes& image, size_t cols, size_t rows, size_t n, uint8_t descriptor)
{
    const bool topDown = descriptor & 0x20;
    const bool rightToLeft = descriptor & 0x10;
    Bytes out;
    for (size_t r = 0; r < rows; ++r) {
        // File row r of a bottom-up file is image row rows - 1 - r, so with two rows the file
        // starts with image row 1.
        const size_t y = topDown ? r : rows - 1 - r;
        for (size_t k = 0; k < cols; ++k) {
            const size_t x = rightToLeft ? cols - 1 - k : k;
            // Whole pixels change places; the bytes within a pixel keep their order.
            for (size_t i = 0; i < n; ++i)
                out.push_back(image[(static_cast<size_t>(y) * cols + x) * n + i]);
        }
    }
    return out;
}

// Every row and pixel order, at every depth and for indexed and gray
// images, decodes to the same pixels; bits other than 4 and 5 play no part.
TEST(ReadRows, FourOrientationsDecodeToTheSamePixels)
{
    struct Kind {
        uint8_t type;
        uint8_t depth;
    };
    for (const Kind kind : {Kind{1, 8}, Kind{3, 8}, Kind{2, 16}, Kind{2, 24}, Kind{2, 32}}) {
        const size_t n = kind.depth / 8u;
        Bytes image;
        // Multiples of 0x11 stay distinct modulo 256 over these at most 24 bytes, so a misplaced
        // byte shows. At 16 bits each high byte also has its top bit flipped, a bit the decoder
        // drops.
        for (size_t i = 0; i < 3 * 2 * n; ++i)
            image.push_back(static_cast<uint8_t>(0x11 * (i + 1) + (kind.depth == 16 && i % 2 ? 0x80 : 0)));
        Bytes reference;
        // The first descriptor, top-down and left to right, sets the reference. 0xC8 has bits 4
        // and 5 clear, so it must decode like 0x00.
        for (uint8_t descriptor : {uint8_t{0x20}, uint8_t{0x00}, uint8_t{0x10}, uint8_t{0x30}, uint8_t{0xC8}}) {
            TgaFields s = kind.type == 1 ? Indexed(3, 2, {}) : Plain(kind.type, kind.depth, 3, 2, {});
            s.descriptor = descriptor;
            s.pixels = Reorder(image, 3, 2, n, descriptor);
            PluginHarness h;
            ReadOutcome out = ReadThrough(h, BuildTga(s));
            ASSERT_EQ(out.result, noErr) << int(kind.depth) << " bits, descriptor " << int(descriptor);
            if (reference.empty())
                reference = out.pixels;
            EXPECT_EQ(out.pixels, reference) << int(kind.depth) << " bits, descriptor " << int(descriptor);
        }
    }
}

TEST(ReadRows, RightToLeftRowsAsPlaced)
{
    PluginHarness a;
    TgaFields rgb = Plain(2, 24, 2, 1, {0xB0, 0x60, 0x70, 0xB1, 0x61, 0x71});
    rgb.descriptor = 0x30;
    ReadOutcome out = ReadThrough(a, BuildTga(rgb));
    ASSERT_EQ(out.result, noErr);
    // Descriptor 0x30 is top-down and right to left: the file's first pixel, B0 60 70, lands last
    // and comes out as red 70, green 60, blue B0.
    EXPECT_EQ(out.pixels, (Bytes{0x71, 0x61, 0xB1, 0x70, 0x60, 0xB0}));

    PluginHarness b;
    TgaFields indexed = Indexed(3, 1, {0x00, 0x01, 0x02});
    indexed.descriptor = 0x30;
    out = ReadThrough(b, BuildTga(indexed));
    ASSERT_EQ(out.result, noErr);
    // Reversed and complemented: the last index, 0x02, comes first as 0xFD.
    EXPECT_EQ(out.pixels, (Bytes{0xFD, 0xFE, 0xFF}));

    // 16 bits: the first pixel at the end of every plane, the last at 0.
    PluginHarness c;
    TgaFields planes = Plain(2, 16, 3, 1, {0x00, 0x7C, 0x00, 0x00, 0x1F, 0x00});
    planes.descriptor = 0x30;
    out = ReadThrough(c, BuildTga(planes));
    ASSERT_EQ(out.result, noErr);
    // The file holds red, black, blue; the image reads blue, black, red.
    EXPECT_EQ(out.pixels, (Bytes{0, 0, 255, 0, 0, 0, 255, 0, 0}));
}

// A data buffer on a file of pixel data alone, as Read Start leaves it.
void PrepareBuffer(PluginHarness& h, const Bytes& data)
{
    h.openInput(data);
    h.params.imageRows = 1;
    h.globals.bytesLeft = static_cast<uint32_t>(data.size());
    // A failed ASSERT here leaves this helper but not the test that called it.
    ASSERT_EQ(AllocateBuffers(&h.globals, 1), noErr);
    // Position at the capacity and a fill of 0 mark the buffer as used up, so a refill is due
    // before a byte is taken.
    h.globals.bufPos = h.globals.bufSize;
    h.globals.bufFill = 0;
}

TEST(ReadRows, RefillsLoadWholeBuffersThenTheRestThenEndOfData)
{
    PluginHarness h;
    Bytes data(100000);
    // 253 does not divide the 65532-byte buffer, so the two loads differ at the same position. At
    // 34467 the first load holds 59 and the second 64, and stale bytes would be noticed.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 253);
    PrepareBuffer(h, data);
    ASSERT_EQ(h.globals.bufSize, 65532);

    ReadDataBuffered(&h.globals);
    ASSERT_EQ(h.globals.result, noErr);
    EXPECT_EQ(h.globals.bufFill, 65532);
    // 100000 - 65532 = 34468, which the second refill takes in full.
    EXPECT_EQ(h.globals.bytesLeft, 34468u);
    EXPECT_EQ(h.globals.dataBuffer[65531], data[65531]);

    ReadDataBuffered(&h.globals);
    ASSERT_EQ(h.globals.result, noErr);
    EXPECT_EQ(h.globals.bufFill, 34468);
    EXPECT_EQ(h.globals.bufPos, 0);
    EXPECT_EQ(h.globals.bytesLeft, 0u);
    EXPECT_EQ(h.globals.dataBuffer[34467], data[99999]);

    // With bytesLeft at 0 the refill must stop before it touches the file, since what follows
    // there may be a footer. The fill stays as it was.
    const int32_t reads = TBFileCallCount(tbFaultRead);
    ReadDataBuffered(&h.globals);
    EXPECT_EQ(h.globals.result, kErrEndOfData);
    EXPECT_EQ(TBFileCallCount(tbFaultRead), reads) << "no read is tried";
    EXPECT_EQ(h.globals.bufFill, 34468);
}

TEST(ReadRows, RefillFailureKeepsTheFileManagersCode)
{
    PluginHarness h;
    PrepareBuffer(h, Bytes(10, 1));
    TBFailNthFileCall(tbFaultRead, 1, ioErr);
    ReadDataBuffered(&h.globals);
    TBClearFileFaults();
    // Unlike Read Start, which reports kErrBadFile, a refill passes the error on as it is.
    // bytesLeft is reduced after a successful read, so it still says 10.
    EXPECT_EQ(h.globals.result, ioErr);
    EXPECT_EQ(h.globals.bytesLeft, 10u);
}

// Indexed 16383 x 8: exactly two full refills, the image's last byte the
// buffer's last byte.
TEST(ReadRows, PixelDataEndingAtARefillsEndCompletes)
{
    // 16383 x 8 = 131064 = 2 x 65532. A decoder that refilled as soon as the buffer ran out, not
    // when it needed a byte, would ask a third time and end with kErrEndOfData.
    Bytes pixels(16383u * 8u);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i);
    PluginHarness h;
    ReadOutcome out = ReadThrough(h, BuildTga(Indexed(16383, 8, pixels)));
    ASSERT_EQ(out.result, noErr);
    EXPECT_EQ(out.pixels.back(), static_cast<uint8_t>(255 - pixels.back()));
    EXPECT_EQ(out.pixels.front(), 255);
}

// Pixel data one byte short, for every decoder, once with the file ending
// there and once with a footer after it: the footer's bytes are not pixels,
// and stale bytes of an earlier refill are not pixels either.
TEST(ReadRows, PixelDataShorterThanTheImageEndsWithEndOfData)
{
    struct Case {
        const char* name;
        TgaFields tga;
        size_t missing; // bytes the pixel data lacks
    };
    // In the last two cases the second refill is shorter than the first: 81914 - 65532 = 16382
    // bytes for the indexed one. The missing byte's place still holds a byte of the first load, so
    // the decoder must go by the fill and not by the capacity. The odd 16-bit case leaves a pixel
    // with its low byte alone.
    std::vector<Case> cases = {
        {"straight gray", Plain(3, 8, 7, 3, {}), 1},
        {"straight 24-bit", Plain(2, 24, 7, 3, {}), 1},
        {"indexed", Indexed(7, 3, {}), 1},
        {"16-bit", Plain(2, 16, 7, 3, {}), 2},
        {"16-bit, odd length", Plain(2, 16, 7, 3, {}), 1},
        {"right to left", Plain(2, 24, 7, 3, {}), 1},
        {"indexed across a short last refill", Indexed(16383, 5, {}), 1},
        {"16-bit across a short last refill", Plain(2, 16, 16383, 3, {}), 2},
    };
    // Goes by position: 5 is the right-to-left case, so a case added before it moves the index.
    cases[5].tga.descriptor = 0x30;
    for (Case& c : cases) {
        const size_t needed = size_t{c.tga.width} * c.tga.height * (c.tga.pixelDepth / 8u);
        c.tga.pixels.assign(needed - c.missing, 0x42);
        for (bool footer : {false, true}) {
            c.tga.trailer = footer ? TgaFooter(0, 0) : Bytes{};
            PluginHarness h;
            ReadOutcome out = ReadThrough(h, BuildTga(c.tga));
            EXPECT_EQ(out.result, kErrEndOfData) << c.name << (footer ? ", with footer" : "");
        }
    }
}

TEST(ReadRows, StraightReaderPlacesBottomUpRowsAndReportsOncePerStrip)
{
    PluginHarness h;
    std::vector<std::pair<int16_t, int16_t>> calls;
    h.services.progress = [&](int16_t done, int16_t total) { calls.emplace_back(done, total); };
    TgaFields s = Plain(3, 8, 2, 3, {1, 1, 2, 2, 3, 3}); // file rows 1, 2, 3 from the bottom
    s.descriptor = 0x00;
    h.openInput(BuildTga(s));
    ASSERT_EQ(h.run(DoReadStart), noErr);
    ASSERT_EQ(h.run(DoReadContinue), noErr);
    const uint8_t* strip = reinterpret_cast<const uint8_t*>(h.params.pixelData);
    // Looks at the strip itself: the first file row lies at its end, as the image's bottom row.
    EXPECT_EQ(Bytes(strip, strip + 6), (Bytes{3, 3, 2, 2, 1, 1}));
    // One report for the strip, made with its three rows done, not one per row.
    EXPECT_EQ(calls, (std::vector<std::pair<int16_t, int16_t>>{{3, 3}}));
    EXPECT_EQ(h.globals.rowsDone, 3);
    EXPECT_EQ(h.globals.bytesLeft, 0u);
    h.run(DoReadFinish);
}

TEST(ReadRows, ConvertingDecodersReportEveryRow)
{
    for (uint8_t descriptor : {uint8_t{0x20}, uint8_t{0x30}}) {
        PluginHarness h;
        std::vector<int16_t> done;
        h.services.progress = [&](int16_t d, int16_t total) {
            done.push_back(d);
            EXPECT_EQ(total, 4);
        };
        TgaFields s = Indexed(2, 4, Bytes(8, 0));
        s.descriptor = descriptor;
        ASSERT_EQ(ReadThrough(h, BuildTga(s)).result, noErr);
        // One report per row even though the four rows share a strip, in rising order for both
        // pixel directions.
        EXPECT_EQ(done, (std::vector<int16_t>{1, 2, 3, 4})) << "descriptor " << int(descriptor);
    }
}

} // namespace
