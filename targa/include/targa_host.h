/*
 * targa_host.h: what a host may know of the Targa plug-in beyond the host
 * interface: the result codes it returns, the limits of the files it reads
 * and writes, and FileLayout, the per-document record it keeps in the
 * host's persistentInfo handle, which a host may read to show a user but
 * never writes. The plug-in's own records and procedures are in targa.h.
 */
#ifndef TARGA_HOST_H
#define TARGA_HOST_H

#include <stddef.h>
#include <stdint.h>

#include "toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------- */

enum {
    kErrUnsupported = -30500, /* selector, colour mode, image type or depth not supported */
    kErrBadFile = -30501,     /* malformed or unreadable file, or a limit exceeded */
    kErrNoMemory = -108,      /* the host's newHandle gave no handle */
    kErrCancelled = -128,     /* the user stopped, or cancelled the options dialog */
    kErrEndOfData = -19       /* the decoders need more pixel data than the file holds */
};

/* ---- Limits of the files read and written ---------------------------- */

static const int32_t kHeaderSize = 18;
static const int32_t kFooterSize = 26;
static const int16_t kMaxDimension = 30000;   /* widest and tallest image accepted */
static const uint32_t kMaxDataBuffer = 65532; /* the data buffer: fits its 16-bit size, a multiple of 4; the
                                                 longest row of a file read, and so of a file written */

/* ---- FileLayout --------------------------------------------------------- */

/* The per-document record in persistentInfo. Offsets of -1 mark absent
 * sections. The four offsets from colorMapOffset and the four sizes from
 * colorMapSize describe the same four sections in the same order. */
typedef struct FileLayout {
    int32_t fileSize;
    int32_t idOffset;
    int32_t colorMapOffset;
    int32_t imageDataOffset;
    int32_t directoryOffset;
    int32_t extensionOffset;
    int32_t footerOffset;
    uint8_t idLength;
    int32_t colorMapSize;
    int32_t imageDataSize;
    int32_t directorySize;
    int32_t extensionSize;
    uint8_t depthChosen;  /* the options dialog chose a depth for the next Estimate Start */
    uint8_t chosenDepth;  /* 16, 24 or 32 */
} FileLayout;

/* The layout record a document's persistentInfo holds, for reading only and
 * valid until the handle moves; NULL when the handle holds none. */
static inline const FileLayout* ViewFileLayout(Handle persistentInfo)
{
    if (persistentInfo == NULL || *persistentInfo == NULL || GetHandleSize(persistentInfo) < (Size)sizeof(FileLayout))
        return NULL;
    /* The Memory Manager aligns every block for any record. */
    return (const FileLayout*)(const void*)*persistentInfo;
}

#ifdef __cplusplus
}
#endif

#endif /* TARGA_HOST_H */
