// Buffered input and the uncompressed row decoders: one per pixel layout of
// the file, each filling one strip row in the layout announced to the host.
//
// Pixels in the file (little-endian, no gaps):
//   8 bits   colour-map index i (the host gets 255 - i) or a gray value
//   16 bits  lo, hi: attribute bit, 5 bits each of red, green, blue
//   24 bits  blue, green, red
//   32 bits  blue, green, red, alpha
// 16-bit rows become three planes (red, green, blue, imageCols bytes each);
// the other depths keep the file's byte order.

#include "pixels.h"

extern "C" void ReadDataBuffered(GlobalData* globals)
{
    if (globals->bytesLeft == 0) {
        globals->result = kErrEndOfData;
        return;
    }
    const uint32_t n = globals->bytesLeft < globals->bufSize ? globals->bytesLeft : globals->bufSize;
    readCount(globals, globals->dataBuffer, static_cast<int32_t>(n));
    if (globals->result == noErr) {
        globals->bufPos = 0;
        globals->bufFill = static_cast<uint16_t>(n);
        globals->bytesLeft -= n;
    }
}

extern "C" void read_uncompressed(GlobalData* globals, uint8_t* row)
{
    HostParamBlock* params = globals->params;
    const int32_t step = globals->bottomUp ? -params->lineStride : params->lineStride;

    // Rows go straight from the file into the strip, but never from beyond
    // the pixel data region: what follows it is directory, extension area
    // or footer, not pixels.
    uint32_t left = globals->bytesLeft;
    for (int16_t r = 0; r < globals->rowsInStrip; ++r) {
        if (left < globals->rowBytes) {
            globals->result = kErrEndOfData;
            return;
        }
        readCount(globals, row, static_cast<int32_t>(globals->rowBytes));
        if (globals->result != noErr)
            return;
        left -= globals->rowBytes;
        row += step;
    }
    globals->bytesLeft = left;
    globals->rowsDone = static_cast<int16_t>(globals->rowsDone + globals->rowsInStrip);
    params->updateProgress(globals->rowsDone, params->imageRows);
}

extern "C" void read_uncompressed_indexed(GlobalData* globals, uint8_t* row)
{
    // Whole runs of the loaded bytes at a time; each refill comes when the
    // next byte is needed, as byte by byte.
    for (uint32_t x = 0; x < globals->rowBytes;) {
        uint32_t take = Available(globals);
        if (take == 0)
            return;
        if (take > globals->rowBytes - x)
            take = globals->rowBytes - x;
        const uint8_t* in = globals->dataBuffer + globals->bufPos;
        for (uint32_t i = 0; i < take; ++i)
            row[x + i] = static_cast<uint8_t>(255 - in[i]);
        globals->bufPos = static_cast<uint16_t>(globals->bufPos + take);
        x += take;
    }
}

namespace {

// 16-bit pixels into the planes, whole pixels of the loaded bytes at a time.
// step is +1 (left to right) or -1 (right to left, the planes' pointers
// then at their last byte). A pixel split by the end of a refill (only a
// region of odd length makes one) goes byte by byte through FetchPair.
void Planes16(GlobalData* globals, uint8_t* red, uint8_t* green, uint8_t* blue, int32_t step)
{
    uint32_t pixels = (globals->rowBytes + 1) / 2;
    while (pixels > 0) {
        uint32_t take = (globals->bufFill > globals->bufPos) ? (globals->bufFill - globals->bufPos) / 2u : 0;
        if (take == 0) {
            uint8_t lo = 0;
            uint8_t hi = 0;
            if (!FetchPair(globals, &lo, &hi))
                return;
            Split16(lo, hi, red, green, blue);
            red += step;
            green += step;
            blue += step;
            --pixels;
            continue;
        }
        if (take > pixels)
            take = pixels;
        // Each branch with its own constant step, so the loop is vectorised.
        if (step > 0)
            Split16Run(globals->dataBuffer + globals->bufPos, take, red, green, blue, 1);
        else
            Split16Run(globals->dataBuffer + globals->bufPos, take, red, green, blue, -1);
        const int32_t moved = step * static_cast<int32_t>(take);
        red += moved;
        green += moved;
        blue += moved;
        globals->bufPos = static_cast<uint16_t>(globals->bufPos + 2 * take);
        pixels -= take;
    }
}

} // namespace

extern "C" void read_uncompressed_packedbits(GlobalData* globals, uint8_t* row)
{
    const int32_t cols = globals->params->imageCols;
    Planes16(globals, row, row + cols, row + 2 * cols, 1);
}

namespace {

// 8 bits, the file's first pixel being the row's rightmost.
void RightToLeft8(GlobalData* globals, uint8_t* row)
{
    const bool indexed = globals->params->colorMode == modeIndexed;
    uint8_t* out = row + globals->params->imageCols - 1;
    for (uint32_t consumed = 0; consumed < globals->rowBytes;) {
        uint32_t take = Available(globals);
        if (take == 0)
            return;
        if (take > globals->rowBytes - consumed)
            take = globals->rowBytes - consumed;
        const uint8_t* in = globals->dataBuffer + globals->bufPos;
        const uint8_t flip = indexed ? 0xFF : 0x00;
        for (uint32_t i = 0; i < take; ++i)
            out[-static_cast<int32_t>(i)] = static_cast<uint8_t>(in[i] ^ flip);
        out -= take;
        globals->bufPos = static_cast<uint16_t>(globals->bufPos + take);
        consumed += take;
    }
}

// 16 bits into the three planes, from the last byte of each leftwards.
void RightToLeft16(GlobalData* globals, uint8_t* row)
{
    const int32_t cols = globals->params->imageCols;
    Planes16(globals, row + cols - 1, row + 2 * cols - 1, row + 3 * cols - 1, -1);
}

// 24 and 32 bits: pixel k of the file row fills the n bytes ending n x k
// bytes before the row's end, its bytes in file order.
void RightToLeftWide(GlobalData* globals, uint8_t* row, uint32_t n)
{
    // end: one past the pixel being filled; i: its next byte. Whole runs of
    // loaded bytes are placed at once; a pixel split by a refill is finished
    // from the next one.
    uint32_t end = globals->rowBytes;
    uint32_t i = 0;
    while (end >= n) {
        uint32_t take = Available(globals);
        if (take == 0)
            return;
        const uint8_t* in = globals->dataBuffer + globals->bufPos;
        uint32_t used = 0;
        while (used < take && end >= n) {
            row[end - n + i] = in[used++];
            if (++i == n) {
                i = 0;
                end -= n;
            }
        }
        globals->bufPos = static_cast<uint16_t>(globals->bufPos + used);
    }
}

} // namespace

extern "C" void read_uncompressed_right(GlobalData* globals, uint8_t* row)
{
    switch (globals->pixelDepth) {
    case 8:
        RightToLeft8(globals, row);
        break;
    case 16:
        RightToLeft16(globals, row);
        break;
    case 24:
    case 32:
        RightToLeftWide(globals, row, globals->pixelDepth / 8u);
        break;
    default:
        break; // no other depth gets past Read Start
    }
}
