/*
 * host_interface.h: the interface between the image editor (the host) and a
 * file-format plug-in: the entry point, the selectors and the parameter block
 * with its callbacks. Host and plug-in include this one declaration.
 *
 * The parameter block belongs to the host and is laid out by byte offset. On
 * a 32-bit target every field below sits at the offset written beside it;
 * each gap is declared as a char array of the gap's size there. On a 64-bit
 * target the same declaration takes its natural, wider layout.
 */
#ifndef HOST_INTERFACE_H
#define HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#include "toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Selectors ---------------------------------------------------------- */

enum {
    kSelectorAbout = 0,
    kSelectorReadPrepare = 1,
    kSelectorReadStart = 2,
    kSelectorReadContinue = 3,
    kSelectorReadFinish = 4,
    kSelectorOptionsPrepare = 5,
    kSelectorOptionsStart = 6,
    kSelectorOptionsContinue = 7,
    kSelectorOptionsFinish = 8,
    kSelectorEstimatePrepare = 9,
    kSelectorEstimateStart = 10,
    kSelectorEstimateContinue = 11,
    kSelectorEstimateFinish = 12,
    kSelectorWritePrepare = 13,
    kSelectorWriteStart = 14,
    kSelectorWriteContinue = 15,
    kSelectorWriteFinish = 16
};

/* ---- Colour modes ------------------------------------------------------- */

enum { modeGrayscale = 1, modeIndexed = 2, modeRGB = 3 };

/* ---- Callbacks ---------------------------------------------------------- */

/* Nonzero (low byte) when the user asked to stop. */
typedef Boolean (*TestAbortProc)(void);
/* Rows done so far, of total rows. */
typedef void (*UpdateProgressProc)(int16_t done, int16_t total);
/* A handle of size bytes, contents not cleared; 0 on failure. */
typedef Handle (*NewHandleProc)(int32_t size);
typedef void (*DisposeHandleProc)(Handle h);
/* Takes an event the plug-in's dialog does not handle. */
typedef void (*ProcessEventProc)(EventRecord* event);

/* Host buffer IDs are 32-bit integers; 0 means none. */
typedef int32_t BufferID;

/* On success the slot holds a nonzero ID; a nonzero result is an error code. */
typedef OSErr (*AllocateBufferProc)(int32_t size, BufferID* bufferID);
/* The buffer's first byte; valid until the buffer is freed. moveHigh is always 1. */
typedef Ptr (*LockBufferProc)(BufferID bufferID, Boolean moveHigh);
/* Frees a buffer, locked or not. */
typedef void (*FreeBufferProc)(BufferID bufferID);

/* The host's buffer services: five pointer-sized slots, of which slots 1, 2
 * and 4 are used (byte offsets 4, 8 and 16 on a 32-bit target). */
typedef struct BufferProcs {
    void* reserved0;
    AllocateBufferProc allocateBuffer;
    LockBufferProc lockBuffer;
    void* reserved3;
    FreeBufferProc freeBuffer;
} BufferProcs;

/* ---- The parameter block ------------------------------------------------ */

typedef struct HostParamBlock {
    char gap0[4];                     /*   0 */
    TestAbortProc testAbort;          /*   4 */
    UpdateProgressProc updateProgress;/*   8 */
    int32_t prepareReply;             /*  12 */
    int32_t estimateLow;              /*  16 exact size of the file to be written */
    int32_t estimateHigh;             /*  20 the same */
    char gap24[10];                   /*  24 */
    int16_t fileRef;                  /*  34 File Manager reference number of the open file */
    char gap36[8];                    /*  36 */
    int16_t colorMode;                /*  44 modeGrayscale, modeIndexed or modeRGB */
    int16_t imageRows;                /*  46 */
    int16_t imageCols;                /*  48 */
    int16_t channelDepth;             /*  50 bits per channel */
    int16_t channelCount;             /*  52 */
    char gap54[2];                    /*  54 */
    Fixed resolutionH;                /*  56 pixels per inch, 16.16 */
    Fixed resolutionV;                /*  60 */
    uint8_t paletteRed[256];          /*  64 */
    uint8_t paletteGreen[256];        /* 320 */
    uint8_t paletteBlue[256];         /* 576 */
    Ptr pixelData;                    /* 832 the strip on offer; 0 = none */
    int16_t areaTop;                  /* 836 first image row in the strip */
    int16_t areaLeft;                 /* 838 */
    int16_t areaBottom;               /* 840 the row after the last */
    int16_t areaRight;                /* 842 */
    int16_t firstChannel;             /* 844 */
    int16_t lastChannel;              /* 846 */
    int16_t pixelStride;              /* 848 bytes from one pixel to the next */
    char gap850[2];                   /* 850 */
    int32_t lineStride;               /* 852 bytes from one strip row to the next */
    int32_t channelStride;            /* 856 bytes per unit of channelOrder */
    /* 860: position of channels 0, 1, 2 within a pixel, in units of
     * channelStride. Entry 3 (866) is the host's: the plug-in never writes it,
     * and a fourth channel always sits at position 3. */
    int16_t channelOrder[4];
    char gap868[28];                  /* 868 */
    uint32_t hostSignature;           /* 896 four characters, the first in the top byte */
    char gap900[4];                   /* 900 */
    int16_t modeMask;                 /* 904 bit n set: colour mode n accepted */
    char gap906[2];                   /* 906 */
    Handle persistentInfo;            /* 908 the per-document layout record */
    NewHandleProc newHandle;          /* 912 */
    DisposeHandleProc disposeHandle;  /* 916 */
    Handle resourceBlock;             /* 920 the host's image-resource block; 0 = none */
    int32_t resourceBlockSize;        /* 924 */
    char gap928[44];                  /* 928 */
    BufferProcs* bufferSuite;         /* 972 */
    char gap976[4];                   /* 976 */
    ProcessEventProc processEvent;    /* 980 may be 0 */
} HostParamBlock;

/* ---- The entry point ---------------------------------------------------- */

/* globalsSlot holds the plug-in's globals handle between calls (0 = none yet);
 * long is pointer-wide on every target this project builds for. */
typedef void (*PluginEntryProc)(short selector, HostParamBlock* params, long* globalsSlot, short* result);

#define TARGA_ENTRY_SYMBOL "main_entry"

#ifdef __cplusplus
}
#endif

/* On a 32-bit target the block has exactly the host's byte offsets. */
#if defined(__cplusplus) && UINTPTR_MAX == 0xFFFFFFFFu
#define HPB_AT(field, offset) static_assert(offsetof(HostParamBlock, field) == (offset), #field " must sit at byte " #offset)
HPB_AT(testAbort, 4);
HPB_AT(updateProgress, 8);
HPB_AT(prepareReply, 12);
HPB_AT(estimateLow, 16);
HPB_AT(estimateHigh, 20);
HPB_AT(fileRef, 34);
HPB_AT(colorMode, 44);
HPB_AT(imageRows, 46);
HPB_AT(imageCols, 48);
HPB_AT(channelDepth, 50);
HPB_AT(channelCount, 52);
HPB_AT(resolutionH, 56);
HPB_AT(resolutionV, 60);
HPB_AT(paletteRed, 64);
HPB_AT(paletteGreen, 320);
HPB_AT(paletteBlue, 576);
HPB_AT(pixelData, 832);
HPB_AT(areaTop, 836);
HPB_AT(areaLeft, 838);
HPB_AT(areaBottom, 840);
HPB_AT(areaRight, 842);
HPB_AT(firstChannel, 844);
HPB_AT(lastChannel, 846);
HPB_AT(pixelStride, 848);
HPB_AT(lineStride, 852);
HPB_AT(channelStride, 856);
HPB_AT(channelOrder, 860);
HPB_AT(hostSignature, 896);
HPB_AT(modeMask, 904);
HPB_AT(persistentInfo, 908);
HPB_AT(newHandle, 912);
HPB_AT(disposeHandle, 916);
HPB_AT(resourceBlock, 920);
HPB_AT(resourceBlockSize, 924);
HPB_AT(bufferSuite, 972);
HPB_AT(processEvent, 980);
static_assert(offsetof(BufferProcs, allocateBuffer) == 4, "allocateBuffer must sit at byte 4 of the suite");
static_assert(offsetof(BufferProcs, lockBuffer) == 8, "lockBuffer must sit at byte 8 of the suite");
static_assert(offsetof(BufferProcs, freeBuffer) == 16, "freeBuffer must sit at byte 16 of the suite");
#undef HPB_AT
#endif

#endif /* HOST_INTERFACE_H */
