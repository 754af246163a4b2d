// The TGA 2.0 footer, the developer directory and the image-resource block:
// recognising a footer and the sections it names, finding the tag-20 entry,
// moving large blocks in chunks, and the byte-exact trailer of saved files.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "fixtures.h"
#include "toolbox_control.h"

using testutil::Bytes;
using testutil::PluginHarness;
using testutil::PutDWord;
using testutil::PutWord;

namespace {

using testutil::TgaFooter;

// A file of size bytes whose last 26 are the given footer (filler before it).
Bytes FileEndingIn(size_t size, const Bytes& footer)
{
    // The subtraction is unsigned, so size must be at least the footer's own length.
    Bytes out(size - footer.size(), 0xAB);
    out.insert(out.end(), footer.begin(), footer.end());
    return out;
}

// The helpers put a file in place, fill in by hand what the routine under test takes as input, and
// clear globals.result, where an earlier failure may have left its code. After each call they
// check that the layout handle was left unlocked.
class FooterTest : public ::testing::Test {
protected:
    PluginHarness h;

    int16_t readFooter(const Bytes& file)
    {
        h.openInput(file);
        FileLayout* layout = h.layout();
        layout->fileSize = static_cast<int32_t>(file.size());
        h.globals.result = noErr;
        const int16_t result = ReadFooter(&h.globals);
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        // The scramble moves unlocked blocks, so a layout pointer taken before this call is stale;
        // callers fetch h.layout() again after each readFooter.
        TBScrambleHeap();
        return result;
    }

    int16_t readDirectory(const Bytes& file, int32_t directoryOffset)
    {
        h.openInput(file);
        h.layout()->directoryOffset = directoryOffset;
        h.globals.result = noErr;
        h.globals.resourceSize = 77; // cleared by every successful read
        const int16_t result = ReadDirectory(&h.globals);
        EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
        return result;
    }

    void expectNoFooter()
    {
        // An absent section is marked by -1, since 0 is a possible offset: a file that is only a
        // footer has its footer there.
        FileLayout* layout = h.layout();
        EXPECT_EQ(h.globals.hasFooter, 0);
        EXPECT_EQ(layout->footerOffset, -1);
        EXPECT_EQ(layout->directoryOffset, -1);
        EXPECT_EQ(layout->extensionOffset, -1);
        EXPECT_EQ(layout->directorySize, 0);
        EXPECT_EQ(layout->extensionSize, 0);
    }
};

TEST_F(FooterTest, FileWithoutSignatureHasNoFooter)
{
    Bytes file(40, 0);
    // A footer would start at 40 - 26 = 14 and its signature eight bytes later, at 22, so this
    // lone 'T' is not at the signature's place.
    file[20] = 'T';
    EXPECT_EQ(readFooter(file), noErr);
    expectNoFooter();
}

TEST_F(FooterTest, FilesShorterThanAFooterHaveNone)
{
    // A 1 x 1 image takes 19 to 22 bytes; it cannot end in 26 bytes of footer.
    for (size_t size : {size_t{18}, size_t{20}, size_t{25}}) {
        // Planted leftovers: a file too short for a footer must still have these fields reset.
        h.layout()->directoryOffset = 5;
        h.globals.hasFooter = 1;
        EXPECT_EQ(readFooter(Bytes(size, 0)), noErr) << size << " bytes";
        expectNoFooter();
    }
}

TEST_F(FooterTest, FooterGivesSectionsAndTheirSizes)
{
    // The footer starts at 1000 - 26 = 974. An extension offset of 0 in the file means no such
    // section and becomes -1, so the directory runs up to the footer: 974 - 900 = 74 bytes.
    ASSERT_EQ(readFooter(FileEndingIn(1000, TgaFooter(0, 900))), noErr);
    FileLayout* layout = h.layout();
    EXPECT_EQ(h.globals.hasFooter, 1);
    EXPECT_EQ(layout->footerOffset, 974);
    EXPECT_EQ(layout->extensionOffset, -1);
    EXPECT_EQ(layout->extensionSize, 0);
    EXPECT_EQ(layout->directoryOffset, 900);
    EXPECT_EQ(layout->directorySize, 74);

    // A section ends where the next one starts. With an extension at 950, the directory shrinks to
    // 950 - 900 = 50 bytes and the extension gets 974 - 950 = 24.
    ASSERT_EQ(readFooter(FileEndingIn(1000, TgaFooter(950, 900))), noErr);
    layout = h.layout();
    EXPECT_EQ(layout->extensionOffset, 950);
    EXPECT_EQ(layout->extensionSize, 24);
    EXPECT_EQ(layout->directorySize, 50);

    // A file that is nothing but a footer.
    ASSERT_EQ(readFooter(TgaFooter(0, 0)), noErr);
    layout = h.layout();
    EXPECT_EQ(h.globals.hasFooter, 1);
    EXPECT_EQ(layout->footerOffset, 0);
    EXPECT_EQ(layout->directoryOffset, -1);
    EXPECT_EQ(layout->directorySize, 0);
}

TEST_F(FooterTest, SignatureMustBeFollowedByADot)
{
    EXPECT_EQ(readFooter(FileEndingIn(100, TgaFooter(0, 0, '!'))), kErrBadFile);
    // Only the dot is required; the byte after it may have another value than zero.
    EXPECT_EQ(readFooter(FileEndingIn(100, TgaFooter(0, 0, '.', 0x5A))), noErr);
    EXPECT_EQ(h.globals.hasFooter, 1);
}

TEST_F(FooterTest, ReadFailuresBecomeBadFile)
{
    const Bytes file = FileEndingIn(100, TgaFooter(0, 60));
    // The file itself is good, so the bad result can only come from the fault. Each of the first
    // five reads has to be checked by ReadFooter, while for seeks only the first is tried.
    for (int16_t kind : {tbFaultSetFPos, tbFaultRead}) {
        for (int32_t n : {1, 2, 3, 4, 5}) {
            if (kind == tbFaultSetFPos && n > 1)
                break;
            TBFailNthFileCall(kind, n, ioErr);
            EXPECT_EQ(readFooter(file), kErrBadFile) << "fault " << kind << " call " << n;
            TBClearFileFaults();
        }
    }
}

// A directory at offset 4 of a file: the count, then entries.
Bytes Directory(uint16_t count, std::initializer_list<std::array<uint32_t, 3>> entries)
{
    // The four filler bytes keep the directory away from offset 0, so a reader that ignored the
    // offset would take 0xEEEE for the count. The count is written as given and need not match the
    // entries, which lets a test announce more than the file holds.
    Bytes out{0xEE, 0xEE, 0xEE, 0xEE};
    PutWord(out, count);
    for (const auto& e : entries) {
        // An entry takes ten bytes: a tag word, then offset and size as double words.
        PutWord(out, e[0]);
        PutDWord(out, e[1]);
        PutDWord(out, e[2]);
    }
    return out;
}

TEST_F(FooterTest, DirectoryTakesTheFirstTag20Entry)
{
    // Three entries announced, two present: the third must stay unread.
    ASSERT_EQ(readDirectory(Directory(3, {{5, 1, 2}, {20, 300, 40}}), 4), noErr);
    // The file announces 3, yet this ends as 1: after the read it says that a tag-20 entry was
    // found, not how many entries there are.
    EXPECT_EQ(h.globals.directoryCount, 1);
    EXPECT_EQ(h.globals.resourceOffset, 300);
    EXPECT_EQ(h.globals.resourceSize, 40);
}

TEST_F(FooterTest, DirectoryWithoutABlock)
{
    // 0x8000 and 0xFFFF are negative as signed 16-bit counts and are taken as no entries. Nothing
    // follows the count here, so trying to read an entry would give kErrBadFile.
    for (uint16_t count : {uint16_t{0}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(readDirectory(Directory(count, {}), 4), noErr) << count;
        EXPECT_EQ(h.globals.directoryCount, 0);
        EXPECT_EQ(h.globals.resourceSize, 0);
    }
    // Running through all entries without meeting tag 20 is no error; the offset stays 0 and the
    // planted size of 77 is cleared.
    EXPECT_EQ(readDirectory(Directory(2, {{5, 1, 2}, {21, 3, 4}}), 4), noErr);
    EXPECT_EQ(h.globals.directoryCount, 0);
    EXPECT_EQ(h.globals.resourceOffset, 0);
    EXPECT_EQ(h.globals.resourceSize, 0);

    // Three ways to run off the file: the second entry is missing, the only entry is missing, and
    // the directory offset 100 lies past the 4 + 2 + 10 = 16 bytes.
    EXPECT_EQ(readDirectory(Directory(2, {{5, 1, 2}}), 4), kErrBadFile);
    EXPECT_EQ(readDirectory(Directory(1, {}), 4), kErrBadFile);
    EXPECT_EQ(readDirectory(Directory(1, {{20, 1, 2}}), 100), kErrBadFile);
}

// A block of size bytes at offset 10 of a file, read through
// ReadImageRsrcData; returns the FSRead calls it took.
int32_t ReadBlock(PluginHarness& h, int32_t size, Bytes* block)
{
    Bytes file(10, 0);
    // i * 7 alone would repeat every 256 bytes; i / 256 shifts each round by one, so byte 256 is 1
    // where byte 0 is 0. A chunk stored at the wrong place then shows up in the comparison.
    for (int32_t i = 0; i < size; ++i)
        file.push_back(static_cast<uint8_t>(i * 7 + i / 256));
    h.openInput(file);
    h.globals.resourceOffset = 10;
    h.globals.resourceSize = size;
    h.globals.resourceHandle = h.params.newHandle(size);
    // Taken after the file is set up, so that the difference counts only the reads of
    // ReadImageRsrcData.
    const int32_t before = TBFileCallCount(tbFaultRead);
    EXPECT_EQ(ReadImageRsrcData(&h.globals), noErr);
    EXPECT_FALSE(TBIsLocked(h.globals.resourceHandle));
    TBScrambleHeap();
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(*h.globals.resourceHandle);
    block->assign(bytes, bytes + size);
    EXPECT_EQ(*block, Bytes(file.begin() + 10, file.end()));
    return TBFileCallCount(tbFaultRead) - before;
}

TEST_F(FooterTest, ResourceBlockMovesInChunksOfAtMost65532Bytes)
{
    Bytes block;
    // The limit is met from both sides: 65532 bytes fit in one read, 65533 need 65532 + 1, and
    // 100000 need 65532 + 34468.
    EXPECT_EQ(ReadBlock(h, 65532, &block), 1);
    // ReadBlock puts a new handle in globals.resourceHandle, so the one before it has to be
    // released first.
    ReleaseBuffers(&h.globals);
    EXPECT_EQ(ReadBlock(h, 65533, &block), 2);
    ReleaseBuffers(&h.globals);
    EXPECT_EQ(ReadBlock(h, 100000, &block), 2);

    // Written back from a host block of the same bytes, with the same chunks.
    h.closeFile();
    h.openOutput();
    h.params.resourceBlock = h.params.newHandle(100000);
    memcpy(*h.params.resourceBlock, block.data(), block.size());
    h.params.resourceBlockSize = 100000;
    // With the block at offset 0 the output file holds nothing else, so it can be compared as a
    // whole.
    h.globals.resourceOffset = 0;
    const int32_t before = TBFileCallCount(tbFaultWrite);
    EXPECT_EQ(WriteImageRsrcData(&h.globals), noErr);
    EXPECT_EQ(TBFileCallCount(tbFaultWrite) - before, 2);
    EXPECT_FALSE(TBIsLocked(h.params.resourceBlock));
    EXPECT_EQ(h.outputBytes(), block);
    h.params.disposeHandle(h.params.resourceBlock);
    h.params.resourceBlock = nullptr;
}

TEST_F(FooterTest, ResourceReadFailuresAndUnlock)
{
    h.openInput(Bytes(100, 1));
    h.globals.resourceOffset = 10;
    h.globals.resourceSize = 200; // beyond the end: the File Manager's code
    h.globals.resourceHandle = h.params.newHandle(200);
    // The block would need bytes 10 to 209 of a 100-byte file. A failed read keeps its own code,
    // eofErr, whereas the failed seek below is turned into kErrBadFile; both must leave the handle
    // unlocked.
    EXPECT_EQ(ReadImageRsrcData(&h.globals), eofErr);
    EXPECT_FALSE(TBIsLocked(h.globals.resourceHandle));
    h.globals.result = noErr;
    TBFailNthFileCall(tbFaultSetFPos, 1, ioErr);
    EXPECT_EQ(ReadImageRsrcData(&h.globals), kErrBadFile);
    EXPECT_FALSE(TBIsLocked(h.globals.resourceHandle));
    TBClearFileFaults();
}

// What the layout plan leaves for a saved file whose pixel data ends at
// pixelEnd, with or without a block of blockSize bytes.
void PlanTrailer(PluginHarness& h, int32_t pixelEnd, int32_t blockSize)
{
    FileLayout* layout = h.layout();
    layout->extensionOffset = -1;
    layout->extensionSize = 0;
    if (blockSize != 0) {
        layout->directoryOffset = pixelEnd;
        // The directory takes 2 bytes of count and one 10-byte entry, and its size includes the
        // block behind it. For pixelEnd 42 and a block of 500, the directory is at 42, the block
        // at 54, the footer at 554, and the file ends at 580.
        layout->directorySize = 12 + blockSize;
        h.globals.directoryCount = 1;
        h.globals.resourceOffset = pixelEnd + 12;
    } else {
        layout->directoryOffset = -1;
        layout->directorySize = 0;
    }
    layout->footerOffset = pixelEnd + layout->directorySize;
    layout->fileSize = layout->footerOffset + 26;
}

TEST_F(FooterTest, SavedTrailerWithA500ByteBlockIsByteExact)
{
    h.openOutput();
    Bytes pixels(42, 0x11);
    writeCount(&h.globals, pixels.data(), 42);
    PlanTrailer(h, 42, 500);
    h.params.resourceBlock = h.params.newHandle(500);
    for (int i = 0; i < 500; ++i)
        (*h.params.resourceBlock)[i] = static_cast<char>(i % 251);
    h.params.resourceBlockSize = 500;

    ASSERT_EQ(WriteDirectory(&h.globals), noErr);
    ASSERT_EQ(WriteImageRsrcData(&h.globals), noErr);
    ASSERT_EQ(WriteFooter(&h.globals), noErr);
    EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));

    const Bytes out = h.outputBytes();
    ASSERT_EQ(out.size(), 580u);
    // Little-endian throughout: one entry, tag 0x14 = 20, offset 0x36 = 54, size 0x1F4 = 500.
    EXPECT_EQ(Bytes(out.begin() + 42, out.begin() + 54),
              (Bytes{0x01, 0x00, 0x14, 0x00, 0x36, 0x00, 0x00, 0x00, 0xF4, 0x01, 0x00, 0x00}));
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(out[54 + static_cast<size_t>(i)], static_cast<uint8_t>(i % 251));
    EXPECT_EQ(Bytes(out.begin() + 554, out.end()), TgaFooter(0, 42));

    // Read back, the footer and directory lead to the same block.
    h.closeFile();
    ASSERT_EQ(readFooter(out), noErr);
    EXPECT_EQ(h.layout()->directoryOffset, 42);
    EXPECT_EQ(h.layout()->directorySize, 512);
    h.globals.result = noErr;
    // Called directly and not through readDirectory, so that it uses the directoryOffset that
    // ReadFooter has just found.
    ASSERT_EQ(ReadDirectory(&h.globals), noErr);
    EXPECT_EQ(h.globals.resourceOffset, 54);
    EXPECT_EQ(h.globals.resourceSize, 500);
    h.params.disposeHandle(h.params.resourceBlock);
    h.params.resourceBlock = nullptr;
}

TEST_F(FooterTest, SavedFooterWithoutBlockFollowsThePixels)
{
    h.openOutput();
    Bytes pixels(30, 0x22);
    writeCount(&h.globals, pixels.data(), 30);
    PlanTrailer(h, 30, 0);
    ASSERT_EQ(WriteFooter(&h.globals), noErr);
    const Bytes out = h.outputBytes();
    // 30 pixel bytes and the 26 of the footer, whose two offsets are both 0 as there is neither
    // section.
    ASSERT_EQ(out.size(), 56u);
    EXPECT_EQ(Bytes(out.begin() + 30, out.end()), TgaFooter(0, 0));
}

TEST_F(FooterTest, WritersPassTheFileManagersCodeOn)
{
    h.openOutput();
    PlanTrailer(h, 0, 10);
    // The first write is the 2-byte count, the second the tag.
    TBFailNthFileCall(tbFaultWrite, 2, dskFulErr);
    EXPECT_EQ(WriteDirectory(&h.globals), dskFulErr);
    EXPECT_EQ(h.outputBytes().size(), 2u); // stopped after the failed tag
    h.globals.result = noErr;
    // Puts the footer right behind the two bytes already written.
    h.layout()->footerOffset = 2;
    // Writes 1 and 2 are the two 4-byte offsets, and the signature goes out byte by byte from
    // write 3. Failing the fifth leaves 8 + 2 footer bytes behind the earlier 2.
    TBFailNthFileCall(tbFaultWrite, 5, dskFulErr); // the third signature byte
    EXPECT_EQ(WriteFooter(&h.globals), dskFulErr);
    EXPECT_EQ(h.outputBytes().size(), 2u + 8u + 2u);
    h.globals.result = noErr;
    // Unlike ReadFooter, which reports a failed seek as kErrBadFile, the writer hands ioErr
    // through unchanged.
    TBFailNthFileCall(tbFaultSetFPos, 1, ioErr);
    EXPECT_EQ(WriteFooter(&h.globals), ioErr);
    EXPECT_FALSE(TBIsLocked(h.params.persistentInfo));
    TBClearFileFaults();
}

} // namespace
