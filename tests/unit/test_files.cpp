// The File Manager stand-in: classic result codes, true counts on short
// transfers, and the switches that make calls fail.

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "toolbox_control.h"

namespace {

using testutil::Bytes;

// Each test starts with a fresh ten-byte file in which the byte at offset n has the value n + 1,
// so a value read tells where it came from.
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
        // Zero means nothing is open. A test that closes the file itself must set ref_ back to 0,
        // or it would be closed a second time here.
        if (ref_ != 0) {
            EXPECT_EQ(TBCloseFile(ref_), noErr);
        }
        TBClearFileFaults();
    }
    // Within the fixture this name hides the system's open, which is why the tests write ::open
    // for that one.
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
    // Eight bytes are asked for at offset 6 of 10, so four arrive, the values 7 to 10, and count
    // is lowered to match although the call reports eofErr.
    int32_t count = 8;
    EXPECT_EQ(FSRead(ref_, &count, buf), eofErr);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(buf[3], 10);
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
    // Moves the mark away from the end first, so the 10 found after the next call shows that the
    // failing SetFPos did move it.
    EXPECT_EQ(SetFPos(ref_, fsFromStart, 4), noErr);
    EXPECT_EQ(SetFPos(ref_, fsFromStart, 11), eofErr);
    ASSERT_EQ(GetFPos(ref_, &mark), noErr);
    EXPECT_EQ(mark, 10) << "past the end, the mark stops at the end";
    // Both relative modes add a signed offset: 10 - 3 gives 7 from the end, then 7 - 2 gives 5
    // from the mark.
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
    // A refused write must also set count to 0, so a caller that looks only at the count sees that
    // nothing was written.
    EXPECT_EQ(count, 0);
}

TEST_F(FileManager, NthCallFailsWithTheChosenCodeAndTransfersNothing)
{
    open(tbOpenRead);
    // Counts from this call on: the first read succeeds, the second gives ioErr, and the third
    // works again.
    TBFailNthFileCall(tbFaultRead, 2, ioErr);
    uint8_t buf[4] = {};
    int32_t count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), noErr);
    count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), ioErr);
    EXPECT_EQ(count, 0);
    count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), noErr) << "only the Nth call fails";
    // The first read took the values 1 and 2. Had the failed one moved the mark by two, this would
    // be 5.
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
    // The limit is a file size of 6 bytes: the first write of four fits, and the second has room
    // for two, which are written and counted before dskFulErr.
    TBSetDiskFullAt(6);
    const uint8_t bytes[4] = {0xA, 0xB, 0xC, 0xD};
    int32_t count = 4;
    EXPECT_EQ(FSWrite(ref_, &count, bytes), noErr);
    count = 4;
    EXPECT_EQ(FSWrite(ref_, &count, bytes), dskFulErr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(TBCloseFile(ref_), noErr);
    // Closed above so the file can be read back; the zero keeps TearDown from closing it again.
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
    // Even a transfer of no bytes is counted, so it takes a place in the numbering that
    // TBFailNthFileCall goes by.
    EXPECT_EQ(TBFileCallCount(tbFaultRead), before + 1);
}

// A lent descriptor: the mark starts at the file's start wherever the
// descriptor's offset was, reads and writes go to the mark, and the
// descriptor's own offset is left alone. One that cannot be read at an
// offset is refused.
TEST_F(FileManager, LentDescriptorIsReadAndWrittenAtTheMark)
{
    const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Puts the descriptor's own offset somewhere other than the start. A read that used it would
    // give 4 first instead of 1.
    ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
    ASSERT_EQ(TBOpenFileDescriptor(fd, tbOpenReadWrite, &ref_), noErr);
    uint8_t buf[2] = {};
    int32_t count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), noErr);
    EXPECT_EQ(buf[0], 1);
    // One before the end is offset 9, so the write replaces the last byte and the file stays ten
    // bytes long.
    ASSERT_EQ(SetFPos(ref_, fsFromLEOF, -1), noErr);
    const uint8_t last = 0xEE;
    count = 1;
    EXPECT_EQ(FSWrite(ref_, &count, &last), noErr);
    ASSERT_EQ(SetFPos(ref_, fsFromStart, 8), noErr);
    count = 2;
    EXPECT_EQ(FSRead(ref_, &count, buf), noErr);
    EXPECT_EQ(buf[0], 9);
    EXPECT_EQ(buf[1], 0xEE);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3) << "the lender's offset moved";
    EXPECT_EQ(TBCloseFile(ref_), noErr);
    ref_ = 0;
    close(fd);

    // A pipe has no positions to read at, so it serves as the descriptor that must be refused,
    // with ref left at 0.
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe(ends), 0);
    int16_t ref = 0;
    EXPECT_EQ(TBOpenFileDescriptor(ends[0], tbOpenRead, &ref), paramErr);
    EXPECT_EQ(ref, 0);
    close(ends[0]);
    close(ends[1]);
}

// glycin runs its loaders under a seccomp allow-list without lseek: opening,
// positioning, reading, writing and closing must never call it. The child
// runs the calls with lseek turned into SIGSYS.
TEST_F(FileManager, NoCallPositionsTheDescriptor)
{
    // A seccomp filter cannot be taken off again, so it goes on a child process and the test
    // program stays unrestricted.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Loads the system call's number and compares it with lseek: on a match it falls through
        // to the trap, otherwise it skips one instruction to the allow.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_lseek, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        // The kernel lets an unprivileged process install a filter only after no_new_privs is set,
        // so the order of the two calls matters.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(2);
        const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        int16_t ref = 0;
        int32_t mark = 0;
        int32_t eof = 0;
        uint8_t buf[4] = {};
        int32_t count = 4;
        // Each step runs only if those before it succeeded, so the first wrong result decides the
        // exit code.
        bool ok = TBOpenFileDescriptor(fd, tbOpenReadWrite, &ref) == noErr;
        ok = ok && SetFPos(ref, fsFromLEOF, -4) == noErr && FSRead(ref, &count, buf) == noErr;
        // The read ended at 10, so the mark goes to 8 and four bytes are written up to 12. The
        // file grows by two, which is the 12 expected for both mark and end below.
        ok = ok && SetFPos(ref, fsFromMark, -2) == noErr && FSWrite(ref, &count, buf) == noErr;
        ok = ok && SetFPos(ref, fsFromStart, 40) == eofErr && GetFPos(ref, &mark) == noErr && mark == 12;
        ok = ok && GetEOF(ref, &eof) == noErr && eof == 12 && TBCloseFile(ref) == noErr;
        ok = ok && TBOpenFile(path_.c_str(), tbOpenRead, &ref) == noErr && TBCloseFile(ref) == noErr;
        // _exit ends the child at once, without running the rest of the test program or flushing
        // output buffers copied by the fork.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The trap raises SIGSYS, which kills the child by default, so a call to lseek shows up here
    // as a signal and not as an exit code.
    ASSERT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: a call gave a wrong result; 2: no seccomp filter";
}

} // namespace
