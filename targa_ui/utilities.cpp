// The dialog utilities: placing a dialog template, choosing its window kind,
// the user items' drawing procedures, and setting and reading controls.

#include "dialogs.h"

// Edits the template in place, so it has to run before GetNewDialog builds the window from it. On
// a 640-wide screen a 300-wide dialog gets left = (640 - 300) / 2 = 170.
extern "C" void CenterDialog(DialogTHndl dialogTemplate)
{
    GDHandle device = GetMainDevice();
    const Rect screen = (*device)->gdRect;
    const int16_t screenWidth = static_cast<int16_t>(screen.right - screen.left);
    const int16_t screenHeight = static_cast<int16_t>(screen.bottom - screen.top);

    Rect bounds = (*dialogTemplate)->boundsRect;
    // Moving the rectangle to the origin first makes right and bottom equal to width and height,
    // and turns the later offset into a final position.
    OffsetRect(&bounds, static_cast<int16_t>(-bounds.left), static_cast<int16_t>(-bounds.top));
    const int16_t dialogWidth = bounds.right;
    const int16_t dialogHeight = bounds.bottom;

    // Centred across, a third of the way down below the menu bar's band;
    // the divisions truncate toward zero.
    const int32_t h = (static_cast<int32_t>(screenWidth) - dialogWidth) / 2;
    // The band is taken off before the division and added back after it, so only the height below
    // it is shared out. A dialog taller than that height gives a negative quotient and starts
    // above the band's lower edge.
    const int32_t v = (static_cast<int32_t>(screenHeight) - dialogHeight - kMenuBarBand) / 3 + kMenuBarBand;
    OffsetRect(&bounds, static_cast<int16_t>(h), static_cast<int16_t>(v));
    (*dialogTemplate)->boundsRect = bounds;
}

// Chooses procID before the window is made; both paths return kTrue. On systems newer than
// kLastOldSystem the template keeps the procID it came with.
extern "C" Boolean ModifyWindowKind(GlobalData* globals, DialogTemplate** dialogTemplate)
{
    int32_t version = 0;
    // A failed Gestalt call counts as version 0, which takes the path for old systems.
    if (Gestalt(TB_FOURCC('s', 'y', 's', 'v'), &version) != noErr)
        version = 0;
    if (version > kLastOldSystem)
        return kTrue;

    // Stays null for another host as well as for a missing WDEF, and both then get the plain modal
    // window.
    Handle windowDef = nullptr;
    if (globals->params->hostSignature == kHostSignature)
        windowDef = GetResource(TB_FOURCC('W', 'D', 'E', 'F'), kHostWindowDefID);
    // GetResource may have moved the template: it is reached afresh.
    (*dialogTemplate)->procID = windowDef != nullptr ? kHostMovableModalProc : kPlainModalProc;
    return kTrue;
}

// Drawing procedure of a user item: the ring follows that item's own rectangle, so the dialog's
// item list decides where it stands.
extern "C" void OutlineOK(DialogPtr dialog, int16_t item)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    PenNormal();
    PenSize(3, 3);
    FrameRoundRect(&box, 16, 16);
    PenNormal();
}

// Expects the group's title to be the item right after the frame; renumbering either one breaks
// the gap in the top edge.
extern "C" void OutlineGroup(DialogPtr dialog, int16_t item)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect title;
    Rect frame;
    GetDItem(dialog, static_cast<int16_t>(item + 1), &type, &handle, &title);
    GetDItem(dialog, item, &type, &handle, &frame);
    PenNormal();
    PenSize(1, 1);
    // The frame, its top edge left open where the title stands.
    MoveTo(title.right, frame.top);
    // Each stroke starts where the last one ended, so the order runs clockwise from the title's
    // right side round to its left.
    LineTo(frame.right, frame.top);
    LineTo(frame.right, frame.bottom);
    LineTo(frame.left, frame.bottom);
    LineTo(frame.left, frame.top);
    LineTo(title.left, frame.top);
    PenNormal();
}

// With first 4, last 6 and chosen 5, items 4 and 6 go to 0 and item 5 to 1. Every item in the
// range must be a control, as its handle is used as one.
extern "C" void CheckRadioButton(DialogPtr dialog, int16_t first, int16_t last, int16_t chosen)
{
    // A 32-bit counter, so a range ending at 32767 still ends.
    for (int32_t i = first; i <= last; ++i) {
        int16_t type = 0;
        Handle handle = nullptr;
        Rect box;
        GetDItem(dialog, static_cast<int16_t>(i), &type, &handle, &box);
        ControlHandle control = reinterpret_cast<ControlHandle>(handle);
        const int16_t value = GetCtlValue(control);
        // Only a changed value is set, which spares the other buttons a redraw.
        const int16_t wanted = i == chosen ? 1 : 0;
        if (value != wanted)
            SetCtlValue(control, wanted);
    }
}

extern "C" void CheckDlgButton(DialogPtr dialog, int16_t item, Boolean on)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    ControlHandle control = reinterpret_cast<ControlHandle>(handle);
    // Only the low byte of the flag counts, and any nonzero value there becomes 1.
    const int16_t wanted = (on & 0xFF) != 0 ? 1 : 0;
    if (GetCtlValue(control) != wanted)
        SetCtlValue(control, wanted);
}

extern "C" Boolean IsDlgButtonChecked(DialogPtr dialog, int16_t item)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    return GetCtlValue(reinterpret_cast<ControlHandle>(handle)) != 0 ? kTrue : kFalse;
}

// Clears the value as well as dimming the control; EnableControl does not bring the old value
// back.
extern "C" void DisableControl(DialogPtr dialog, int16_t item)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    ControlHandle control = reinterpret_cast<ControlHandle>(handle);
    type = static_cast<int16_t>(type | itemDisable);
    if (GetCtlValue(control) != 0)
        SetCtlValue(control, 0);
    HiliteControl(control, kHiliteInactive);
    SetDItem(dialog, item, type, handle, &box);
}

extern "C" void EnableControl(DialogPtr dialog, int16_t item)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    // Clears bit 7, the item-disable bit, and keeps the rest: 0x85 becomes 0x05.
    type = static_cast<int16_t>(type & 0xFF7F);
    HiliteControl(reinterpret_cast<ControlHandle>(handle), kHiliteOff);
    SetDItem(dialog, item, type, handle, &box);
}

// Gives a key press the same visible feedback as a click. The type must equal kEnabledButton
// exactly, so an item with the disable bit set does not flash.
extern "C" void FlashDialogButton(DialogPtr dialog, int16_t item)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    if (type != kEnabledButton)
        return;
    ControlHandle control = reinterpret_cast<ControlHandle>(handle);
    int32_t finalTicks = 0;
    HiliteControl(control, kHiliteOn);
    Delay(kFlashTicks, &finalTicks);
    HiliteControl(control, kHiliteOff);
}
