// The Control Manager: push buttons, check boxes and radio buttons with
// their values and highlight states, drawn into their window.

#include <algorithm>
#include <unordered_map>

#include "toolbox_internal.h"

namespace {

// Live controls by their handle (the address of the record's master pointer).
std::unordered_map<ControlHandle, TBControl*>& LiveControls()
{
    static std::unordered_map<ControlHandle, TBControl*> controls;
    return controls;
}

ControlHandle HandleOf(TBControl* control)
{
    return reinterpret_cast<ControlHandle>(&control->master);
}

TBHiliteObserver gHiliteObserver = nullptr;
int32_t gSetValueCalls = 0;

constexpr int kMarkSize = 12; // the box of a check box, the circle of a radio button
constexpr int kMarkLeft = 2;  // from the control's left edge to its mark
constexpr int kTitleGap = 5;  // from the mark to the title

// A control's title: where its baseline lies (between the control's top
// and bottom edges, in the middle), in global coordinates.
int BaselineOf(int top, int bottom)
{
    const tb::FontMetrics m = tb::Metrics(false);
    return (top + bottom + m.ascent - m.descent) / 2;
}

// Inverts every other pixel of a rectangle's one-pixel edge, [left, right)
// x [top, bottom), from its top left corner on, so that the dots stay
// where they are on the control wherever its window is moved.
void DottedFrame(int left, int top, int right, int bottom, const tb::Clip& clip)
{
    if (right - left < 2 || bottom - top < 2)
        return;
    auto dot = [&](int h, int v) {
        if (((h - left + v - top) & 1) == 0)
            tb::InvertPixel(h, v, clip);
    };
    for (int h = left; h < right; ++h) {
        dot(h, top);
        dot(h, bottom - 1);
    }
    for (int v = top + 1; v < bottom - 1; ++v) {
        dot(left, v);
        dot(right - 1, v);
    }
}

} // namespace

namespace tb {

TBControl* LiveControl(ControlHandle control)
{
    const auto it = LiveControls().find(control);
    return it != LiveControls().end() ? it->second : nullptr;
}

void RegisterControl(TBControl* control)
{
    control->master = control;
    LiveControls()[HandleOf(control)] = control;
}

void UnregisterControl(TBControl* control)
{
    LiveControls().erase(HandleOf(control));
}

void DrawControl(const TBControl& control, const TBWindow& owner)
{
    const int ox = owner.content.left;
    const int oy = owner.content.top;
    const Clip clip{owner.content.left, owner.content.top, owner.content.right, owner.content.bottom};
    const int l = ox + control.rect.left, t = oy + control.rect.top;
    const int r = ox + control.rect.right, b = oy + control.rect.bottom;
    const bool inactive = control.hilite == 255;
    const bool pressed = control.hilite >= 1 && control.hilite <= 253;
    const uint32_t ink = inactive ? kGray : kBlack;
    const int baseline = BaselineOf(t, b);

    if (control.kind == btnCtrl) {
        const int oval = std::min(16, b - t);
        FillRoundRectGlobal(l, t, r, b, oval, oval, pressed ? kBlack : kWhite, clip);
        FrameRoundRectGlobal(l, t, r, b, oval, oval, 1, 1, ink, clip);
        const int width = TextWidth(control.title, false);
        DrawTextLine(control.title, (l + r - width) / 2, baseline, pressed ? kWhite : ink, false, clip);
        return;
    }

    const int mt = (t + b - kMarkSize) / 2;
    const int ml = l + kMarkLeft;
    const int pen = pressed ? 2 : 1;
    if (control.kind == radCtrl) {
        FillRoundRectGlobal(ml, mt, ml + kMarkSize, mt + kMarkSize, kMarkSize, kMarkSize, kWhite, clip);
        FrameRoundRectGlobal(ml, mt, ml + kMarkSize, mt + kMarkSize, kMarkSize, kMarkSize, pen, pen, ink, clip);
        if (control.value != 0)
            FillRoundRectGlobal(ml + 3, mt + 3, ml + kMarkSize - 3, mt + kMarkSize - 3, 6, 6, ink, clip);
    } else {
        FillRect(ml, mt, ml + kMarkSize, mt + kMarkSize, kWhite, clip);
        FrameRoundRectGlobal(ml, mt, ml + kMarkSize, mt + kMarkSize, 0, 0, pen, pen, ink, clip);
        if (control.value != 0) {
            LineGlobal(ml, mt, ml + kMarkSize - 1, mt + kMarkSize - 1, 1, 1, ink, clip);
            LineGlobal(ml + kMarkSize - 1, mt, ml, mt + kMarkSize - 1, 1, 1, ink, clip);
        }
    }
    DrawTextLine(control.title, ml + kMarkSize + kTitleGap, baseline, ink, false, clip);
}

void DrawFocusRing(const TBControl& control, const TBWindow& owner)
{
    const Clip clip{owner.content.left, owner.content.top, owner.content.right, owner.content.bottom};
    const int l = owner.content.left + control.rect.left, t = owner.content.top + control.rect.top;
    const int r = owner.content.left + control.rect.right, b = owner.content.top + control.rect.bottom;
    if (control.kind == btnCtrl) {
        // Inside the frame with two pixels of white between, clear of its
        // rounded corners (an oval of at most 16 pixels, whose curve lies
        // above the third row 6 pixels in).
        DottedFrame(l + 6, t + 3, r - 6, b - 3, clip);
        return;
    }
    // Around the title, a pixel clear of its text on each side.
    const FontMetrics m = Metrics(false);
    const int baseline = BaselineOf(t, b);
    const int left = l + kMarkLeft + kMarkSize + kTitleGap - 2;
    const int right = std::min(r, left + TextWidth(control.title, false) + 4);
    DottedFrame(left, std::max(t, baseline - m.ascent - 1), right, std::min(b, baseline + m.descent + 2), clip);
}

} // namespace tb

extern "C" {

int16_t GetCtlValue(ControlHandle control)
{
    const TBControl* c = tb::LiveControl(control);
    return c != nullptr ? c->value : 0;
}

void SetCtlValue(ControlHandle control, int16_t value)
{
    TBControl* c = tb::LiveControl(control);
    if (c == nullptr)
        return;
    ++gSetValueCalls;
    // Push buttons, check boxes and radio buttons range from 0 to 1.
    const int16_t clamped = std::clamp<int16_t>(value, 0, 1);
    if (c->value != clamped) {
        c->value = clamped;
        tb::MarkDirty();
    }
}

void HiliteControl(ControlHandle control, int16_t hiliteState)
{
    TBControl* c = tb::LiveControl(control);
    if (c == nullptr)
        return;
    if (hiliteState < 0 || hiliteState > 255)
        hiliteState = 0;
    if (c->hilite != hiliteState) {
        c->hilite = hiliteState;
        tb::MarkDirty();
    }
    if (gHiliteObserver != nullptr)
        gHiliteObserver(control, hiliteState);
}

int32_t TBSetCtlValueCount(void)
{
    return gSetValueCalls;
}

int16_t TBControlHilite(ControlHandle control)
{
    const TBControl* c = tb::LiveControl(control);
    return c != nullptr ? c->hilite : 0;
}

void TBSetHiliteObserver(TBHiliteObserver observer)
{
    gHiliteObserver = observer;
}

} // extern "C"
