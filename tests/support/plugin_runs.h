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
        out.code = outcome.code;
        out.selector = outcome.selector;
        out.detail = outcome.detail;
        if (outcome.ok()) {
            out.mode = document.modeName();
            out.width = document.cols();
            out.height = document.rows();
            out.raster = document.pamRaster();
            out.block = document.resourceBlock;
        }
        out.newHandleCalls = session.services().newHandleCalls;
        out.allocateBufferCalls = session.services().allocateBufferCalls;
        out.left.buffers = session.services().liveBuffers();
        out.left.handles = session.services().liveHandles();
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
        out.code = outcome.code;
        out.selector = outcome.selector;
        out.detail = outcome.detail;
        out.newHandleCalls = session.services().newHandleCalls;
        out.allocateBufferCalls = session.services().allocateBufferCalls;
        out.left.buffers = session.services().liveBuffers();
        out.left.handles = session.services().liveHandles();
    }
    out.left.toolboxHandleDelta = TBLiveHandleCount() - handlesBefore;
    return out;
}

// ---- SHA-256, for the decoded rasters the MANIFESTs list -----------------

inline std::string Sha256Hex(const Bytes& data)
{
    static const uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Bytes msg = data;
    const uint64_t bits = static_cast<uint64_t>(data.size()) * 8u;
    msg.push_back(0x80);
    while (msg.size() % 64 != 56)
        msg.push_back(0);
    for (int i = 7; i >= 0; --i)
        msg.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
    for (size_t chunk = 0; chunk < msg.size(); chunk += 64) {
        uint32_t w[64];
        for (size_t i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(msg[chunk + 4 * i]) << 24 | static_cast<uint32_t>(msg[chunk + 4 * i + 1]) << 16 |
                   static_cast<uint32_t>(msg[chunk + 4 * i + 2]) << 8 | msg[chunk + 4 * i + 3];
        for (size_t i = 16; i < 64; ++i) {
            const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (size_t i = 0; i < 64; ++i) {
            const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
    std::string hex;
    char digits[9];
    for (uint32_t v : h) {
        std::snprintf(digits, sizeof digits, "%08x", v);
        hex += digits;
    }
    return hex;
}

} // namespace reliability
