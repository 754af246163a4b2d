// Row encoders and the buffered writer. Saved pixel data is never run-length
// encoded: rows already in the file's layout go straight from the strip to
// the file, the others are packed or reordered into the data buffer, which
// is flushed whenever it is full.

#include <stddef.h>
#include <string.h>

#include "targa.h"

namespace {

// The fourth byte of a 32-bit pixel written for an image without alpha.
constexpr uint8_t kOpaque = 255;

// Stores one byte and flushes the buffer the moment it is full. The test is
// an exact equality: every encoder's step divides the buffer's capacity.
// Returns the result, so an encoder stops at the first failed flush.
int16_t PutByte(GlobalData* globals, uint8_t value)
{
    globals->dataBuffer[globals->bufPos] = value;
    ++globals->bufPos;
    if (globals->bufPos == globals->bufSize)
        WriteDataBuffer(globals);
    return globals->result;
}

} // namespace

extern "C" void WriteDataBuffer(GlobalData* globals)
{
    writeCount(globals, globals->dataBuffer, globals->bufPos);
    // A failed flush keeps its bytes, uncounted; the step ends anyway.
    if (globals->result == noErr) {
        globals->bytesLeft -= globals->bufPos;
        globals->bufPos = 0;
    }
}

// Strip rows of any layout that already matches the file: grayscale,
// 24-bit blue-green-red, 32-bit blue-green-red-fourth. Writes the whole
// strip, bottom row first, one FSWrite per row.
extern "C" void write_uncompressed(GlobalData* globals, uint8_t* row)
{
    HostParamBlock* params = globals->params;
    const size_t stride = static_cast<size_t>(params->lineStride);

    for (int16_t i = 0; i < globals->rowsInStrip; ++i) {
        writeCount(globals, row - static_cast<size_t>(i) * stride, static_cast<int32_t>(globals->rowBytes));
        if (globals->result != noErr)
            return;
    }
    globals->rowsDone = static_cast<int16_t>(globals->rowsDone + globals->rowsInStrip);
    params->updateProgress(globals->rowsDone, params->imageRows);
}

// Room left in the data buffer. A full buffer is flushed the moment it
// fills, so only a flush that failed leaves none; that flush is tried again
// rather than storing past the buffer's end. 0 when it fails again.
static inline uint32_t Room(GlobalData* globals)
{
    if (globals->bufPos >= globals->bufSize) {
        WriteDataBuffer(globals);
        if (globals->result != noErr)
            return 0;
    }
    return static_cast<uint32_t>(globals->bufSize - globals->bufPos);
}

// Counts take freshly stored bytes and flushes the buffer if they filled it,
// exactly when storing them one by one would. Returns the result.
static inline int16_t Stored(GlobalData* globals, uint32_t take)
{
    globals->bufPos = static_cast<uint16_t>(globals->bufPos + take);
    if (globals->bufPos == globals->bufSize)
        WriteDataBuffer(globals);
    return globals->result;
}

// The host's index v is colour-map index 255 - v in the file.
extern "C" void write_uncompressed_indexed(GlobalData* globals, uint8_t* row)
{
    for (uint32_t x = 0; x < globals->rowBytes;) {
        uint32_t take = Room(globals);
        if (take == 0)
            return;
        if (take > globals->rowBytes - x)
            take = globals->rowBytes - x;
        uint8_t* out = globals->dataBuffer + globals->bufPos;
        for (uint32_t i = 0; i < take; ++i)
            out[i] = static_cast<uint8_t>(255 - row[x + i]);
        x += take;
        if (Stored(globals, take) != noErr)
            return;
    }
}

// The two bytes of a 16-bit pixel 0RRRRRGGGGGBBBBB: GGGBBBBB, then 0RRRRRGG.
// Each channel keeps its top five bits, cut off, not rounded.
static inline uint8_t PackedLow(uint32_t green, uint32_t blue)
{
    return static_cast<uint8_t>(((green & 0x38) << 2) | (blue >> 3));
}

static inline uint8_t PackedHigh(uint32_t red, uint32_t green)
{
    return static_cast<uint8_t>(((red & 0xF8) >> 1) | (green >> 6));
}

// Planar red, green and blue rows to 16-bit pixels, low byte first.
extern "C" void write_uncompressed_packedbits(GlobalData* globals, uint8_t* row)
{
    const size_t cols = static_cast<size_t>(globals->params->imageCols);
    const uint32_t pixels = (globals->rowBytes + 1) / 2;

    for (uint32_t x = 0; x < pixels;) {
        const uint32_t room = Room(globals);
        if (room == 0)
            return;
        uint32_t take = room / 2;
        if (take == 0) {
            // A pixel that straddles the buffer's end (a capacity of odd
            // size), flushed between its bytes.
            if (PutByte(globals, PackedLow(row[cols + x], row[2 * cols + x])) != noErr ||
                PutByte(globals, PackedHigh(row[x], row[cols + x])) != noErr)
                return;
            ++x;
            continue;
        }
        if (take > pixels - x)
            take = pixels - x;
        const uint8_t* red = row + x;
        const uint8_t* green = row + cols + x;
        const uint8_t* blue = row + 2 * cols + x;
        uint8_t* out = globals->dataBuffer + globals->bufPos;
        for (uint32_t i = 0; i < take; ++i) {
            out[2 * i] = PackedLow(green[i], blue[i]);
            out[2 * i + 1] = PackedHigh(red[i], green[i]);
        }
        x += take;
        if (Stored(globals, 2 * take) != noErr)
            return;
    }
}

// Planar red, green and blue rows of a three-channel image to 32-bit pixels
// blue, green, red, 255. The fourth byte is the pixel's alpha to every other
// reader (the descriptor declares 8 attribute bits), so an image that has no
// alpha is written fully opaque.
extern "C" void write_uncompressed_insert(GlobalData* globals, uint8_t* row)
{
    const size_t cols = static_cast<size_t>(globals->params->imageCols);
    const uint32_t pixels = (globals->rowBytes + 3) / 4;

    for (uint32_t x = 0; x < pixels;) {
        const uint32_t room = Room(globals);
        if (room == 0)
            return;
        uint32_t take = room / 4;
        if (take == 0) {
            // A pixel that straddles the buffer's end, flushed between its
            // bytes.
            if (PutByte(globals, row[2 * cols + x]) != noErr || PutByte(globals, row[cols + x]) != noErr ||
                PutByte(globals, row[x]) != noErr || PutByte(globals, kOpaque) != noErr)
                return;
            ++x;
            continue;
        }
        if (take > pixels - x)
            take = pixels - x;
        const uint8_t* red = row + x;
        const uint8_t* green = row + cols + x;
        const uint8_t* blue = row + 2 * cols + x;
        uint8_t* out = globals->dataBuffer + globals->bufPos;
        for (uint32_t i = 0; i < take; ++i) {
            out[4 * i] = blue[i];
            out[4 * i + 1] = green[i];
            out[4 * i + 2] = red[i];
            out[4 * i + 3] = kOpaque;
        }
        x += take;
        if (Stored(globals, 4 * take) != noErr)
            return;
    }
}
