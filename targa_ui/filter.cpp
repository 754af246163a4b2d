// The event filter of the options dialog: keyboard equivalents of OK and
// Cancel, dragging by the title bar, and the host's share of the events.

#include "dialogs.h"

namespace {

const uint8_t kReturn = 0x0D;
const uint8_t kEnter = 0x03;
const uint8_t kEscape = 0x1B;
const uint8_t kPeriod = 0x2E;

// The event record's message is 32 bits wide; a window is named there by the
// low 32 bits of its address.
Boolean ConcernsDialog(const EventRecord* event, DialogPtr dialog)
{
    return event->message == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dialog)) ? kTrue : kFalse;
}

} // namespace

extern "C" Boolean DialogFilter(DialogPtr dialog, EventRecord* event, int16_t* itemHit)
{
    GlobalData* globals = reinterpret_cast<GlobalData*>(GetWRefCon(dialog));
    ProcessEventProc processEvent = globals != nullptr ? globals->params->processEvent : nullptr;

    switch (event->what) {
    case mouseDown: {
        WindowPtr window = nullptr;
        const uint16_t part = static_cast<uint16_t>(FindWindow(event->where, &window));
        if (part == inDrag && window == dialog) {
            Rect limit = (*GetGrayRgn())->rgnBBox;
            InsetRect(&limit, kDragInset, kDragInset);
            DragWindow(dialog, event->where, &limit);
            event->what = nullEvent;
        }
        return kFalse;
    }
    case keyDown: {
        const uint8_t character = static_cast<uint8_t>(event->message & 0xFF);
        if (character == kReturn || character == kEnter) {
            *itemHit = kItemOK;
            FlashDialogButton(dialog, kItemOK);
            return kTrue;
        }
        if (character == kEscape || (character == kPeriod && (event->modifiers & cmdKey) != 0)) {
            *itemHit = kItemCancel;
            FlashDialogButton(dialog, kItemCancel);
            return kTrue;
        }
        return kFalse;
    }
    case updateEvt:
    case activateEvt:
        // The dialog's own update and activate events are the Dialog Manager's.
        if (processEvent != nullptr && !ConcernsDialog(event, dialog))
            processEvent(event);
        return kFalse;
    case nullEvent:
        if (processEvent != nullptr)
            processEvent(event);
        return kFalse;
    default:
        return kFalse;
    }
}
