// The run-length decoder of image types 9, 10 and 11. Packets are expanded
// whole into the line buffer until it holds a row; the row is converted into
// the strip, and whatever the last packet decoded beyond the row's end is
// kept for the next row.
//
// A packet: header byte h, count = (h & 0x7F) + 1 pixels (1 to 128), then
//   h & 0x80 set    one pixel value, repeated count times
//   h & 0x80 clear  count pixel values
// Packets run across row ends; one may cover several rows.

#include <string.h>

#include "pixels.h"

namespace {

// count copies of the n-byte value at out: the first written out, then the
// bytes already written copied onto their own end, doubling each time.
void FillRepeat(uint8_t* out, const uint8_t* value, uint32_t n, uint32_t count)
{
    if (n == 1) {
        if (count <= 16) {
            for (uint32_t i = 0; i < count; ++i)
                out[i] = value[0];
        } else {
            memset(out, value[0], count);
        }
        return;
    }
    memcpy(out, value, n);
    const uint32_t total = count * n;
    for (uint32_t done = n; done < total;) {
        const uint32_t chunk = done < total - done ? done : total - done;
        memcpy(out + done, out, chunk);
        done += chunk;
    }
}

} // namespace

extern "C" void read_compressed(GlobalData* globals, uint8_t* row)
{
    const uint32_t n = globals->pixelDepth / 8u;

    while (globals->lineFill < globals->rowBytes) {
        uint8_t header = 0;
        if (!FetchByte(globals, &header))
            return;
        const uint32_t count = (header & 0x7Fu) + 1;
        // Formed in 32 bits: lineFill and the packet together may pass the
        // 16-bit range before the capacity test refuses them.
        const uint32_t fill = globals->lineFill + count * n;
        if (fill > globals->lineBufferSize) {
            globals->result = kErrBadFile;
            return;
        }
        uint8_t* out = globals->lineBuffer + globals->lineFill;
        globals->lineFill = static_cast<uint16_t>(fill);
        if (header & 0x80) {
            uint8_t value[4] = {0, 0, 0, 0};
            for (uint32_t i = 0; i < n; ++i) {
                if (!FetchByte(globals, &value[i]))
                    return;
            }
            FillRepeat(out, value, n, count);
        } else {
            // The packet's bytes in whole runs of the loaded bytes; each
            // refill comes when the next byte is needed.
            for (uint32_t need = count * n; need > 0;) {
                uint32_t take = Available(globals);
                if (take == 0)
                    return;
                if (take > need)
                    take = need;
                const uint8_t* in = globals->dataBuffer + globals->bufPos;
                // Short packets, the common case in noisy images, are cheaper
                // copied inline than through a call.
                if (take <= 16) {
                    for (uint32_t i = 0; i < take; ++i)
                        out[i] = in[i];
                } else {
                    memcpy(out, in, take);
                }
                globals->bufPos = static_cast<uint16_t>(globals->bufPos + take);
                out += take;
                need -= take;
            }
        }
    }

    if (globals->rightToLeft)
        decodedRLE_right(globals, row);
    else
        decodedRLE(globals, row);

    // The ranges overlap when the bytes carried over exceed a row; memmove
    // then copies as an ascending byte loop would, since the target lies
    // below the source.
    const uint32_t leftover = globals->lineFill - globals->rowBytes;
    globals->lineFill = 0;
    if (leftover > 0) {
        uint8_t* line = globals->lineBuffer;
        memmove(line, line + globals->rowBytes, leftover);
        globals->lineFill = static_cast<uint16_t>(leftover);
    }
}

extern "C" void decodedRLE(GlobalData* globals, uint8_t* row)
{
    const uint8_t* in = globals->lineBuffer;
    const int32_t cols = globals->params->imageCols;

    switch (globals->pixelDepth) {
    case 8:
        if (globals->params->colorMode == modeIndexed) {
            for (uint32_t x = 0; x < globals->rowBytes; ++x)
                row[x] = static_cast<uint8_t>(255 - in[x]);
        } else {
            memcpy(row, in, globals->rowBytes);
        }
        break;
    case 16:
        Split16Run(in, static_cast<uint32_t>(cols), row, row + cols, row + 2 * cols, 1);
        break;
    case 24:
    case 32:
        memcpy(row, in, globals->rowBytes);
        break;
    default:
        break; // no other depth gets past Read Start
    }
}

extern "C" void decodedRLE_right(GlobalData* globals, uint8_t* row)
{
    const uint8_t* in = globals->lineBuffer;
    const int32_t cols = globals->params->imageCols;
    const uint32_t n = globals->pixelDepth / 8u;

    switch (globals->pixelDepth) {
    case 8: {
        const uint8_t flip = globals->params->colorMode == modeIndexed ? 0xFF : 0x00;
        for (int32_t k = 0; k < cols; ++k)
            row[cols - 1 - k] = static_cast<uint8_t>(in[k] ^ flip);
        break;
    }
    case 16:
        if (cols > 0)
            Split16Run(in, static_cast<uint32_t>(cols), row + cols - 1, row + 2 * cols - 1, row + 3 * cols - 1, -1);
        break;
    case 24:
    case 32:
        for (uint32_t end = globals->rowBytes; end >= n; end -= n, in += n)
            for (uint32_t i = 0; i < n; ++i)
                row[end - n + i] = in[i];
        break;
    default:
        break; // no other depth gets past Read Start
    }
}
