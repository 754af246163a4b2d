// The Dialog Manager: dialogs made from 'DLOG' and 'DITL' resources, their
// items, and ModalDialog's event loop with the classic filter semantics.
//
// ModalDialog also takes the keyboard as people expect of a dialog today:
// the focus, shown as a dotted ring, is on one control at a time. Tab and
// Shift+Tab move it among the enabled controls in reading order (by the
// top of their boxes, then their left edge); a group of radio buttons (a
// run of radio-button items) is one stop, reached at its checked button,
// and the arrow keys move within it, choosing as they go; Space presses the
// control with the focus. A click on a control moves the focus there.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "toolbox_internal.h"

namespace {

int32_t gModalCalls = 0;

// TBSetInactiveItems': the controls a dialog of one 'DLOG' comes up with
// inactive.
struct InactiveItems {
    int16_t dialogID = 0;
    std::vector<int16_t> items;
};
InactiveItems gInactive;

constexpr uint8_t kTab = 0x09;
constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kLeftArrow = 0x1C, kRightArrow = 0x1D, kUpArrow = 0x1E, kDownArrow = 0x1F;
constexpr int32_t kPressTicks = 8; // how long Space shows a push button pressed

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

bool IsRadio(const tb::Item& item)
{
    return IsControlType(item.type) && (item.type & 3) == radCtrl;
}

bool IsRadio(TBWindow& dialog, int16_t item)
{
    const tb::Item* found = ItemOf(&dialog, item);
    return found != nullptr && IsRadio(*found);
}

// A control the keyboard can reach: an enabled control item that still
// names its control, which is not inactive.
bool Focusable(tb::Item& item)
{
    const TBControl* control = ControlOfItem(item);
    return control != nullptr && Enabled(item.type) && control->hilite != 255;
}

// The control of an item that can take the focus; null for any other.
TBControl* FocusableControl(TBWindow& dialog, int16_t item)
{
    tb::Item* found = ItemOf(&dialog, item);
    return found != nullptr && Focusable(*found) ? ControlOfItem(*found) : nullptr;
}

// Item 1 when it is the one push button a dialog has: a box that can only
// be dismissed, which Escape dismisses too when no filter says otherwise.
bool OnlyButtonIsFirst(TBWindow& dialog)
{
    int16_t buttons = 0;
    for (const auto& item : dialog.items)
        if (IsControlType(item->type) && (item->type & 3) == btnCtrl)
            ++buttons;
    const tb::Item* first = ItemOf(&dialog, 1);
    return buttons == 1 && first != nullptr && IsControlType(first->type) && (first->type & 3) == btnCtrl &&
           Enabled(first->type);
}

bool Focusable(TBWindow& dialog, int16_t item)
{
    return FocusableControl(dialog, item) != nullptr;
}

// The first and last item of the run of radio buttons that item is in;
// {item, item} for any other item.
std::pair<int16_t, int16_t> GroupOf(TBWindow& dialog, int16_t item)
{
    if (!IsRadio(dialog, item))
        return {item, item};
    int16_t first = item, last = item;
    while (IsRadio(dialog, static_cast<int16_t>(first - 1)))
        --first;
    while (IsRadio(dialog, static_cast<int16_t>(last + 1)))
        ++last;
    return {first, last};
}

// Where Tab enters a group of radio buttons: its checked button, else its
// first that can take the focus; 0 when none can.
int16_t StopOfGroup(TBWindow& dialog, std::pair<int16_t, int16_t> group)
{
    int16_t firstFocusable = 0;
    for (int16_t i = group.first; i <= group.second; ++i) {
        const TBControl* control = FocusableControl(dialog, i);
        if (control == nullptr)
            continue;
        if (firstFocusable == 0)
            firstFocusable = i;
        if (control->value != 0)
            return i;
    }
    return firstFocusable;
}

// A control Tab stops at: one that can take the focus, and of a group of
// radio buttons only the group's stop.
bool IsStop(TBWindow& dialog, int16_t item)
{
    if (!Focusable(dialog, item))
        return false;
    return !IsRadio(dialog, item) || StopOfGroup(dialog, GroupOf(dialog, item)) == item;
}

// The items that can take the focus, in reading order.
std::vector<int16_t> ReadingOrder(TBWindow& dialog)
{
    std::vector<int16_t> order;
    for (size_t i = 0; i < dialog.items.size(); ++i)
        if (Focusable(*dialog.items[i]))
            order.push_back(static_cast<int16_t>(i + 1));
    std::stable_sort(order.begin(), order.end(), [&dialog](int16_t a, int16_t b) {
        const Rect& ra = dialog.items[static_cast<size_t>(a) - 1]->box;
        const Rect& rb = dialog.items[static_cast<size_t>(b) - 1]->box;
        return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
    });
    return order;
}

// The item with the focus: the one a key or a click gave it, while it can
// take it, else the first stop in reading order; 0 when no control can.
int16_t FocusOf(TBWindow& dialog)
{
    if (dialog.focus != 0 && Focusable(dialog, dialog.focus))
        return dialog.focus;
    for (int16_t item : ReadingOrder(dialog))
        if (IsStop(dialog, item))
            return item;
    return 0;
}

void MoveFocus(TBWindow& dialog, int16_t item)
{
    if (item == dialog.focus)
        return;
    dialog.focus = item;
    tb::MarkDirty();
}

// The stop after (or before) the item with the focus in reading order,
// passing over the rest of its group; the same item when there is no other.
int16_t NextStop(TBWindow& dialog, int16_t from, bool backwards)
{
    const std::vector<int16_t> order = ReadingOrder(dialog);
    const auto at = std::find(order.begin(), order.end(), from);
    if (at == order.end())
        return from;
    const auto group = GroupOf(dialog, from);
    const auto n = static_cast<std::ptrdiff_t>(order.size());
    for (std::ptrdiff_t step = 1; step < n; ++step) {
        const std::ptrdiff_t index = ((at - order.begin()) + (backwards ? -step : step) % n + n) % n;
        const int16_t item = order[static_cast<size_t>(index)];
        if ((item < group.first || item > group.second) && IsStop(dialog, item))
            return item;
    }
    return from;
}

// The radio button after (or before) the one with the focus in its group,
// round from the last to the first; 0 when the group has no other.
int16_t NextInGroup(TBWindow& dialog, int16_t from, bool backwards)
{
    const auto [first, last] = GroupOf(dialog, from);
    const int count = last - first + 1;
    for (int step = 1; step < count; ++step) {
        const int offset = ((from - first) + (backwards ? -step : step) % count + count) % count;
        const auto item = static_cast<int16_t>(first + offset);
        if (Focusable(dialog, item))
            return item;
    }
    return 0;
}

// What a key that the filter left alone does to the focus: Tab moves it
// (0: the dialog goes on), an arrow in a group of radio buttons moves it
// and answers the button it reached, Space presses the control with it
// (a push button shows pressed a moment, as a click would leave it).
int16_t KeyboardItem(TBWindow& dialog, uint8_t character, uint16_t modifiers)
{
    const int16_t focus = FocusOf(dialog);
    TBControl* control = FocusableControl(dialog, focus);
    if (control == nullptr)
        return 0;
    if (character == kTab) {
        MoveFocus(dialog, NextStop(dialog, focus, (modifiers & shiftKey) != 0));
        return 0;
    }
    // Keys with the command, option or control key are someone else's.
    if ((modifiers & (cmdKey | optionKey | controlKey)) != 0)
        return 0;
    const bool back = character == kLeftArrow || character == kUpArrow;
    if (back || character == kRightArrow || character == kDownArrow) {
        if (control->kind != radCtrl)
            return 0;
        const int16_t next = NextInGroup(dialog, focus, back);
        if (next == 0)
            return 0;
        MoveFocus(dialog, next);
        return next;
    }
    if (character == kSpace) {
        MoveFocus(dialog, focus);
        if (control->kind == btnCtrl) {
            ControlHandle handle = &control->master;
            int32_t finalTicks = 0;
            HiliteControl(handle, 1);
            Delay(kPressTicks, &finalTicks);
            HiliteControl(handle, 0);
        }
        return focus;
    }
    return 0;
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
            if (control->hilite == 255 || !TrackControl(*control, dialog, where))
                return 0;
            MoveFocus(dialog, number);
            return number;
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
    if (const TBControl* focused = FocusableControl(dialog, FocusOf(dialog)))
        DrawFocusRing(*focused, dialog);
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
    // The controls the host cannot carry out come up inactive, as
    // HiliteControl(control, 255) leaves them.
    if (!gInactive.items.empty() && gInactive.dialogID == dialogID)
        for (int16_t number : gInactive.items)
            if (tb::Item* item = ItemOf(dialog.get(), number))
                if (TBControl* control = ControlOfItem(*item))
                    control->hilite = 255;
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
    // A dialog answered is gone from a window at once, not at the next
    // event, which may be long in coming (the host writes a file first).
    tb::ShowScreen();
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
            if (filterProc == nullptr && c == 0x1B && OnlyButtonIsFirst(*dialog)) {
                *hit = 1;
                return;
            }
            if (const int16_t item = KeyboardItem(*dialog, c, event.modifiers)) {
                *hit = item;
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

OSErr TBSetInactiveItems(int16_t dialogID, const int16_t* items, int16_t count)
{
    if (count < 0 || (count > 0 && items == nullptr))
        return paramErr;
    gInactive.dialogID = dialogID;
    gInactive.items.assign(items, items + count);
    return noErr;
}

} // extern "C"
