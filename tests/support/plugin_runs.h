// Whole phases through the plug-in module, loaded with dlopen as the host
// loads it: an open (Read Prepare, Start, Continue until no band follows,
// Finish) and a save (Estimate, Write), each run the way a host runs it and
// reporting what the plug-in left behind. The bad-file corpus and the fault
// sweeps drive them with switches set on the host's services and on the
// Toolbox stand-in.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "host/plugin.h"
#include "host/services.h"
#include "targa.h"
#include "toolbox_control.h"

namespace reliability {

using Bytes = std::vector<uint8_t>;

inline const host::PluginModule& LoadedPlugin()
{
    static host::PluginModule module;
    if (!module.loaded()) {
        std::string error;
        if (!module.load(TARGA_PLUGIN_PATH, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    return module;
}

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

// How a phase ended and what was left lent.
struct Leftovers {
    size_t buffersAfterFinish = 0;   // host buffers still lent after Finish
    size_t handlesAfterFinish = 0;   // host handles, persistentInfo apart
    int32_t toolboxHandleDelta = 0;  // Toolbox handles, once the host closed the document
};

struct OpenResult {
    int16_t code = 0;
    short selector = -1; // the step that gave code
    int16_t mode = 0;
    int width = 0;
    int height = 0;
    // The decoded raster, rows top-down: gray one byte, indexed expanded to
    // red, green and blue through the palette, RGB and RGBA by channel.
    Bytes raster;
    Bytes block;
    bool hadBlock = false;
    int bands = 0;
    int32_t testAbortCalls = 0;
    int32_t newHandleCalls = 0;
    int32_t allocateBufferCalls = 0;
    FileCalls callsAtStart{};  // File Manager calls made by Read Start
    FileCalls callsInTotal{};  // and by the whole phase
    Leftovers left;
};

// Opens the file at path through the plug-in. File Manager switches set by
// the caller count from the first call of Read Start.
inline OpenResult OpenThroughPlugin(const std::string& path, const HostSetup& setup = {})
{
    const host::PluginModule& plugin = LoadedPlugin();
    OpenResult out;
    const int32_t handlesBefore = TBLiveHandleCount();
    int16_t ref = 0;
    if (TBOpenFile(path.c_str(), tbOpenRead, &ref) != noErr) {
        out.code = fnfErr;
        return out;
    }
    {
        host::HostServices services;
        HostParamBlock p{};
        services.install(p);
        p.modeMask = setup.modeMask;
        p.channelDepth = 8;
        p.hostSignature = TB_FOURCC('7', 'H', 'S', 'Q');
        p.fileRef = ref;
        services.abortTest = [&] { return ++out.testAbortCalls == setup.abortAt; };
        services.failNthNewHandle(setup.failNewHandle);
        services.failNthAllocateBuffer(setup.failAllocateBuffer, setup.allocateBufferCode);
        long slot = 0;

        const FileCalls before = CountFileCalls();
        plugin.call(kSelectorReadPrepare, &p, &slot);
        out.code = plugin.call(kSelectorReadStart, &p, &slot);
        out.selector = kSelectorReadStart;
        out.callsAtStart = CountFileCalls() - before;
        int channels = 0;
        if (out.code == noErr) {
            out.mode = p.colorMode;
            out.width = p.imageCols;
            out.height = p.imageRows;
            channels = p.colorMode == modeRGB ? p.lastChannel + 1 : 1;
            if (p.resourceBlock != nullptr && p.resourceBlockSize > 0) {
                out.hadBlock = true;
                out.block.assign(*p.resourceBlock, *p.resourceBlock + p.resourceBlockSize);
            }
            out.raster.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height) *
                                  static_cast<size_t>(p.colorMode == modeIndexed ? 3 : channels),
                              0);
        }
        while (out.code == noErr) {
            out.code = plugin.call(kSelectorReadContinue, &p, &slot);
            out.selector = kSelectorReadContinue;
            if (out.code != noErr || p.pixelData == nullptr)
                break;
            ++out.bands;
            for (int y = p.areaTop; y < p.areaBottom; ++y)
                for (int x = p.areaLeft; x < p.areaRight; ++x) {
                    const char* pixel = p.pixelData + static_cast<long>(y - p.areaTop) * p.lineStride +
                                        static_cast<long>(x) * p.pixelStride;
                    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(out.width) + static_cast<size_t>(x);
                    if (p.colorMode == modeIndexed) {
                        const uint8_t v = static_cast<uint8_t>(pixel[0]);
                        out.raster[at * 3] = p.paletteRed[v];
                        out.raster[at * 3 + 1] = p.paletteGreen[v];
                        out.raster[at * 3 + 2] = p.paletteBlue[v];
                    } else if (channels == 1) {
                        out.raster[at] = static_cast<uint8_t>(pixel[0]);
                    } else {
                        for (int c = 0; c < channels; ++c) {
                            const int position = c < 3 ? p.channelOrder[c] : 3;
                            out.raster[at * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                                static_cast<uint8_t>(pixel[static_cast<long>(position) * p.channelStride]);
                        }
                    }
                }
        }
        // Finish runs whatever Start and Continue gave; it sets no result.
        const int16_t finish = plugin.call(kSelectorReadFinish, &p, &slot);
        if (finish != noErr && out.code == noErr) {
            out.code = finish;
            out.selector = kSelectorReadFinish;
        }
        out.callsInTotal = CountFileCalls() - before;
        out.newHandleCalls = services.newHandleCalls;
        out.allocateBufferCalls = services.allocateBufferCalls;
        out.left.buffersAfterFinish = services.liveBuffers();
        out.left.handlesAfterFinish = services.liveHandles() - (p.persistentInfo != nullptr ? 1 : 0);
        // The document closes: its record goes, and the plug-in's globals.
        if (p.persistentInfo != nullptr)
            p.disposeHandle(p.persistentInfo);
        if (slot != 0)
            DisposeHandle(reinterpret_cast<Handle>(slot));
    }
    TBCloseFile(ref);
    out.left.toolboxHandleDelta = TBLiveHandleCount() - handlesBefore;
    return out;
}

// An image as the host holds it: planar 8-bit channels, rows top-down.
struct HostImage {
    int16_t mode = modeRGB;
    int channels = 3;
    int width = 1;
    int height = 1;
    int depth = 0;  // the depth the options dialog recorded; 0 = the default rule
    Bytes pixels;   // plane by plane
    Bytes block;    // the image-resource block; empty = none
    uint8_t palette[3][256] = {};
};

// A patterned image of the given kind.
inline HostImage PatternImage(int16_t mode, int channels, int width, int height, int depth, size_t blockSize)
{
    HostImage image;
    image.mode = mode;
    image.channels = channels;
    image.width = width;
    image.height = height;
    image.depth = depth;
    image.pixels.resize(static_cast<size_t>(channels) * static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = static_cast<uint8_t>(i * 7 + i / 13);
    for (size_t i = 0; i < blockSize; ++i)
        image.block.push_back(static_cast<uint8_t>(i * 3 + 1));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 256; ++i)
            image.palette[c][i] = static_cast<uint8_t>(i * (c + 1));
    return image;
}

struct SaveResult {
    int16_t code = 0;
    short selector = -1;
    int32_t estimate = 0;
    int bands = 0;
    int32_t testAbortCalls = 0;
    int32_t newHandleCalls = 0;
    int32_t allocateBufferCalls = 0;
    FileCalls callsInWrite{}; // File Manager calls of the write phase
    Leftovers left;
};

// Saves image to path (created or truncated) through Estimate and Write.
// File Manager switches set by the caller count from Write Start's first call.
inline SaveResult SaveThroughPlugin(const HostImage& image, const std::string& path, const HostSetup& setup = {})
{
    const host::PluginModule& plugin = LoadedPlugin();
    SaveResult out;
    const int32_t handlesBefore = TBLiveHandleCount();
    int16_t ref = 0;
    if (TBOpenFile(path.c_str(), tbOpenCreate, &ref) != noErr) {
        out.code = fnfErr;
        return out;
    }
    Handle block = nullptr;
    {
        host::HostServices services;
        HostParamBlock p{};
        services.install(p);
        p.hostSignature = TB_FOURCC('7', 'H', 'S', 'Q');
        p.channelDepth = 8;
        p.colorMode = image.mode;
        p.channelCount = static_cast<int16_t>(image.channels);
        p.imageCols = static_cast<int16_t>(image.width);
        p.imageRows = static_cast<int16_t>(image.height);
        p.resolutionH = kResolution72;
        p.resolutionV = kResolution72;
        std::memcpy(p.paletteRed, image.palette[0], 256);
        std::memcpy(p.paletteGreen, image.palette[1], 256);
        std::memcpy(p.paletteBlue, image.palette[2], 256);
        if (!image.block.empty()) {
            block = NewHandle(static_cast<int32_t>(image.block.size()));
            std::memcpy(*block, image.block.data(), image.block.size());
            p.resourceBlock = block;
            p.resourceBlockSize = static_cast<int32_t>(image.block.size());
        }
        if (image.depth != 0) {
            // The record the options dialog leaves when the user picks a depth.
            p.persistentInfo = p.newHandle(static_cast<int32_t>(sizeof(FileLayout)));
            FileLayout layout{};
            layout.depthChosen = 1;
            layout.chosenDepth = static_cast<uint8_t>(image.depth);
            std::memcpy(*p.persistentInfo, &layout, sizeof layout);
        }
        services.abortTest = [&] { return ++out.testAbortCalls == setup.abortAt; };
        const int32_t handleCallsBefore = services.newHandleCalls;
        services.failNthNewHandle(setup.failNewHandle);
        services.failNthAllocateBuffer(setup.failAllocateBuffer, setup.allocateBufferCode);
        p.fileRef = ref;
        long slot = 0;

        auto run = [&](short selector) {
            const int16_t code = plugin.call(selector, &p, &slot);
            if (code != noErr && out.code == noErr) {
                out.code = code;
                out.selector = selector;
            }
            return code;
        };
        run(kSelectorEstimatePrepare);
        if (run(kSelectorEstimateStart) == noErr)
            run(kSelectorEstimateContinue);
        run(kSelectorEstimateFinish);
        out.estimate = p.estimateLow;

        const FileCalls before = CountFileCalls();
        if (out.code == noErr) {
            run(kSelectorWritePrepare);
            if (out.code == noErr && run(kSelectorWriteStart) == noErr) {
                while (p.pixelData != nullptr) {
                    ++out.bands;
                    for (int y = p.areaTop; y < p.areaBottom; ++y) {
                        char* line = p.pixelData + static_cast<long>(y - p.areaTop) * p.lineStride;
                        for (int x = p.areaLeft; x < p.areaRight; ++x)
                            for (int c = p.firstChannel; c <= p.lastChannel; ++c) {
                                const int position = c == 3 ? 3 : p.channelOrder[c];
                                const long offset =
                                    static_cast<long>(x) * p.pixelStride +
                                    (p.lastChannel == 0 ? 0L : static_cast<long>(position) * p.channelStride);
                                line[offset] = static_cast<char>(
                                    image.pixels[(static_cast<size_t>(c) * static_cast<size_t>(image.height) +
                                                  static_cast<size_t>(y)) *
                                                     static_cast<size_t>(image.width) +
                                                 static_cast<size_t>(x)]);
                            }
                    }
                    if (run(kSelectorWriteContinue) != noErr)
                        break;
                }
            }
            run(kSelectorWriteFinish);
        }
        out.callsInWrite = CountFileCalls() - before;
        out.newHandleCalls = services.newHandleCalls - handleCallsBefore;
        out.allocateBufferCalls = services.allocateBufferCalls;
        out.left.buffersAfterFinish = services.liveBuffers();
        out.left.handlesAfterFinish = services.liveHandles() - (p.persistentInfo != nullptr ? 1 : 0);
        if (p.persistentInfo != nullptr)
            p.disposeHandle(p.persistentInfo);
        if (slot != 0)
            DisposeHandle(reinterpret_cast<Handle>(slot));
    }
    if (block != nullptr)
        DisposeHandle(block);
    TBCloseFile(ref);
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

inline const char* ModeName(int16_t mode, int channels)
{
    switch (mode) {
    case modeGrayscale:
        return "gray";
    case modeIndexed:
        return "indexed";
    case modeRGB:
        return channels == 4 ? "rgba" : "rgb";
    default:
        return "?";
    }
}

} // namespace reliability
