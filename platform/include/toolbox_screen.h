/*
 * toolbox_screen.h: the calls that the host program and the tests use to run
 * the stand-in's screen, resources and events. The plug-in never includes
 * this header.
 *
 * The screen is a framebuffer of 0x00RRGGBB pixels; windows and dialogs are
 * drawn into it and a snapshot writes it to a PNG file. Events come from one
 * queue fed by a front end; the scripted front end takes a small text script
 * (see TBSetEventScript for its grammar).
 */
#ifndef TOOLBOX_SCREEN_H
#define TOOLBOX_SCREEN_H

#include <stddef.h>

#include "toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The main screen ---------------------------------------------------- */

enum { tbDefaultScreenWidth = 640, tbDefaultScreenHeight = 480, tbMenuBarHeight = 20 };

/* Sets the main screen's size (both 64..4096) and repaints the desktop; any
 * window still open keeps its place. Returns paramErr for a size out of range. */
OSErr TBSetScreenSize(int16_t width, int16_t height);
int16_t TBScreenWidth(void);
int16_t TBScreenHeight(void);
/* The pixel at a global point as 0x00RRGGBB, after bringing the screen up to
 * date (windows that need it are redrawn first); 0xFFFFFFFF outside. */
uint32_t TBScreenPixel(int16_t h, int16_t v);
/* Redraws every window that needs it, calling user items' procedures. */
void TBUpdateScreen(void);
/* Writes the screen, brought up to date, to a PNG file. On failure returns a
 * nonzero code and puts a message naming the file into message. */
OSErr TBSnapshotPNG(const char* path, char* message, size_t messageSize);

/* ---- Resources ---------------------------------------------------------- */

/* Reads the host-side resource file (JSON; the format is described in
 * resources/README.md). Every resource is checked at once; on failure the
 * previous file stays in use, a nonzero code is returned and message gets one
 * line naming the file and the place (line and column, or the resource and
 * field). Handles that GetResource gave out for the previous file are
 * released. */
OSErr TBSetResourceFile(const char* path, char* message, size_t messageSize);
/* The path of the file in use, "" when none. */
const char* TBResourceFilePath(void);
/* Releases every loaded resource and forgets the file. */
void TBCloseResourceFile(void);

/* The native record of a 'DITL' resource as GetResource loads it: a count,
 * then that many item records. */
typedef struct TBItemTemplate {
    int16_t type;             /* userItem, ctrlItem + btnCtrl/chkCtrl/radCtrl, statText; + itemDisable */
    Rect box;                 /* in the dialog's local coordinates */
    unsigned char text[256];  /* Pascal string: a control's title or the static text */
} TBItemTemplate;

typedef struct TBItemList {
    int16_t count;
    int16_t reserved;
    TBItemTemplate items[1];  /* count records follow from here */
} TBItemList;

/* ---- Events --------------------------------------------------------------- */

/* Hands a script to the event queue, replacing what was left of the last one,
 * and clears the "ran out" flag. Returns noErr, or paramErr with a message
 * naming the line and what was wrong.
 *
 * Grammar: commands separated by newlines or ';'; '#' starts a comment.
 *   key [MOD+]...KEY      a key press (down and up). KEY is return, enter,
 *                         escape (esc), tab, space, period, backspace, the
 *                         arrows left, right, up and down, a single
 *                         character, or 0xNN. MOD is cmd, shift, option or
 *                         control. Examples: key cmd+period, key shift+tab
 *   click item N          a click in the middle of item N of the front dialog
 *   click H,V             a click at the global point (H, V)
 *   drag DH,DV            press in the middle of the front window's title bar,
 *                         move by (DH, DV) in four steps, release
 *   drag H,V to H2,V2     press at (H, V), move to (H2, V2), release
 *   press H,V             the mouse button goes down at (H, V)
 *   move H,V              the pointer moves to (H, V) with the button held
 *   release H,V           the button comes up at (H, V)
 *   pause TICKS           TICKS sixtieths of a second of idle time (null events)
 *   snap PATH             a snapshot of the screen to the PNG file PATH
 * Between a press and its release the button is held, as by a hand: a
 * button pressed follows the pointer and counts only when released over it,
 * a title bar pressed drags the window's outline until the release, pauses
 * and snapshots pass meanwhile and keys wait until the release. A modal loop
 * that finds the script used up ends the dialog as cancelled (item 2 when the
 * dialog has one, else item 1) and sets the flag below; a button still held
 * then does not count, a window still dragged does not move. */
OSErr TBSetEventScript(const char* script, char* message, size_t messageSize);
/* Appends to the script in use, with the same grammar. */
OSErr TBAppendEventScript(const char* script, char* message, size_t messageSize);
/* Inputs, with the same grammar, handed out before whatever the front end
 * in use gives (a script, or the person at the window front end): a host
 * that knows what the person chose last time sets the dialog so before the
 * person sees it. Replaced by the next call; "" or NULL clears it. */
OSErr TBSetEventPrelude(const char* script, char* message, size_t messageSize);
/* Nonzero when a modal loop found the script used up since the last
 * TBSetEventScript or TBClearScriptRanOut. */
Boolean TBScriptRanOut(void);
void TBClearScriptRanOut(void);
/* A snapshot command of the script that failed leaves its message here; ""
 * when every one succeeded. */
const char* TBScriptSnapshotError(void);

/* Interrupts the events, whichever front end feeds them: from now on the
 * queue gives nothing more, so a modal dialog ends at once as cancelled (as
 * when a script runs out, but without setting the flag above), a button
 * held or a window dragged is let go, and a pause or Delay under way ends.
 * Safe to call from a signal handler (Ctrl-C). It lasts until cleared. */
void TBInterruptEvents(void);
/* Nonzero once the events were interrupted. */
Boolean TBEventsInterrupted(void);
void TBClearEventInterrupt(void);

/* ---- Dialogs -------------------------------------------------------------- */

/* Controls that every dialog made from 'DLOG' dialogID from now on comes up
 * with inactive, as HiliteControl(control, 255) leaves them: drawn dimmed,
 * passed over by the keyboard's focus, and no click on them counts. A host
 * that knows it cannot carry out a choice offers only the others. Items
 * that are not controls are left alone. Replaced by the next call; count 0
 * clears it. Returns paramErr for a negative count, or a count without
 * items. */
OSErr TBSetInactiveItems(int16_t dialogID, const int16_t* items, int16_t count);

/* ---- Others --------------------------------------------------------------- */

/* The answer of Gestalt('sysv'); 0x0755 by default. */
void TBSetSystemVersion(int32_t version);
/* When on, Gestalt fails for every selector (gestaltUndefSelectorErr). */
void TBSetGestaltFailure(Boolean on);
/* When off, Delay and a script's pauses advance the tick count without
 * sleeping (tests); on by default. */
void TBSetDelaySleeps(Boolean on);
/* Counters for tests: InitCursor calls, ModalDialog calls, Delay ticks. */
int32_t TBInitCursorCount(void);
int32_t TBModalDialogCount(void);
int32_t TBDelayedTicks(void);
/* SetCtlValue calls that changed or wrote a value, since the start. */
int32_t TBSetCtlValueCount(void);
/* The control's highlight state (0 normal, 1..253 a part, 255 inactive). */
int16_t TBControlHilite(ControlHandle control);
/* Called on every HiliteControl with the control and the new state; 0 = none. */
typedef void (*TBHiliteObserver)(ControlHandle control, int16_t state);
void TBSetHiliteObserver(TBHiliteObserver observer);
/* Number of windows (dialogs included) on the screen. */
int32_t TBWindowCount(void);
/* The front window, or 0. */
WindowPtr TBFrontWindow(void);
/* The window's content rectangle in global coordinates and its definition ID. */
void TBWindowFrame(WindowPtr window, Rect* content, int16_t* procID);
/* The global rectangle of the window's title bar; an empty rectangle when the
 * window has none. */
void TBWindowTitleBar(WindowPtr window, Rect* bar);
/* The global rectangle of the whole window, frame and shadow included (its
 * structure region's bounding box); an empty rectangle for no window. */
void TBWindowStructure(WindowPtr window, Rect* frame);

#ifdef __cplusplus
}
#endif

#endif /* TOOLBOX_SCREEN_H */
