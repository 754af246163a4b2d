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
    for (uint32_t x = 0; x < globals->rowBytes; ++x) {
        uint8_t index = 0;
        if (!FetchByte(globals, &index))
            return;
        row[x] = static_cast<uint8_t>(255 - index);
    }
}

extern "C" void read_uncompressed_packedbits(GlobalData* globals, uint8_t* row)
{
    const int32_t cols = globals->params->imageCols;
    uint8_t* red = row;
    uint8_t* green = row + cols;
    uint8_t* blue = row + 2 * cols;
    for (uint32_t consumed = 0; consumed < globals->rowBytes; consumed += 2) {
        uint8_t lo = 0;
        uint8_t hi = 0;
        if (!FetchPair(globals, &lo, &hi))
            return;
        Split16(lo, hi, red++, green++, blue++);
    }
}

namespace {

// 8 bits, the file's first pixel being the row's rightmost.
void RightToLeft8(GlobalData* globals, uint8_t* row)
{
    const bool indexed = globals->params->colorMode == modeIndexed;
    uint8_t* out = row + globals->params->imageCols - 1;
    for (uint32_t consumed = 0; consumed < globals->rowBytes; ++consumed) {
        uint8_t b = 0;
        if (!FetchByte(globals, &b))
            return;
        *out-- = indexed ? static_cast<uint8_t>(255 - b) : b;
    }
}

// 16 bits into the three planes, from the last byte of each leftwards.
void RightToLeft16(GlobalData* globals, uint8_t* row)
{
    const int32_t cols = globals->params->imageCols;
    uint8_t* red = row + cols - 1;
    uint8_t* green = row + 2 * cols - 1;
    uint8_t* blue = row + 3 * cols - 1;
    for (uint32_t consumed = 0; consumed < globals->rowBytes; consumed += 2) {
        uint8_t lo = 0;
        uint8_t hi = 0;
        if (!FetchPair(globals, &lo, &hi))
            return;
        Split16(lo, hi, red--, green--, blue--);
    }
}

// 24 and 32 bits: pixel k of the file row fills the n bytes ending n x k
// bytes before the row's end, its bytes in file order.
void RightToLeftWide(GlobalData* globals, uint8_t* row, uint32_t n)
{
    for (uint32_t end = globals->rowBytes; end >= n; end -= n) {
        for (uint32_t i = end - n; i < end; ++i) {
            if (!FetchByte(globals, &row[i]))
                return;
        }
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
