// The File Manager stand-in: classic result codes, true counts on short
// transfers, and the switches that make calls fail.

#include <gtest/gtest.h>

#include "fixtures.h"
#include "toolbox_control.h"

namespace {

using testutil::Bytes;

// Each test starts with a ten-byte file whose byte at offset n is n + 1, so a value read back
// tells which offset it came from. The fault switches are set through free functions and not
// through the fixture, so they are cleared on both sides of a test to keep one case's faults out
// of the next.
class FileManager : public testing::Test {
protected:
    void SetUp() override
    {
        TBClearFileFaults();
        path_ = dir_.file("f.bin");
        testutil::WriteFileBytes(path_, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    }
    void TearDown() override
    {
        // A ref_ of 0 means nothing is open; a test that closes the file itself must set it back
        // to 0, or this would close it twice.
        if (ref_ != 0) {
            EXPECT_EQ(TBCloseFile(ref_), noErr);
        }
        TBClearFileFaults();
    }
    void open(int16_t mode) { ASSERT_EQ(TBOpenFile(path_.c_str(), mode, &ref_), noErr); }

    testutil::TempDir dir_;
    std::string path_;
    int16_t ref_ = 0;
};

TEST_F(FileManager, ShortReadDeliversWhatItReadAndReportsEof)
{
    open(tbOpenRead);
    uint8_t buf[16] = {};
    ASSERT_EQ(SetFPos(ref_, fsFromStart, 6), noErr);
    // From mark 6 only four of the ten bytes are left, so a request for 8 comes back as 4, holding
    // the values 7 to 10.
    int32_t count = 8;
    EXPECT_EQ(FSRead(ref_, &count, buf), eofErr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[3], 10);
    // The mark now stands at the end, so even one byte gives eofErr and a count of 0.
    count = 1;
    EXPECT_EQ(FSRead(ref_, &count, buf), eofErr);
    EXPECT_EQ(count, 0);
}

TEST_F(FileManager, Positioning)
{
    open(tbOpenRead);
    int32_t mark = -1;
    EXPECT_EQ(SetFPos(ref_, fsFromStart, -1), posErr);
    EXPECT_EQ(SetFPos(ref_, fsFromStart, 10), noErr) << "the end itself is a valid position";
    // Moves the mark off the end again, so that the 10 found below can only come from the failed
    // seek to 11.
    EXPECT_EQ(SetFPos(ref_, fsFromStart, 4), noErr);
    EXPECT_EQ(SetFPos(ref_, fsFromStart, 11), eofErr);
    ASSERT_EQ(GetFPos(ref_, &mark), noErr);
    EXPECT_EQ(mark, 10) << "past the end, the mark stops at the end";
    // Counted back from the end, 10 - 3 = 7; the next seek counts from the mark, 7 - 2 = 5.
    EXPECT_EQ(SetFPos(ref_, fsFromLEOF, -3), noErr);
    ASSERT_EQ(GetFPos(ref_, &mark), noErr);
    EXPECT_EQ(mark, 7);
    EXPECT_EQ(SetFPos(ref_, fsFromMark, -2), noErr);
    ASSERT_EQ(GetFPos(ref_, &mark), noErr);
    EXPECT_EQ(mark, 5);
    int32_t eof = 0;
    EXPECT_EQ(GetEOF(ref_, &eof), noErr);
    EXPECT_EQ(eof, 10);
}

TEST_F(FileManager, BadReferencesAndPermissions)
{
    int32_t count = 1;
    uint8_t byte = 0;
    EXPECT_EQ(FSRead(999, &count, &byte), rfNumErr);
    EXPECT_EQ(SetFPos(999, fsFromStart, 0), rfNumErr);
    EXPECT_EQ(TBCloseFile(999), rfNumErr);
    int16_t ref = 0;
    EXPECT_EQ(TBOpenFile(dir_.file("missing").c_str(), tbOpenRead, &ref), fnfErr);
    EXPECT_EQ(TBOpenFile(dir_.path().c_str(), tbOpenRead, &ref), paramErr) << "a directory is not a file";
    open(tbOpenRead);
    count = 1;
    EXPECT_EQ(FSWrite(ref_, &count, &byte), wrPermErr);
    EXPECT_EQ(count, 0);
}

TEST_F(FileManager, NthCallFailsWithTheChosenCodeAndTransfersNothing)
{
    open(tbOpenRead);
    // Counting starts when the switch is set: the next read passes and the one after it fails.
    TBFailNthFileCall(tbFaultRead, 2, ioErr);
    uint8_t buf[4] = {};
    int32_t count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), noErr);
    count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), ioErr);
    EXPECT_EQ(count, 0);
    count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), noErr) << "only the Nth call fails";
    EXPECT_EQ(buf[0], 3) << "the failed call did not move the mark";

    TBFailNthFileCall(tbFaultSetFPos, 1, ioErr);
    EXPECT_EQ(SetFPos(ref_, fsFromStart, 0), ioErr);
    TBFailNthFileCall(tbFaultGetEOF, 1, ioErr);
    int32_t eof = 0;
    EXPECT_EQ(GetEOF(ref_, &eof), ioErr);
}

TEST_F(FileManager, DiskFullWritesWhatFitsAndReportsDskFulErr)
{
    open(tbOpenCreate);
    TBSetDiskFullAt(6);
    const uint8_t bytes[4] = {0xA, 0xB, 0xC, 0xD};
    int32_t count = 4;
    EXPECT_EQ(FSWrite(ref_, &count, bytes), noErr);
    // Offsets 0 to 3 are taken, so only two of these four bytes fit below the limit of 6.
    count = 4;
    EXPECT_EQ(FSWrite(ref_, &count, bytes), dskFulErr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(TBCloseFile(ref_), noErr);
    // Keeps TearDown from closing the reference again.
    ref_ = 0;
    EXPECT_EQ(testutil::ReadFileBytes(path_), (Bytes{0xA, 0xB, 0xC, 0xD, 0xA, 0xB}));
}

TEST_F(FileManager, ZeroCountTransfersAreCalls)
{
    open(tbOpenReadWrite);
    const int32_t before = TBFileCallCount(tbFaultRead);
    int32_t count = 0;
    uint8_t byte = 0;
    EXPECT_EQ(FSRead(ref_, &count, &byte), noErr);
    EXPECT_EQ(TBFileCallCount(tbFaultRead), before + 1);
}

} // namespace
