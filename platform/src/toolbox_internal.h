// What the stand-in's screen, window, control, dialog, event and resource
// parts share inside libtoolbox.so. None of it crosses the C boundary.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "toolbox_control.h"
#include "toolbox_screen.h"

// A control. Its ControlHandle points at master, which points back at the
// record, so the handle dereferences as the Toolbox's does.
struct TBControl {
    TBControl* master = nullptr;
    WindowPtr owner = nullptr;
    Rect rect{};
    int16_t kind = btnCtrl; // btnCtrl, chkCtrl or radCtrl
    std::string title;
    int16_t value = 0;
    int16_t hilite = 0;
};

namespace tb {

struct Item {
    int16_t type = userItem;
    Rect box{};
    std::string text;
    Handle handle = nullptr;             // as GetDItem gives it out
    std::unique_ptr<TBControl> control;  // control items own their control
    char* textMaster = nullptr;          // a static text item's handle points here
};

struct PenState {
    Point location{};
    Point size{1, 1};
};

} // namespace tb

// A window; a dialog is a window with items.
struct TBWindow {
    uint32_t serial = 0; // unique for the process's life: tells a new window from one that reuses an address
    Rect content{};  // global coordinates
    int16_t procID = 0;
    std::string title;
    long refCon = 0;
    bool isDialog = false;
    std::vector<std::unique_ptr<tb::Item>> items;
    tb::PenState pen;
    // The item with the keyboard focus, once a key or a click moved it
    // there; 0 before: the first control in reading order has it then.
    int16_t focus = 0;
};

namespace tb {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kGray = 0x808080;
constexpr uint32_t kDesktop = 0x6E7F95;
constexpr uint32_t kHostTitle = 0x2F4F7F;

// ---- Screen and drawing (screen.cpp, quickdraw.cpp) ------------------------

struct Screen {
    int width = tbDefaultScreenWidth;
    int height = tbDefaultScreenHeight;
    std::vector<uint32_t> pixels;
    bool dirty = true; // the desktop and every window need repainting
    uint32_t redraws = 0;      // counts RedrawAll: the windows' drawing changed
    bool outlineShown = false; // DragWindow's outline is on the screen
    Rect outline{};            // its rectangle, global
};

Screen& TheScreen();
void MarkDirty();

// A clip rectangle in global coordinates, [left, right) x [top, bottom).
struct Clip {
    int left, top, right, bottom;
};
Clip ScreenClip();
void FillRect(int left, int top, int right, int bottom, uint32_t color, const Clip& clip);
void PutPixel(int h, int v, uint32_t color, const Clip& clip);
// Inverts the pixel's colour (white to black and back).
void InvertPixel(int h, int v, const Clip& clip);

// Drawing goes to the screen at scale 1, or to a window's picture at the
// scale its X window shows it at. Shapes and text are drawn on the finer
// grid of device points, global coordinates times the scale (so a curve
// or a letter is as smooth as the scale allows); clips stay global.
int DrawingScale();
void FillDeviceRect(int left, int top, int right, int bottom, uint32_t color, const Clip& clip);
void BlendDevicePixel(int x, int y, uint32_t color, unsigned alpha, const Clip& clip);
// Repaints the desktop, the menu bar and every window, back to front, and
// the drag outline over them while it is shown.
void RedrawAll();

// The outline that DragWindow moves across the screen: a dotted frame drawn
// by inverting every other pixel of the rectangle's edge, so that drawing it
// again erases it. Showing it elsewhere erases it where it was.
void ShowDragOutline(const Rect& frame);
void HideDragOutline();

// The window alone, frame and contents, drawn into a picture of its
// structure rectangle at scale (row by row, frame's width times scale per
// row), whether it stands on the screen or partly off it. Other windows and
// the drag outline are not in it. frame gets the structure rectangle.
std::vector<uint32_t> PictureOfWindow(TBWindow& window, Rect& frame, int scale = 1);

// Where the current port draws: its origin in global coordinates and clip.
struct PortView {
    int originH = 0;
    int originV = 0;
    Clip clip{};
    PenState* pen = nullptr;
};
PortView CurrentPort();
WindowPtr CurrentPortWindow();
// Frames a rounded rectangle in global coordinates with a pen of pw x ph.
void FrameRoundRectGlobal(int left, int top, int right, int bottom, int ovalW, int ovalH, int pw, int ph,
                          uint32_t color, const Clip& clip);
void FillRoundRectGlobal(int left, int top, int right, int bottom, int ovalW, int ovalH, uint32_t color,
                         const Clip& clip);
void LineGlobal(int h0, int v0, int h1, int v1, int pw, int ph, uint32_t color, const Clip& clip);

// ---- Text (text.cpp) -------------------------------------------------------

struct FontMetrics {
    int ascent = 10;
    int descent = 3;
    int lineHeight = 15;
};
FontMetrics Metrics(bool bold);
int TextWidth(std::string_view utf8, bool bold);
// Draws one line with its baseline at v.
void DrawTextLine(std::string_view utf8, int h, int v, uint32_t color, bool bold, const Clip& clip);
// Draws text word-wrapped into a global box.
void DrawTextBox(std::string_view utf8, int left, int top, int right, int bottom, uint32_t color, const Clip& clip);

// ---- Windows (windows.cpp) -------------------------------------------------

// Windows back to front; the last is the front window.
std::vector<std::unique_ptr<TBWindow>>& Windows();
TBWindow* LiveWindow(WindowPtr window); // null when window is not open
bool HasTitleBar(int16_t procID);
Rect StructureRect(const TBWindow& window);
Rect TitleBarRect(const TBWindow& window);
void DrawWindow(TBWindow& window);
TBWindow* AddWindow(std::unique_ptr<TBWindow> window);
void RemoveWindow(WindowPtr window);

// ---- Controls (controls.cpp) -----------------------------------------------

TBControl* LiveControl(ControlHandle control);
void RegisterControl(TBControl* control);
void UnregisterControl(TBControl* control);
void DrawControl(const TBControl& control, const TBWindow& owner);
// The keyboard focus on a control: a dotted frame inside a push button,
// around the title of a check box or radio button, drawn by inverting
// every other pixel so that it shows on a pressed (black) button too.
void DrawFocusRing(const TBControl& control, const TBWindow& owner);

// ---- Dialogs (dialogs.cpp) ---------------------------------------------------

void DrawDialogItems(TBWindow& dialog);

// ---- Resources (resources.cpp) -----------------------------------------------

// The loaded resource, or null with ResError set; no heap scramble.
Handle LoadResource(OSType type, int16_t id);
void SetResError(OSErr code);

// ---- Events (events.cpp) -----------------------------------------------------

// One low-level input, in the form a front end delivers it.
struct Input {
    enum Kind { Key, MouseDown, MouseUp, MouseMove, Idle, Snapshot, ClickItem, DragTitle, DragPoints };
    Kind kind = Idle;
    Point where{};      // MouseDown, MouseUp, MouseMove; DragPoints' start
    Point to{};         // DragPoints' end; DragTitle's offset (h, v)
    uint8_t character = 0;
    uint16_t modifiers = 0;
    int32_t ticks = 0;  // Idle
    int16_t item = 0;   // ClickItem
    std::string path;   // Snapshot
};

// A source of inputs: the scripted front end, or a window front end. Next
// returns false when the source has nothing more to give.
class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual bool Next(Input& input) = 0;
    // Called before Delay waits, so that a window shows what was drawn just
    // before (a button's flash), and once a dialog is disposed of, so that
    // a window shows at once that it is gone; a script has nothing to show.
    virtual void Show() {}
};
void SetFrontEnd(std::unique_ptr<FrontEnd> frontEnd);
// Has the front end show the screen as it now stands.
void ShowScreen();

// The next input with the high-level ones (a click on an item, a title-bar
// drag) expanded into presses, moves and releases. False when none is left,
// and from the moment the events were interrupted (TBInterruptEvents).
bool NextInput(Input& input);
bool EventsInterrupted();
// Puts an input back at the head of the queue.
void PushBackInput(const Input& input);
void NoteScriptRanOut();
Point MouseLocation();
void SetMouseLocation(Point where);
uint32_t Ticks();
void PassTicks(int32_t ticks);
void TakeScriptSnapshot(const std::string& path);

// The mouse button held down after a press, followed as the classic calls
// follow it with StillDown and WaitMouseUp: each stillDown() takes the next
// input and is true while the button stays down (after a move, an idle
// tick or a snapshot), false once it came up (released() is then true and
// where() the point of release) or once the input ended without a release
// (the script used up, the window closed, the events interrupted). Keys
// pressed meanwhile wait in the queue until the hold ends, as they wait in
// the event queue of the classic system.
class ButtonHold {
public:
    explicit ButtonHold(Point where);
    ButtonHold(const ButtonHold&) = delete;
    ButtonHold& operator=(const ButtonHold&) = delete;
    ~ButtonHold(); // gives the kept keys back to the queue

    bool stillDown();
    Point where() const { return where_; }
    bool released() const { return released_; }

private:
    Point where_;
    bool down_ = true;
    bool released_ = false;
    std::vector<Input> kept_;
};

} // namespace tb
