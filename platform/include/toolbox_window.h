/*
 * toolbox_window.h: the window front end of the stand-in's events. The front
 * window of the main screen (a dialog) is shown in an X11 window of its
 * frame's size, redrawn whenever it changes: the X window comes up in the
 * middle of its parent window (see TBWindowOptions) or of the display when a
 * window comes on the screen and goes as soon as none is left; when the window is dragged on the screen the X window moves as
 * far, and during the drag its outline follows the pointer on the display.
 * The person's mouse and keys become the event queue's inputs:
 *
 *   button 1 press, release   mouseDown, mouseUp at the global point under
 *                             the pointer (the X window's pixel (x, y) is
 *                             the frame's top left corner + (x, y) / the
 *                             scale, rounded down)
 *   pointer motion            moves the mouse (a drag or a tracked button
 *                             follows it while the button is held)
 *   key press                 keyDown with the character code; Return 0x0D,
 *                             keypad Enter 0x03, Escape 0x1B, Tab 0x09 (with
 *                             Shift too), arrows 0x1C..0x1F, Space 0x20
 *   Shift, Control, Caps Lock shiftKey, controlKey, alphaLock
 *   Super (the Windows key)   cmdKey: Super+period is command-period
 *   Alt                       optionKey
 *   no input for a tick       a null event
 *   closing the window        the queue has nothing more: a modal dialog ends
 *                             as cancelled, as when a script runs out; a
 *                             connection to the display that breaks does
 *                             the same
 *
 * On a fine display the window shows the screen larger, by a whole number:
 * each of the screen's pixels is a square of that many display pixels a
 * side, lines as thick, and text drawn at that many times its size (the
 * screen itself, its snapshots and every coordinate of the dialogs stay as
 * they are). The number is GDK_SCALE when it is set to a whole number, else
 * the display's resolution (the Xft.dpi resource, else the screen's size in
 * millimetres) over 96 dots per inch, to the nearest whole number, halves
 * rounding down: 2 at 192 dpi, 1 up to 144.
 *
 * Only the 64-bit build, which has the host program, carries the window front
 * end; TOOLBOX_HAS_WINDOW is defined where it is built in. The scripted front
 * end stays the default: nothing opens a window unless asked to.
 */
#ifndef TOOLBOX_WINDOW_H
#define TOOLBOX_WINDOW_H

#include <stddef.h>

#include "toolbox.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the window is to the desktop beyond its title. Zero fields take the
 * defaults. */
typedef struct TBWindowOptions {
    /* The X window (of another program, as a rule) that the dialogs belong
     * to: the window is made transient for it (WM_TRANSIENT_FOR), so a
     * window manager keeps it above that window, and it comes up in that
     * window's middle. 0, or a window that does not exist: none, and the
     * window comes up in the middle of the display. */
    unsigned long parent;
    /* WM_CLASS: the instance name and the class; NULL or "" for
     * "targa-host" and "Targa-host". */
    const char* resName;
    const char* resClass;
} TBWindowOptions;

/* Opens the display (NULL or "" for $DISPLAY), makes a window with the
 * given title (what the dialog is for, as UTF-8), typed as a dialog
 * (_NET_WM_WINDOW_TYPE_DIALOG) and shown once a window is on the screen,
 * and makes it the event queue's front end, replacing the script. options
 * may be NULL. Returns noErr, or ioErr with one line in message when there
 * is no display to open (DISPLAY unset or unreachable) or the display
 * cannot show the screen's colours. */
OSErr TBOpenWindowFrontEndWith(const char* displayName, const char* title, const TBWindowOptions* options,
                               char* message, size_t messageSize);
/* The same with no options. */
OSErr TBOpenWindowFrontEnd(const char* displayName, const char* title, char* message, size_t messageSize);
/* With a path, the window front end keeps that PNG file a picture of the
 * whole main screen, as TBSnapshotPNG writes it: written (under a temporary
 * name, then renamed) whenever the screen changes while the window front
 * end shows it. NULL or "" stops it. */
void TBSetWindowSnapshot(const char* path);
/* The message of the last snapshot that failed; "" when none did. */
const char* TBWindowSnapshotError(void);
/* Nonzero when a window front end is in use. */
Boolean TBWindowFrontEndOpen(void);
/* Nonzero once the person closed the window, or the connection to the
 * display was lost; the queue gives nothing more. */
Boolean TBWindowFrontEndClosed(void);
/* Nonzero when it was the connection that was lost. */
Boolean TBWindowConnectionLost(void);
/* Closes the window and the display; the queue is left empty. */
void TBCloseWindowFrontEnd(void);

#ifdef __cplusplus
}
#endif

#endif /* TOOLBOX_WINDOW_H */
