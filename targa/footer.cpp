// The TGA 2.0 footer, the developer directory and the host's image-resource
// block that the directory's tag-20 entry points to.
//
// Footer, the last 26 bytes of a file:
//   0   extension area offset, 4 bytes (0 = none)
//   4   developer directory offset, 4 bytes (0 = none)
//   8   "TRUEVISION-XFILE"
//   24  "."
//   25  0
// Developer directory: a 16-bit count, then entries of tag (2 bytes),
// offset (4) and size (4).

#include <string.h>

#include "targa.h"

namespace {

// Reads and writes the tail of a TGA file, using the positions kept in the per-document layout
// record. On opening, ReadFooter fills the record from the end of the file, ReadDirectory follows
// it to the resource block's offset and size in globals, and ReadImageRsrcData fills
// resourceHandle, which must be allocated between those last two steps. On saving, the write
// functions seek to offsets that Estimate Start has already planned. Each exported function locks
// a handle, runs its Locked worker and unlocks again, and the outcome travels in globals->result.
const uint8_t kFooterDot = 0x2E;

// The block moves in chunks no larger than the data buffer.
const int32_t kResourceChunk = static_cast<int32_t>(kMaxDataBuffer);

// The two section offsets are set to 0, the footer's own mark for an absent section, and the end
// of ReadFooterLocked turns them into the record's -1. footerOffset has no such step and gets -1
// here.
void MarkNoFooter(GlobalData* globals, FileLayout* layout)
{
    globals->hasFooter = 0;
    layout->footerOffset = -1;
    layout->extensionOffset = 0;
    layout->directoryOffset = 0;
    layout->extensionSize = 0;
    layout->directorySize = 0;
}

// Needs layout->fileSize to be set beforehand, since the footer is found by counting back from the
// end. A missing footer is a normal result, while a failed seek or read gives kErrBadFile.
void ReadFooterLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    if (layout->fileSize < kFooterSize) {
        // Too short to end in a footer: a file without one, whose header
        // decides whether it can be read.
        MarkNoFooter(globals, layout);
    } else {
        if (SetFPos(params->fileRef, fsFromStart, layout->fileSize - kFooterSize) != noErr) {
            globals->result = kErrBadFile;
            return;
        }
        // Both offsets come before the signature in the file, so they wait in locals: without a
        // matching signature these eight bytes are ordinary file data and must not reach the
        // record.
        const int32_t extensionOffset = static_cast<int32_t>(readDWORD(globals));
        if (globals->result != noErr) {
            globals->result = kErrBadFile;
            return;
        }
        const int32_t directoryOffset = static_cast<int32_t>(readDWORD(globals));
        if (globals->result != noErr) {
            globals->result = kErrBadFile;
            return;
        }
        char signature[kSignatureSize];
        readCount(globals, signature, kSignatureSize);
        if (globals->result != noErr) {
            globals->result = kErrBadFile;
            return;
        }

        if (memcmp(signature, globals->signature, kSignatureSize) != 0) {
            MarkNoFooter(globals, layout);
        } else {
            // Once the signature matches, the file is held to having a footer, so a wrong dot is
            // an error and no longer means "no footer".
            globals->hasFooter = 1;
            const uint8_t dot = readBYTE(globals);
            if (globals->result != noErr || dot != kFooterDot) {
                globals->result = kErrBadFile;
                return;
            }
            (void)readBYTE(globals); // the closing 0, not examined
            if (globals->result != noErr) {
                globals->result = kErrBadFile;
                return;
            }
            layout->footerOffset = layout->fileSize - kFooterSize;
            layout->extensionOffset = extensionOffset;
            layout->directoryOffset = directoryOffset;
            // The footer gives offsets only. The directory with its data is
            // taken to come first, then the extension area, then the footer.
            // Sizes are computed in 64 bits and kept as the record's 32 bits;
            // offsets that make them meaningless are weighed by the caller.
            const int64_t footerAt = layout->footerOffset;
            // With the footer at 974, the extension area at 479 and the directory at 400, the
            // extension gets 974 - 479 = 495 bytes and the directory 974 - 495 - 400 = 79. Without
            // an extension area the directory runs up to the footer: 974 - 400 = 574.
            const int64_t extensionSize = extensionOffset != 0 ? footerAt - extensionOffset : 0;
            const int64_t directorySize = directoryOffset != 0 ? footerAt - extensionSize - directoryOffset : 0;
            layout->extensionSize = static_cast<int32_t>(extensionSize);
            layout->directorySize = static_cast<int32_t>(directorySize);
        }
    }

    // This must follow the size computation, which takes 0 to mean absent. Both the footer and the
    // no-footer path pass through here.
    if (layout->directoryOffset == 0)
        layout->directoryOffset = -1;
    if (layout->extensionOffset == 0)
        layout->extensionOffset = -1;
}

void ReadDirectoryLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    if (SetFPos(params->fileRef, fsFromStart, layout->directoryOffset) != noErr) {
        globals->result = kErrBadFile;
        return;
    }
    // A stored count of 0x8000 or more becomes negative here, so the loop below reads no entries.
    const int16_t count = static_cast<int16_t>(readWORD(globals));
    if (globals->result != noErr) {
        globals->result = kErrBadFile;
        return;
    }
    // Cleared before the search, so a directory without a tag-20 entry leaves a size of 0, for
    // which AllocateBuffers creates no handle.
    globals->directoryCount = 0;
    globals->resourceOffset = 0;
    globals->resourceSize = 0;

    // Only the first tag-20 entry matters; entries after it stay unread.
    for (int16_t entry = 0; entry < count; ++entry) {
        // One test after three reads is enough: a successful read leaves globals->result alone, so
        // an earlier failure is still there.
        const uint16_t tag = readWORD(globals);
        const int32_t offset = static_cast<int32_t>(readDWORD(globals));
        const int32_t size = static_cast<int32_t>(readDWORD(globals));
        if (globals->result != noErr) {
            globals->result = kErrBadFile;
            return;
        }
        if (tag == kResourceTag) {
            // Records that the one entry of interest was found, not how many entries the file has.
            globals->directoryCount = 1;
            globals->resourceOffset = offset;
            globals->resourceSize = size;
            return;
        }
    }
}

// The block must have room for resourceSize bytes. A block of two and a half chunks takes three
// reads, the last one half a chunk long; a size of 0 reads nothing.
void ReadImageRsrcDataLocked(GlobalData* globals, uint8_t* block)
{
    HostParamBlock* params = globals->params;

    if (SetFPos(params->fileRef, fsFromStart, globals->resourceOffset) != noErr) {
        globals->result = kErrBadFile;
        return;
    }
    // A failed read keeps the File Manager's own code.
    for (int32_t done = 0; done < globals->resourceSize;) {
        const int32_t chunk =
            globals->resourceSize - done < kResourceChunk ? globals->resourceSize - done : kResourceChunk;
        readCount(globals, block + done, chunk);
        if (globals->result != noErr)
            return;
        done += chunk;
    }
}

// Writes exactly one entry, 2 + 2 + 4 + 4 = 12 bytes with the count, so it suits only a save that
// has a planned block.
void WriteDirectoryLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    // This assignment replaces any earlier error, so the result of the preceding step has to be
    // tested before this call.
    globals->result = SetFPos(params->fileRef, fsFromStart, layout->directoryOffset);
    if (globals->result != noErr)
        return;
    writeWORD(globals, static_cast<uint16_t>(globals->directoryCount));
    if (globals->result != noErr)
        return;
    writeWORD(globals, kResourceTag);
    if (globals->result != noErr)
        return;
    writeDWORD(globals, static_cast<uint32_t>(globals->resourceOffset));
    if (globals->result != noErr)
        return;
    writeDWORD(globals, static_cast<uint32_t>(params->resourceBlockSize));
}

// Here the length comes from the host's resourceBlockSize, the same value the directory entry and
// the planned file size use.
void WriteImageRsrcDataLocked(GlobalData* globals, const uint8_t* block)
{
    HostParamBlock* params = globals->params;

    globals->result = SetFPos(params->fileRef, fsFromStart, globals->resourceOffset);
    if (globals->result != noErr)
        return;
    for (int32_t done = 0; done < params->resourceBlockSize;) {
        const int32_t chunk =
            params->resourceBlockSize - done < kResourceChunk ? params->resourceBlockSize - done : kResourceChunk;
        writeCount(globals, block + done, chunk);
        if (globals->result != noErr)
            return;
        done += chunk;
    }
}

void WriteFooterLocked(GlobalData* globals, FileLayout* layout)
{
    HostParamBlock* params = globals->params;

    globals->result = SetFPos(params->fileRef, fsFromStart, layout->footerOffset);
    if (globals->result != noErr)
        return;
    // An absent section is 0 in the footer, -1 in the record.
    writeDWORD(globals, layout->extensionSize != 0 ? static_cast<uint32_t>(layout->extensionOffset) : 0);
    if (globals->result != noErr)
        return;
    writeDWORD(globals, layout->directorySize != 0 ? static_cast<uint32_t>(layout->directoryOffset) : 0);
    if (globals->result != noErr)
        return;
    for (int32_t i = 0; i < kSignatureSize; ++i) {
        writeBYTE(globals, static_cast<uint8_t>(globals->signature[i]));
        if (globals->result != noErr)
            return;
    }
    // Neither byte needs its own test: a failure of the first survives a successful second and is
    // returned by WriteFooter.
    writeBYTE(globals, kFooterDot);
    writeBYTE(globals, 0);
}

} // namespace

// persistentInfo must already hold a record. The lock keeps the layout pointer valid across File
// Manager calls, and the separate worker lets its early returns still reach HUnlock.
extern "C" int16_t ReadFooter(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    ReadFooterLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}

extern "C" int16_t ReadDirectory(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    ReadDirectoryLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}

// resourceHandle must be allocated by now, because the handle is dereferenced without a test.
extern "C" int16_t ReadImageRsrcData(GlobalData* globals)
{
    Handle block = globals->resourceHandle;
    HLock(block);
    ReadImageRsrcDataLocked(globals, reinterpret_cast<uint8_t*>(*block));
    HUnlock(block);
    return globals->result;
}

extern "C" int16_t WriteDirectory(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    WriteDirectoryLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}

// The source is the host's own handle, which is locked for the writes and not disposed of here.
extern "C" int16_t WriteImageRsrcData(GlobalData* globals)
{
    Handle block = globals->params->resourceBlock;
    HLock(block);
    WriteImageRsrcDataLocked(globals, reinterpret_cast<const uint8_t*>(*block));
    HUnlock(block);
    return globals->result;
}

extern "C" int16_t WriteFooter(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    WriteFooterLocked(globals, LayoutOf(globals));
    HUnlock(info);
    return globals->result;
}
