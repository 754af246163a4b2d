/*
 * toolbox_control.h: the calls that the host program and the tests use to
 * run the Toolbox stand-in. The plug-in never includes this header.
 *
 * Opening and closing files belongs to the host (the plug-in only positions,
 * reads and writes a file the host has opened); the switches let tests make
 * the stand-in fail in chosen ways, as a real system may.
 */
#ifndef TOOLBOX_CONTROL_H
#define TOOLBOX_CONTROL_H

#include "toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Files, for the host ------------------------------------------------ */

/* Open modes of TBOpenFile. */
enum {
    tbOpenRead = 1,      /* an existing file, read only */
    tbOpenReadWrite = 2, /* an existing file, read and write */
    tbOpenCreate = 3     /* create or truncate, read and write */
};

/* Opens a file by POSIX path. Files of 2 GiB or more are refused (the File
 * Manager's offsets are 32-bit), with paramErr. Missing files give fnfErr;
 * a path that may not be written gives wrPermErr. */
OSErr TBOpenFile(const char* path, int16_t mode, int16_t* refNum);
/* Opens a file the host already has open as descriptor fd, for reading
 * (tbOpenRead) or reading and writing (tbOpenReadWrite), with the mark at
 * its start; the same refusals as TBOpenFile. The File Manager works on a
 * duplicate of fd, which TBCloseFile closes: fd itself stays the host's. */
OSErr TBOpenFileDescriptor(int fd, int16_t mode, int16_t* refNum);
OSErr TBCloseFile(int16_t refNum);
/* The File Manager's code for an errno value: fnfErr for ENOENT, wrPermErr
 * for EACCES, dskFulErr for ENOSPC, ... (ioErr for the rest). */
OSErr TBResultOfErrno(int error);

/* ---- Memory switches ---------------------------------------------------- */

/* Heap scramble: when on, TBScrambleHeap (and every Toolbox call that may
 * move memory) moves each unlocked handle's block to fresh storage and
 * poisons the old block, so a pointer kept into an unlocked handle reads
 * garbage and, under AddressSanitizer, faults. */
void TBSetHeapScramble(Boolean on);
Boolean TBHeapScrambleOn(void);
void TBScrambleHeap(void);

/* Makes the Nth handle allocation from now on (1 = the next) fail with
 * memFullErr; 0 turns the switch off. */
void TBFailNthAllocation(int32_t n);

/* Live handles, for leak checks in tests. */
int32_t TBLiveHandleCount(void);
/* Nonzero when h is a live handle of the stand-in. */
Boolean TBIsHandle(Handle h);
Boolean TBIsLocked(Handle h);
Boolean TBIsPurgeable(Handle h);

/* ---- File switches ------------------------------------------------------ */

enum { tbFaultRead = 1, tbFaultWrite = 2, tbFaultSetFPos = 3, tbFaultGetEOF = 4 };

/* Makes the Nth call of that kind from now on (1 = the next) fail with code,
 * transferring nothing. n = 0 turns that switch off. */
void TBFailNthFileCall(int16_t kind, int32_t n, OSErr code);
/* Makes writes fail with dskFulErr once a file would grow past byte limit;
 * the bytes below the limit are written. A negative limit turns it off. */
void TBSetDiskFullAt(int32_t limit);
/* Turns every file switch off. */
void TBClearFileFaults(void);
/* Counts of File Manager calls made so far, per kind (for sweeps). */
int32_t TBFileCallCount(int16_t kind);

#ifdef __cplusplus
}
#endif

#endif /* TOOLBOX_CONTROL_H */
