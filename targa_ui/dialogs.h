/*
 * dialogs.h: the plug-in's dialogs and the dialog utilities they are built
 * on. Layouts and texts come from the host-side resource file: dialog 16000
 * is the About box, dialog 16001 the options dialog, whose items 1 to 8 are
 *
 *   1 OK (push button)        5 24 bits/pixel (radio button)
 *   2 Cancel (push button)    6 32 bits/pixel (radio button)
 *   3 outline around OK       7 group frame around the radio buttons
 *   4 16 bits/pixel (radio)   8 the group frame's title
 *
 * Booleans are one byte and tested on their low 8 bits.
 */
#ifndef TARGA_UI_DIALOGS_H
#define TARGA_UI_DIALOGS_H

#include "targa.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kAboutDialogID = 16000,
    kOptionsDialogID = 16001,
    kHostWindowDefID = 128,      /* the host's own 'WDEF' */
    kHostMovableModalProc = 2053, /* 'WDEF' 128, variant 5: 128 x 16 + 5 */
    kPlainModalProc = 1,         /* the system's modal dialog frame, variant 1 of 'WDEF' 0 */
    kMenuBarBand = 20,           /* the band at the top of the screen CenterDialog keeps clear */
    kLastOldSystem = 0x06FF,     /* systems above this (7.0 on) keep their window kind */
    kDragInset = 4,              /* drag limits: the desktop's box less this on every side */
    kFlashTicks = 5,
    kEnabledButton = ctrlItem + btnCtrl,
    kHiliteOn = 1,
    kHiliteOff = 0,
    kHiliteInactive = 255
};

/* Options dialog items. */
enum {
    kItemOK = 1,
    kItemCancel = 2,
    kItemOutline = 3,
    kItem16Bits = 4,
    kItem24Bits = 5,
    kItem32Bits = 6,
    kItemGroupFrame = 7,
    kItemGroupTitle = 8
};

/* The host signature for which the host's window definition is used. */
#define kHostSignature TB_FOURCC('7', 'H', 'S', 'Q')

void CenterDialog(DialogTHndl dialogTemplate);
Boolean ModifyWindowKind(GlobalData* globals, DialogTemplate** dialogTemplate);
void OutlineOK(DialogPtr dialog, int16_t item);
void OutlineGroup(DialogPtr dialog, int16_t item);
void CheckRadioButton(DialogPtr dialog, int16_t first, int16_t last, int16_t chosen);
void CheckDlgButton(DialogPtr dialog, int16_t item, Boolean on);
Boolean IsDlgButtonChecked(DialogPtr dialog, int16_t item);
void DisableControl(DialogPtr dialog, int16_t item);
void EnableControl(DialogPtr dialog, int16_t item);
void FlashDialogButton(DialogPtr dialog, int16_t item);
Boolean DialogFilter(DialogPtr dialog, EventRecord* event, int16_t* itemHit);

/* The options dialog: true when the user left it with OK. Reads the proposal
 * from chosenDepth and, on OK, writes the choice there. */
Boolean GetParameters(GlobalData* globals);

#ifdef __cplusplus
}
#endif

#endif /* TARGA_UI_DIALOGS_H */
