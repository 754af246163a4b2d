// The read phase: Read Start examines the file and describes the image to
// the host; each Read Continue fills the strip with the next band of rows.

#include "targa.h"

namespace {

// Anything shorter than the 18-byte header cannot be a TGA file.
const int32_t kMinimumFileSize = kHeaderSize;

// Row and pixel order bits of the image descriptor.
const uint8_t kDescriptorRightToLeft = 0x10;
const uint8_t kDescriptorTopDown = 0x20;

// Locks the layout record again and gives its address. The structure
// readers unlock it on their way out (locks are not counted), and a handle
// left unlocked may move at the next allocation.
FileLayout* Relock(GlobalData* globals)
{
    HLock(globals->params->persistentInfo);
    return LayoutOf(globals);
}

// The colour mode, channels and row stride for the file's type and depth;
// kErrUnsupported for the combinations the host cannot be given.
void ChooseMode(GlobalData* globals, FileLayout* layout, int32_t* lineStride)
{
    HostParamBlock* params = globals->params;
    const int32_t rowBytes = static_cast<int32_t>(globals->rowBytes);

    switch (globals->imageType) {
    case 1: // colour-mapped: 8-bit indices into a colour map that is present
        if (globals->pixelDepth != 8 || globals->colorMapType != 1) {
            globals->result = kErrUnsupported;
            return;
        }
        if (ReadColorMap(globals) != noErr)
            return;
        params->channelCount = 1;
        params->colorMode = modeIndexed;
        *lineStride = rowBytes;
        break;
    case 2: // true-colour
        layout->depthChosen = 0;
        params->colorMode = modeRGB;
        if (globals->pixelDepth == 16) {
            params->channelCount = 3;
            *lineStride = 3 * (rowBytes / 2);
        } else {
            *lineStride = rowBytes;
            if (globals->pixelDepth == 24)
                params->channelCount = 3;
            else if (globals->pixelDepth == 32)
                params->channelCount = 4;
            else
                globals->result = kErrUnsupported;
        }
        break;
    default: // 3, grayscale
        if (globals->pixelDepth != 8) {
            globals->result = kErrUnsupported;
            return;
        }
        params->channelCount = 1;
        params->channelDepth = 8;
        params->colorMode = modeGrayscale;
        *lineStride = rowBytes;
        break;
    }
}

// The strip layout announced to the host for the whole read.
void SetStripLayout(GlobalData* globals, int32_t lineStride)
{
    HostParamBlock* params = globals->params;
    params->lineStride = lineStride;
    params->firstChannel = 0;
    if (params->colorMode != modeRGB) {
        params->lastChannel = 0;
        params->pixelStride = 1;
    } else if (globals->pixelDepth == 16) {
        // Planar: the red, green and blue planes one after another.
        params->lastChannel = 2;
        params->pixelStride = 1;
        params->channelStride = lineStride / params->channelCount;
        params->channelOrder[0] = 0;
        params->channelOrder[1] = 1;
        params->channelOrder[2] = 2;
    } else {
        // Interleaved TGA pixels, blue, green, red (and alpha at position 3,
        // where the host takes a fourth channel; entry 3 is the host's).
        params->lastChannel = globals->pixelDepth == 32 ? 3 : 2;
        params->pixelStride = static_cast<int16_t>(globals->pixelDepth / 8);
        params->channelStride = 1;
        params->channelOrder[0] = 2;
        params->channelOrder[1] = 1;
        params->channelOrder[2] = 0;
    }
}

void ReadStartLocked(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    FileLayout* layout = LayoutOf(globals);

    if (GetEOF(params->fileRef, &layout->fileSize) != noErr || layout->fileSize < kMinimumFileSize) {
        globals->result = kErrBadFile;
        return;
    }
    const int64_t fileSize = layout->fileSize;
    // The pixel data region, in 64 bits: offsets from a damaged footer may
    // make it negative, which counts as an empty region.
    int64_t region = fileSize;

    globals->directoryCount = 0;
    globals->resourceOffset = 0;
    globals->resourceSize = 0;

    ReadFooter(globals);
    layout = Relock(globals);
    if (globals->result != noErr)
        return;
    if (globals->hasFooter) {
        if (layout->directorySize != 0) {
            ReadDirectory(globals);
            layout = Relock(globals);
            if (globals->result != noErr)
                return;
            // The block must lie inside the file before a handle of its
            // size is asked for.
            if (globals->resourceSize != 0 &&
                (globals->resourceOffset < 0 || globals->resourceSize < 0 ||
                 static_cast<int64_t>(globals->resourceOffset) + globals->resourceSize > fileSize)) {
                globals->directoryCount = 0;
                globals->resourceOffset = 0;
                globals->resourceSize = 0;
                globals->result = kErrBadFile;
                return;
            }
        }
        region -= static_cast<int64_t>(layout->extensionSize) + kFooterSize + layout->directorySize;
    }

    ReadHeader(globals);
    layout = Relock(globals);
    if (globals->result != noErr)
        return;
    // The colour map's length is a signed count here; one below 0 would put
    // the pixel data before the colour map, inside the header.
    if (layout->colorMapSize < 0) {
        globals->result = kErrBadFile;
        return;
    }
    region -= kHeaderSize + layout->idLength;

    int32_t lineStride = 0;
    ChooseMode(globals, layout, &lineStride);
    layout = Relock(globals);
    if (globals->result != noErr)
        return;

    region -= layout->colorMapSize;
    // Never past the end of the file, whatever the footer's offsets say.
    if (region > fileSize - layout->imageDataOffset)
        region = fileSize - layout->imageDataOffset;
    if (region < 0)
        region = 0;
    globals->bytesLeft = static_cast<uint32_t>(region);

    if (((params->modeMask >> params->colorMode) & 1) == 0) {
        globals->result = kErrUnsupported;
        return;
    }

    // The line buffer holds a row less one pixel plus a packet of 128
    // pixels; both it and a row must fit the 16-bit buffer sizes (65532, a
    // multiple of 4).
    uint32_t lineBufferSize = 0;
    if (globals->compressed) {
        layout->imageDataSize = static_cast<int32_t>(region);
        globals->lineFill = 0;
        lineBufferSize = globals->rowBytes + 127u * (globals->pixelDepth / 8u);
    }
    if (lineBufferSize > kMaxDataBuffer || globals->rowBytes > kMaxDataBuffer) {
        globals->result = kErrBadFile;
        return;
    }
    globals->lineBufferSize = static_cast<uint16_t>(lineBufferSize);

    if (AllocateBuffers(globals, lineStride) != noErr) {
        ReleaseBuffers(globals);
        return;
    }
    layout = Relock(globals);

    if (globals->resourceSize != 0 && ReadImageRsrcData(globals) != noErr) {
        globals->result = kErrBadFile;
        return;
    }
    if (SetFPos(params->fileRef, fsFromStart, layout->imageDataOffset) != noErr) {
        globals->result = kErrBadFile;
        return;
    }

    params->resourceBlock = globals->resourceHandle;
    params->resourceBlockSize = globals->resourceSize;
    params->resolutionH = kResolution72;
    params->resolutionV = kResolution72;
    SetStripLayout(globals, lineStride);
    params->areaLeft = 0;
    params->areaRight = params->imageCols;
    globals->rowsDone = 0;
    globals->rightToLeft = (globals->imageDescriptor & kDescriptorRightToLeft) ? 1 : 0;
    globals->bottomUp = (globals->imageDescriptor & kDescriptorTopDown) ? 0 : 1;
    // Nothing loaded yet: the first byte a decoder needs makes the first
    // refill.
    globals->bufPos = globals->bufSize;
    globals->bufFill = 0;
}

// One row by the decoder that suits the file; the straight reader, which
// takes whole strips, is chosen by the caller.
void DecodeRow(GlobalData* globals, uint8_t* row)
{
    if (globals->compressed)
        read_compressed(globals, row);
    else if (globals->rightToLeft)
        read_uncompressed_right(globals, row);
    else if (globals->params->colorMode == modeIndexed)
        read_uncompressed_indexed(globals, row);
    else
        read_uncompressed_packedbits(globals, row);
}

bool ReadsStraight(GlobalData* globals)
{
    return !globals->compressed && !globals->rightToLeft && globals->params->colorMode != modeIndexed &&
           globals->pixelDepth != 16;
}

bool AbortRequested(GlobalData* globals)
{
    if ((globals->params->testAbort() & 0xFF) != 0) {
        globals->result = kErrCancelled;
        return true;
    }
    return false;
}

void ReadContinueLocked(GlobalData* globals)
{
    HostParamBlock* params = globals->params;

    // The host has had the block since Read Start; the handle stays ours
    // until Read Finish.
    if (params->resourceBlock != nullptr) {
        params->resourceBlock = nullptr;
        params->resourceBlockSize = 0;
    }

    int16_t rows = static_cast<int16_t>(params->imageRows - globals->rowsDone);
    if (rows > globals->stripRows)
        rows = globals->stripRows;
    globals->rowsInStrip = rows;
    if (rows <= 0) {
        params->pixelData = nullptr;
        return;
    }

    // The strip's rows are top-down; a bottom-up file's next row is the
    // band's bottom row.
    const int32_t lineStride = params->lineStride;
    uint8_t* row = globals->stripBuffer;
    if (globals->bottomUp) {
        params->areaBottom = static_cast<int16_t>(params->imageRows - globals->rowsDone);
        params->areaTop = static_cast<int16_t>(params->areaBottom - rows);
        row += static_cast<int32_t>(rows - 1) * lineStride;
    } else {
        params->areaTop = globals->rowsDone;
        params->areaBottom = static_cast<int16_t>(globals->rowsDone + rows);
    }

    for (int16_t r = 0; r < rows; ++r) {
        if (AbortRequested(globals))
            return;
        if (ReadsStraight(globals)) {
            read_uncompressed(globals, row);
            if (globals->result == noErr)
                (void)AbortRequested(globals);
            return;
        }
        DecodeRow(globals, row);
        if (globals->result != noErr)
            return;
        row += globals->bottomUp ? -lineStride : lineStride;
        globals->rowsDone = static_cast<int16_t>(globals->rowsDone + 1);
        params->updateProgress(globals->rowsDone, params->imageRows);
    }
}

} // namespace

extern "C" void DoReadStart(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    params->pixelData = nullptr;
    if (params->persistentInfo == nullptr && AllocateRevertInfo(globals) != noErr)
        return;

    HLock(params->persistentInfo);
    ReadStartLocked(globals);
    HUnlock(params->persistentInfo);
}

extern "C" void DoReadContinue(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    ReadContinueLocked(globals);
    HUnlock(info);
}
