// The work buffers lent by the host for one read or write, and the
// per-document layout record kept in the host's persistentInfo handle.

#include <string.h>

#include "targa.h"

extern "C" int16_t AllocateRevertInfo(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    if (params->persistentInfo != nullptr)
        return globals->result;

    params->persistentInfo = params->newHandle(static_cast<int32_t>(sizeof(FileLayout)));
    if (params->persistentInfo == nullptr) {
        globals->result = kErrNoMemory;
        return globals->result;
    }

    // Written through the master pointer at once: nothing between the
    // allocation and these stores can move memory.
    FileLayout* layout = LayoutOf(globals);
    memset(layout, 0, sizeof(FileLayout));
    layout->depthChosen = 0;
    layout->chosenDepth = kDefaultDepth;
    return globals->result;
}

extern "C" int16_t AllocateBuffers(GlobalData* globals, int32_t lineStride)
{
    HostParamBlock* params = globals->params;
    BufferProcs* suite = params->bufferSuite;

    // A strip holds as many whole rows as fit in 64 KiB, at least one, and
    // never more rows than the image has. The product of a 16-bit row count
    // and a 32-bit stride is formed in 64 bits.
    int64_t stripBytes = static_cast<int64_t>(params->imageRows) * static_cast<int64_t>(lineStride);
    if (stripBytes > static_cast<int64_t>(kMaxStripBytes))
        stripBytes = kMaxStripBytes;
    // A stride of 0 (an image without columns) would divide by zero; it gets
    // the one-row strip that every image gets at least, as does a row count
    // that is not positive.
    globals->stripRows = static_cast<int16_t>(lineStride > 0 && stripBytes > 0 ? stripBytes / lineStride : 0);
    if (globals->stripRows <= 0)
        globals->stripRows = 1;

    globals->result = suite->allocateBuffer(globals->stripRows * lineStride, &globals->stripBufferID);

    if (globals->result == noErr && globals->bytesLeft != 0) {
        globals->bufSize = static_cast<uint16_t>(globals->bytesLeft < kMaxDataBuffer ? globals->bytesLeft
                                                                                      : kMaxDataBuffer);
        globals->result = suite->allocateBuffer(globals->bufSize, &globals->dataBufferID);
    }

    if (globals->result == noErr && globals->lineBufferSize != 0)
        globals->result = suite->allocateBuffer(globals->lineBufferSize, &globals->lineBufferID);

    if (globals->result == noErr && globals->resourceSize != 0) {
        globals->resourceHandle = params->newHandle(globals->resourceSize);
        if (globals->resourceHandle == nullptr)
            globals->result = kErrNoMemory;
    }

    // Nothing is locked, and no strip is published, unless every allocation
    // succeeded; the caller releases a partial set at once.
    if (globals->result == noErr) {
        globals->stripBuffer = reinterpret_cast<uint8_t*>(suite->lockBuffer(globals->stripBufferID, kTrue));
        params->pixelData = reinterpret_cast<Ptr>(globals->stripBuffer);
        if (globals->dataBufferID != 0)
            globals->dataBuffer = reinterpret_cast<uint8_t*>(suite->lockBuffer(globals->dataBufferID, kTrue));
        if (globals->lineBufferID != 0)
            globals->lineBuffer = reinterpret_cast<uint8_t*>(suite->lockBuffer(globals->lineBufferID, kTrue));
    }
    return globals->result;
}

extern "C" void ReleaseBuffers(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    BufferProcs* suite = params->bufferSuite;

    if (globals->dataBufferID != 0) {
        suite->freeBuffer(globals->dataBufferID);
        globals->dataBufferID = 0;
    }
    if (globals->stripBufferID != 0) {
        suite->freeBuffer(globals->stripBufferID);
        globals->stripBufferID = 0;
    }
    if (globals->lineBufferID != 0) {
        suite->freeBuffer(globals->lineBufferID);
        globals->lineBufferID = 0;
    }
    if (globals->resourceHandle != nullptr) {
        params->disposeHandle(globals->resourceHandle);
        globals->resourceHandle = nullptr;
        globals->resourceSize = 0;
    }
}
