// Whole phases through the host's open and save paths (host/session.h) and
// the plug-in module loaded with dlopen, each reporting how it ended and
// what the plug-in left behind. The bad-file corpus and the fault sweeps
// drive them with switches set on the host's services and on the Toolbox
// stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "sha256.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/session.h"
#include "targa.h"
#include "toolbox_control.h"
#include "toolbox_screen.h"

namespace reliability {

using Bytes = std::vector<uint8_t>;

// What the host does besides calling: the modes it takes, which of its
// newHandle and allocateBuffer calls fails (1 = the first; 0 = none), and at
// which testAbort the user stops.
struct HostSetup {
    int16_t modeMask = 0b1110;
    int32_t failNewHandle = 0;
    int32_t failAllocateBuffer = 0;
    OSErr allocateBufferCode = -108;
    int32_t abortAt = 0;
};

// Calls of each File Manager kind (tbFaultRead .. tbFaultGetEOF) made so far.
using FileCalls = std::array<int32_t, 5>;

inline FileCalls CountFileCalls()
{
    FileCalls calls{};
    for (int16_t kind = tbFaultRead; kind <= tbFaultGetEOF; ++kind)
        calls[static_cast<size_t>(kind)] = TBFileCallCount(kind);
    return calls;
}

inline FileCalls operator-(const FileCalls& a, const FileCalls& b)
{
    FileCalls d{};
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

// What was left lent once a phase was over.
struct Leftovers {
    size_t buffers = 0;             // host buffers still lent after Finish
    size_t handles = 0;             // host handles the document did not adopt
    int32_t toolboxHandleDelta = 0; // Toolbox handles, once session and document are gone
};

inline void Arm(host::HostServices& services, const HostSetup& setup, int32_t& abortCalls)
{
    services.abortTest = [&abortCalls, at = setup.abortAt] { return ++abortCalls == at; };
    services.failNthNewHandle(setup.failNewHandle);
    services.failNthAllocateBuffer(setup.failAllocateBuffer, setup.allocateBufferCode);
}

// How an open or a save ended, and what the session lent and still lends.
template <class Result>
void RecordEnd(Result& out, const host::Outcome& outcome, host::PluginSession& session)
{
    out.code = outcome.code;
    out.selector = outcome.selector;
    out.detail = outcome.detail;
    out.newHandleCalls = session.services().newHandleCalls;
    out.allocateBufferCalls = session.services().allocateBufferCalls;
    out.left.buffers = session.services().liveBuffers();
    out.left.handles = session.services().liveHandles();
}

struct OpenResult {
    int16_t code = 0;
    short selector = -1; // the step that gave code
    std::string detail;  // the host's own complaint, if any
    std::string mode;    // the document's: gray, indexed, rgb, rgba
    int width = 0;
    int height = 0;
    Bytes raster;        // the document as PAM holds it
    Bytes block;         // the document's image-resource block
    int32_t testAbortCalls = 0;
    int32_t newHandleCalls = 0;
    int32_t allocateBufferCalls = 0;
    FileCalls callsAtStart{}; // File Manager calls made by Read Start
    FileCalls callsInTotal{}; // and by the whole phase
    Leftovers left;
};

// Opens the file at path as the host opens a document. File Manager
// switches set by the caller count from the first call of Read Start.
inline OpenResult OpenThroughHost(const std::string& path, const HostSetup& setup = {})
{
    OpenResult out;
    const int32_t handlesBefore = TBLiveHandleCount();
    {
        host::PluginSession session(testutil::TestPlugin());
        host::Document document;
        Arm(session.services(), setup, out.testAbortCalls);
        host::OpenOptions options;
        options.modeMask = setup.modeMask;
        const FileCalls before = CountFileCalls();
        options.afterReadStart = [&](const HostParamBlock&) { out.callsAtStart = CountFileCalls() - before; };
        const host::Outcome outcome = host::OpenDocumentFile(session, path, document, options);
        out.callsInTotal = CountFileCalls() - before;
        RecordEnd(out, outcome, session);
        // A failed open must give back no image: whatever the document holds
        // is reported, so the callers see it.
        out.mode = document.modeName();
        out.width = document.cols();
        out.height = document.rows();
        out.raster = document.pamRaster();
        out.block = document.resourceBlock;
    }
    out.left.toolboxHandleDelta = TBLiveHandleCount() - handlesBefore;
    return out;
}

// An image as a document holds it, and the depth to pick in the options
// dialog for an RGB image (0 = accept the proposal).
struct HostImage {
    int16_t mode = modeRGB;
    int channels = 3;
    int width = 1;
    int height = 1;
    int depth = 0;
    size_t blockSize = 0;
};

inline void FillDocument(const HostImage& image, host::Document& document)
{
    document.resize(image.mode, image.height, image.width, image.channels);
    auto& pixels = document.pixels();
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
    for (size_t i = 0; i < 256; ++i) {
        document.red[i] = static_cast<uint8_t>(i);
        document.green[i] = static_cast<uint8_t>(i * 2);
        document.blue[i] = static_cast<uint8_t>(255 - i);
    }
    document.resourceBlock.clear();
    for (size_t i = 0; i < image.blockSize; ++i)
        document.resourceBlock.push_back(static_cast<uint8_t>(i * 3 + 1));
}

struct SaveResult {
    int16_t code = 0;
    short selector = -1;
    std::string detail;
    int32_t size = 0;    // the estimate, on success the file's size
    int32_t testAbortCalls = 0;
    int32_t newHandleCalls = 0;
    int32_t allocateBufferCalls = 0;
    FileCalls callsInSave{}; // File Manager calls of the whole save
    Leftovers left;
};

// Saves image to path (created or truncated) as the host saves a document:
// Options (the dialog answered by script for RGB images), Estimate, Write.
// The file is left as the save left it. File Manager switches set by the
// caller count from the save's first call.
inline SaveResult SaveThroughHost(const HostImage& image, const std::string& path, const HostSetup& setup = {})
{
    SaveResult out;
    const int32_t handlesBefore = TBLiveHandleCount();
    {
        host::Document document;
        FillDocument(image, document);
        host::PluginSession session(testutil::TestPlugin());
        Arm(session.services(), setup, out.testAbortCalls);
        host::SaveOptions options;
        if (image.mode == modeRGB)
            options.beforeOptionsStart = [depth = image.depth] {
                std::string error;
                if (!host::ScriptOptionsDialog(depth, error))
                    std::fprintf(stderr, "%s\n", error.c_str());
            };
        const FileCalls before = CountFileCalls();
        const host::Outcome outcome = host::SaveDocumentFile(session, path, document, out.size, options);
        out.callsInSave = CountFileCalls() - before;
        RecordEnd(out, outcome, session);
    }
    out.left.toolboxHandleDelta = TBLiveHandleCount() - handlesBefore;
    return out;
}

// SHA-256 of the decoded rasters the MANIFESTs list.
using testutil::Sha256Hex;

} // namespace reliability
