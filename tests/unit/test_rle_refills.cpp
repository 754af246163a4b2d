// Packets that straddle a refill of the data buffer: the decoder takes raw
// packets and repeat values in runs of the loaded bytes, so a packet whose
// bytes lie on both sides of the 65532-byte refill boundary must decode as
// if read byte by byte. Checked against a plain decoder of the same stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "fixtures.h"

using testutil::BuildTga;
using testutil::Bytes;
using testutil::PluginHarness;
using testutil::ReadOutcome;
using testutil::ReadThrough;
using testutil::TgaFields;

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
        ASSERT_EQ(out.result, noErr) << c.name;

        // The host's order: red, green, blue (and alpha) for true colour.
        Bytes expected = Decode(stream, c.n);
        if (c.n >= 3)
            for (std::size_t p = 0; p + c.n <= expected.size(); p += c.n)
                std::swap(expected[p], expected[p + 2]);
        EXPECT_EQ(out.pixels, expected) << c.name;
    }
}
