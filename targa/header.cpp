// The TGA header and colour map: read and validated when a file is opened,
// written when one is saved. The writer mirrors the reader field for field;
// every field goes through the byte primitives, so nothing depends on the
// processor's byte order or on how a compiler would pack a record.

#include "pixels.h"

namespace {

// Header fields in file order, as the reader sees them before they are
// stored; the image ID itself is skipped by position.
struct HeaderFields {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntryBits;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t imageDescriptor;
};

// Image types above this are the run-length encoded forms of types 1 to 3.
const uint8_t kRunLengthTypeOffset = 8;
const uint8_t kFirstBaseType = 1;  // colour-mapped
const uint8_t kLastBaseType = 3;   // grayscale
const int16_t kPaletteEntries = 256; // the host's palette tables

// Each read is tested at once; the first failure ends the header.
bool ReadHeaderFields(GlobalData* globals, HeaderFields* fields)
{
    fields->idLength = readBYTE(globals);
    if (globals->result != noErr)
        return false;
    fields->colorMapType = readBYTE(globals);
    if (globals->result != noErr)
        return false;
    fields->imageType = readBYTE(globals);
    if (globals->result != noErr)
        return false;
    fields->colorMapFirst = readWORD(globals);
    if (globals->result != noErr)
        return false;
    fields->colorMapLength = readWORD(globals);
    if (globals->result != noErr)
        return false;
    fields->colorMapEntryBits = readBYTE(globals);
    if (globals->result != noErr)
        return false;
    (void)readWORD(globals); // x origin: the host places the image itself
    if (globals->result != noErr)
        return false;
    (void)readWORD(globals); // y origin
    if (globals->result != noErr)
        return false;
    fields->width = readWORD(globals);
    if (globals->result != noErr)
        return false;
    fields->height = readWORD(globals);
    if (globals->result != noErr)
        return false;
    fields->pixelDepth = readBYTE(globals);
    if (globals->result != noErr)
        return false;
    fields->imageDescriptor = readBYTE(globals);
    return globals->result == noErr;
}

void ReadHeaderLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    if (SetFPos(params->fileRef, fsFromStart, 0) != noErr) {
        globals->result = kErrBadFile;
        return;
    }
    HeaderFields fields{};
    if (!ReadHeaderFields(globals, &fields)) {
        globals->result = kErrBadFile;
        return;
    }

    // Width as a signed 16-bit value times whole bytes per pixel, in 32 bits:
    // at most 32767 x 31, so the product cannot overflow.
    const int32_t width = static_cast<int16_t>(fields.width);
    const int32_t height = static_cast<int16_t>(fields.height);
    globals->rowBytes = static_cast<uint32_t>(width * (fields.pixelDepth / 8));
    globals->pixelDepth = fields.pixelDepth;
    globals->compressed = fields.imageType > kRunLengthTypeOffset ? 1 : 0;
    globals->imageDescriptor = fields.imageDescriptor;
    globals->colorMapType = fields.colorMapType;
    globals->colorMapFirst = static_cast<int16_t>(fields.colorMapFirst);
    globals->colorMapLength = static_cast<int16_t>(fields.colorMapLength);
    globals->colorMapEntryBits = fields.colorMapEntryBits;
    globals->imageType = globals->compressed ? static_cast<uint8_t>(fields.imageType - kRunLengthTypeOffset)
                                             : fields.imageType;

    if (globals->colorMapType > 1 || globals->imageType < kFirstBaseType || globals->imageType > kLastBaseType) {
        globals->result = kErrBadFile;
        return;
    }

    params->imageCols = static_cast<int16_t>(fields.width);
    params->imageRows = static_cast<int16_t>(fields.height);
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) {
        globals->result = kErrBadFile;
        return;
    }

    // Colour map length (signed 16-bit) times at most 4 bytes an entry fits
    // 32 bits. Height times rowBytes may not (30000 x 120000), so it is
    // formed in 64 bits and kept as the record's 32 bits; the read phase
    // bounds the pixel data by the file, never by this size.
    layout->idLength = fields.idLength;
    layout->colorMapOffset = kHeaderSize + layout->idLength;
    layout->colorMapSize = globals->colorMapType != 0
                               ? globals->colorMapLength * ((globals->colorMapEntryBits + 7) / 8)
                               : 0;
    layout->imageDataOffset = layout->colorMapOffset + layout->colorMapSize;
    layout->imageDataSize = static_cast<int32_t>(static_cast<uint32_t>(height * static_cast<int64_t>(globals->rowBytes)));
    if (layout->idLength == 0)
        layout->idOffset = -1;
    if (layout->colorMapSize == 0)
        layout->colorMapOffset = -1;
}

void ReadColorMapLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    if (layout->colorMapOffset == -1 || SetFPos(params->fileRef, fsFromStart, layout->colorMapOffset) != noErr) {
        globals->result = kErrBadFile;
        return;
    }
    if (globals->colorMapFirst < 0 || globals->colorMapLength <= 0) {
        globals->result = kErrBadFile;
        return;
    }
    const uint8_t bits = globals->colorMapEntryBits;
    if (bits != 15 && bits != 16 && bits != 24 && bits != 32) {
        globals->result = kErrBadFile;
        return;
    }

    // Indices of 256 and above have no palette position; the entries for
    // them are left unread.
    for (int32_t k = 0; k < globals->colorMapLength && globals->colorMapFirst + k < kPaletteEntries; ++k) {
        const int32_t position = kPaletteEntries - 1 - (globals->colorMapFirst + k);
        uint8_t red = 0;
        uint8_t green = 0;
        uint8_t blue = 0;
        if (bits == 15 || bits == 16) {
            const uint32_t lo = readBYTE(globals);
            const uint32_t hi = readBYTE(globals);
            Split16(lo, hi, &red, &green, &blue);
        } else {
            blue = readBYTE(globals);
            green = readBYTE(globals);
            red = readBYTE(globals);
            if (bits == 32)
                (void)readBYTE(globals); // alpha: the host's palette has none
        }
        if (globals->result != noErr) {
            globals->result = kErrBadFile;
            return;
        }
        params->paletteRed[position] = red;
        params->paletteGreen[position] = green;
        params->paletteBlue[position] = blue;
    }
}

void WriteHeaderLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    globals->result = SetFPos(params->fileRef, fsFromStart, 0);
    if (globals->result != noErr)
        return;

    writeBYTE(globals, layout->idLength);
    writeBYTE(globals, globals->colorMapType);
    writeBYTE(globals, globals->imageType);
    if (globals->result != noErr)
        return;

    writeWORD(globals, static_cast<uint16_t>(globals->colorMapFirst));
    writeWORD(globals, static_cast<uint16_t>(globals->colorMapLength));
    writeBYTE(globals, globals->colorMapEntryBits);
    if (globals->result != noErr)
        return;

    writeWORD(globals, 0); // x origin
    writeWORD(globals, 0); // y origin
    writeWORD(globals, static_cast<uint16_t>(params->imageCols));
    writeWORD(globals, static_cast<uint16_t>(params->imageRows));
    writeBYTE(globals, globals->pixelDepth);
    writeBYTE(globals, globals->imageDescriptor);
}

void WriteColorMapLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    globals->result = SetFPos(params->fileRef, fsFromStart, layout->colorMapOffset);
    if (globals->result != noErr)
        return;

    // Entry i comes from palette position length - 1 - i: the inverse of the
    // reversed placement on reading. A position outside the palette tables
    // (a length above 256, which no plan makes) is written as black rather
    // than read from beyond them.
    for (int32_t i = globals->colorMapFirst; i < globals->colorMapLength; ++i) {
        const int32_t position = globals->colorMapLength - 1 - i;
        const bool inPalette = position >= 0 && position < kPaletteEntries;
        writeBYTE(globals, inPalette ? params->paletteBlue[position] : 0);
        writeBYTE(globals, inPalette ? params->paletteGreen[position] : 0);
        writeBYTE(globals, inPalette ? params->paletteRed[position] : 0);
        if (globals->result != noErr)
            return;
    }
}

} // namespace

extern "C" int16_t ReadHeader(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    ReadHeaderLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}

extern "C" int16_t ReadColorMap(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    ReadColorMapLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}

extern "C" int16_t WriteHeader(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    WriteHeaderLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}

extern "C" int16_t WriteColorMap(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    WriteColorMapLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}
