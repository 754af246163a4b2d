// The open path. The input is a TGA file followed by three bytes that set up
// the host: the colour modes it accepts, which of its allocateBuffer and
// newHandle calls fails, and at which testAbort the user stops. The file is
// opened through the host's open path (host::OpenDocument) and the plug-in
// module loaded as the host loads it, with the heap scrambled at every
// return; the host copies each band out of the strip by the layout fields
// alone and checks that it lies in the strip and that every row arrives.
// Whatever the file holds, the open must end with one of the plug-in's
// result codes and never with an answer the host finds unusable, lend nothing past
// Read Finish, and on success give a document of the size the header
// declares.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/document.h"
#include "host/plugin.h"
#include "host/session.h"
#include "host/services.h"
#include "targa.h"
#include "toolbox_control.h"

namespace {

// The code this host's allocateBuffer answers when it is told to fail: one
// no plug-in step makes up, so passing it through unchanged shows.
const OSErr kHostBufferError = -4000;

// The three configuration bytes at the end of an input.
struct HostSetup {
    int16_t modeMask;
    int32_t failBuffer; // 1 = the first allocateBuffer fails; 0 = none
    int32_t failHandle; // 1 = the first newHandle fails; 0 = none
    int32_t abortAt;    // 1 = the first testAbort answers true; 0 = never
};

HostSetup SetupOf(const uint8_t* config)
{
    HostSetup s{};
    // Most inputs keep the default host, which accepts every mode; a set top
    // bit takes the mask from the low bits.
    s.modeMask = (config[0] & 0x80) != 0 ? static_cast<int16_t>(config[0] & 0x0F) : int16_t{0b1110};
    s.failBuffer = config[1] & 0x0F;
    s.failHandle = config[1] >> 4;
    s.abortAt = config[2];
    return s;
}

using fuzzing::Plugin;

unsigned Word(const uint8_t* p)
{
    return static_cast<unsigned>(p[0] | (p[1] << 8));
}

bool IsResultCode(int16_t code, const HostSetup& setup)
{
    switch (code) {
    case noErr:
    case kErrUnsupported:
    case kErrBadFile:
    case kErrNoMemory:
    case kErrCancelled:
    case kErrEndOfData: // every decoder, when the pixel data ends early
        return true;
    default:
        return setup.failBuffer != 0 && code == kHostBufferError;
    }
}

} // namespace

// Loaded before the first input, so libFuzzer counts the module's coverage
// from the start.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)Plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::ScratchFile scratch;
    const host::PluginModule& plugin = Plugin();
    if (size < 3)
        return 0;
    const HostSetup setup = SetupOf(data + size - 3);
    const size_t fileSize = size - 3;

    TBSetHeapScramble(kTrue);
    const int32_t handlesBefore = TBLiveHandleCount();
    {
        host::PluginSession session(plugin);
        host::HostServices& services = session.services();
        int32_t abortCalls = 0;
        bool aborted = false;
        services.abortTest = [&] {
            const bool now = setup.abortAt != 0 && ++abortCalls == setup.abortAt;
            aborted = aborted || now;
            return now;
        };
        services.failNthAllocateBuffer(setup.failBuffer, kHostBufferError);
        services.failNthNewHandle(setup.failHandle);
        const int16_t ref = scratch.openWith(data, fileSize);
        if (ref == 0)
            fuzzing::Fail("cannot write the scratch file");

        host::Document document;
        host::OpenOptions options;
        options.modeMask = setup.modeMask;
        const host::Outcome outcome = host::OpenDocument(session, ref, document, options);
        scratch.close();

        if (!outcome.detail.empty()) {
            std::fprintf(stderr, "host: %s\n", outcome.describe().c_str());
            fuzzing::Fail("the host found the plug-in's answer unusable", outcome.code);
        }
        if (!IsResultCode(outcome.code, setup))
            fuzzing::Fail("a result that is none of the plug-in's result codes", outcome.code);
        if (aborted && outcome.code != kErrCancelled)
            fuzzing::Fail("a cancelled read did not end with -128", outcome.code);
        if (outcome.ok()) {
            if (fileSize < 18)
                fuzzing::Fail("a file shorter than a header opened", static_cast<long>(fileSize));
            if (Word(data + 12) != static_cast<unsigned>(document.cols()) ||
                Word(data + 14) != static_cast<unsigned>(document.rows()))
                fuzzing::Fail("the document's size is not the header's", document.rows() * 100000L + document.cols());
            if (document.rows() > kMaxDimension || document.cols() > kMaxDimension)
                fuzzing::Fail("an image beyond the limits", document.rows() * 100000L + document.cols());
        }
        if (services.liveBuffers() != 0)
            fuzzing::Fail("buffers left after Read Finish", static_cast<long>(services.liveBuffers()));
        if (services.liveHandles() != 0)
            fuzzing::Fail("handles left after Read Finish", static_cast<long>(services.liveHandles()));
    }
    if (TBLiveHandleCount() != handlesBefore)
        fuzzing::Fail("Toolbox handles leaked", TBLiveHandleCount() - handlesBefore);
    return 0;
}
