// Little-endian byte primitives. Every byte the plug-in moves to or from a
// TGA file passes through one of these: each makes exactly one File Manager
// call at the file's current position and records a failure in
// globals->result, where it stays until the step ends.

#include "targa.h"

namespace {

void Transfer(GlobalData* globals, void* buffer, int32_t count)
{
    int32_t transferred = count;
    const OSErr err = FSRead(globals->params->fileRef, &transferred, buffer);
    if (err != noErr)
        globals->result = err;
}

void Store(GlobalData* globals, const void* buffer, int32_t count)
{
    int32_t transferred = count;
    const OSErr err = FSWrite(globals->params->fileRef, &transferred, buffer);
    if (err != noErr)
        globals->result = err;
}

} // namespace

extern "C" uint8_t readBYTE(GlobalData* globals)
{
    uint8_t bytes[1] = {0};
    Transfer(globals, bytes, 1);
    return bytes[0];
}

extern "C" uint16_t readWORD(GlobalData* globals)
{
    uint8_t bytes[2] = {0, 0};
    Transfer(globals, bytes, 2);
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

extern "C" uint32_t readDWORD(GlobalData* globals)
{
    uint8_t bytes[4] = {0, 0, 0, 0};
    Transfer(globals, bytes, 4);
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

extern "C" void readCount(GlobalData* globals, void* buffer, int32_t count)
{
    Transfer(globals, buffer, count);
}

extern "C" void writeBYTE(GlobalData* globals, uint32_t value)
{
    const uint8_t bytes[1] = {static_cast<uint8_t>(value)};
    Store(globals, bytes, 1);
}

extern "C" void writeWORD(GlobalData* globals, uint32_t value)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF)};
    Store(globals, bytes, 2);
}

extern "C" void writeDWORD(GlobalData* globals, uint32_t value)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
                              static_cast<uint8_t>((value >> 16) & 0xFF), static_cast<uint8_t>((value >> 24) & 0xFF)};
    Store(globals, bytes, 4);
}

extern "C" void writeCount(GlobalData* globals, const void* buffer, int32_t count)
{
    Store(globals, buffer, count);
}
