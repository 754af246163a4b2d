// The run-length decoder: repeat and raw packets, packets across rows and
// over several rows, the line buffer's exact capacity, streams that end
// early or would overrun the line buffer, and packets across a refill of the
// data buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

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

TgaFields Rle(uint8_t baseType, uint8_t depth, uint16_t width, uint16_t height, Bytes stream)
{
    TgaFields s;
    s.imageType = static_cast<uint8_t>(baseType + 8);
    s.pixelDepth = depth;
    s.width = width;
    s.height = height;
    s.pixels = std::move(stream);
    if (baseType == 1) {
        s.colorMapType = 1;
        s.colorMapLength = 8;
        s.colorMapEntryBits = 24;
        s.colorMap = Bytes(24, 0x33);
    }
    return s;
}

TEST(Rle, PacketsDecodeToPixels)
{
    struct Case {
        const char* name;
        TgaFields tga;
        Bytes pixels;
    };
    const Case cases[] = {
        {"indexed repeat", Rle(1, 8, 4, 1, {0x83, 0x05}), {0xFA, 0xFA, 0xFA, 0xFA}},
        {"gray raw", Rle(3, 8, 3, 1, {0x02, 0x01, 0x02, 0x03}), {0x01, 0x02, 0x03}},
        {"24-bit repeat", Rle(2, 24, 2, 1, {0x81, 0x10, 0x20, 0x30}), {0x30, 0x20, 0x10, 0x30, 0x20, 0x10}},
        {"32-bit raw", Rle(2, 32, 1, 1, {0x00, 1, 2, 3, 4}), {3, 2, 1, 4}},
        {"16-bit repeat and raw", Rle(2, 16, 3, 1, {0x81, 0x00, 0x7C, 0x00, 0x1F, 0x00}),
         {255, 0, 0, 255, 0, 0, 0, 0, 255}},
        // A raw packet across the row end, then one packet over two rows.
        {"gray across rows", Rle(3, 8, 2, 4, {0x02, 1, 2, 3, 0x84, 9}), {1, 2, 3, 9, 9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgaFields tga = c.tga;
        PluginHarness h;
        ReadOutcome out = ReadThrough(h, BuildTga(tga));
        ASSERT_EQ(out.result, noErr);
        EXPECT_EQ(out.pixels, c.pixels);
    }
}

// The second row comes from the bytes carried over, without a packet: the
// pixel data holds nothing more, so reading one would end in -19.
TEST(Rle, CarriedOverWholeRowNeedsNoPacket)
{
    PluginHarness h;
    ReadOutcome out = ReadThrough(h, BuildTga(Rle(3, 8, 2, 2, {0x83, 0x07})));
    ASSERT_EQ(out.result, noErr);
    EXPECT_EQ(out.pixels, (Bytes{7, 7, 7, 7}));
}

// 24 bits, 100 pixels wide: a line buffer of 300 + 127 x 3 = 681 bytes. A
// 128-pixel packet that starts at a row's last pixel fills it exactly.
TEST(Rle, PacketStartingAtARowsLastPixelFillsTheLineBufferExactly)
{
    Bytes stream{0x80 | 98, 1, 2, 3};          // 99 pixels of the first row
    stream.insert(stream.end(), {0xFF, 4, 5, 6}); // 128 pixels: 1 + 100 + 27
    stream.insert(stream.end(), {0x80 | 72, 7, 8, 9}); // the rest of row 3
    TgaFields tga = Rle(2, 24, 100, 3, stream);

    PluginHarness h;
    h.openInput(BuildTga(tga));
    ASSERT_EQ(h.run(DoReadStart), noErr);
    EXPECT_EQ(h.globals.lineBufferSize, 681);
    EXPECT_EQ(h.services.bufferSize(h.globals.lineBufferID), 681);
    ASSERT_EQ(h.run(DoReadContinue), noErr);
    EXPECT_EQ(h.globals.rowsDone, 3);
    const uint8_t* strip = reinterpret_cast<const uint8_t*>(h.params.pixelData);
    EXPECT_EQ(Bytes(strip + 297, strip + 300), (Bytes{4, 5, 6}));  // row 0's last pixel
    EXPECT_EQ(Bytes(strip + 600 + 78, strip + 600 + 81), (Bytes{4, 5, 6})); // row 2, pixel 26
    EXPECT_EQ(Bytes(strip + 600 + 81, strip + 600 + 84), (Bytes{7, 8, 9}));
    h.run(DoReadFinish);
}

TEST(Rle, PacketBeyondTheLineBufferIsABadFile)
{
    PluginHarness h;
    h.openInput(BuildTga(Rle(3, 8, 4, 1, {0x01, 0xAA, 0xAA, 0x85, 0x07})));
    ASSERT_EQ(h.run(DoReadStart), noErr);
    // A line buffer one packet can overrun: only the row and two bytes.
    h.globals.lineBufferSize = 6;
    std::memset(h.globals.lineBuffer, 0x5C, 6);
    Bytes row(4, 0xEE);
    read_compressed(&h.globals, row.data());
    EXPECT_EQ(h.globals.result, kErrBadFile);
    EXPECT_EQ(row, Bytes(4, 0xEE)) << "the row is not converted";
    EXPECT_EQ(h.globals.lineBuffer[2], 0x5C) << "nothing of the packet is stored";
    h.run(DoReadFinish);
}

TEST(Rle, StreamCutShortEndsWithEndOfData)
{
    const Bytes streams[] = {
        {0x83},                   // a repeat packet without its value
        {0x03, 1, 2},             // a raw packet two bytes short
        {0x81, 1, 2, 3, 0x82, 1}, // the row's second packet cut in its value
        {},                       // no packet at all
    };
    for (const Bytes& stream : streams) {
        for (bool footer : {false, true}) {
            TgaFields tga = Rle(2, 24, 4, 1, stream);
            if (footer)
                tga.trailer = TgaFooter(0, 0);
            PluginHarness h;
            h.openInput(BuildTga(tga));
            ASSERT_EQ(h.run(DoReadStart), noErr);
            Bytes row(12, 0xEE);
            h.globals.rowsInStrip = 1;
            read_compressed(&h.globals, row.data());
            EXPECT_EQ(h.globals.result, kErrEndOfData) << stream.size() << " bytes" << (footer ? ", footer" : "");
            EXPECT_EQ(row, Bytes(12, 0xEE)) << "the row is not converted";
            h.run(DoReadFinish);
        }
    }
}

TEST(Rle, RightToLeftRowsArePlacedAsUncompressedOnes)
{
    // Per depth: an RLE stream of two raw pixels and the same pixels
    // uncompressed, both right to left.
    struct Case {
        uint8_t type;
        uint8_t depth;
        Bytes raw;
    };
    const Case cases[] = {
        {1, 8, {1, 2}}, {3, 8, {1, 2}}, {2, 16, {0x00, 0x7C, 0x1F, 0x00}},
        {2, 24, {1, 2, 3, 4, 5, 6}}, {2, 32, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        Bytes stream{0x01};
        stream.insert(stream.end(), c.raw.begin(), c.raw.end());
        TgaFields rle = Rle(c.type, c.depth, 2, 1, stream);
        rle.descriptor = 0x30;
        TgaFields plain = rle;
        plain.imageType = c.type;
        plain.pixels = c.raw;
        PluginHarness a;
        PluginHarness b;
        ReadOutcome fromRle = ReadThrough(a, BuildTga(rle));
        ReadOutcome fromPlain = ReadThrough(b, BuildTga(plain));
        ASSERT_EQ(fromRle.result, noErr) << int(c.depth);
        ASSERT_EQ(fromPlain.result, noErr) << int(c.depth);
        EXPECT_EQ(fromRle.pixels, fromPlain.pixels) << int(c.depth) << " bits";
        EXPECT_NE(fromRle.pixels, ReadThrough(b, BuildTga(Rle(c.type, c.depth, 2, 1, stream))).pixels)
            << int(c.depth) << " bits: the order must matter";
    }
}

} // namespace

// ---- Packets across a refill of the data buffer ----------------------------
// The decoder takes raw packets and repeat values in runs of the loaded
// bytes, so a packet whose bytes lie on both sides of the 65532-byte refill
// boundary must decode as if read byte by byte. Checked against a plain
// decoder of the same stream.

namespace {

constexpr std::size_t kRefill = 65532; // the data buffer's capacity

// Appends one packet of count pixels of n bytes; repeat or raw.
void Packet(Bytes& stream, std::size_t& pixels, std::mt19937& random, uint32_t n, uint32_t count, bool repeat)
{
    stream.push_back(static_cast<uint8_t>((repeat ? 0x80 : 0x00) | (count - 1)));
    const uint32_t bytes = repeat ? n : count * n;
    for (uint32_t i = 0; i < bytes; ++i)
        stream.push_back(static_cast<uint8_t>(random()));
    pixels += count;
}

// A stream whose packet at byte offset at (header included) is a repeat or
// a raw packet of 40 pixels, random packets before and after it, 16 pixels
// per row. Packets of one pixel (1 + n bytes) and two raw pixels (1 + 2n)
// fill the gap before it exactly.
Bytes Stream(uint32_t n, std::size_t at, bool repeatThere, std::size_t& pixels, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes stream;
    pixels = 0;
    while (stream.size() + 2000 < at)
        Packet(stream, pixels, random, n, 1 + random() % 128, (random() & 1) != 0);
    std::size_t gap = at - stream.size();
    while (gap % (1 + n) != 0) {
        Packet(stream, pixels, random, n, 2, false);
        gap -= 1 + 2 * n;
    }
    for (std::size_t i = 0; i < gap / (1 + n); ++i)
        Packet(stream, pixels, random, n, 1, (i & 1) != 0);
    EXPECT_EQ(stream.size(), at);
    Packet(stream, pixels, random, n, 40, repeatThere);
    while (stream.size() < kRefill + 3000)
        Packet(stream, pixels, random, n, 1 + random() % 128, (random() & 1) != 0);
    while (pixels % 16 != 0)
        Packet(stream, pixels, random, n, 1, false);
    return stream;
}

// The pixels of the stream in file byte order, decoded one byte at a time.
Bytes Decode(const Bytes& stream, uint32_t n)
{
    Bytes out;
    for (std::size_t i = 0; i < stream.size();) {
        const uint32_t count = (stream[i] & 0x7Fu) + 1;
        if (stream[i++] & 0x80) {
            for (uint32_t k = 0; k < count; ++k)
                out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(i),
                           stream.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
        } else {
            out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(i),
                       stream.begin() + static_cast<std::ptrdiff_t>(i + count * n));
            i += count * n;
        }
    }
    return out;
}

} // namespace

TEST(RleRefills, PacketsAcrossTheRefillBoundaryDecodeAsByteByByte)
{
    struct Case {
        const char* name;
        uint32_t n;
        std::size_t at; // where the packet starts
        bool repeat;
    };
    const Case cases[] = {
        {"gray raw packet split", 1, kRefill - 7, false},
        {"gray header last byte of the refill", 1, kRefill - 1, false},
        {"gray repeat value first of the next refill", 1, kRefill - 1, true},
        {"24-bit raw packet split mid-pixel", 3, kRefill - 50, false},
        {"24-bit repeat value split", 3, kRefill - 2, true},
        {"32-bit repeat value split", 4, kRefill - 3, true},
        {"32-bit raw packet split", 4, kRefill - 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t pixels = 0;
        const Bytes stream = Stream(c.n, c.at, c.repeat, pixels, static_cast<uint32_t>(c.at));
        TgaFields tga;
        tga.imageType = static_cast<uint8_t>(c.n == 1 ? 11 : 10);
        tga.pixelDepth = static_cast<uint8_t>(8 * c.n);
        tga.width = 16;
        tga.height = static_cast<uint16_t>(pixels / 16);
        tga.pixels = stream;
        PluginHarness h;
        const ReadOutcome out = ReadThrough(h, BuildTga(tga));
        ASSERT_EQ(out.result, noErr);

        // The host's order: red, green, blue (and alpha) for true colour.
        Bytes expected = Decode(stream, c.n);
        if (c.n >= 3)
            for (std::size_t p = 0; p + c.n <= expected.size(); p += c.n)
                std::swap(expected[p], expected[p + 2]);
        EXPECT_EQ(out.pixels, expected);
    }
}
