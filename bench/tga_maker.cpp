/*
 * Builds TGA files in memory from a description of kind, content, size and encoding, and writes
 * byte vectors to disk. MakeTga lays down the header and any palette, then has FilePixel produce
 * the pixels in file order; FilePixel packs the values that Sample computes, and EncodeRow turns a
 * finished row into packets when run-length encoding is asked for. One Noise generator runs
 * through the whole image, so the order in which samples are drawn decides the bytes of photo and
 * noise content.
 */
#include "tga_maker.h"

#include <cstdio>
#include <cstring>

namespace bench {

namespace {

// A small fixed-seed generator, so every run benchmarks the same files.
struct Noise {
    // The state must not be zero: the shifts and exclusive-ors in next() would then return zero
    // for ever.
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint32_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state);
    }
    // -spread .. +spread
    int jitter(int spread) { return static_cast<int>(next() % static_cast<uint32_t>(2 * spread + 1)) - spread; }
};

uint8_t Clamp(int v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// A small hash of a few coordinates, for the screenshot's glyphs.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    // These shifts bring high bits down into the low ones, which ScreenSample relies on: it takes
    // the hash modulo 9 and reads its bits 0 to 17.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// A screenshot's channel c at x, y: windows of 960 x 640 on a shaded
// desktop, each with a title bar shaded across and lines of glyphs (cells
// of 8 x 16 pixels, strokes with a soft edge of two grays) on white.
int ScreenSample(const FileShape& shape, int32_t x, int32_t y, int c)
{
    const int32_t wx = x % 1000;
    const int32_t wy = y % 700;
    const bool inWindow = wx >= 20 && wx < 980 && wy >= 30 && wy < 670;
    if (!inWindow) {
        const int shade = static_cast<int>((static_cast<int64_t>(y) * 60) / shape.height);
        const int desk[3] = {30 + shade / 2, 70 + shade, 110 + shade};
        return desk[c < 3 ? c : 2];
    }
    // Leaving here for channel 3 keeps c within the three-entry arrays below. On the desktop,
    // channel 3 repeats the blue value instead.
    if (c == 3)
        return 255;
    if (wy < 58) {
        const int across = (wx - 20) * 80 / 960;
        const int title[3] = {40 + across, 90 + across, 200 - across / 2};
        return title[c];
    }
    const int32_t line = (wy - 70) / 20;
    const int32_t row = (wy - 70) % 20;
    const int32_t cell = (wx - 40) / 8;
    // Text lines are 20 rows apart with glyphs in the first 16. About one cell in nine stays
    // blank; this hash ignores which window it is in, so the gaps repeat from window to window,
    // while the next hash includes the window and varies the glyphs.
    if (wy < 70 || wx < 40 || wx >= 940 || row >= 16 || Hash(static_cast<uint32_t>(line), static_cast<uint32_t>(cell), 7) % 9 == 0)
        return 255;
    const uint32_t h = Hash(static_cast<uint32_t>(line), static_cast<uint32_t>(cell), static_cast<uint32_t>(y / 700 * 7 + x / 1000));
    const int32_t gx = (wx - 40) % 8;
    // Each glyph: a few strokes, on where its bits say; a neighbour of a
    // stroke gets one of two grays.
    const bool on = (h >> ((row / 3) * 3 + gx / 3)) & 1;
    // A glyph is a grid of 3 x 3 pixel blocks, one hash bit each. This test differs from the one
    // above only at gx 2 and 5, where gx + 1 falls in the next block: at row 4, gx 5, on reads bit
    // 4 and edge bit 5, so a pixel just left of a stroke turns gray.
    const bool edge = (h >> ((row / 3) * 3 + (gx + 1) / 3)) & 1;
    const int ink = on ? 20 : edge ? 150 : 255;
    const int tint[3] = {ink, ink, ink < 255 ? ink + 20 : 255};
    return tint[c];
}

// Channel c (0..3) of the pixel at x, y, 0..255.
int Sample(const FileShape& shape, Noise& noise, int32_t x, int32_t y, int c)
{
    if (shape.content == Content::Noise)
        return static_cast<int>(noise.next() >> 24);
    if (shape.content == Content::Screen)
        return ScreenSample(shape, x, y, c);
    if (shape.content == Content::Flat) {
        // Blocks of 512 x 256 pixels, each one colour.
        const int block = (x / 512) * 7 + (y / 256) * 13;
        // At x 600, y 300 the block is 7 + 13 = 20, so channel 0 is 740 & 0xFF = 228 and channel 1
        // is 1740 & 0xFF = 204.
        return (block * (37 + 50 * c)) & 0xFF;
    }
    const int gx = static_cast<int>((static_cast<int64_t>(x) * 255) / shape.width);
    const int gy = static_cast<int>((static_cast<int64_t>(y) * 255) / shape.height);
    int v = 0;
    switch (c) {
    case 0: v = gx; break;
    case 1: v = gy; break;
    case 2: v = (gx + gy) / 2; break;
    default: v = 255 - gx / 2; break;
    }
    // The jitter can leave the byte range at the ends of a gradient: 2 - 6 = -4 would be stored as
    // 252 without the clamp.
    return Clamp(v + noise.jitter(6));
}

int BytesPerPixel(Kind kind)
{
    switch (kind) {
    case Kind::Gray8:
    case Kind::Indexed8: return 1;
    case Kind::Rgb16: return 2;
    case Kind::Rgb24: return 3;
    case Kind::Rgb32: return 4;
    }
    return 1;
}

// One file pixel of n bytes for image position x, y.
void FilePixel(const FileShape& shape, Noise& noise, int32_t x, int32_t y, uint8_t* out)
{
    switch (shape.kind) {
    case Kind::Gray8:
    case Kind::Indexed8:
        out[0] = static_cast<uint8_t>(Sample(shape, noise, x, y, 2));
        break;
    case Kind::Rgb16: {
        const uint32_t r = static_cast<uint32_t>(Sample(shape, noise, x, y, 0)) >> 3;
        const uint32_t g = static_cast<uint32_t>(Sample(shape, noise, x, y, 1)) >> 3;
        const uint32_t b = static_cast<uint32_t>(Sample(shape, noise, x, y, 2)) >> 3;
        // Five bits per channel, red highest, bit 15 clear. Red 200, green 100, blue 50 become 25,
        // 12, 6 and the word 0x6586, stored low byte first as 86 65.
        const uint32_t word = (r << 10) | (g << 5) | b;
        out[0] = static_cast<uint8_t>(word & 0xFF);
        out[1] = static_cast<uint8_t>(word >> 8);
        break;
    }
    case Kind::Rgb24:
    case Kind::Rgb32:
        out[0] = static_cast<uint8_t>(Sample(shape, noise, x, y, 2));
        out[1] = static_cast<uint8_t>(Sample(shape, noise, x, y, 1));
        out[2] = static_cast<uint8_t>(Sample(shape, noise, x, y, 0));
        if (shape.kind == Kind::Rgb32)
            out[3] = static_cast<uint8_t>(Sample(shape, noise, x, y, 3));
        break;
    }
}

// Run-length packets for one row: a run of two or more equal pixels becomes
// a repeat packet, everything else raw packets; at most 128 pixels each.
void EncodeRow(const uint8_t* row, int32_t width, int n, std::vector<uint8_t>& out)
{
    auto same = [&](int32_t a, int32_t b) { return std::memcmp(row + a * n, row + b * n, static_cast<size_t>(n)) == 0; };
    int32_t x = 0;
    while (x < width) {
        int32_t run = 1;
        while (x + run < width && run < 128 && same(x, x + run))
            ++run;
        if (run >= 2) {
            out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), row + x * n, row + x * n + n);
            x += run;
            continue;
        }
        int32_t raw = 1;
        // Pixel x is already known to differ from its successor. The packet stops before a pixel
        // that equals the one after it, leaving that pair to a repeat packet: A A A B C C becomes
        // 82 A, 00 B, 81 C.
        while (x + raw < width && raw < 128 && !(x + raw + 1 < width && same(x + raw, x + raw + 1)))
            ++raw;
        out.push_back(static_cast<uint8_t>(raw - 1));
        out.insert(out.end(), row + x * n, row + (x + raw) * n);
        x += raw;
    }
}

} // namespace

// make_tga matches its KIND argument against these words, and the benchmarks build their names and
// file names from them, so changing one changes all three.
const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Gray8: return "gray8";
    case Kind::Indexed8: return "indexed8";
    case Kind::Rgb16: return "rgb16";
    case Kind::Rgb24: return "rgb24";
    case Kind::Rgb32: return "rgb32";
    }
    return "?";
}

int DecodedChannels(Kind kind)
{
    return kind == Kind::Gray8 ? 1 : (kind == Kind::Rgb32 ? 4 : 3);
}

int DocumentChannels(Kind kind)
{
    return (kind == Kind::Gray8 || kind == Kind::Indexed8) ? 1 : (kind == Kind::Rgb32 ? 4 : 3);
}

std::vector<uint8_t> MakeTga(const FileShape& shape)
{
    const int n = BytesPerPixel(shape.kind);
    const bool indexed = shape.kind == Kind::Indexed8;
    std::vector<uint8_t> file;
    file.reserve(18 + 768 + static_cast<size_t>(shape.width) * static_cast<size_t>(shape.height) * static_cast<size_t>(n));

    uint8_t header[18] = {};
    header[1] = indexed ? 1 : 0;
    const uint8_t base = indexed ? 1 : (shape.kind == Kind::Gray8 ? 3 : 2);
    // Adding 8 to the image type marks the run-length encoded form, for example 2 becomes 10 for
    // true colour.
    header[2] = static_cast<uint8_t>(shape.rle ? base + 8 : base);
    if (indexed) {
        header[5] = 0; // 256 entries
        header[6] = 1;
        header[7] = 24;
    }
    header[12] = static_cast<uint8_t>(shape.width & 0xFF);
    header[13] = static_cast<uint8_t>(shape.width >> 8);
    header[14] = static_cast<uint8_t>(shape.height & 0xFF);
    header[15] = static_cast<uint8_t>(shape.height >> 8);
    header[16] = static_cast<uint8_t>(8 * n);
    header[17] = static_cast<uint8_t>((shape.topDown ? 0x20 : 0) | (shape.kind == Kind::Rgb32 ? 8 : 0));
    file.insert(file.end(), header, header + 18);
    if (indexed) {
        // Red equals the index, so no two entries are alike and a wrong index gives a wrong
        // colour. Entry 100 is blue 155, green 300 & 0xFF = 44, red 100.
        for (int i = 0; i < 256; ++i) {
            file.push_back(static_cast<uint8_t>(255 - i)); // blue
            file.push_back(static_cast<uint8_t>((i * 3) & 0xFF));
            file.push_back(static_cast<uint8_t>(i));
        }
    }

    Noise noise;
    std::vector<uint8_t> row(static_cast<size_t>(shape.width) * static_cast<size_t>(n));
    for (int32_t r = 0; r < shape.height; ++r) {
        // File row r holds image row y; in a bottom-up file, row 0 is the image's last row.
        const int32_t y = shape.topDown ? r : shape.height - 1 - r;
        for (int32_t x = 0; x < shape.width; ++x)
            FilePixel(shape, noise, x, y, row.data() + static_cast<size_t>(x) * static_cast<size_t>(n));
        if (shape.rle)
            EncodeRow(row.data(), shape.width, n, file);
        else
            file.insert(file.end(), row.begin(), row.end());
    }
    return file;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write; its result counts
    // because buffered bytes may fail only then.
    return std::fclose(f) == 0 && written;
}

} // namespace bench
