// The Window Manager: windows by window definition ID, drawn into the
// framebuffer back to front, found by point with the classic part codes, and
// dragged by their title bars as a gray outline that follows the pointer.
//
// Window definition IDs are the 'WDEF' number x 16 + the variant. Of the
// system's definition 0, variants 1 (the modal dialog frame), 2 (a plain box)
// and 3 (a box with a shadow) have no title bar; every other variant (5, the
// movable modal dialog, among them) has the system's striped title bar. The
// host's own definition, 'WDEF' 128, draws every variant with the host's
// title bar: a dark blue band with the title in white.

#include <algorithm>

#include "toolbox_internal.h"

namespace {

constexpr int kTitleBarHeight = 19;
constexpr int kModalFrame = 8;

int DefinitionOf(int16_t procID)
{
    return static_cast<uint16_t>(procID) >> 4;
}

int VariantOf(int16_t procID)
{
    return procID & 15;
}

bool HostStyle(int16_t procID)
{
    return DefinitionOf(procID) == 128;
}

void Ring(int left, int top, int right, int bottom, int inset, int width, uint32_t color, const tb::Clip& clip)
{
    for (int k = 0; k < width; ++k) {
        const int l = left + inset + k, t = top + inset + k, r = right - inset - k, b = bottom - inset - k;
        tb::FillRect(l, t, r, t + 1, color, clip);
        tb::FillRect(l, b - 1, r, b, color, clip);
        tb::FillRect(l, t, l + 1, b, color, clip);
        tb::FillRect(r - 1, t, r, b, color, clip);
    }
}

void DrawTitleBar(const TBWindow& window, const tb::Clip& clip)
{
    const Rect bar = tb::TitleBarRect(window);
    const bool host = HostStyle(window.procID);
    const uint32_t text = host ? tb::kWhite : tb::kBlack;
    tb::FillRect(bar.left, bar.top, bar.right, bar.bottom, host ? tb::kHostTitle : tb::kWhite, clip);
    const int titleWidth = tb::TextWidth(window.title, true);
    const int titleLeft = (bar.left + bar.right - titleWidth) / 2;
    if (!host) {
        // The system's stripes, broken where the title stands.
        for (int v = bar.top + 3; v < bar.bottom - 3; v += 2) {
            tb::FillRect(bar.left + 2, v, bar.right - 2, v + 1, tb::kBlack, clip);
        }
        if (!window.title.empty())
            tb::FillRect(titleLeft - 6, bar.top + 1, titleLeft + titleWidth + 6, bar.bottom - 1, tb::kWhite, clip);
    }
    const tb::FontMetrics m = tb::Metrics(true);
    const int baseline = bar.top + (bar.bottom - bar.top + m.ascent - m.descent) / 2;
    tb::DrawTextLine(window.title, titleLeft, baseline, text, true, clip);
    tb::FillRect(bar.left, bar.bottom, bar.right, bar.bottom + 1, tb::kBlack, clip);
}

} // namespace

namespace tb {

std::vector<std::unique_ptr<TBWindow>>& Windows()
{
    static std::vector<std::unique_ptr<TBWindow>> windows;
    return windows;
}

TBWindow* LiveWindow(WindowPtr window)
{
    if (window == nullptr)
        return nullptr;
    for (const std::unique_ptr<TBWindow>& w : Windows())
        if (w.get() == window)
            return w.get();
    return nullptr;
}

bool HasTitleBar(int16_t procID)
{
    if (HostStyle(procID))
        return true;
    const int variant = VariantOf(procID);
    return variant != 1 && variant != 2 && variant != 3;
}

Rect StructureRect(const TBWindow& window)
{
    const Rect& c = window.content;
    if (HasTitleBar(window.procID))
        return Rect{static_cast<int16_t>(c.top - kTitleBarHeight - 2), static_cast<int16_t>(c.left - 1),
                    static_cast<int16_t>(c.bottom + 2), static_cast<int16_t>(c.right + 2)};
    switch (VariantOf(window.procID)) {
    case 1:
        return Rect{static_cast<int16_t>(c.top - kModalFrame), static_cast<int16_t>(c.left - kModalFrame),
                    static_cast<int16_t>(c.bottom + kModalFrame), static_cast<int16_t>(c.right + kModalFrame)};
    case 3:
        return Rect{static_cast<int16_t>(c.top - 1), static_cast<int16_t>(c.left - 1),
                    static_cast<int16_t>(c.bottom + 3), static_cast<int16_t>(c.right + 3)};
    default:
        return Rect{static_cast<int16_t>(c.top - 1), static_cast<int16_t>(c.left - 1),
                    static_cast<int16_t>(c.bottom + 1), static_cast<int16_t>(c.right + 1)};
    }
}

Rect TitleBarRect(const TBWindow& window)
{
    if (!HasTitleBar(window.procID))
        return Rect{0, 0, 0, 0};
    const Rect& c = window.content;
    return Rect{static_cast<int16_t>(c.top - kTitleBarHeight - 1), c.left, static_cast<int16_t>(c.top - 1), c.right};
}

void DrawWindow(TBWindow& window)
{
    const Clip clip = ScreenClip();
    const Rect s = StructureRect(window);
    const Rect& c = window.content;
    if (HasTitleBar(window.procID)) {
        // Frame, title bar, and the shadow of a movable window.
        Ring(s.left, s.top, s.right - 1, s.bottom - 1, 0, 1, HostStyle(window.procID) ? kHostTitle : kBlack, clip);
        FillRect(s.left + 1, s.bottom - 1, s.right, s.bottom, kBlack, clip);
        FillRect(s.right - 1, s.top + 1, s.right, s.bottom, kBlack, clip);
        DrawTitleBar(window, clip);
    } else if (VariantOf(window.procID) == 1) {
        // The modal dialog frame: a thin line, a white gap, a heavy line, a margin.
        FillRect(s.left, s.top, s.right, s.bottom, kWhite, clip);
        Ring(s.left, s.top, s.right, s.bottom, 0, 1, kBlack, clip);
        Ring(s.left, s.top, s.right, s.bottom, 2, 3, kBlack, clip);
    } else {
        Ring(s.left, s.top, c.right + 1, c.bottom + 1, 0, 1, kBlack, clip);
        if (VariantOf(window.procID) == 3) {
            FillRect(s.left + 2, c.bottom + 1, s.right, s.bottom, kBlack, clip);
            FillRect(c.right + 1, s.top + 2, s.right, s.bottom, kBlack, clip);
        }
    }
    FillRect(c.left, c.top, c.right, c.bottom, kWhite, clip);
    if (window.isDialog)
        DrawDialogItems(window);
}

TBWindow* AddWindow(std::unique_ptr<TBWindow> window)
{
    static uint32_t serials = 0;
    window->serial = ++serials;
    TBWindow* added = window.get();
    Windows().push_back(std::move(window));
    MarkDirty();
    return added;
}

void RemoveWindow(WindowPtr window)
{
    auto& windows = Windows();
    const auto it = std::find_if(windows.begin(), windows.end(),
                                 [window](const std::unique_ptr<TBWindow>& w) { return w.get() == window; });
    if (it == windows.end())
        return;
    for (const std::unique_ptr<tb::Item>& item : (*it)->items)
        if (item->control)
            UnregisterControl(item->control.get());
    windows.erase(it);
    MarkDirty();
}

} // namespace tb

extern "C" {

int16_t FindWindow(Point where, WindowPtr* window)
{
    if (window != nullptr)
        *window = nullptr;
    const tb::Screen& screen = tb::TheScreen();
    if (where.v >= 0 && where.v < tbMenuBarHeight && where.h >= 0 && where.h < screen.width)
        return inMenuBar;
    auto& windows = tb::Windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        TBWindow& w = **it;
        const Rect s = tb::StructureRect(w);
        if (where.v < s.top || where.v >= s.bottom || where.h < s.left || where.h >= s.right)
            continue;
        if (window != nullptr)
            *window = &w;
        const Rect bar = tb::TitleBarRect(w);
        if (where.v >= bar.top && where.v < bar.bottom && where.h >= bar.left && where.h < bar.right)
            return inDrag;
        return inContent;
    }
    return inDesk;
}

void DragWindow(WindowPtr window, Point startPt, const Rect* limitRect)
{
    TBWindow* w = tb::LiveWindow(window);
    if (w == nullptr)
        return;
    const Rect limit = limitRect != nullptr ? *limitRect : GetGrayRgn()[0]->rgnBBox;
    // The pointer is kept within the limit rectangle; the outline follows it.
    auto clampToLimit = [&limit](Point p) {
        if (limit.right > limit.left)
            p.h = std::clamp<int16_t>(p.h, limit.left, static_cast<int16_t>(limit.right - 1));
        if (limit.bottom > limit.top)
            p.v = std::clamp<int16_t>(p.v, limit.top, static_cast<int16_t>(limit.bottom - 1));
        return p;
    };
    const Point start = clampToLimit(startPt);
    const Rect frame = tb::StructureRect(*w);
    auto outlineAt = [&frame, &start](Point p) {
        Rect r = frame;
        OffsetRect(&r, static_cast<int16_t>(p.h - start.h), static_cast<int16_t>(p.v - start.v));
        return r;
    };
    // The window stays where it is while the button is held; a gray outline
    // of its frame follows the pointer, and the window moves to the outline
    // on release.
    Point current = start;
    tb::ButtonHold hold(startPt);
    tb::ShowDragOutline(outlineAt(current));
    while (hold.stillDown()) {
        current = clampToLimit(hold.where());
        tb::ShowDragOutline(outlineAt(current));
    }
    tb::HideDragOutline();
    if (!hold.released())
        return; // let go without a release: the input ended, nothing moves
    current = clampToLimit(hold.where());
    if (current.h == start.h && current.v == start.v)
        return;
    OffsetRect(&w->content, static_cast<int16_t>(current.h - start.h), static_cast<int16_t>(current.v - start.v));
    tb::MarkDirty();
}

long GetWRefCon(WindowPtr window)
{
    const TBWindow* w = tb::LiveWindow(window);
    return w != nullptr ? w->refCon : 0;
}

void SetWRefCon(WindowPtr window, long refCon)
{
    if (TBWindow* w = tb::LiveWindow(window))
        w->refCon = refCon;
}

int32_t TBWindowCount(void)
{
    return static_cast<int32_t>(tb::Windows().size());
}

WindowPtr TBFrontWindow(void)
{
    auto& windows = tb::Windows();
    return windows.empty() ? nullptr : windows.back().get();
}

void TBWindowFrame(WindowPtr window, Rect* content, int16_t* procID)
{
    const TBWindow* w = tb::LiveWindow(window);
    if (content != nullptr)
        *content = w != nullptr ? w->content : Rect{0, 0, 0, 0};
    if (procID != nullptr)
        *procID = w != nullptr ? w->procID : 0;
}

void TBWindowTitleBar(WindowPtr window, Rect* bar)
{
    const TBWindow* w = tb::LiveWindow(window);
    if (bar != nullptr)
        *bar = w != nullptr ? tb::TitleBarRect(*w) : Rect{0, 0, 0, 0};
}

void TBWindowStructure(WindowPtr window, Rect* frame)
{
    const TBWindow* w = tb::LiveWindow(window);
    if (frame != nullptr)
        *frame = w != nullptr ? tb::StructureRect(*w) : Rect{0, 0, 0, 0};
}

} // extern "C"
