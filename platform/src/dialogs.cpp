// The Dialog Manager: dialogs made from 'DLOG' and 'DITL' resources, their
// items, and ModalDialog's event loop with the classic filter semantics.

#include <cstring>

#include "toolbox_internal.h"

namespace {

int32_t gModalCalls = 0;

std::string FromPascal(const unsigned char* s)
{
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

bool IsControlType(int16_t type)
{
    return (type & 0x7F & ~3) == ctrlItem;
}

bool Enabled(int16_t type)
{
    return (type & itemDisable) == 0;
}

bool Inside(const Rect& r, Point p)
{
    return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right;
}

tb::Item* ItemOf(TBWindow* dialog, int16_t item)
{
    if (dialog == nullptr || item < 1 || static_cast<size_t>(item) > dialog->items.size())
        return nullptr;
    return dialog->items[static_cast<size_t>(item) - 1].get();
}

// The control that a control item still names through its handle.
TBControl* ControlOfItem(tb::Item& item)
{
    if (!IsControlType(item.type) || !item.control)
        return nullptr;
    TBControl* control = item.control.get();
    return item.handle == reinterpret_cast<Handle>(&control->master) ? control : nullptr;
}

// Follows the mouse after a press on a control until the button comes up:
// the control is highlighted while the pointer is over it and plain while
// it is elsewhere. True when the button is released over the control; a
// hold that ends without a release (the input ran out) counts for nothing.
bool TrackControl(TBControl& control, const TBWindow& dialog, Point start)
{
    const Rect global{static_cast<int16_t>(control.rect.top + dialog.content.top),
                      static_cast<int16_t>(control.rect.left + dialog.content.left),
                      static_cast<int16_t>(control.rect.bottom + dialog.content.top),
                      static_cast<int16_t>(control.rect.right + dialog.content.left)};
    ControlHandle handle = &control.master;
    tb::ButtonHold hold(start);
    bool over = Inside(global, start);
    HiliteControl(handle, over ? 1 : 0);
    while (hold.stillDown()) {
        const bool now = Inside(global, hold.where());
        if (now != over)
            HiliteControl(handle, now ? 1 : 0);
        over = now;
    }
    HiliteControl(handle, 0);
    return hold.released() && Inside(global, hold.where());
}

// The enabled item under a press in the dialog's content, 0 when none. A
// press on a control counts only when it is released over the control.
int16_t HitItem(TBWindow& dialog, Point where)
{
    const Point local{static_cast<int16_t>(where.v - dialog.content.top),
                      static_cast<int16_t>(where.h - dialog.content.left)};
    for (size_t i = 0; i < dialog.items.size(); ++i) {
        tb::Item& item = *dialog.items[i];
        if (!Inside(item.box, local))
            continue;
        if (!Enabled(item.type))
            continue;
        const auto number = static_cast<int16_t>(i + 1);
        if (TBControl* control = ControlOfItem(item)) {
            if (control->hilite == 255)
                return 0;
            return TrackControl(*control, dialog, where) ? number : 0;
        }
        return number;
    }
    return 0;
}

// Turns the next input into an event record. False when the script is used
// up; inputs that are no events (moves, snapshots) are consumed on the way.
bool NextEvent(EventRecord& event)
{
    tb::Input input;
    for (;;) {
        if (!tb::NextInput(input))
            return false;
        event = EventRecord{};
        event.when = tb::Ticks();
        switch (input.kind) {
        case tb::Input::Key:
            event.what = keyDown;
            event.message = input.character;
            event.modifiers = input.modifiers;
            return true;
        case tb::Input::MouseDown:
            tb::SetMouseLocation(input.where);
            event.what = mouseDown;
            event.where = input.where;
            event.modifiers = input.modifiers;
            return true;
        case tb::Input::MouseUp:
            tb::SetMouseLocation(input.where);
            event.what = mouseUp;
            event.where = input.where;
            event.modifiers = static_cast<uint16_t>(input.modifiers | btnState);
            return true;
        case tb::Input::MouseMove:
            tb::SetMouseLocation(input.where);
            continue;
        case tb::Input::Idle:
            event.what = nullEvent;
            event.where = tb::MouseLocation();
            event.modifiers = btnState;
            return true;
        case tb::Input::Snapshot:
            tb::TakeScriptSnapshot(input.path);
            continue;
        default:
            continue; // expanded by NextInput; never reaches here
        }
    }
}

} // namespace

namespace tb {

void DrawDialogItems(TBWindow& dialog)
{
    GrafPtr saved = nullptr;
    GetPort(&saved);
    const Clip clip{dialog.content.left, dialog.content.top, dialog.content.right, dialog.content.bottom};
    for (size_t i = 0; i < dialog.items.size(); ++i) {
        Item& item = *dialog.items[i];
        const int16_t kind = static_cast<int16_t>(item.type & 0x7F);
        if (TBControl* control = ControlOfItem(item)) {
            DrawControl(*control, dialog);
        } else if (kind == statText) {
            DrawTextBox(item.text, dialog.content.left + item.box.left, dialog.content.top + item.box.top,
                        dialog.content.left + item.box.right, dialog.content.top + item.box.bottom, kBlack, clip);
        } else if (kind == userItem && item.handle != nullptr) {
            // A user item's handle is its drawing procedure; the port is the dialog's.
            SetPort(&dialog);
            reinterpret_cast<UserItemProcPtr>(item.handle)(&dialog, static_cast<int16_t>(i + 1));
        }
    }
    SetPort(saved);
}

} // namespace tb

extern "C" {

DialogPtr GetNewDialog(int16_t dialogID, void*, WindowPtr behind)
{
    TBScrambleHeap();
    Handle templateHandle = tb::LoadResource(TB_FOURCC('D', 'L', 'O', 'G'), dialogID);
    if (templateHandle == nullptr)
        return nullptr;
    DialogTemplate tmpl{};
    std::memcpy(&tmpl, *templateHandle, sizeof tmpl);
    Handle itemsHandle = tb::LoadResource(TB_FOURCC('D', 'I', 'T', 'L'), tmpl.itemsID);
    if (itemsHandle == nullptr)
        return nullptr;
    // The item list is copied, as the Dialog Manager copies it.
    int16_t count = 0;
    std::memcpy(&count, *itemsHandle, sizeof count);
    auto dialog = std::make_unique<TBWindow>();
    dialog->isDialog = true;
    dialog->content = tmpl.boundsRect;
    dialog->procID = tmpl.procID;
    dialog->refCon = tmpl.refCon;
    dialog->title = FromPascal(tmpl.title);
    for (int16_t i = 0; i < count; ++i) {
        TBItemTemplate t{};
        std::memcpy(&t, *itemsHandle + offsetof(TBItemList, items) + static_cast<size_t>(i) * sizeof t, sizeof t);
        auto item = std::make_unique<tb::Item>();
        item->type = t.type;
        item->box = t.box;
        item->text = FromPascal(t.text);
        if (IsControlType(t.type)) {
            item->control = std::make_unique<TBControl>();
            item->control->owner = dialog.get();
            item->control->rect = t.box;
            item->control->kind = static_cast<int16_t>(t.type & 3);
            item->control->title = item->text;
            tb::RegisterControl(item->control.get());
            item->handle = reinterpret_cast<Handle>(&item->control->master);
        } else if ((t.type & 0x7F) == statText) {
            item->textMaster = item->text.data();
            item->handle = &item->textMaster;
        }
        dialog->items.push_back(std::move(item));
    }
    (void)behind; // every dialog goes in front; the stand-in keeps no other order
    tb::SetResError(noErr);
    return tb::AddWindow(std::move(dialog));
}

void DisposDialog(DialogPtr dialog)
{
    if (tb::LiveWindow(dialog) == nullptr)
        return;
    GrafPtr port = nullptr;
    GetPort(&port);
    if (port == dialog)
        SetPort(nullptr);
    tb::RemoveWindow(dialog);
}

void GetDItem(DialogPtr dialog, int16_t item, int16_t* itemType, Handle* itemHandle, Rect* box)
{
    const tb::Item* found = ItemOf(tb::LiveWindow(dialog), item);
    if (itemType != nullptr)
        *itemType = found != nullptr ? found->type : 0;
    if (itemHandle != nullptr)
        *itemHandle = found != nullptr ? found->handle : nullptr;
    if (box != nullptr)
        *box = found != nullptr ? found->box : Rect{0, 0, 0, 0};
}

void SetDItem(DialogPtr dialog, int16_t item, int16_t itemType, Handle itemHandle, const Rect* box)
{
    tb::Item* found = ItemOf(tb::LiveWindow(dialog), item);
    if (found == nullptr)
        return;
    found->type = itemType;
    found->handle = itemHandle;
    if (box != nullptr)
        found->box = *box;
    tb::MarkDirty();
}

void ModalDialog(ModalFilterProcPtr filterProc, int16_t* itemHit)
{
    ++gModalCalls;
    TBScrambleHeap();
    int16_t ignored = 0;
    int16_t* hit = itemHit != nullptr ? itemHit : &ignored;
    TBWindow* dialog = tb::LiveWindow(TBFrontWindow());
    if (dialog == nullptr || !dialog->isDialog) {
        *hit = 0;
        return;
    }
    for (;;) {
        EventRecord event{};
        const bool updating = tb::TheScreen().dirty;
        if (updating) {
            // The dialog needs drawing: its update event comes first.
            event.what = updateEvt;
            event.message = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dialog));
            event.when = tb::Ticks();
        } else if (!NextEvent(event)) {
            // The script is used up, the window closed or the events
            // interrupted: the dialog ends as cancelled.
            if (!tb::EventsInterrupted())
                tb::NoteScriptRanOut();
            *hit = dialog->items.size() >= 2 ? 2 : 1;
            return;
        }
        if (filterProc != nullptr) {
            int16_t filtered = *hit;
            if ((filterProc(dialog, &event, &filtered) & 0xFF) != 0) {
                *hit = filtered;
                return;
            }
            if (tb::LiveWindow(dialog) == nullptr) {
                *hit = 0;
                return;
            }
        }
        if (updating) {
            // Drawn whatever the filter made of the event, so a filter that
            // changes update events cannot keep the loop from moving on.
            tb::RedrawAll();
            tb::TheScreen().dirty = false;
            continue;
        }
        switch (event.what) {
        case keyDown: {
            const uint8_t c = static_cast<uint8_t>(event.message & 0xFF);
            if (filterProc == nullptr && (c == 0x0D || c == 0x03) && !dialog->items.empty()) {
                *hit = 1;
                return;
            }
            break;
        }
        case mouseDown: {
            WindowPtr window = nullptr;
            if (FindWindow(event.where, &window) == inContent && window == dialog) {
                const int16_t item = HitItem(*dialog, event.where);
                if (item != 0) {
                    *hit = item;
                    return;
                }
            }
            break;
        }
        default:
            break;
        }
    }
}

int32_t TBModalDialogCount(void)
{
    return gModalCalls;
}

} // extern "C"
