// Output layout planning: Estimate Start decides everything about the file to
// be written (type, depth, descriptor, colour map, bytes per row, the place
// and size of every section) and Estimate Finish tells the host its size.
// Nothing here depends on pixel values, so the size is exact.

#include "targa.h"

namespace {

// Every saved colour map: 256 entries of blue, green, red.
constexpr int16_t kSavedColorMapLength = 256;
constexpr uint8_t kSavedColorMapEntryBits = 24;
constexpr int32_t kSavedColorMapSize = 256 * 3;

// The one-entry developer directory: a count word, then tag, offset, size.
constexpr int32_t kSavedDirectorySize = 2 + kDirectoryEntrySize;

// The layout record's offsets and sizes are signed 32-bit fields.
constexpr int64_t kMaxFileSize = INT32_MAX;

// An RGB image gives its first three channels as red, green and blue.
constexpr int kMinRGBChannels = 3;

// The depth of an RGB file: the options dialog's choice, which serves one
// save, or else one byte per channel up to 32 bits.
uint8_t RGBDepth(GlobalData* globals, FileLayout* layout)
{
    if (layout->depthChosen != 0) {
        layout->depthChosen = 0;
        return layout->chosenDepth;
    }
    // Only the channel count's low byte is taken.
    const int proposed = static_cast<uint8_t>(globals->params->channelCount) * 8;
    const uint8_t depth = static_cast<uint8_t>(proposed > 32 ? 32 : proposed);
    layout->chosenDepth = depth;
    return depth;
}

// The image the host offers must be one the plug-in could open again: the
// reader accepts widths and heights of 1 to kMaxDimension.
bool DimensionsSupported(const HostParamBlock* params)
{
    return params->imageCols > 0 && params->imageRows > 0 && params->imageCols <= kMaxDimension &&
           params->imageRows <= kMaxDimension;
}

// Header values by colour mode. Returns false for a mode, channel count or
// depth that cannot be saved, or a row too wide for the reader.
bool PlanHeader(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;
    const uint32_t cols = static_cast<uint32_t>(params->imageCols);

    switch (params->colorMode) {
    case modeGrayscale:
        globals->imageType = 3;
        globals->pixelDepth = 8;
        globals->rowBytes = cols;
        break;
    case modeIndexed:
        globals->imageType = 1;
        globals->pixelDepth = 8;
        globals->colorMapType = 1;
        globals->colorMapFirst = 0;
        globals->colorMapLength = kSavedColorMapLength;
        globals->colorMapEntryBits = kSavedColorMapEntryBits;
        layout->colorMapSize = kSavedColorMapSize;
        globals->rowBytes = cols;
        break;
    case modeRGB:
        // Fewer than three channels, in the whole count or in the low byte
        // the depth comes from, would have the host fill a channel it does
        // not have; a depth other than 16, 24 or 32 gives a file no reader
        // takes.
        if (params->channelCount < kMinRGBChannels || static_cast<uint8_t>(params->channelCount) < kMinRGBChannels)
            return false;
        globals->imageType = 2;
        globals->pixelDepth = RGBDepth(globals, layout);
        if (globals->pixelDepth != 16 && globals->pixelDepth != 24 && globals->pixelDepth != 32)
            return false;
        globals->rowBytes = cols * (globals->pixelDepth == 16 ? 2u : globals->pixelDepth == 24 ? 3u : 4u);
        break;
    default:
        return false;
    }
    // The reader takes rows of at most kMaxDataBuffer bytes (16383 pixels at
    // 32 bits, 21844 at 24); a wider row would save a file the plug-in
    // refuses to open.
    return globals->rowBytes <= kMaxDataBuffer;
}

void PlanLayout(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    globals->resourceOffset = 0;
    globals->resourceSize = 0;
    globals->lineBufferSize = 0;
    globals->colorMapType = 0;
    globals->colorMapFirst = 0;
    globals->colorMapLength = 0;
    globals->colorMapEntryBits = 0;
    globals->bufPos = 0;
    globals->bufSize = 0;
    globals->bytesLeft = 0;

    layout->idOffset = kHeaderSize;
    layout->idLength = 0;
    layout->colorMapSize = 0;
    layout->colorMapOffset = layout->idOffset;

    if (!DimensionsSupported(params) || !PlanHeader(globals, layout)) {
        globals->result = kErrUnsupported;
        return;
    }

    // A block is planned only when the host gives both the handle and a
    // size: a size alone would leave a gap before the footer, a handle alone
    // offsets to nothing. A negative size is no block the file can hold.
    const bool hasBlock = params->resourceBlock != nullptr && params->resourceBlockSize != 0;
    if (hasBlock && params->resourceBlockSize < 0) {
        globals->result = kErrUnsupported;
        return;
    }

    // The whole file, reckoned wide before any offset is stored: each must
    // fit the record's signed 32-bit fields.
    const int64_t dataSize = static_cast<int64_t>(params->imageRows) * static_cast<int64_t>(globals->rowBytes);
    const int64_t directorySize = hasBlock ? kSavedDirectorySize + static_cast<int64_t>(params->resourceBlockSize) : 0;
    const int64_t fileSize = kHeaderSize + layout->colorMapSize + dataSize + directorySize + kFooterSize;
    if (fileSize > kMaxFileSize) {
        globals->result = kErrUnsupported;
        return;
    }

    layout->imageDataOffset = layout->colorMapOffset + layout->colorMapSize;
    layout->imageDataSize = static_cast<int32_t>(dataSize);
    layout->directoryOffset = layout->imageDataOffset + layout->imageDataSize;

    if (hasBlock) {
        globals->directoryCount = 1;
        layout->directorySize = kSavedDirectorySize;
        globals->resourceOffset = layout->directoryOffset + kSavedDirectorySize;
    } else {
        globals->directoryCount = 0;
        layout->directorySize = 0;
        globals->resourceOffset = 0;
    }

    layout->extensionSize = 0;
    if (hasBlock)
        layout->directorySize += params->resourceBlockSize;
    layout->extensionOffset = layout->directoryOffset + layout->directorySize;
    layout->footerOffset = layout->extensionOffset;
    layout->fileSize = layout->footerOffset + kFooterSize;

    // Absent sections; footerOffset was taken before, so it keeps the real
    // position of the footer.
    if (layout->idLength == 0)
        layout->idOffset = -1;
    if (layout->colorMapSize == 0)
        layout->colorMapOffset = -1;
    if (layout->imageDataSize == 0)
        layout->imageDataOffset = -1;
    if (layout->directorySize == 0)
        layout->directoryOffset = -1;
    if (layout->extensionSize == 0)
        layout->extensionOffset = -1;

    // Low four bits: attribute bits per pixel. Bits 4 and 5 stay clear: rows
    // bottom-up, pixels left to right. A 16-bit pixel's top bit is written 0
    // and declared as no attribute bit: readers disagree on which value of a
    // declared bit means opaque, and every reader takes a pixel with none as
    // opaque.
    globals->imageDescriptor = globals->pixelDepth == 16 || globals->pixelDepth == 24 ? 0 : 8;

    params->pixelData = nullptr;
    params->lineStride = 0;
    params->areaLeft = 0;
    params->areaRight = 0;
    params->areaBottom = 0;
    params->areaTop = 0;
}

} // namespace

extern "C" void DoEstimateStart(GlobalData* globals)
{
    HostParamBlock* params = globals->params;

    // A host that skipped the Options phase still gets a record, and with it
    // the depth derived from the channel count.
    if (params->persistentInfo == nullptr && AllocateRevertInfo(globals) != noErr)
        return;

    HLock(params->persistentInfo);
    PlanLayout(globals, LayoutOf(globals));
    HUnlock(params->persistentInfo);
}

extern "C" void DoEstimateFinish(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    params->pixelData = nullptr;

    // Only a failed Estimate Start leaves a document without a record; there
    // is no size to report.
    if (params->persistentInfo == nullptr) {
        globals->result = kErrUnsupported;
        return;
    }

    HLock(params->persistentInfo);
    const FileLayout* layout = LayoutOf(globals);
    params->estimateLow = layout->fileSize;
    params->estimateHigh = layout->fileSize;
    HUnlock(params->persistentInfo);
}
