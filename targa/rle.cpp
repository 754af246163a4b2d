// The run-length decoder of image types 9, 10 and 11. Packets are expanded
// whole into the line buffer until it holds a row; the row is converted into
// the strip, and whatever the last packet decoded beyond the row's end is
// kept for the next row.
//
// A packet: header byte h, count = (h & 0x7F) + 1 pixels (1 to 128), then
//   h & 0x80 set    one pixel value, repeated count times
//   h & 0x80 clear  count pixel values
// Packets run across row ends; one may cover several rows.

#include "pixels.h"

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
            for (uint32_t k = 0; k < count; ++k)
                for (uint32_t i = 0; i < n; ++i)
                    *out++ = value[i];
        } else {
            for (uint32_t i = 0; i < count * n; ++i) {
                if (!FetchByte(globals, out++))
                    return;
            }
        }
    }

    if (globals->rightToLeft)
        decodedRLE_right(globals, row);
    else
        decodedRLE(globals, row);

    // Ascending order also serves when the ranges overlap, that is when the
    // bytes carried over exceed a row.
    const uint32_t leftover = globals->lineFill - globals->rowBytes;
    globals->lineFill = 0;
    if (leftover > 0) {
        uint8_t* line = globals->lineBuffer;
        for (uint32_t i = 0; i < leftover; ++i)
            line[i] = line[globals->rowBytes + i];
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
            for (uint32_t x = 0; x < globals->rowBytes; ++x)
                row[x] = in[x];
        }
        break;
    case 16:
        for (int32_t x = 0; x < cols; ++x, in += 2)
            Split16(in[0], in[1], &row[x], &row[cols + x], &row[2 * cols + x]);
        break;
    case 24:
    case 32:
        for (uint32_t x = 0; x < globals->rowBytes; ++x)
            row[x] = in[x];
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
        const bool indexed = globals->params->colorMode == modeIndexed;
        for (int32_t k = 0; k < cols; ++k)
            row[cols - 1 - k] = indexed ? static_cast<uint8_t>(255 - in[k]) : in[k];
        break;
    }
    case 16:
        for (int32_t k = 0; k < cols; ++k, in += 2) {
            const int32_t x = cols - 1 - k;
            Split16(in[0], in[1], &row[x], &row[cols + x], &row[2 * cols + x]);
        }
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
