// The save path. The input describes a small image: its colour mode, channel
// count, width and height, the depth the options dialog records for an RGB
// image (or none, so the default rule decides), an optional image-resource
// block, the palette and the pixels. The image is saved through the plug-in
// module (Estimate, Write) as a host saves a document, and the file opened
// again through the read phase. The file must have exactly the estimated
// size, and the image, palette and block must come back as they were (16-bit
// files after the truncation of each channel to 5 bits; a three-channel
// image at 32 bits with an opaque fourth channel). Images at the widest rows
// the reader takes must save and open again; one pixel wider, Estimate
// Start must refuse them before anything is written.
//
// Input layout:
//   byte 0  bits 0-1 mode (0 grayscale, 1 indexed, 2 and 3 RGB); bits 2-3 the
//           recorded depth (0 none, 1 16, 2 24, 3 32); bit 4 a resource
//           block; bits 5-6 RGB channels less three (3 to 6); bit 7 four
//           times the height, so the pixel data outgrows the 65532-byte
//           data buffer and its flushes and refills fall inside rows
//   byte 1  width less one; at the limit (below), the width less the
//           widest the depth allows, plus 127
//   byte 2  below 192: height less one, modulo 96; 192 and above, at the
//           limit: height less one in the low two bits
//   byte 3  the block's size (1 to 256) when there is one
//   then    the block's bytes, the palette (768 bytes, indexed only) and the
//           pixels, channel by channel; bytes the input lacks repeat it

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "host/document.h"
#include "host/plugin.h"
#include "host/services.h"
#include "targa.h"
#include "toolbox_control.h"

namespace {

using fuzzing::Plugin;

// The host's document: planar 8-bit channels, rows top-down.
struct Image {
    int16_t mode = modeGrayscale;
    int channels = 1;
    int width = 1;
    int height = 1;
    int depth = 0; // the depth recorded by the options dialog; 0 = none
    std::vector<uint8_t> pixels; // channel-major: plane c, row y, column x
    uint8_t palette[3][256] = {};
    std::vector<uint8_t> block;

    uint8_t& at(int c, int y, int x)
    {
        return pixels[(static_cast<size_t>(c) * static_cast<size_t>(height) + static_cast<size_t>(y)) *
                          static_cast<size_t>(width) +
                      static_cast<size_t>(x)];
    }
};

// Bytes of the input after the header, repeated as often as needed.
class Source {
public:
    Source(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t next()
    {
        if (size_ == 0)
            return static_cast<uint8_t>(count_++ * 37u);
        const uint8_t b = data_[at_];
        at_ = (at_ + 1) % size_;
        // Each repetition differs from the last, so repeated input still
        // gives varied pixels.
        return static_cast<uint8_t>(b + (count_++ / size_) * 101u);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    size_t count_ = 0;
};

// The depth the plug-in must choose: the dialog's, else one byte per channel
// up to 32 bits.
int ExpectedDepth(const Image& image)
{
    if (image.mode != modeRGB)
        return 8;
    if (image.depth != 0)
        return image.depth;
    return image.channels >= 4 ? 32 : 24;
}

// The widest image the reader opens at a depth: rows of at most
// kMaxDataBuffer bytes, and no side above kMaxDimension.
int WidestAt(int depth)
{
    const int byRow = static_cast<int>(kMaxDataBuffer) / (depth / 8);
    return byRow < kMaxDimension ? byRow : kMaxDimension;
}

// Byte 2 from here up asks for a width at the depth's limit.
constexpr uint8_t kAtTheLimit = 192;

Image ImageOf(const uint8_t* data, size_t size)
{
    Image image;
    const uint8_t config = data[0];
    const int modeBits = config & 3;
    image.mode = modeBits == 0 ? modeGrayscale : modeBits == 1 ? modeIndexed : modeRGB;
    const int depthBits = (config >> 2) & 3;
    if (image.mode == modeRGB) {
        image.depth = depthBits == 0 ? 0 : depthBits == 1 ? 16 : depthBits == 2 ? 24 : 32;
        image.channels = 3 + ((config >> 5) & 3);
    }
    const int rowsFactor = (config & 0x80) != 0 ? 4 : 1;
    if (data[2] >= kAtTheLimit) {
        image.width = WidestAt(ExpectedDepth(image)) + data[1] - 127;
        image.height = ((data[2] & 3) + 1) * rowsFactor;
    } else {
        image.width = data[1] + 1;
        image.height = (data[2] % 96 + 1) * rowsFactor;
    }
    Source source(data + 4, size - 4);
    if ((config & 0x10) != 0) {
        image.block.resize(static_cast<size_t>(data[3]) + 1);
        for (auto& b : image.block)
            b = source.next();
    }
    if (image.mode == modeIndexed)
        for (auto& plane : image.palette)
            for (auto& entry : plane)
                entry = source.next();
    image.pixels.resize(static_cast<size_t>(image.channels) * static_cast<size_t>(image.width) *
                        static_cast<size_t>(image.height));
    for (auto& p : image.pixels)
        p = source.next();
    return image;
}

uint8_t Truncate5(uint8_t v)
{
    const unsigned five = v >> 3u;
    return static_cast<uint8_t>((five << 3u) | (five >> 2u));
}

// What the image should be after the round trip, channel c of pixel (x, y).
uint8_t Expected(Image& image, int depth, int c, int y, int x)
{
    if (image.mode != modeRGB)
        return image.at(0, y, x);
    if (c == 3)
        return image.channels >= 4 ? image.at(3, y, x) : 255; // three channels at 32 bits are opaque
    const uint8_t v = image.at(c, y, x);
    return depth == 16 ? Truncate5(v) : v;
}

struct Session {
    host::HostServices services;
    host::HostServices::Current current{services};
    HostParamBlock params{};
    long slot = 0;

    Session()
    {
        services.install(params);
        params.hostSignature = host::kSignature;
        params.channelDepth = 8;
    }
    ~Session()
    {
        if (slot != 0)
            DisposeHandle(reinterpret_cast<Handle>(slot));
    }
    int16_t call(short selector) { return Plugin().call(selector, &params, &slot); }
};

void FillBand(const HostParamBlock& params, Image& image)
{
    for (int y = params.areaTop; y < params.areaBottom; ++y) {
        char* line = params.pixelData + static_cast<long>(y - params.areaTop) * params.lineStride;
        for (int x = params.areaLeft; x < params.areaRight; ++x)
            for (int c = params.firstChannel; c <= params.lastChannel; ++c) {
                const int position = c == 3 ? 3 : params.channelOrder[c];
                const long offset = static_cast<long>(x) * params.pixelStride +
                                    (params.lastChannel == 0 ? 0L : static_cast<long>(position) * params.channelStride);
                line[offset] = static_cast<char>(image.at(c, y, x));
            }
    }
}

// What a save leaves the host to release: the layout record, which stays
// in persistentInfo as it stays with the document, and the block it lent.
void ReleaseSave(Session& s, Handle block)
{
    HostParamBlock& p = s.params;
    if (p.persistentInfo != nullptr)
        p.disposeHandle(p.persistentInfo);
    else
        fuzzing::Fail("a save that left no layout record");
    if (s.services.liveHandles() != 0)
        fuzzing::Fail("handles left after the save", static_cast<long>(s.services.liveHandles()));
    if (block != nullptr)
        DisposeHandle(block);
}

// Saves the image to path through Estimate and Write and returns the
// estimate; -1 when Estimate Start refused an image too wide to open again,
// and nothing was written.
int32_t Save(Image& image, const std::string& path, const std::vector<uint8_t>& blockBytes)
{
    Session s;
    HostParamBlock& p = s.params;
    p.colorMode = image.mode;
    p.channelCount = static_cast<int16_t>(image.channels);
    p.imageCols = static_cast<int16_t>(image.width);
    p.imageRows = static_cast<int16_t>(image.height);
    p.resolutionH = kResolution72;
    p.resolutionV = kResolution72;
    for (int i = 0; i < 256; ++i) {
        p.paletteRed[i] = image.palette[0][i];
        p.paletteGreen[i] = image.palette[1][i];
        p.paletteBlue[i] = image.palette[2][i];
    }
    Handle block = nullptr;
    if (!blockBytes.empty()) {
        block = NewHandle(static_cast<int32_t>(blockBytes.size()));
        if (block == nullptr)
            fuzzing::Fail("no handle for the resource block");
        std::copy(blockBytes.begin(), blockBytes.end(), *block);
        p.resourceBlock = block;
        p.resourceBlockSize = static_cast<int32_t>(blockBytes.size());
    }
    if (image.depth != 0) {
        // What the options dialog leaves when the user picks a depth and
        // presses OK: a layout record whose choice serves the next save.
        p.persistentInfo = p.newHandle(static_cast<int32_t>(sizeof(FileLayout)));
        FileLayout layout{};
        layout.depthChosen = 1;
        layout.chosenDepth = static_cast<uint8_t>(image.depth);
        std::copy(reinterpret_cast<const char*>(&layout), reinterpret_cast<const char*>(&layout + 1),
                  *p.persistentInfo);
    }

    s.call(kSelectorEstimatePrepare);
    int16_t result = s.call(kSelectorEstimateStart);
    if (result == noErr)
        result = s.call(kSelectorEstimateContinue);
    const int16_t finish = s.call(kSelectorEstimateFinish);
    if (image.width > WidestAt(ExpectedDepth(image))) {
        if (result != kErrUnsupported)
            fuzzing::Fail("Estimate took an image too wide to open again", image.width);
        ReleaseSave(s, block);
        return -1;
    }
    if (result != noErr || finish != noErr)
        fuzzing::Fail("Estimate refused an image within the limits", result != noErr ? result : finish);
    if (p.estimateLow != p.estimateHigh)
        fuzzing::Fail("an estimate that is not exact", p.estimateHigh - p.estimateLow);
    const int32_t estimate = p.estimateLow;

    int16_t ref = 0;
    if (TBOpenFile(path.c_str(), tbOpenCreate, &ref) != noErr)
        fuzzing::Fail("cannot create the output file");
    p.fileRef = ref;
    s.call(kSelectorWritePrepare);
    result = s.call(kSelectorWriteStart);
    for (int band = 0; result == noErr && p.pixelData != nullptr; ++band) {
        if (p.areaTop < 0 || p.areaBottom > image.height || p.areaTop >= p.areaBottom || p.areaLeft != 0 ||
            p.areaRight != image.width)
            fuzzing::Fail("a band outside the image", p.areaTop * 100000L + p.areaBottom);
        FillBand(p, image);
        result = s.call(kSelectorWriteContinue);
        if (band > image.height)
            fuzzing::Fail("more bands than rows", band);
    }
    const int16_t writeFinish = s.call(kSelectorWriteFinish);
    TBCloseFile(ref);
    if (result != noErr || writeFinish != noErr)
        fuzzing::Fail("the write failed", result != noErr ? result : writeFinish);
    if (s.services.liveBuffers() != 0)
        fuzzing::Fail("buffers left after Write Finish", static_cast<long>(s.services.liveBuffers()));
    ReleaseSave(s, block);
    return estimate;
}

void CheckOpened(Image& image, const std::string& path)
{
    const int depth = ExpectedDepth(image);
    const int channels = image.mode != modeRGB ? 1 : depth == 32 ? 4 : 3;

    Session s;
    HostParamBlock& p = s.params;
    p.modeMask = 0b1110;
    int16_t ref = 0;
    if (TBOpenFile(path.c_str(), tbOpenRead, &ref) != noErr)
        fuzzing::Fail("cannot open the saved file");
    p.fileRef = ref;
    s.call(kSelectorReadPrepare);
    int16_t result = s.call(kSelectorReadStart);
    if (result == noErr) {
        if (p.colorMode != image.mode || p.imageCols != image.width || p.imageRows != image.height ||
            p.channelCount != channels)
            fuzzing::Fail("the saved file describes another image", p.colorMode * 1000L + p.channelCount);
        if (image.mode == modeIndexed)
            for (int i = 0; i < 256; ++i)
                if (p.paletteRed[i] != image.palette[0][i] || p.paletteGreen[i] != image.palette[1][i] ||
                    p.paletteBlue[i] != image.palette[2][i])
                    fuzzing::Fail("the palette differs", i);
        const int32_t blockSize = p.resourceBlock != nullptr ? p.resourceBlockSize : 0;
        if (static_cast<size_t>(blockSize) != image.block.size())
            fuzzing::Fail("the resource block's size differs", blockSize);
        for (size_t i = 0; i < image.block.size(); ++i)
            if (static_cast<uint8_t>((*p.resourceBlock)[i]) != image.block[i])
                fuzzing::Fail("the resource block differs", static_cast<long>(i));
    }
    while (result == noErr) {
        result = s.call(kSelectorReadContinue);
        if (result != noErr || p.pixelData == nullptr)
            break;
        for (int y = p.areaTop; y < p.areaBottom; ++y) {
            const char* line = p.pixelData + static_cast<long>(y - p.areaTop) * p.lineStride;
            for (int x = 0; x < image.width; ++x)
                for (int c = 0; c < channels; ++c) {
                    const int position = c == 3 ? 3 : p.channelOrder[c];
                    const long offset = static_cast<long>(x) * p.pixelStride +
                                        (channels == 1 ? 0L : static_cast<long>(position) * p.channelStride);
                    const uint8_t seen = static_cast<uint8_t>(line[offset]);
                    if (seen != Expected(image, depth, c, y, x))
                        fuzzing::Fail("a pixel differs after the round trip", y * 100000L + x * 10 + c);
                }
        }
    }
    s.call(kSelectorReadFinish);
    TBCloseFile(ref);
    if (result != noErr)
        fuzzing::Fail("the saved file does not open", result);
    if (s.services.liveBuffers() != 0)
        fuzzing::Fail("buffers left after Read Finish", static_cast<long>(s.services.liveBuffers()));
    if (p.persistentInfo != nullptr)
        p.disposeHandle(p.persistentInfo);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    (void)Plugin();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::ScratchFile scratch; // only its unique path is used
    (void)Plugin();
    if (size < 4)
        return 0;
    TBSetHeapScramble(kTrue);
    const int32_t handlesBefore = TBLiveHandleCount();

    Image image = ImageOf(data, size);
    const int32_t estimate = Save(image, scratch.path(), image.block);
    if (estimate >= 0) {
        struct stat info {};
        if (stat(scratch.path().c_str(), &info) != 0)
            fuzzing::Fail("the saved file is missing");
        if (info.st_size != estimate)
            fuzzing::Fail("the file's size differs from the estimate", static_cast<long>(info.st_size) - estimate);
        CheckOpened(image, scratch.path());
    }

    if (TBLiveHandleCount() != handlesBefore)
        fuzzing::Fail("Toolbox handles leaked", TBLiveHandleCount() - handlesBefore);
    return 0;
}
