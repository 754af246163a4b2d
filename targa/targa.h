/*
 * targa.h: the Targa (TGA) file-format plug-in's records and procedures.
 *
 * A TGA file, as this plug-in reads and writes it (numbers little-endian):
 *
 *   offset 0   header, 18 bytes: ID length, colour map type, image type,
 *              first colour map index, colour map length, entry bits,
 *              x and y origin, width, height, pixel depth, image descriptor
 *   18         image ID, ID length bytes (skipped on reading, never written)
 *   18 + ID    colour map, length x (entry bits + 7) / 8 bytes
 *   ...        pixel data, uncompressed or run-length encoded
 *   ...        developer directory: a count, then entries of tag, offset,
 *              size; tag 20 carries the host's image-resource block
 *   ...        extension area (accounted for, never read or written)
 *   EOF - 26   footer: extension offset, directory offset,
 *              "TRUEVISION-XFILE", ".", 0
 *
 * All state lives in GlobalData (one record per plug-in instance, in a handle
 * the host keeps between calls) and in FileLayout (one per document, in the
 * host's persistentInfo handle). Every procedure takes the globals first and
 * reports failure only through globals->result.
 */
#ifndef TARGA_H
#define TARGA_H

#include <stdint.h>

#include "host_interface.h"
#include "targa_host.h"
#include "toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits ------------------------------------------------------------- */

static const int32_t kSignatureSize = 16;
static const int32_t kDirectoryEntrySize = 10;
static const uint16_t kResourceTag = 20;        /* developer-directory tag of the host's block */
static const uint32_t kMaxStripBytes = 0x10000; /* a strip holds at most 64 KiB of whole rows */

/* 72 pixels per inch in 16.16 fixed point. */
#define kResolution72 ((Fixed)0x00480000)

/* ---- GlobalData --------------------------------------------------------- */

typedef struct GlobalData {
    HostParamBlock* params;  /* the parameter block of the current call */
    int16_t result;          /* 0 = success; the first failure stays and ends the step */

    /* The data buffer: file-side bytes, consumed on reading, filled on writing. */
    uint16_t bufPos;         /* bytes consumed (reading) or filled (writing) */
    uint16_t bufSize;        /* capacity of the data buffer */
    uint32_t bytesLeft;      /* pixel-data bytes not yet passed through the buffer */
    uint8_t* dataBuffer;
    BufferID dataBufferID;
    uint8_t* stripBuffer;    /* host-side pixels of one band */
    BufferID stripBufferID;
    uint8_t* lineBuffer;     /* decoded bytes of the run-length decoder */
    BufferID lineBufferID;

    uint32_t rowBytes;       /* bytes of one image row in the file */
    int16_t stripRows;       /* rows one strip holds */
    int16_t rowsInStrip;     /* rows of the strip exchanged now */
    int16_t rowsDone;        /* rows transferred so far */

    uint8_t compressed;      /* pixel data is run-length encoded */
    uint8_t rightToLeft;     /* pixels of a row run right to left in the file */
    uint8_t bottomUp;        /* rows run bottom to top in the file */
    uint8_t hasFooter;       /* the file ends in a valid TGA 2.0 footer */
    uint8_t pixelDepth;      /* bits per pixel of the file */
    uint8_t imageDescriptor; /* header byte 17: attribute bits, bit 4 right-to-left, bit 5 top-down */
    uint8_t imageType;       /* base type 1 colour-mapped, 2 true-colour, 3 grayscale */
    uint8_t colorMapType;    /* 0 none, 1 present */
    int16_t colorMapFirst;   /* index of the first colour map entry */
    int16_t colorMapLength;  /* number of colour map entries */
    uint8_t colorMapEntryBits;

    char signature[kSignatureSize]; /* "TRUEVISION-XFILE", no terminator */

    uint16_t lineFill;       /* decoded bytes waiting in the line buffer */
    uint16_t lineBufferSize; /* capacity of the line buffer; 0 = none */

    int32_t resourceOffset;  /* file offset of the image-resource block */
    int32_t resourceSize;    /* size of the block read from a file; 0 = none */
    Handle resourceHandle;   /* the block read from a file */
    int16_t directoryCount;  /* developer-directory entries: 0 or 1 */

    /* Bytes the last refill loaded into the data buffer: where its valid bytes
     * end. A short last refill leaves stale bytes beyond this. */
    uint16_t bufFill;
} GlobalData;

/* FileLayout, the per-document record, is in targa_host.h. */

enum { kDefaultDepth = 24 };

/* ---- Entry point and dispatch (entry.cpp) -------------------------------- */

__attribute__((visibility("default"))) void main_entry(short selector, HostParamBlock* params, long* globalsSlot,
                                                       short* result);
void Dispatch(short selector, HostParamBlock* params, GlobalData* globals, short* result);
void InitGlobals(GlobalData* globals);

void DoAbout(GlobalData* globals);
void DoReadPrepare(GlobalData* globals);
void DoReadStart(GlobalData* globals);
void DoReadContinue(GlobalData* globals);
void DoReadFinish(GlobalData* globals);
void DoOptionsPrepare(GlobalData* globals);
void DoOptionsStart(GlobalData* globals);
void DoOptionsContinue(GlobalData* globals);
void DoOptionsFinish(GlobalData* globals);
void DoEstimatePrepare(GlobalData* globals);
void DoEstimateStart(GlobalData* globals);
void DoEstimateContinue(GlobalData* globals);
void DoEstimateFinish(GlobalData* globals);
void DoWritePrepare(GlobalData* globals);
void DoWriteStart(GlobalData* globals);
void DoWriteContinue(GlobalData* globals);
void DoWriteFinish(GlobalData* globals);

/* ---- Work buffers and the layout record (buffers.cpp) ------------------- */

int16_t AllocateRevertInfo(GlobalData* globals);
int16_t AllocateBuffers(GlobalData* globals, int32_t lineStride);
void ReleaseBuffers(GlobalData* globals);

/* ---- Little-endian primitives (byteio.cpp) ------------------------------ */

uint8_t readBYTE(GlobalData* globals);
uint16_t readWORD(GlobalData* globals);
uint32_t readDWORD(GlobalData* globals);
void readCount(GlobalData* globals, void* buffer, int32_t count);
void writeBYTE(GlobalData* globals, uint32_t value);
void writeWORD(GlobalData* globals, uint32_t value);
void writeDWORD(GlobalData* globals, uint32_t value);
void writeCount(GlobalData* globals, const void* buffer, int32_t count);

/* ---- Header and colour map (header.cpp) --------------------------------- */

int16_t ReadHeader(GlobalData* globals);
int16_t ReadColorMap(GlobalData* globals);
int16_t WriteHeader(GlobalData* globals);
int16_t WriteColorMap(GlobalData* globals);

/* ---- Footer, developer directory, image-resource block (footer.cpp) ----- */

int16_t ReadFooter(GlobalData* globals);
int16_t ReadDirectory(GlobalData* globals);
int16_t ReadImageRsrcData(GlobalData* globals);
int16_t WriteDirectory(GlobalData* globals);
int16_t WriteImageRsrcData(GlobalData* globals);
int16_t WriteFooter(GlobalData* globals);

/* ---- Reading pixels (read_rows.cpp, rle.cpp) ---------------------------- */

void ReadDataBuffered(GlobalData* globals);
void read_uncompressed(GlobalData* globals, uint8_t* row);
void read_uncompressed_indexed(GlobalData* globals, uint8_t* row);
void read_uncompressed_packedbits(GlobalData* globals, uint8_t* row);
void read_uncompressed_right(GlobalData* globals, uint8_t* row);
void read_compressed(GlobalData* globals, uint8_t* row);
void decodedRLE(GlobalData* globals, uint8_t* row);
void decodedRLE_right(GlobalData* globals, uint8_t* row);

/* ---- Writing pixels (write_rows.cpp) ------------------------------------ */

void WriteDataBuffer(GlobalData* globals);
void write_uncompressed(GlobalData* globals, uint8_t* row);
void write_uncompressed_indexed(GlobalData* globals, uint8_t* row);
void write_uncompressed_packedbits(GlobalData* globals, uint8_t* row);
void write_uncompressed_insert(GlobalData* globals, uint8_t* row);

/* ---- Helpers shared by the phases --------------------------------------- */

/* The layout record, reached through persistentInfo's master pointer; only
 * valid while the handle is locked. The Memory Manager aligns every block
 * for any record, so the block's bytes may be taken as the record. */
static inline FileLayout* LayoutOf(GlobalData* globals)
{
    return (FileLayout*)(void*)*globals->params->persistentInfo;
}

#ifdef __cplusplus
}
#endif

#endif /* TARGA_H */
