// The run-length decoder on packet streams. Three leading bytes describe a
// small image (bytes per pixel, row and pixel direction, colour-mapped or
// not, width, height); the rest is its run-length encoded pixel data. The
// image is read through the plug-in's read phase, the bands copied out as a
// host copies them, and every pixel compared with an independent decoding of
// the same packets.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "host/services.h"
#include "targa.h"
#include "toolbox_control.h"

namespace {

struct Shape {
    int bytesPerPixel; // 1 to 4
    bool nearRefill;   // the stream follows filler up to the data buffer's end
    bool rightToLeft;
    bool topDown;
    bool indexed;
    int width;
    int rows;
};

Shape ShapeOf(const uint8_t* config)
{
    Shape s{};
    s.bytesPerPixel = (config[0] & 3) + 1;
    s.rightToLeft = (config[0] & 4) != 0;
    s.topDown = (config[0] & 8) != 0;
    s.indexed = s.bytesPerPixel == 1 && (config[0] & 16) != 0;
    s.width = config[1] + 1;
    s.rows = config[2] % 48 + 1;
    s.nearRefill = (config[0] & 32) != 0;
    if (s.nearRefill && s.width < 4)
        s.width = 4; // keeps the filler's rows within 30000
    return s;
}

// The data buffer holds 65532 bytes of pixel data; a stream put behind this
// much filler meets the first refill within its first bytes.
const size_t kDataBufferBytes = 65532;

// Raw packets of distinct pixels that fill the stream up to about `lead`
// bytes before the end of the first data buffer; their pixel count goes to
// pixels.
std::vector<uint8_t> Filler(const Shape& s, size_t lead, size_t& pixels)
{
    const size_t n = static_cast<size_t>(s.bytesPerPixel);
    std::vector<uint8_t> out;
    pixels = 0;
    const size_t target = kDataBufferBytes - lead;
    while (out.size() + 1 + n <= target) {
        const size_t count = std::min<size_t>(128, (target - out.size() - 1) / n);
        out.push_back(static_cast<uint8_t>(count - 1));
        for (size_t i = 0; i < count * n; ++i)
            out.push_back(static_cast<uint8_t>(out.size() * 31));
        pixels += count;
    }
    return out;
}

void PutWord(std::vector<uint8_t>& out, int value)
{
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

std::vector<uint8_t> MakeFile(const Shape& s, const uint8_t* stream, size_t size)
{
    std::vector<uint8_t> file;
    file.push_back(0);                               // no image ID
    file.push_back(s.indexed ? 1 : 0);               // colour map type
    file.push_back(s.indexed ? 9 : (s.bytesPerPixel == 1 ? 11 : 10));
    PutWord(file, 0);                                // first entry
    PutWord(file, s.indexed ? 256 : 0);              // entries
    file.push_back(s.indexed ? 24 : 0);              // entry bits
    PutWord(file, 0);
    PutWord(file, 0);
    PutWord(file, s.width);
    PutWord(file, s.rows);
    file.push_back(static_cast<uint8_t>(8 * s.bytesPerPixel));
    file.push_back(static_cast<uint8_t>((s.rightToLeft ? 0x10 : 0) | (s.topDown ? 0x20 : 0)));
    if (s.indexed)
        for (int i = 0; i < 256; ++i) {
            file.push_back(static_cast<uint8_t>(i));
            file.push_back(static_cast<uint8_t>(255 - i));
            file.push_back(static_cast<uint8_t>(i ^ 0x55));
        }
    file.insert(file.end(), stream, stream + size);
    // A footer without sections, so the pixel data ends exactly where the
    // stream does, whatever the stream's own last bytes look like.
    for (int i = 0; i < 8; ++i)
        file.push_back(0);
    const char signature[] = "TRUEVISION-XFILE.";
    file.insert(file.end(), signature, signature + sizeof signature);
    return file;
}

// The packets decoded into the file's pixel bytes, in file order; false when
// the stream ends before the image does.
bool DecodePackets(const Shape& s, const uint8_t* stream, size_t size, std::vector<uint8_t>& pixels)
{
    const size_t n = static_cast<size_t>(s.bytesPerPixel);
    const size_t total = static_cast<size_t>(s.width) * static_cast<size_t>(s.rows) * n;
    pixels.clear();
    size_t at = 0;
    while (pixels.size() < total) {
        if (at >= size)
            return false;
        const uint8_t header = stream[at++];
        const size_t count = (header & 0x7F) + 1u;
        if (header & 0x80) {
            if (at + n > size)
                return false;
            for (size_t i = 0; i < count; ++i)
                pixels.insert(pixels.end(), stream + at, stream + at + n);
            at += n;
        } else {
            if (at + count * n > size)
                return false;
            pixels.insert(pixels.end(), stream + at, stream + at + count * n);
            at += count * n;
        }
    }
    pixels.resize(total);
    return true;
}

uint8_t Expand5(unsigned v)
{
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

// What the host should hold for image pixel (x, y), channel c.
uint8_t Expected(const Shape& s, const std::vector<uint8_t>& pixels, int x, int y, int c)
{
    const int fileRow = s.topDown ? y : s.rows - 1 - y;
    const int filePixel = s.rightToLeft ? s.width - 1 - x : x;
    const uint8_t* p = &pixels[(static_cast<size_t>(fileRow) * static_cast<size_t>(s.width) +
                                static_cast<size_t>(filePixel)) * static_cast<size_t>(s.bytesPerPixel)];
    switch (s.bytesPerPixel) {
    case 1:
        return s.indexed ? static_cast<uint8_t>(255 - p[0]) : p[0];
    case 2: {
        const unsigned word = static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8u);
        const unsigned shift = c == 0 ? 10u : (c == 1 ? 5u : 0u);
        return Expand5((word >> shift) & 31u);
    }
    default:
        return c == 3 ? p[3] : p[2 - c]; // blue, green, red in the file
    }
}

void CheckBand(const Shape& s, const HostParamBlock& params, const std::vector<uint8_t>& pixels)
{
    const int channels = params.lastChannel + 1;
    for (int y = params.areaTop; y < params.areaBottom; ++y)
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < channels; ++c) {
                const int position = c == 3 ? 3 : params.channelOrder[c];
                const long offset = static_cast<long>(y - params.areaTop) * params.lineStride +
                                    static_cast<long>(x) * params.pixelStride +
                                    (channels == 1 ? 0L : static_cast<long>(position) * params.channelStride);
                const uint8_t seen = static_cast<uint8_t>(params.pixelData[offset]);
                if (seen != Expected(s, pixels, x, y, c))
                    fuzzing::Fail("decoded pixel differs from the packets", y * 100000L + x * 10 + c);
            }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzing::ScratchFile scratch;
    if (size < 3)
        return 0;
    Shape shape = ShapeOf(data);
    std::vector<uint8_t> packets;
    if (shape.nearRefill) {
        // The byte after the configuration sets how far before the refill
        // the fuzzed packets begin; the filler's rows are added to the image.
        if (size < 4)
            return 0;
        size_t fillerPixels = 0;
        packets = Filler(shape, data[3], fillerPixels);
        shape.rows += static_cast<int>((fillerPixels + static_cast<size_t>(shape.width) - 1) /
                                       static_cast<size_t>(shape.width));
        packets.insert(packets.end(), data + 4, data + size);
    } else {
        packets.assign(data + 3, data + size);
    }
    const uint8_t* stream = packets.data();
    const size_t streamSize = packets.size();
    std::vector<uint8_t> pixels;
    const bool complete = DecodePackets(shape, stream, streamSize, pixels);

    const std::vector<uint8_t> file = MakeFile(shape, stream, streamSize);
    TBSetHeapScramble(kTrue);
    host::HostServices services;
    HostParamBlock params{};
    services.install(params);
    const host::HostServices::Current current(services);
    params.modeMask = 0b1110;
    params.fileRef = scratch.openWith(file.data(), file.size());
    if (params.fileRef == 0)
        fuzzing::Fail("cannot write the scratch file");

    long slot = 0;
    short result = 0;
    main_entry(kSelectorReadPrepare, &params, &slot, &result);
    main_entry(kSelectorReadStart, &params, &slot, &result);
    TBScrambleHeap();
    if (result != 0)
        fuzzing::Fail("Read Start refused a well-formed header", result);
    for (int band = 0; result == 0; ++band) {
        main_entry(kSelectorReadContinue, &params, &slot, &result);
        TBScrambleHeap();
        if (result != 0 || params.pixelData == nullptr)
            break;
        if (!complete)
            continue; // the pixels of a stream that ends early are not defined
        CheckBand(shape, params, pixels);
        if (band > shape.rows)
            fuzzing::Fail("more bands than rows");
    }
    short finish = 0;
    main_entry(kSelectorReadFinish, &params, &slot, &finish);

    if (complete && result != 0)
        fuzzing::Fail("a complete stream failed to decode", result);
    if (!complete && result != kErrEndOfData)
        fuzzing::Fail("a stream that ends early did not give -19", result);
    if (services.liveBuffers() != 0)
        fuzzing::Fail("buffers left after Read Finish", static_cast<long>(services.liveBuffers()));

    if (params.persistentInfo != nullptr)
        params.disposeHandle(params.persistentInfo);
    DisposeHandle(reinterpret_cast<Handle>(slot));
    scratch.close();
    return 0;
}
