// The write phase: Write Start lays out the strip, obtains the buffers and
// writes the header and colour map; each Write Continue encodes the band the
// host has filled, from the bottom of the image up, and the last one
// completes the file with the developer directory, the image-resource block
// and the footer. Everything follows the plan Estimate Start left.

#include <stddef.h>

#include "targa.h"

namespace {

typedef void (*RowEncoder)(GlobalData* globals, uint8_t* row);

void SetPlanarLayout(HostParamBlock* params, int32_t lineStride)
{
    params->firstChannel = 0;
    params->lastChannel = 2;
    params->pixelStride = 1;
    params->channelStride = params->imageCols;
    params->channelOrder[0] = 0;
    params->channelOrder[1] = 1;
    params->channelOrder[2] = 2;
    params->lineStride = lineStride;
}

// Strip rows that are rows of TGA pixels: blue, green, red (and the fourth
// channel at position 3).
void SetInterleavedLayout(HostParamBlock* params, int16_t lastChannel, int16_t pixelStride)
{
    params->firstChannel = 0;
    params->lastChannel = lastChannel;
    params->pixelStride = pixelStride;
    params->channelStride = 1;
    params->channelOrder[0] = 2;
    params->channelOrder[1] = 1;
    params->channelOrder[2] = 0;
    params->lineStride = static_cast<int32_t>(params->imageCols) * pixelStride;
}

void SetStripLayout(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    const int32_t cols = params->imageCols;

    if (params->colorMode != modeRGB) {
        // Grayscale and indexed: one byte per pixel.
        params->firstChannel = 0;
        params->lastChannel = 0;
        params->pixelStride = 1;
        params->lineStride = static_cast<int32_t>(globals->rowBytes);
    } else if (globals->pixelDepth == 16) {
        // Room for every channel of the image, of which the host fills three.
        SetPlanarLayout(params, cols * params->channelCount);
    } else if (globals->pixelDepth == 24) {
        SetInterleavedLayout(params, 2, 3);
    } else if (params->channelCount == 3) {
        SetPlanarLayout(params, cols * 3);
    } else {
        SetInterleavedLayout(params, 3, 4);
    }
}

// Encoders gather into the data buffer; straight rows need none.
bool NeedsDataBuffer(const GlobalData* globals)
{
    return globals->imageType == 1 || globals->pixelDepth == 16 ||
           (globals->pixelDepth == 32 && globals->params->channelCount == 3);
}

RowEncoder ChooseEncoder(const GlobalData* globals)
{
    const HostParamBlock* params = globals->params;
    if (params->colorMode == modeIndexed)
        return write_uncompressed_indexed;
    if (globals->pixelDepth == 16)
        return write_uncompressed_packedbits;
    if (globals->pixelDepth == 32 && params->channelCount == 3)
        return write_uncompressed_insert;
    return nullptr;
}

bool AbortRequested(GlobalData* globals)
{
    if ((globals->params->testAbort() & 0xFF) == 0)
        return false;
    globals->result = kErrCancelled;
    return true;
}

void StartWriting(GlobalData* globals, const FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    SetStripLayout(globals);
    globals->bytesLeft = NeedsDataBuffer(globals) ? static_cast<uint32_t>(layout->imageDataSize) : 0;

    if (AllocateBuffers(globals, params->lineStride) != noErr) {
        ReleaseBuffers(globals);
        return;
    }
    if (WriteHeader(globals) != noErr)
        return;
    if (globals->colorMapType == 1 && WriteColorMap(globals) != noErr)
        return;

    // The first band is the bottom of the image: files are stored bottom-up.
    globals->rowsDone = 0;
    globals->rowsInStrip = params->imageRows < globals->stripRows ? params->imageRows : globals->stripRows;
    params->areaLeft = 0;
    params->areaRight = params->imageCols;
    params->areaBottom = static_cast<int16_t>(params->imageRows - globals->rowsDone);
    params->areaTop = static_cast<int16_t>(params->areaBottom - globals->rowsInStrip);
}

// Encodes the band in the strip, bottom row first. Returns false when the
// step must end.
bool WriteBand(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    const size_t stride = static_cast<size_t>(params->lineStride);
    uint8_t* bottom = globals->stripBuffer + static_cast<size_t>(globals->rowsInStrip - 1) * stride;
    const RowEncoder encode = ChooseEncoder(globals);

    for (int16_t i = 0; i < globals->rowsInStrip; ++i) {
        if (AbortRequested(globals))
            return false;
        if (encode == nullptr) {
            write_uncompressed(globals, bottom);
            if (globals->result != noErr)
                return false;
            return !AbortRequested(globals);
        }
        encode(globals, bottom - static_cast<size_t>(i) * stride);
        if (globals->result != noErr)
            return false;
        ++globals->rowsDone;
        params->updateProgress(globals->rowsDone, params->imageRows);
    }
    return true;
}

// The last band is in the file: what the data buffer still holds, then the
// directory and block the plan made room for, then the footer. The sequence
// stops at the first failure, so a file whose end failed gets no footer.
void FinishFile(GlobalData* globals)
{
    HostParamBlock* params = globals->params;

    params->pixelData = nullptr;
    if (globals->bufPos != 0)
        WriteDataBuffer(globals);
    // The same test as the plan's: a block needs both its handle and a size.
    if (globals->result == noErr && params->resourceBlock != nullptr && params->resourceBlockSize != 0) {
        if (WriteDirectory(globals) == noErr)
            WriteImageRsrcData(globals);
    }
    if (globals->result == noErr)
        WriteFooter(globals);
}

void ContinueWriting(GlobalData* globals)
{
    HostParamBlock* params = globals->params;

    if (globals->rowsInStrip >= 1 && !WriteBand(globals))
        return;

    const int16_t rowsLeft = static_cast<int16_t>(params->imageRows - globals->rowsDone);
    globals->rowsInStrip = rowsLeft < globals->stripRows ? rowsLeft : globals->stripRows;
    params->areaBottom = rowsLeft;
    params->areaTop = static_cast<int16_t>(params->areaBottom - globals->rowsInStrip);

    if (globals->rowsInStrip == 0)
        FinishFile(globals);
}

} // namespace

extern "C" void DoWriteStart(GlobalData* globals)
{
    HostParamBlock* params = globals->params;

    // Without a record no Estimate Start has planned this file: nothing is
    // written.
    if (params->persistentInfo == nullptr) {
        globals->result = kErrUnsupported;
        return;
    }

    HLock(params->persistentInfo);
    StartWriting(globals, LayoutOf(globals));
    HUnlock(params->persistentInfo);
}

extern "C" void DoWriteContinue(GlobalData* globals)
{
    HostParamBlock* params = globals->params;

    // Only a successful Write Start leaves a strip to encode from; after a
    // failed one the strip buffer is gone.
    if (params->persistentInfo == nullptr || globals->stripBufferID == 0) {
        globals->result = kErrUnsupported;
        return;
    }

    HLock(params->persistentInfo);
    ContinueWriting(globals);
    HUnlock(params->persistentInfo);
}
