// The open path. The input is a TGA file followed by three bytes that set up
// the host: the colour modes it accepts, which of its allocateBuffer and
// newHandle calls fails, and at which testAbort the user stops. The file is
// opened through the plug-in module loaded as a host loads it, with the heap
// scrambled at every return, and each band is copied out of the strip by the
// layout fields alone. Whatever the file holds, the read must end with one
// of the documented codes, lend nothing past Read Finish, and on success
// deliver every row of the image it declared exactly once.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/plugin.h"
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

const host::PluginModule& Plugin()
{
    static host::PluginModule module;
    if (!module.loaded()) {
        std::string error;
        if (!module.load(TARGA_PLUGIN_MODULE, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    return module;
}

unsigned Word(const uint8_t* p)
{
    return static_cast<unsigned>(p[0] | (p[1] << 8));
}

bool Documented(int16_t code, const HostSetup& setup)
{
    switch (code) {
    case noErr:
    case kErrUnsupported:
    case kErrBadFile:
    case kErrNoMemory:
    case kErrCancelled:
    case kErrEndOfData:
    case eofErr: // the straight reader meeting the end of a short file
        return true;
    default:
        return setup.failBuffer != 0 && code == kHostBufferError;
    }
}

// The document the host fills: one byte per channel, rows top-down, and how
// often each row arrived.
struct Document {
    int rows = 0;
    int cols = 0;
    int channels = 0;
    std::vector<uint8_t> pixels;
    std::vector<int> deliveries;
};

void CopyBand(const HostParamBlock& params, Document& doc)
{
    if (params.areaTop < 0 || params.areaBottom > doc.rows || params.areaTop >= params.areaBottom)
        fuzzing::Fail("band outside the image", params.areaTop * 100000L + params.areaBottom);
    if (params.areaLeft != 0 || params.areaRight != doc.cols)
        fuzzing::Fail("band narrower than the image", params.areaRight);
    if (params.lastChannel - params.firstChannel + 1 != doc.channels)
        fuzzing::Fail("band channels differ from the image's", params.lastChannel);
    for (int y = params.areaTop; y < params.areaBottom; ++y) {
        ++doc.deliveries[static_cast<size_t>(y)];
        const char* line = params.pixelData + static_cast<long>(y - params.areaTop) * params.lineStride;
        for (int x = 0; x < doc.cols; ++x)
            for (int c = 0; c < doc.channels; ++c) {
                const int position = c == 3 ? 3 : params.channelOrder[c];
                const long offset = static_cast<long>(x) * params.pixelStride +
                                    (doc.channels == 1 ? 0L : static_cast<long>(position) * params.channelStride);
                doc.pixels[(static_cast<size_t>(y) * static_cast<size_t>(doc.cols) + static_cast<size_t>(x)) *
                               static_cast<size_t>(doc.channels) +
                           static_cast<size_t>(c)] = static_cast<uint8_t>(line[offset]);
            }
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
    int16_t result = 0;
    bool aborted = false;
    {
        host::HostServices services;
        HostParamBlock params{};
        services.install(params);
        params.modeMask = setup.modeMask;
        params.hostSignature = TB_FOURCC('7', 'H', 'S', 'Q');
        params.channelDepth = 8; // the host's documents have 8 bits per channel
        int32_t abortCalls = 0;
        services.abortTest = [&] {
            const bool now = setup.abortAt != 0 && ++abortCalls == setup.abortAt;
            aborted = aborted || now;
            return now;
        };
        services.failNthAllocateBuffer(setup.failBuffer, kHostBufferError);
        services.failNthNewHandle(setup.failHandle);
        params.fileRef = scratch.openWith(data, fileSize);
        if (params.fileRef == 0)
            fuzzing::Fail("cannot write the scratch file");

        long slot = 0;
        Document doc;
        plugin.call(kSelectorReadPrepare, &params, &slot);
        result = plugin.call(kSelectorReadStart, &params, &slot);
        if (result == noErr) {
            doc.rows = params.imageRows;
            doc.cols = params.imageCols;
            doc.channels = params.channelCount;
            if (fileSize < 18)
                fuzzing::Fail("a file shorter than a header opened", static_cast<long>(fileSize));
            if (doc.rows <= 0 || doc.cols <= 0 || doc.rows > kMaxDimension || doc.cols > kMaxDimension)
                fuzzing::Fail("an image of no size or beyond the limits", doc.rows * 100000L + doc.cols);
            if (params.channelDepth != 8 || doc.channels < 1 || doc.channels > 4)
                fuzzing::Fail("channels the host cannot take", params.channelCount);
            if (((setup.modeMask >> params.colorMode) & 1) == 0)
                fuzzing::Fail("a colour mode the host does not accept", params.colorMode);
            if (params.resourceBlock != nullptr &&
                (params.resourceBlockSize <= 0 || !TBIsHandle(params.resourceBlock) ||
                 GetHandleSize(params.resourceBlock) < params.resourceBlockSize))
                fuzzing::Fail("a resource block the host cannot copy", params.resourceBlockSize);
            if (params.resourceBlock != nullptr) {
                // Taken at once, as a host keeps the document's block.
                std::vector<char> block(*params.resourceBlock, *params.resourceBlock + params.resourceBlockSize);
                (void)block;
            }
            doc.pixels.assign(static_cast<size_t>(doc.rows) * static_cast<size_t>(doc.cols) *
                                  static_cast<size_t>(doc.channels),
                              0);
            doc.deliveries.assign(static_cast<size_t>(doc.rows), 0);
            for (int band = 0; result == noErr; ++band) {
                result = plugin.call(kSelectorReadContinue, &params, &slot);
                if (result != noErr || params.pixelData == nullptr)
                    break;
                CopyBand(params, doc);
                if (band > doc.rows)
                    fuzzing::Fail("more bands than rows", band);
            }
        }
        // The host runs Finish whatever Start and Continue gave.
        const int16_t finish = plugin.call(kSelectorReadFinish, &params, &slot);
        if (finish != noErr)
            fuzzing::Fail("Read Finish set a result", finish);

        if (!Documented(result, setup))
            fuzzing::Fail("a result that is no documented code", result);
        if (aborted && result != kErrCancelled)
            fuzzing::Fail("a cancelled read did not end with -128", result);
        if (result == noErr) {
            if (Word(data + 12) != static_cast<unsigned>(doc.cols) || Word(data + 14) != static_cast<unsigned>(doc.rows))
                fuzzing::Fail("the document's size is not the header's", doc.rows * 100000L + doc.cols);
            for (int y = 0; y < doc.rows; ++y)
                if (doc.deliveries[static_cast<size_t>(y)] != 1)
                    fuzzing::Fail("a row delivered other than once", y);
        }
        if (services.liveBuffers() != 0)
            fuzzing::Fail("buffers left after Read Finish", static_cast<long>(services.liveBuffers()));
        const size_t kept = params.persistentInfo != nullptr ? 1 : 0;
        if (services.liveHandles() != kept)
            fuzzing::Fail("handles left after Read Finish", static_cast<long>(services.liveHandles()));

        if (params.persistentInfo != nullptr)
            params.disposeHandle(params.persistentInfo);
        DisposeHandle(reinterpret_cast<Handle>(slot));
        scratch.close();
    }
    if (TBLiveHandleCount() != handlesBefore)
        fuzzing::Fail("Toolbox handles leaked", TBLiveHandleCount() - handlesBefore);
    return 0;
}
