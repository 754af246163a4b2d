// Pixel conversions and the byte fetch shared by the row decoders and the
// run-length decoder. Private to the plug-in's reading side.
#ifndef TARGA_PIXELS_H
#define TARGA_PIXELS_H

#include <stddef.h>

#include "targa.h"

// A 5-bit colour component widened to 8 bits: the five bits followed by
// their own top three, so that 0 stays 0, 16 becomes 132 and 31 becomes 255.
static inline uint8_t Expand5(uint32_t v)
{
    return static_cast<uint8_t>((v << 3) | (v >> 2));
}

// A 16-bit TGA colour, bytes lo and hi of the word hi x 256 + lo: bit 15 an
// attribute bit (dropped), bits 14-10 red, 9-5 green, 4-0 blue.
static inline void Split16(uint32_t lo, uint32_t hi, uint8_t* red, uint8_t* green, uint8_t* blue)
{
    *red = Expand5((hi >> 2) & 31);
    *green = Expand5(((hi & 3) << 3) | (lo >> 5));
    *blue = Expand5(lo & 31);
}

// The next byte of pixel data from the data buffer, refilled once the bytes
// of the last refill are used up. False when the refill failed; result then
// holds why (-19 once the pixel data region is exhausted).
static inline bool FetchByte(GlobalData* globals, uint8_t* byte)
{
    if (globals->bufPos >= globals->bufFill) {
        ReadDataBuffered(globals);
        if (globals->result != noErr)
            return false;
    }
    *byte = globals->dataBuffer[globals->bufPos++];
    return true;
}

// The two bytes of a 16-bit pixel, with one refill test when both lie in the
// buffer. A pixel split by the end of a refill (only a region of odd length
// can make one) is fetched byte by byte, so nothing beyond the loaded bytes
// is ever taken.
static inline bool FetchPair(GlobalData* globals, uint8_t* lo, uint8_t* hi)
{
    if (globals->bufFill - globals->bufPos >= 2) {
        *lo = globals->dataBuffer[globals->bufPos];
        *hi = globals->dataBuffer[globals->bufPos + 1];
        globals->bufPos = static_cast<uint16_t>(globals->bufPos + 2);
        return true;
    }
    return FetchByte(globals, lo) && FetchByte(globals, hi);
}

// The bytes of the last refill not yet consumed, refilling first when none
// are left. Returns their count, 0 when the refill failed (result then holds
// why). The buffer is thus refilled exactly when the next byte is needed,
// as with FetchByte, however many bytes a caller then takes at once.
static inline uint32_t Available(GlobalData* globals)
{
    if (globals->bufPos >= globals->bufFill) {
        ReadDataBuffered(globals);
        if (globals->result != noErr)
            return 0;
    }
    return static_cast<uint32_t>(globals->bufFill - globals->bufPos);
}

// Converts count 16-bit pixels (lo, hi pairs) into the three planes, one
// byte each, the planes' pointers advancing by step: +1 from their first
// byte, or -1 from their last (rows that run right to left). The planes and
// the input never overlap (the planes are in the strip, the input in the
// data or line buffer), and each direction has a loop of its own with plain
// indices, which lets the compiler vectorise both.
static inline void Split16Run(const uint8_t* __restrict in, uint32_t count, uint8_t* __restrict red,
                              uint8_t* __restrict green, uint8_t* __restrict blue, int32_t step)
{
    if (step > 0) {
        for (size_t k = 0; k < count; ++k) {
            const uint32_t lo = in[2 * k];
            const uint32_t hi = in[2 * k + 1];
            red[k] = Expand5((hi >> 2) & 31);
            green[k] = Expand5(((hi & 3) << 3) | (lo >> 5));
            blue[k] = Expand5(lo & 31);
        }
        return;
    }
    // The last pixel of the run lands count - 1 bytes before the planes'
    // pointers; filled from there upwards, the file's first pixel last.
    uint8_t* r = red - (count - 1);
    uint8_t* g = green - (count - 1);
    uint8_t* b = blue - (count - 1);
    for (size_t k = 0; k < count; ++k) {
        const size_t at = count - 1 - k;
        const uint32_t lo = in[2 * k];
        const uint32_t hi = in[2 * k + 1];
        r[at] = Expand5((hi >> 2) & 31);
        g[at] = Expand5(((hi & 3) << 3) | (lo >> 5));
        b[at] = Expand5(lo & 31);
    }
}

#endif // TARGA_PIXELS_H
