// Fault sweeps of the open path. For a few files, one per decoder path, a
// clean open first counts the File Manager calls, host allocations and
// abort tests it makes; then, for each of them in turn, an open in which
// that one fails. Every such open must end with its result code (the
// structure readers of Read Start turn every file failure into -30501; the
// pixel decoders pass the File Manager's code through; an allocateBuffer
// code comes back unchanged, a missing handle is -108, a stop -128) and
// give back every buffer and handle it was lent.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixtures.h"
#include "manifest.h"
#include "plugin_runs.h"

namespace {

using reliability::HostSetup;
using reliability::OpenResult;
using reliability::OpenThroughHost;

struct Subject {
    const char* name;
    std::string path; // empty: the saved file with a large block
};

void ExpectNothingKept(const OpenResult& r)
{
    EXPECT_EQ(r.left.buffers, 0u) << "buffers still lent after Read Finish";
    EXPECT_EQ(r.left.handles, 0u) << "handles still lent after Read Finish";
    EXPECT_EQ(r.left.toolboxHandleDelta, 0) << "Toolbox handles leaked";
}

class OpenSweep : public ::testing::TestWithParam<Subject> {
protected:
    // The file with a large block is saved with the options dialog.
    static void SetUpTestSuite()
    {
        TBSetDelaySleeps(kFalse);
        std::string error;
        ASSERT_TRUE(host::LoadDialogResources("", error)) << error;
    }
    void SetUp() override
    {
        TBSetHeapScramble(kTrue);
        TBClearFileFaults();
        path_ = GetParam().path.empty() ? FileWithLargeBlock() : GetParam().path;
        clean_ = OpenThroughHost(path_);
        ASSERT_EQ(clean_.code, noErr) << "the clean open of " << path_;
        if (GetParam().path.empty()) {
            EXPECT_EQ(clean_.block.size(), 70000u);
        }
        ExpectNothingKept(clean_);
    }
    void TearDown() override { TBClearFileFaults(); }

    // A saved file with a resource block larger than the 65532-byte chunks
    // the block is read in, made once for the whole run.
    static std::string FileWithLargeBlock()
    {
        static testutil::TempDir dir;
        static const std::string path = [] {
            const std::string p = dir.file("large-block.tga");
            const reliability::HostImage image{modeRGB, 3, 40, 30, 24, 70000};
            const auto saved = reliability::SaveThroughHost(image, p);
            EXPECT_EQ(saved.code, noErr) << saved.detail;
            return p;
        }();
        return path;
    }

    std::string path_;
    OpenResult clean_;
};

const char* KindName(int16_t kind)
{
    switch (kind) {
    case tbFaultRead:
        return "FSRead";
    case tbFaultSetFPos:
        return "SetFPos";
    case tbFaultGetEOF:
        return "GetEOF";
    default:
        return "?";
    }
}

TEST_P(OpenSweep, EachFileManagerCallFailingEndsWithItsCode)
{
    int cases = 0;
    for (int16_t kind : {tbFaultRead, tbFaultSetFPos, tbFaultGetEOF}) {
        const auto k = static_cast<size_t>(kind);
        for (int32_t n = 1; n <= clean_.callsInTotal[k]; ++n) {
            for (OSErr code : {OSErr{ioErr}, OSErr{eofErr}}) {
                if (code == eofErr && kind != tbFaultRead)
                    continue;
                TBClearFileFaults();
                TBFailNthFileCall(kind, n, code);
                const OpenResult r = OpenThroughHost(path_);
                TBClearFileFaults();
                ++cases;
                SCOPED_TRACE(std::string(KindName(kind)) + " call " + std::to_string(n) + " failing with " +
                             std::to_string(code));
                const bool inReadStart = n <= clean_.callsAtStart[k];
                EXPECT_EQ(r.code, inReadStart ? static_cast<OSErr>(kErrBadFile) : code);
                EXPECT_EQ(r.selector, inReadStart ? kSelectorReadStart : kSelectorReadContinue) << r.detail;
                ExpectNothingKept(r);
            }
        }
    }
    EXPECT_GT(cases, 2);
    std::printf("%s: %d File Manager faults\n", GetParam().name, cases);
}

TEST_P(OpenSweep, EachHostAllocationFailingEndsWithItsCode)
{
    int cases = 0;
    for (int32_t n = 1; n <= clean_.newHandleCalls; ++n) {
        HostSetup setup;
        setup.failNewHandle = n;
        const OpenResult r = OpenThroughHost(path_, setup);
        ++cases;
        SCOPED_TRACE("newHandle call " + std::to_string(n));
        EXPECT_EQ(r.code, kErrNoMemory);
        EXPECT_EQ(r.selector, kSelectorReadStart);
        ExpectNothingKept(r);
    }
    for (int32_t n = 1; n <= clean_.allocateBufferCalls; ++n)
        for (OSErr code : {OSErr{-108}, OSErr{-4000}}) {
            HostSetup setup;
            setup.failAllocateBuffer = n;
            setup.allocateBufferCode = code;
            const OpenResult r = OpenThroughHost(path_, setup);
            ++cases;
            SCOPED_TRACE("allocateBuffer call " + std::to_string(n) + " answering " + std::to_string(code));
            EXPECT_EQ(r.code, code);
            EXPECT_EQ(r.selector, kSelectorReadStart);
            ExpectNothingKept(r);
        }
    EXPECT_GE(clean_.allocateBufferCalls, 2);
    std::printf("%s: %d allocation failures\n", GetParam().name, cases);
}

TEST_P(OpenSweep, StoppingAtEachAbortTestEndsWithCancelled)
{
    ASSERT_GE(clean_.testAbortCalls, 1);
    for (int32_t n = 1; n <= clean_.testAbortCalls; ++n) {
        HostSetup setup;
        setup.abortAt = n;
        const OpenResult r = OpenThroughHost(path_, setup);
        SCOPED_TRACE("testAbort call " + std::to_string(n));
        EXPECT_EQ(r.code, kErrCancelled);
        EXPECT_EQ(r.selector, kSelectorReadContinue);
        EXPECT_EQ(r.testAbortCalls, n) << "the read goes on after the stop";
        ExpectNothingKept(r);
    }
    std::printf("%s: %d stops\n", GetParam().name, clean_.testAbortCalls);
}

using testutil::SamplePath;

INSTANTIATE_TEST_SUITE_P(
    Samples, OpenSweep,
    ::testing::Values(Subject{"straight_24_bit", SamplePath("pillow/200x32_rgb_bl_raw.tga")},
                      Subject{"straight_32_bit_top_down", SamplePath("tinytga/rust-uncompressed-bw-topleft.tga")},
                      Subject{"indexed_with_footer", SamplePath("pillow/200x32_p_bl_raw.tga")},
                      Subject{"packed_16_bit_with_id", SamplePath("zigimg/utc16.tga")},
                      Subject{"right_to_left", SamplePath("tinytga/logo_type2_24bpp_br.tga")},
                      Subject{"run_length_rgb", SamplePath("pillow/200x32_rgb_tl_rle.tga")},
                      Subject{"run_length_indexed", SamplePath("zigimg/ccm8.tga")},
                      Subject{"resource_block", ""}),
    [](const ::testing::TestParamInfo<Subject>& subject) { return std::string(subject.param.name); });

} // namespace
