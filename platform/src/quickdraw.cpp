// QuickDraw: the current port, its pen, and lines and frames drawn into the
// framebuffer. A window's port draws in the window's local coordinates,
// clipped to its content; with no port set, drawing goes to the whole screen
// in global coordinates.

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "toolbox_internal.h"

namespace {

// The drawing calls look up the port through CurrentPort, which gives the origin, clip and pen to
// use. They add the origin to local coordinates and pass global ones on; the round-rectangle and
// line routines then multiply by DrawingScale and fill device pixels. The port is kept as a bare
// window pointer, so it is tested with LiveWindow before use, and a window that has gone gives way
// to the whole screen. Pen size and location live in the window, or in gScreenPen without a port,
// so switching ports also switches pens.
GrafPtr gPort = nullptr;
tb::PenState gScreenPen;
int32_t gInitCursorCalls = 0;

// Holds a sum at the 16-bit limits instead of letting it wrap: -32769 becomes -32768, not 32767.
int16_t Clamp16(int32_t value)
{
    return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
}

// Whether the middle of pixel (x, y) lies inside the rounded rectangle.
bool InRoundRect(int left, int top, int right, int bottom, int ovalW, int ovalH, int x, int y)
{
    if (x < left || x >= right || y < top || y >= bottom)
        return false;
    // A corner radius is half the oval, but at most half the rectangle: an oval 40 wide in a
    // rectangle 20 wide gives 10. This also keeps the lower bound of the clamps below from passing
    // the upper one.
    const double rx = std::min(ovalW, right - left) / 2.0;
    const double ry = std::min(ovalH, bottom - top) / 2.0;
    // Without an oval the corners are square; returning here also avoids dividing by zero below.
    if (rx <= 0 || ry <= 0)
        return true;
    const double px = x + 0.5;
    const double py = y + 0.5;
    // The nearest point of the inner box that joins the corner centres. Along the straight sides
    // one distance is 0, so only corners are cut. In a 10 x 10 rectangle with an 8 x 8 oval, pixel
    // (0, 0) gives 0.875 squared twice, about 1.53, and is outside; (0, 5) gives 0.77 and is
    // inside.
    const double cx = std::clamp(px, left + rx, right - rx);
    const double cy = std::clamp(py, top + ry, bottom - ry);
    const double dx = (px - cx) / rx;
    const double dy = (py - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

} // namespace

namespace tb {

WindowPtr CurrentPortWindow()
{
    if (gPort != nullptr && LiveWindow(gPort) == nullptr)
        gPort = nullptr; // the port's window has gone
    return gPort;
}

// The view's pen points into the window or at gScreenPen, so writing through it changes the port's
// lasting state.
PortView CurrentPort()
{
    PortView view;
    TBWindow* window = LiveWindow(CurrentPortWindow());
    if (window == nullptr) {
        view.clip = ScreenClip();
        view.pen = &gScreenPen;
        return view;
    }
    view.originH = window->content.left;
    view.originV = window->content.top;
    view.clip = Clip{window->content.left, window->content.top, window->content.right, window->content.bottom};
    view.pen = &window->pen;
    return view;
}

// Shapes are measured on the device grid: every length times the scale.
void FrameRoundRectGlobal(int left, int top, int right, int bottom, int ovalW, int ovalH, int pw, int ph,
                          uint32_t color, const Clip& clip)
{
    if (pw <= 0 || ph <= 0 || right <= left || bottom <= top)
        return;
    const int s = DrawingScale();
    for (int* length : {&left, &top, &right, &bottom, &ovalW, &ovalH, &pw, &ph})
        *length *= s;
    // A pixel belongs to the frame if it is in the outer shape but not in the one inset by the
    // pen. The ovals lose twice the pen: 16 with a pen of 3 becomes 10, so radii 8 and 5 keep the
    // corner 3 thick. If the pen leaves no inside, the shape is filled solid.
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (InRoundRect(left, top, right, bottom, ovalW, ovalH, x, y) &&
                !InRoundRect(left + pw, top + ph, right - pw, bottom - ph, ovalW - 2 * pw, ovalH - 2 * ph, x, y))
                FillDeviceRect(x, y, x + 1, y + 1, color, clip);
}

void FillRoundRectGlobal(int left, int top, int right, int bottom, int ovalW, int ovalH, uint32_t color,
                         const Clip& clip)
{
    const int s = DrawingScale();
    for (int* length : {&left, &top, &right, &bottom, &ovalW, &ovalH})
        *length *= s;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x)
            if (InRoundRect(left, top, right, bottom, ovalW, ovalH, x, y))
                FillDeviceRect(x, y, x + 1, y + 1, color, clip);
}

// The pen hangs below and to the right of each point of the line, and both
// end points are drawn.
void LineGlobal(int h0, int v0, int h1, int v1, int pw, int ph, uint32_t color, const Clip& clip)
{
    if (pw <= 0 || ph <= 0)
        return;
    const int s = DrawingScale();
    for (int* length : {&h0, &v0, &h1, &v1, &pw, &ph})
        *length *= s;
    // Bresenham's method with dy held negative, so that one error term serves lines of every slope
    // and direction.
    const int dx = std::abs(h1 - h0);
    const int dy = -std::abs(v1 - v0);
    const int sx = h0 < h1 ? 1 : -1;
    const int sy = v0 < v1 ? 1 : -1;
    int err = dx + dy;
    int h = h0;
    int v = v0;
    for (;;) {
        FillDeviceRect(h, v, h + pw, v + ph, color, clip);
        // Tested after painting and before stepping, so a line of no length still paints the pen
        // once.
        if (h == h1 && v == v1)
            break;
        // Taken once for both tests, so one pass may step both ways. From (0, 0) to (3, 1) at
        // scale 1 the points are (0, 0), (1, 0), (2, 1), (3, 1).
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            h += sx;
        }
        if (e2 <= dx) {
            err += dx;
            v += sy;
        }
    }
}

} // namespace tb

extern "C" {

void SetPort(GrafPtr port)
{
    // A pointer that is not a live window selects the whole screen.
    gPort = tb::LiveWindow(port) != nullptr ? port : nullptr;
}

void GetPort(GrafPtr* port)
{
    if (port != nullptr)
        *port = tb::CurrentPortWindow();
}

// Resets the size only; the pen stays where it is.
void PenNormal(void)
{
    tb::PenState* pen = tb::CurrentPort().pen;
    pen->size = Point{1, 1};
}

void PenSize(int16_t width, int16_t height)
{
    tb::PenState* pen = tb::CurrentPort().pen;
    // Point takes v first, so the height goes before the width.
    pen->size = Point{height, width};
}

void MoveTo(int16_t h, int16_t v)
{
    tb::CurrentPort().pen->location = Point{v, h};
}

void LineTo(int16_t h, int16_t v)
{
    const tb::PortView port = tb::CurrentPort();
    tb::PenState* pen = port.pen;
    tb::LineGlobal(port.originH + pen->location.h, port.originV + pen->location.v, port.originH + h,
                   port.originV + v, pen->size.h, pen->size.v, tb::kBlack, port.clip);
    // The pen moves in local coordinates, even when clipping or an empty pen left nothing drawn.
    pen->location = Point{v, h};
}

void FrameRect(const Rect* r)
{
    if (r == nullptr || r->right <= r->left || r->bottom <= r->top)
        return;
    const tb::PortView port = tb::CurrentPort();
    const int pw = port.pen->size.h;
    const int ph = port.pen->size.v;
    if (pw <= 0 || ph <= 0)
        return;
    const int l = port.originH + r->left;
    const int t = port.originV + r->top;
    const int rr = port.originH + r->right;
    const int b = port.originV + r->bottom;
    // Four overlapping bands make the frame. The limits keep a thick pen inside the rectangle:
    // with a height of 2 and a pen 5 high, the top band stops at b.
    tb::FillRect(l, t, rr, std::min(t + ph, b), tb::kBlack, port.clip);
    tb::FillRect(l, std::max(b - ph, t), rr, b, tb::kBlack, port.clip);
    tb::FillRect(l, t, std::min(l + pw, rr), b, tb::kBlack, port.clip);
    tb::FillRect(std::max(rr - pw, l), t, rr, b, tb::kBlack, port.clip);
}

void FrameRoundRect(const Rect* r, int16_t ovalWidth, int16_t ovalHeight)
{
    if (r == nullptr)
        return;
    const tb::PortView port = tb::CurrentPort();
    tb::FrameRoundRectGlobal(port.originH + r->left, port.originV + r->top, port.originH + r->right,
                             port.originV + r->bottom, ovalWidth, ovalHeight, port.pen->size.h, port.pen->size.v,
                             tb::kBlack, port.clip);
}

// Positive amounts shrink the rectangle from both sides, negative ones grow it.
void InsetRect(Rect* r, int16_t dh, int16_t dv)
{
    if (r == nullptr)
        return;
    r->left = Clamp16(r->left + dh);
    r->right = Clamp16(r->right - dh);
    r->top = Clamp16(r->top + dv);
    r->bottom = Clamp16(r->bottom - dv);
    // A rectangle inset past empty becomes the empty rectangle.
    if (r->left >= r->right || r->top >= r->bottom)
        *r = Rect{0, 0, 0, 0};
}

void OffsetRect(Rect* r, int16_t dh, int16_t dv)
{
    if (r == nullptr)
        return;
    r->left = static_cast<int16_t>(r->left + dh);
    r->right = static_cast<int16_t>(r->right + dh);
    r->top = static_cast<int16_t>(r->top + dv);
    r->bottom = static_cast<int16_t>(r->bottom + dv);
}

void InitCursor(void)
{
    ++gInitCursorCalls;
}

int32_t TBInitCursorCount(void)
{
    return gInitCursorCalls;
}

} // extern "C"
