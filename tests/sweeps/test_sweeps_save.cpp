// Fault sweeps of the save path. For a few images, one per row encoder, a
// clean save through the host's save path first counts the File Manager
// calls, the host allocations and the abort tests it makes; then, for each
// of them in turn, a save in which that one fails, and saves in which the
// disk fills at each section boundary of the file. The File Manager's code
// must come back unchanged from the step that met it (-36 for an I/O error,
// -34 for a full disk), an allocateBuffer code likewise with nothing
// written, a missing handle as -108, a stop as -128, and every buffer and
// handle lent must be given back.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "plugin_runs.h"

namespace {

using reliability::HostImage;
using reliability::HostSetup;
using reliability::SaveResult;
using reliability::SaveThroughHost;

struct Subject {
    const char* name;
    HostImage image;
};

long FileSize(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

void ExpectNothingKept(const SaveResult& r)
{
    EXPECT_EQ(r.left.buffers, 0u) << "buffers still lent after Write Finish";
    EXPECT_EQ(r.left.handles, 0u) << "handles lent and not adopted by the document";
    EXPECT_EQ(r.left.toolboxHandleDelta, 0) << "Toolbox handles leaked";
}

bool IsWriteStep(short selector)
{
    return selector == kSelectorWriteStart || selector == kSelectorWriteContinue;
}

class SaveSweep : public ::testing::TestWithParam<Subject> {
protected:
    static void SetUpTestSuite()
    {
        // The options dialog's pauses count ticks without sleeping.
        TBSetDelaySleeps(kFalse);
        std::string error;
        ASSERT_TRUE(host::LoadDialogResources("", error)) << error;
    }
    void SetUp() override
    {
        TBSetHeapScramble(kTrue);
        TBClearFileFaults();
        path_ = dir_.file("out.tga");
        // The first dialog loads its resources for good; the clean save
        // after it is the one counted.
        (void)SaveThroughHost(GetParam().image, path_);
        clean_ = SaveThroughHost(GetParam().image, path_);
        ASSERT_EQ(clean_.code, noErr) << clean_.detail;
        ASSERT_EQ(FileSize(path_), clean_.size);
        ExpectNothingKept(clean_);
    }
    void TearDown() override { TBClearFileFaults(); }

    testutil::TempDir dir_;
    std::string path_;
    SaveResult clean_;
};

TEST_P(SaveSweep, EachFileManagerCallFailingEndsWithItsCode)
{
    int cases = 0;
    for (int16_t kind : {tbFaultWrite, tbFaultSetFPos, tbFaultGetEOF}) {
        const auto k = static_cast<size_t>(kind);
        for (int32_t n = 1; n <= clean_.callsInSave[k]; ++n)
            for (OSErr code : {OSErr{ioErr}, OSErr{dskFulErr}}) {
                if (code == dskFulErr && kind != tbFaultWrite)
                    continue;
                TBClearFileFaults();
                TBFailNthFileCall(kind, n, code);
                const SaveResult r = SaveThroughHost(GetParam().image, path_);
                TBClearFileFaults();
                ++cases;
                SCOPED_TRACE("call " + std::to_string(n) + " of kind " + std::to_string(kind) + " failing with " +
                             std::to_string(code));
                EXPECT_EQ(r.code, code) << r.detail;
                // The host measures the file with GetEOF once the write is
                // done; every other call is the plug-in's.
                if (kind == tbFaultGetEOF)
                    EXPECT_EQ(r.selector, -1);
                else
                    EXPECT_TRUE(IsWriteStep(r.selector)) << r.selector;
                ExpectNothingKept(r);
            }
    }
    EXPECT_GE(clean_.callsInSave[tbFaultWrite], 2);
    std::printf("%s: %d File Manager faults\n", GetParam().name, cases);
}

TEST_P(SaveSweep, TheDiskFillingAtEachSectionEndsWithDiskFull)
{
    const int32_t size = clean_.size;
    const auto block = static_cast<int32_t>(GetParam().image.blockSize);
    const int32_t footer = size - 26;
    const int32_t directory = block > 0 ? footer - block - 12 : footer;
    std::vector<int32_t> limits = {0, 1, 17, 18, 19, directory / 2, directory - 1, directory, footer - 1, footer,
                                   footer + 8, size - 1};
    if (GetParam().image.mode == modeIndexed)
        limits.insert(limits.end(), {18 + 383, 18 + 768 - 1, 18 + 768});
    if (block > 0)
        limits.insert(limits.end(), {directory + 12, directory + 12 + block / 2});
    int cases = 0;
    for (int32_t limit : limits) {
        TBClearFileFaults();
        TBSetDiskFullAt(limit);
        const SaveResult r = SaveThroughHost(GetParam().image, path_);
        TBClearFileFaults();
        ++cases;
        SCOPED_TRACE("disk full at byte " + std::to_string(limit) + " of " + std::to_string(size));
        EXPECT_EQ(r.code, dskFulErr) << r.detail;
        EXPECT_TRUE(IsWriteStep(r.selector)) << r.selector;
        EXPECT_LE(FileSize(path_), limit);
        ExpectNothingKept(r);
    }
    // Room for exactly the file: the save succeeds.
    TBSetDiskFullAt(size);
    const SaveResult r = SaveThroughHost(GetParam().image, path_);
    TBClearFileFaults();
    EXPECT_EQ(r.code, noErr) << r.detail;
    EXPECT_EQ(FileSize(path_), size);
    std::printf("%s: %d disk-full limits\n", GetParam().name, cases + 1);
}

TEST_P(SaveSweep, EachHostAllocationFailingEndsWithItsCodeAndWritesNothing)
{
    int cases = 0;
    for (int32_t n = 1; n <= clean_.newHandleCalls; ++n) {
        HostSetup setup;
        setup.failNewHandle = n;
        const SaveResult r = SaveThroughHost(GetParam().image, path_, setup);
        ++cases;
        SCOPED_TRACE("newHandle call " + std::to_string(n));
        EXPECT_EQ(r.code, kErrNoMemory) << r.detail;
        EXPECT_EQ(FileSize(path_), 0);
        ExpectNothingKept(r);
    }
    for (int32_t n = 1; n <= clean_.allocateBufferCalls; ++n)
        for (OSErr code : {OSErr{-108}, OSErr{-4000}}) {
            HostSetup setup;
            setup.failAllocateBuffer = n;
            setup.allocateBufferCode = code;
            const SaveResult r = SaveThroughHost(GetParam().image, path_, setup);
            ++cases;
            SCOPED_TRACE("allocateBuffer call " + std::to_string(n) + " answering " + std::to_string(code));
            EXPECT_EQ(r.code, code) << r.detail;
            EXPECT_EQ(r.selector, kSelectorWriteStart);
            EXPECT_EQ(FileSize(path_), 0) << "nothing is written when Write Start lacks a buffer";
            ExpectNothingKept(r);
        }
    EXPECT_GE(clean_.newHandleCalls, 1);
    EXPECT_GE(clean_.allocateBufferCalls, 1);
    std::printf("%s: %d allocation failures\n", GetParam().name, cases);
}

TEST_P(SaveSweep, StoppingAtEachAbortTestEndsWithCancelled)
{
    ASSERT_GE(clean_.testAbortCalls, 1);
    for (int32_t n = 1; n <= clean_.testAbortCalls; ++n) {
        HostSetup setup;
        setup.abortAt = n;
        const SaveResult r = SaveThroughHost(GetParam().image, path_, setup);
        SCOPED_TRACE("testAbort call " + std::to_string(n));
        EXPECT_EQ(r.code, kErrCancelled) << r.detail;
        EXPECT_EQ(r.selector, kSelectorWriteContinue);
        EXPECT_EQ(r.testAbortCalls, n) << "the write goes on after the stop";
        EXPECT_LT(FileSize(path_), clean_.size);
        ExpectNothingKept(r);
    }
    std::printf("%s: %d stops\n", GetParam().name, clean_.testAbortCalls);
}

// Two bands or more where the strip's 64 KiB allow it.
INSTANTIATE_TEST_SUITE_P(
    Images, SaveSweep,
    ::testing::Values(Subject{"gray_straight", {modeGrayscale, 1, 300, 240, 0, 0}},
                      Subject{"indexed_with_block", {modeIndexed, 1, 33, 20, 0, 70000}},
                      Subject{"rgb_16_bit", {modeRGB, 3, 200, 120, 16, 0}},
                      Subject{"rgb_24_bit_straight", {modeRGB, 4, 300, 80, 24, 0}},
                      Subject{"rgb_32_bit_from_three", {modeRGB, 3, 70, 250, 32, 100}},
                      Subject{"rgba_32_bit_proposed", {modeRGB, 4, 64, 300, 0, 0}}),
    [](const ::testing::TestParamInfo<Subject>& subject) { return std::string(subject.param.name); });

} // namespace
