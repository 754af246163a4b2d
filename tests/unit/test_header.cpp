// The TGA header and colour map: reading with its limits, palette placement
// of every entry size, and the byte-exact header and colour map of saved files.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures.h"
#include "toolbox_control.h"

using testutil::Bytes;
using testutil::BuildTga;
using testutil::PluginHarness;
using testutil::TgaFields;

namespace {

// The header the cases start from: 4 x 2, 24 bits, bottom-up, with origins
// the reader must drop; built alone, it is the 18 header bytes.
TgaFields Header()
{
    TgaFields h;
    h.width = 4;
    h.height = 2;
    h.descriptor = 0;
    h.xOrigin = 0x1111;
    h.yOrigin = 0x2222;
    return h;
}

// A header of a colour-mapped file followed by the given colour map bytes.
Bytes ColorMapped(uint16_t first, uint16_t length, uint8_t bits, const Bytes& entries)
{
    // The length goes into the header as given and is not compared with the entries, so a case can
    // announce more entries than the file holds.
    TgaFields h = Header();
    h.colorMapType = 1;
    h.imageType = 1;
    h.colorMapFirst = first;
    h.colorMapLength = length;
    h.colorMapEntryBits = bits;
    h.pixelDepth = 8;
    Bytes out = BuildTga(h);
    out.insert(out.end(), entries.begin(), entries.end());
    return out;
}

// readHeader runs ReadHeader on a whole file, and readColorMap builds on it, because ReadColorMap
// works from the globals and layout that ReadHeader filled in. The palette sits in the host's
// parameter block, where expectColor looks at it by position, not by file index.
class HeaderTest : public ::testing::Test {
protected:
    PluginHarness h;

    int16_t readHeader(const Bytes& file)
    {
        h.openInput(file);
        h.layout();
        h.globals.result = noErr;
        const int16_t result = ReadHeader(&h.globals);
        // The status is both returned and kept in globals.result, and the two must agree.
        EXPECT_EQ(result, h.globals.result);
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        // Moves the unlocked layout block, so tests fetch h.layout() anew after each readHeader.
        TBScrambleHeap();
        return result;
    }

    // Reads header and colour map of a file whose palette starts out as
    // red = green = blue = 0x77 everywhere.
    int16_t readColorMap(const Bytes& file)
    {
        // A fill value that is neither 0 nor 255 lets a position that was never written be told
        // from one set to black or white.
        for (int i = 0; i < 256; ++i)
            h.params.paletteRed[i] = h.params.paletteGreen[i] = h.params.paletteBlue[i] = 0x77;
        // The header has to pass even in the cases with a bad colour map: refusing the map is left
        // to ReadColorMap.
        EXPECT_EQ(readHeader(file), noErr);
        const int16_t result = ReadColorMap(&h.globals);
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        return result;
    }

    void expectColor(int position, uint8_t r, uint8_t g, uint8_t b)
    {
        EXPECT_EQ(h.params.paletteRed[position], r) << "position " << position;
        EXPECT_EQ(h.params.paletteGreen[position], g) << "position " << position;
        EXPECT_EQ(h.params.paletteBlue[position], b) << "position " << position;
    }
};

TEST_F(HeaderTest, ReadsEveryFieldAndDerivesTheLayout)
{
    // Words are little-endian: 0x40, 0x01 is 0x0140 = 320 columns and 0xF0, 0x00 is 240 rows, then
    // 0x18 = 24 bits per pixel.
    const Bytes file{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x40, 0x01, 0xF0, 0x00, 0x18, 0x20};
    ASSERT_EQ(readHeader(file), noErr);
    EXPECT_EQ(h.params.imageCols, 320);
    EXPECT_EQ(h.params.imageRows, 240);
    EXPECT_EQ(h.globals.pixelDepth, 24);
    EXPECT_EQ(h.globals.imageDescriptor, 0x20);
    EXPECT_EQ(h.globals.imageType, 2);
    EXPECT_EQ(h.globals.compressed, 0);
    // 320 pixels of 3 bytes make 960 per row, and 240 such rows make the 230400 of imageDataSize.
    EXPECT_EQ(h.globals.rowBytes, 960u);
    FileLayout* layout = h.layout();
    EXPECT_EQ(layout->colorMapOffset, -1);
    EXPECT_EQ(layout->colorMapSize, 0);
    EXPECT_EQ(layout->imageDataOffset, 18);
    EXPECT_EQ(layout->imageDataSize, 230400);
    EXPECT_EQ(layout->idOffset, -1);
}

TEST_F(HeaderTest, ImageTypeDecidesCompressionAndBaseType)
{
    struct Case {
        uint8_t fileType;
        int16_t result;
        uint8_t compressed;
        uint8_t baseType;
    };
    // Types 9 to 11 are the compressed forms of 1 to 3, so the base type is the file's type less
    // 8. In the rows that fail, the last two values are not compared.
    const Case cases[] = {
        {1, noErr, 0, 1},        {2, noErr, 0, 2},        {3, noErr, 0, 3},        {9, noErr, 1, 1},
        {10, noErr, 1, 2},       {11, noErr, 1, 3},       {0, kErrBadFile, 0, 0},  {4, kErrBadFile, 0, 0},
        {8, kErrBadFile, 0, 0},  {12, kErrBadFile, 0, 0}, {0xFF, kErrBadFile, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.fileType));
        TgaFields hd = Header();
        hd.imageType = c.fileType;
        EXPECT_EQ(readHeader(BuildTga(hd)), c.result);
        if (c.result == noErr) {
            EXPECT_EQ(h.globals.compressed, c.compressed);
            EXPECT_EQ(h.globals.imageType, c.baseType);
        }
    }
}

TEST_F(HeaderTest, DimensionAndColorMapTypeLimits)
{
    struct Case {
        uint16_t width;
        uint16_t height;
        uint8_t colorMapType;
        int16_t result;
    };
    // 30000 is the largest side accepted and 1 the smallest. 0x8000 and 0xFFFF are negative as
    // signed 16-bit numbers, so they would slip past a check for the upper limit alone. A colour
    // map type may be 0 or 1.
    const Case cases[] = {
        {30000, 30000, 0, noErr},     {1, 1, 1, noErr},          {0, 2, 0, kErrBadFile},
        {30001, 2, 0, kErrBadFile},   {0x8000, 2, 0, kErrBadFile}, {4, 0xFFFF, 0, kErrBadFile},
        {4, 0, 0, kErrBadFile},       {4, 30001, 0, kErrBadFile}, {4, 2, 2, kErrBadFile},
    };
    for (const Case& c : cases) {
        TgaFields hd = Header();
        hd.width = c.width;
        hd.height = c.height;
        hd.colorMapType = c.colorMapType;
        EXPECT_EQ(readHeader(BuildTga(hd)), c.result)
            << c.width << " x " << c.height << ", colour map type " << int(c.colorMapType);
    }
    // 30000 x 30000 at 24 bits: rows of 90000 bytes, which the read phase
    // refuses later, and no overflow on the way.
    TgaFields big = Header();
    big.width = big.height = 30000;
    ASSERT_EQ(readHeader(BuildTga(big)), noErr);
    EXPECT_EQ(h.globals.rowBytes, 90000u);
}

TEST_F(HeaderTest, ShortHeaderIsABadFile)
{
    Bytes file = BuildTga(Header());
    // Cuts the header inside the y origin, before width, height and depth.
    file.resize(11);
    EXPECT_EQ(readHeader(file), kErrBadFile);
}

TEST_F(HeaderTest, ImageIdAndColorMapPlacement)
{
    TgaFields hd = Header();
    hd.idLengthField = 5;
    hd.colorMapType = 1;
    hd.colorMapLength = 256;
    hd.colorMapEntryBits = 24;
    ASSERT_EQ(readHeader(BuildTga(hd)), noErr);
    FileLayout* layout = h.layout();
    EXPECT_EQ(layout->idLength, 5);
    EXPECT_NE(layout->idOffset, -1);
    // The map follows the 18 header bytes and the 5-byte ID at 23. Its 256 entries of 3 bytes take
    // 768, which puts the pixels at 23 + 768 = 791.
    EXPECT_EQ(layout->colorMapOffset, 23);
    EXPECT_EQ(layout->colorMapSize, 768);
    EXPECT_EQ(layout->imageDataOffset, 791);

    // Without a colour map type the header's map fields are ignored.
    hd.colorMapType = 0;
    // The length of 256 and the 24 bits from above are still set too, yet they add nothing: the
    // pixels follow the ID directly, at 18 + 5 = 23.
    hd.colorMapFirst = 3;
    ASSERT_EQ(readHeader(BuildTga(hd)), noErr);
    layout = h.layout();
    EXPECT_EQ(layout->colorMapSize, 0);
    EXPECT_EQ(layout->colorMapOffset, -1);
    EXPECT_EQ(layout->imageDataOffset, 23);
}

TEST_F(HeaderTest, ColorMapEntriesLandReversedInThePalette)
{
    // File index k lands at palette position 255 - k, and an entry is stored as blue, green, red.
    // The first entry, 0x10 0x20 0x30, therefore gives position 255 a red of 0x30 and a blue of
    // 0x10.
    ASSERT_EQ(readColorMap(ColorMapped(0, 2, 24, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60})), noErr);
    expectColor(255, 0x30, 0x20, 0x10);
    expectColor(254, 0x60, 0x50, 0x40);
    expectColor(253, 0x77, 0x77, 0x77);
}

TEST_F(HeaderTest, FirstIndexShiftsThePlacement)
{
    // The entries are indices 2 to 4, which land at 255 - 2 = 253 down to 251. Indices 0 and 1 are
    // not in the file, so positions 255 and 254 keep their fill.
    ASSERT_EQ(readColorMap(ColorMapped(2, 3, 24, {1, 1, 1, 2, 2, 2, 3, 3, 3})), noErr);
    expectColor(255, 0x77, 0x77, 0x77);
    expectColor(254, 0x77, 0x77, 0x77);
    expectColor(253, 1, 1, 1);
    expectColor(252, 2, 2, 2);
    expectColor(251, 3, 3, 3);
}

TEST_F(HeaderTest, IndicesBeyondThePaletteAreNotRead)
{
    // Ten entries announced from index 250, but the file holds only the six
    // that have palette positions: reading a seventh would fail.
    Bytes six;
    // Indices 250 to 255 go to positions 5 down to 0, and each entry holds its own number k so
    // that its place can be checked.
    for (uint8_t k = 0; k < 6; ++k)
        six.insert(six.end(), {k, k, k});
    ASSERT_EQ(readColorMap(ColorMapped(250, 10, 24, six)), noErr);
    for (int k = 0; k < 6; ++k)
        expectColor(5 - k, static_cast<uint8_t>(k), static_cast<uint8_t>(k), static_cast<uint8_t>(k));
    expectColor(6, 0x77, 0x77, 0x77);

    // A first index of 256 leaves no entry with a palette position. That is no error, and nothing
    // is read, as the file has no entry bytes at all.
    ASSERT_EQ(readColorMap(ColorMapped(256, 4, 24, {})), noErr);
    for (int p = 0; p < 256; ++p)
        ASSERT_EQ(h.params.paletteRed[p], 0x77);
}

TEST_F(HeaderTest, SixteenBitEntriesExpandFiveBitComponents)
{
    struct Case {
        uint8_t lo, hi, r, g, b;
    };
    // The low byte comes first; red is bits 10 to 14, green 5 to 9, blue 0 to 4. The top bit has
    // no effect, as 0x7FFF and 0xFFFF both give white. In 0x4210 each component is 16 and becomes
    // 132, not 128: the range is stretched so that 31 reaches 255.
    const Case cases[] = {
        {0xFF, 0x7F, 255, 255, 255}, {0x00, 0x7C, 255, 0, 0}, {0xE0, 0x03, 0, 255, 0},
        {0x1F, 0x00, 0, 0, 255},     {0xFF, 0xFF, 255, 255, 255}, {0x10, 0x42, 132, 132, 132},
    };
    // Both sizes take two bytes per entry and must give the same colours.
    for (uint8_t bits : {uint8_t{15}, uint8_t{16}}) {
        Bytes entries;
        for (const Case& c : cases)
            entries.insert(entries.end(), {c.lo, c.hi});
        ASSERT_EQ(readColorMap(ColorMapped(0, 6, bits, entries)), noErr) << int(bits) << " bits";
        for (int k = 0; k < 6; ++k)
            expectColor(255 - k, cases[k].r, cases[k].g, cases[k].b);
    }
}

TEST_F(HeaderTest, ThirtyTwoBitEntriesDropAlpha)
{
    // The fourth byte is skipped, whether 0xFF or 0x00, but still counts towards the entry's
    // length: the second entry starts at 0x01.
    ASSERT_EQ(readColorMap(ColorMapped(0, 2, 32, {0x10, 0x20, 0x30, 0xFF, 0x01, 0x02, 0x03, 0x00})), noErr);
    expectColor(255, 0x30, 0x20, 0x10);
    expectColor(254, 0x03, 0x02, 0x01);
}

TEST_F(HeaderTest, BadColorMapsLeaveThePaletteAlone)
{
    // Entry size 8, a negative first index, a length of 0.
    const Bytes eightBit = ColorMapped(0, 2, 8, {1, 2});
    EXPECT_EQ(readColorMap(eightBit), kErrBadFile);
    for (int p = 0; p < 256; ++p)
        ASSERT_EQ(h.params.paletteRed[p], 0x77);
    // 0xFFFF is -1 as a signed first index. The next case has a colour map type of 1 but no
    // entries, which is refused as well.
    EXPECT_EQ(readColorMap(ColorMapped(0xFFFF, 2, 24, {1, 2, 3, 4, 5, 6})), kErrBadFile);
    EXPECT_EQ(readColorMap(ColorMapped(0, 0, 24, {})), kErrBadFile);
}

TEST_F(HeaderTest, TruncatedColorMapKeepsEntriesReadSoFar)
{
    // Five of the nine bytes are there. The first entry is complete and is kept; the second lacks
    // its red byte and must not be stored in part, so position 254 keeps its fill.
    ASSERT_EQ(readColorMap(ColorMapped(0, 3, 24, {1, 2, 3, 4, 5})), kErrBadFile);
    expectColor(255, 3, 2, 1);
    expectColor(254, 0x77, 0x77, 0x77);
}

// The globals a layout plan leaves for a saved file.
void PlanSave(PluginHarness& h, int16_t cols, int16_t rows, uint8_t type, uint8_t depth, bool colorMap)
{
    FileLayout* layout = h.layout();
    layout->idLength = 0;
    // With no image ID, the map comes straight after the 18 header bytes.
    layout->colorMapOffset = colorMap ? 18 : -1;
    h.params.imageCols = cols;
    h.params.imageRows = rows;
    h.globals.imageType = type;
    h.globals.pixelDepth = depth;
    // The low four bits of the descriptor give the number of alpha bits: 8 for 32-bit pixels, none
    // otherwise.
    h.globals.imageDescriptor = depth == 32 ? 8 : 0;
    h.globals.colorMapType = colorMap ? 1 : 0;
    h.globals.colorMapFirst = 0;
    // An indexed file is planned with the whole palette, 256 entries of 3 bytes.
    h.globals.colorMapLength = colorMap ? 256 : 0;
    h.globals.colorMapEntryBits = colorMap ? 24 : 0;
}

TEST_F(HeaderTest, SavedIndexedHeaderAndColorMapAreByteExact)
{
    h.openOutput();
    PlanSave(h, 10, 10, 1, 8, true);
    // PlanSave gives 0 at this depth; a different value shows that the header's last byte is taken
    // from the globals and not worked out from the depth.
    h.globals.imageDescriptor = 8;
    // The three components of a position differ, so a wrong byte order in the file would show.
    for (int p = 0; p < 256; ++p) {
        h.params.paletteRed[p] = static_cast<uint8_t>(p);
        h.params.paletteGreen[p] = static_cast<uint8_t>(p + 1);
        h.params.paletteBlue[p] = static_cast<uint8_t>(p + 2);
    }
    // Position 255 is written as the first entry, so it gets values of its own, expected in the
    // file as 3, 2, 1.
    h.params.paletteRed[255] = 1;
    h.params.paletteGreen[255] = 2;
    h.params.paletteBlue[255] = 3;

    ASSERT_EQ(WriteHeader(&h.globals), noErr);
    ASSERT_EQ(WriteColorMap(&h.globals), noErr);
    EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
    const Bytes out = h.outputBytes();
    // 18 header bytes and 256 * 3 = 768 of colour map.
    ASSERT_EQ(out.size(), 786u);
    const Bytes header{0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x18, 0x00,
                       0x00, 0x00, 0x00, 0x0A, 0x00, 0x0A, 0x00, 0x08, 0x08};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), header);
    EXPECT_EQ(Bytes(out.begin() + 18, out.begin() + 21), (Bytes{0x03, 0x02, 0x01}));
    // Entry i holds position p = 255 - i as blue p + 2, green p + 1, red p. For i = 1, p is 254
    // and the blue of 256 wraps to 0. Entry 0 was checked above.
    for (int i = 1; i < 256; ++i) {
        const size_t at = 18 + 3 * static_cast<size_t>(i);
        ASSERT_EQ(out[at], static_cast<uint8_t>(255 - i + 2)) << "entry " << i;
        ASSERT_EQ(out[at + 1], static_cast<uint8_t>(255 - i + 1)) << "entry " << i;
        ASSERT_EQ(out[at + 2], static_cast<uint8_t>(255 - i)) << "entry " << i;
    }

    // Read back, the colour map restores the palette it came from.
    const HostParamBlock saved = h.params;
    h.closeFile();
    // Cleared so that leftovers of the save cannot pass for colours read from the file.
    for (int p = 0; p < 256; ++p)
        h.params.paletteRed[p] = h.params.paletteGreen[p] = h.params.paletteBlue[p] = 0;
    h.openInput(out);
    ASSERT_EQ(ReadHeader(&h.globals), noErr);
    ASSERT_EQ(ReadColorMap(&h.globals), noErr);
    EXPECT_EQ(0, memcmp(saved.paletteRed, h.params.paletteRed, 256));
    EXPECT_EQ(0, memcmp(saved.paletteGreen, h.params.paletteGreen, 256));
    EXPECT_EQ(0, memcmp(saved.paletteBlue, h.params.paletteBlue, 256));
    EXPECT_EQ(h.layout()->imageDataOffset, 786);
}

TEST_F(HeaderTest, SavedRgbHeaderIsByteExactAndReadsBack)
{
    h.openOutput();
    PlanSave(h, 640, 480, 2, 24, false);
    ASSERT_EQ(WriteHeader(&h.globals), noErr);
    const Bytes out = h.outputBytes();
    // 640 is 0x0280 and 480 is 0x01E0, low byte first; all the colour map fields are 0, so the
    // pixels start at 18.
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x02,
                          0xE0, 0x01, 0x18, 0x00}));

    h.closeFile();
    h.openInput(out);
    ASSERT_EQ(ReadHeader(&h.globals), noErr);
    EXPECT_EQ(h.params.imageCols, 640);
    EXPECT_EQ(h.params.imageRows, 480);
    EXPECT_EQ(h.globals.pixelDepth, 24);
    EXPECT_EQ(h.layout()->imageDataOffset, 18);
}

TEST_F(HeaderTest, WritersPassTheFileManagersCodeOn)
{
    h.openOutput();
    PlanSave(h, 4, 4, 1, 8, true);
    // The writers hand on the code of a failed seek or write as it is, while ReadHeader turns any
    // such failure into kErrBadFile.
    TBFailNthFileCall(tbFaultSetFPos, 1, ioErr);
    EXPECT_EQ(WriteHeader(&h.globals), ioErr);
    h.globals.result = noErr;
    TBFailNthFileCall(tbFaultWrite, 2, dskFulErr);
    EXPECT_EQ(WriteHeader(&h.globals), dskFulErr);
    // The group's other bytes are still written; the next group is not.
    EXPECT_EQ(h.outputBytes().size(), 2u);
    h.globals.result = noErr;
    ASSERT_EQ(WriteHeader(&h.globals), noErr);
    // Counting starts afresh here. Writes 1 to 3 are the first entry; the fourth is the first byte
    // of the second entry, whose other two bytes still go out, which makes 3 + 2 = 5. The header
    // is 18 bytes and not 20, because the repeated WriteHeader went back to the start and wrote
    // over the two bytes of the failed one.
    TBFailNthFileCall(tbFaultWrite, 4, dskFulErr);
    EXPECT_EQ(WriteColorMap(&h.globals), dskFulErr);
    EXPECT_EQ(h.outputBytes().size(), 18u + 5u); // the failing entry ends the map
    TBClearFileFaults();
    EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
}

TEST_F(HeaderTest, ReadFailuresBecomeBadFile)
{
    h.openInput(BuildTga(Header()));
    h.layout();
    TBFailNthFileCall(tbFaultSetFPos, 1, ioErr);
    EXPECT_EQ(ReadHeader(&h.globals), kErrBadFile);
    // Clears the code left by the failed seek, so that the second result comes from the read fault
    // alone.
    h.globals.result = noErr;
    // The header is read in small pieces, so the seventh read still falls inside it.
    TBFailNthFileCall(tbFaultRead, 7, ioErr);
    EXPECT_EQ(ReadHeader(&h.globals), kErrBadFile);
    TBClearFileFaults();
}

} // namespace
