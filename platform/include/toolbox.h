/*
 * toolbox.h: the Macintosh Toolbox calls that a file-format plug-in makes,
 * as this project's stand-in (libtoolbox.so) supplies them.
 *
 * The plug-in includes this header and leaves every symbol declared here
 * undefined; the host process provides them at load time, as the real
 * platform would. Names, argument orders and result codes are those of the
 * classic calls. Everything here has C linkage and fixed-width scalar types,
 * so the same declarations serve a 32-bit and a 64-bit build.
 */
#ifndef TOOLBOX_H
#define TOOLBOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Scalar types ------------------------------------------------------ */

typedef int16_t OSErr;
typedef unsigned char Boolean; /* tested on its low 8 bits only */
typedef char* Ptr;
typedef Ptr* Handle;
typedef int32_t Size;
typedef int32_t Fixed;   /* 16.16 fixed point */
typedef uint32_t OSType; /* four characters, the first in the top byte */

enum { kFalse = 0, kTrue = 1 };

/* Builds an OSType from a four-character literal: TB_FOURCC('D','L','O','G'). */
#define TB_FOURCC(a, b, c, d) \
    (((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d))

/* ---- Result codes of the classic Toolbox -------------------------------- */

enum {
    noErr = 0,
    dirFulErr = -33,
    dskFulErr = -34,   /* disk full */
    ioErr = -36,       /* I/O error */
    eofErr = -39,      /* end of file: a short read delivers what it read */
    posErr = -40,      /* position before the start of the file */
    tmfoErr = -42,     /* too many files open */
    fnfErr = -43,      /* file not found */
    wPrErr = -44,      /* volume locked */
    fLckdErr = -45,    /* file locked */
    fBsyErr = -47,     /* file busy */
    opWrErr = -49,     /* file already open for writing */
    paramErr = -50,
    rfNumErr = -51,    /* bad reference number */
    permErr = -54,     /* permission denied at open */
    wrPermErr = -61,   /* no write permission on this path */
    memFullErr = -108, /* out of memory */
    nilHandleErr = -109,
    memWZErr = -111,   /* a handle that is not a live handle */
    memSCErr = -116,   /* a negative size */
    resNotFound = -192,
    gestaltUndefSelectorErr = -5551
};

/* ---- Memory Manager ----------------------------------------------------- */

/* A relocatable block: the Handle points at a master pointer, which points
 * at the block. The block moves unless the handle is locked. */
Handle NewHandleClear(Size byteCount);
Handle NewHandle(Size byteCount);
OSErr MemError(void);
void HLock(Handle h);
void HUnlock(Handle h);
void HPurge(Handle h);
void HNoPurge(Handle h);
void DisposeHandle(Handle h);
Size GetHandleSize(Handle h);

/* ---- File Manager ------------------------------------------------------- */

/* Positioning modes of SetFPos. The plug-in uses fsFromStart only. */
enum { fsAtMark = 0, fsFromStart = 1, fsFromLEOF = 2, fsFromMark = 3 };

OSErr FSRead(int16_t refNum, int32_t* count, void* buffer);
OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer);
OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOffset);
OSErr GetFPos(int16_t refNum, int32_t* position);
OSErr GetEOF(int16_t refNum, int32_t* logEOF);

/* ---- Geometry and QuickDraw --------------------------------------------- */

typedef struct Point {
    int16_t v;
    int16_t h;
} Point;

typedef struct Rect {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
} Rect;

/* A region; the stand-in keeps rectangular regions only. */
typedef struct Region {
    int16_t rgnSize;
    Rect rgnBBox;
} Region;
typedef Region* RgnPtr;
typedef RgnPtr* RgnHandle;

/* A graphics device; gdRect is its rectangle in global coordinates. */
typedef struct GDevice {
    int16_t gdRefNum;
    int16_t gdID;
    int16_t gdType;
    Rect gdRect;
} GDevice;
typedef GDevice* GDPtr;
typedef GDPtr* GDHandle;

void PenNormal(void);
void PenSize(int16_t width, int16_t height);
void MoveTo(int16_t h, int16_t v);
void LineTo(int16_t h, int16_t v);
void FrameRect(const Rect* r);
void FrameRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight);
void InsetRect(Rect* r, int16_t dh, int16_t dv);
void OffsetRect(Rect* r, int16_t dh, int16_t dv);
GDHandle GetMainDevice(void);
void InitCursor(void);

/* ---- Window Manager ----------------------------------------------------- */

typedef struct TBWindow* WindowPtr; /* opaque; a dialog is a window */
typedef WindowPtr GrafPtr;

/* FindWindow part codes. */
enum {
    inDesk = 0,
    inMenuBar = 1,
    inSysWindow = 2,
    inContent = 3,
    inDrag = 4,
    inGrow = 5,
    inGoAway = 6
};

int16_t FindWindow(Point where, WindowPtr* window);
void DragWindow(WindowPtr window, Point startPt, const Rect* limitRect);
/* The reference constant is pointer-wide, so it can carry an address. */
long GetWRefCon(WindowPtr window);
void SetWRefCon(WindowPtr window, long refCon);
RgnHandle GetGrayRgn(void);
void SetPort(GrafPtr port);
void GetPort(GrafPtr* port);

/* ---- Events ------------------------------------------------------------- */

enum {
    nullEvent = 0,
    mouseDown = 1,
    mouseUp = 2,
    keyDown = 3,
    keyUp = 4,
    autoKey = 5,
    updateEvt = 6,
    diskEvt = 7,
    activateEvt = 8
};

/* Modifier bits of EventRecord.modifiers. */
enum {
    activeFlag = 0x0001,
    btnState = 0x0080,
    cmdKey = 0x0100,
    shiftKey = 0x0200,
    alphaLock = 0x0400,
    optionKey = 0x0800,
    controlKey = 0x1000
};

typedef struct EventRecord {
    int16_t what;      /* event kind */
    uint32_t message;  /* key events: character code in the low byte; update and activate: the window */
    uint32_t when;     /* ticks since start-up */
    Point where;       /* global coordinates */
    uint16_t modifiers;
} EventRecord;

/* ---- Resource Manager --------------------------------------------------- */

Handle GetResource(OSType theType, int16_t theID);
OSErr ResError(void);

/* ---- Control Manager ---------------------------------------------------- */

typedef struct TBControl* ControlPtr; /* opaque */
typedef ControlPtr* ControlHandle;

int16_t GetCtlValue(ControlHandle control);
void SetCtlValue(ControlHandle control, int16_t value);
/* Part codes: 0 normal, 1..253 that part highlighted, 255 inactive. */
void HiliteControl(ControlHandle control, int16_t hiliteState);

/* ---- Dialog Manager ----------------------------------------------------- */

typedef WindowPtr DialogPtr;

/* The record of a 'DLOG' resource, as GetResource loads it. */
typedef struct DialogTemplate {
    Rect boundsRect;   /* global coordinates of the window's content */
    int16_t procID;    /* window definition ID: 'WDEF' number x 16 + variant */
    Boolean visible;
    Boolean filler1;
    Boolean goAwayFlag;
    Boolean filler2;
    int32_t refCon;
    int16_t itemsID;   /* number of the 'DITL' resource */
    unsigned char title[256]; /* Pascal string: length byte, then the characters */
} DialogTemplate;
typedef DialogTemplate* DialogTPtr;
typedef DialogTPtr* DialogTHndl;

/* Dialog item types; itemDisable is a flag added to any of them. */
enum {
    userItem = 0,
    ctrlItem = 4,
    btnCtrl = 0,
    chkCtrl = 1,
    radCtrl = 2,
    statText = 8,
    editText = 16,
    iconItem = 32,
    picItem = 64,
    itemDisable = 128
};

/* A user item's handle is its drawing procedure, cast to Handle. */
typedef void (*UserItemProcPtr)(DialogPtr dialog, int16_t item);
typedef Boolean (*ModalFilterProcPtr)(DialogPtr dialog, EventRecord* event, int16_t* itemHit);

DialogPtr GetNewDialog(int16_t dialogID, void* storage, WindowPtr behind);
void ModalDialog(ModalFilterProcPtr filterProc, int16_t* itemHit);
void DisposDialog(DialogPtr dialog);
void GetDItem(DialogPtr dialog, int16_t item, int16_t* itemType, Handle* itemHandle, Rect* box);
void SetDItem(DialogPtr dialog, int16_t item, int16_t itemType, Handle itemHandle, const Rect* box);

/* ---- Others ------------------------------------------------------------- */

OSErr Gestalt(OSType selector, int32_t* response);
void Delay(int32_t numTicks, int32_t* finalTicks);
uint32_t TickCount(void);

#ifdef __cplusplus
}
#endif

#endif /* TOOLBOX_H */
