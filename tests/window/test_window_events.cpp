// The window front end in this process: what real X input becomes in the
// event records that a modal dialog's filter sees.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <string>
#include <vector>

#include "dialogs.h"
#include "fixtures.h"
#include "toolbox_screen.h"
#include "toolbox_window.h"
#include "window_support.h"

namespace {

std::vector<EventRecord> gEvents;
uint32_t gGiveUpAt = 0;

// Records every event; ends the dialog on Return, or when the time is up
// (null events keep coming, so a lost event cannot hang the test).
Boolean RecordingFilter(DialogPtr, EventRecord* event, int16_t* itemHit)
{
    gEvents.push_back(*event);
    if ((event->what == keyDown && (event->message & 0xFF) == 0x0D) || TickCount() > gGiveUpAt) {
        *itemHit = 1;
        return kTrue;
    }
    return kFalse;
}

TEST(WindowEvents, XInputBecomesClassicEventRecords)
{
    wintest::VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(error)) << error;
    char message[512];
    ASSERT_EQ(TBSetResourceFile(TARGA_RESOURCE_FILE, message, sizeof message), noErr) << message;
    ASSERT_EQ(TBOpenWindowFrontEnd(display.name().c_str(), "targa-host events", message, sizeof message), noErr)
        << message;
    DialogPtr dialog = GetNewDialog(kOptionsDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    ASSERT_NE(dialog, nullptr);
    // The window shows the dialog's frame: its pixel (x, y) is the global
    // point (frame.left + x, frame.top + y).
    Rect frame{};
    TBWindowStructure(dialog, &frame);
    const int x = (frame.right - frame.left) / 2, y = 10;
    const Point clicked{static_cast<int16_t>(frame.top + y), static_cast<int16_t>(frame.left + x)};

    // xdotool waits for the window to be shown (it is made unshown at
    // once, and shown at its place once the dialog runs), then plays the
    // input while the dialog runs here. The click is on the title bar,
    // where it ends nothing.
    testutil::TempDir dir;
    wintest::Child xdotool;
    ASSERT_TRUE(xdotool.start({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^targa-host events", "mousemove",
                               "--window", "%1", std::to_string(x), std::to_string(y), "sleep", "0.2", "click", "1",
                               "key", "shift+a", "ctrl+b", "super+period", "alt+x", "Escape", "sleep", "0.2", "key",
                               "Return"},
                              display.name(), dir.file("xdotool.txt")));
    gEvents.clear();
    gGiveUpAt = TickCount() + 20 * 60;
    int16_t item = 0;
    ModalDialog(RecordingFilter, &item);
    EXPECT_EQ(xdotool.wait(10), 0);
    DisposDialog(dialog);
    TBCloseWindowFrontEnd();
    TBCloseResourceFile();
    ASSERT_LE(TickCount(), gGiveUpAt) << "the input did not all arrive";

    std::vector<EventRecord> mouse, keys;
    int nulls = 0;
    for (const EventRecord& e : gEvents) {
        if (e.what == mouseDown || e.what == mouseUp)
            mouse.push_back(e);
        else if (e.what == keyDown)
            keys.push_back(e);
        else if (e.what == nullEvent)
            ++nulls;
    }
    ASSERT_EQ(mouse.size(), 2u);
    EXPECT_EQ(mouse[0].what, mouseDown);
    EXPECT_EQ(mouse[1].what, mouseUp);
    for (const EventRecord& e : mouse) {
        EXPECT_EQ(e.where.h, clicked.h);
        EXPECT_EQ(e.where.v, clicked.v);
    }
    EXPECT_EQ(mouse[0].modifiers & btnState, 0) << "the button is down";
    EXPECT_NE(mouse[1].modifiers & btnState, 0) << "the button is up";

    const struct {
        uint8_t character;
        uint16_t modifiers;
    } expected[] = {{'A', shiftKey}, {0x02, controlKey}, {'.', cmdKey}, {'x', optionKey}, {0x1B, 0}, {0x0D, 0}};
    ASSERT_EQ(keys.size(), std::size(expected));
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].message & 0xFF, expected[i].character) << "key " << i;
        EXPECT_EQ(keys[i].modifiers & (shiftKey | controlKey | cmdKey | optionKey), expected[i].modifiers)
            << "key " << i;
    }
    // Idle time between the inputs: null events, at the mouse's place.
    EXPECT_GT(nulls, 0);
    const EventRecord& last = gEvents.back();
    EXPECT_EQ(last.what, keyDown);
    for (const EventRecord& e : gEvents)
        if (e.what == nullEvent && e.when > mouse[1].when) {
            EXPECT_EQ(e.where.h, clicked.h);
            EXPECT_EQ(e.where.v, clicked.v);
        }

    // The queue goes back to a script for the other tests.
    ASSERT_EQ(TBSetEventScript("", message, sizeof message), noErr);
}

// Ends the dialog at its first null event once its window is on the
// display, which the test's own connection looks for.
wintest::DisplayConnection* gWatcher = nullptr;
unsigned long gShownWindow = 0;

Boolean EndOnceShown(DialogPtr, EventRecord* event, int16_t* itemHit)
{
    if (event->what != nullEvent)
        return kFalse;
    gShownWindow = gWatcher->findWindow("targa-host gone", 10);
    *itemHit = 1;
    return kTrue;
}

TEST(WindowEvents, ADialogDisposedOfLeavesTheDisplayAtOnce)
{
    wintest::VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(error)) << error;
    wintest::DisplayConnection watcher(display.name());
    ASSERT_TRUE(watcher.ok());
    gWatcher = &watcher;
    char message[512];
    ASSERT_EQ(TBSetResourceFile(TARGA_RESOURCE_FILE, message, sizeof message), noErr) << message;
    ASSERT_EQ(TBOpenWindowFrontEnd(display.name().c_str(), "targa-host gone", message, sizeof message), noErr)
        << message;
    DialogPtr dialog = GetNewDialog(kOptionsDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    ASSERT_NE(dialog, nullptr);
    gShownWindow = 0;
    int16_t item = 0;
    ModalDialog(EndOnceShown, &item);
    const bool shownWhileUp = gShownWindow != 0 && watcher.shown(gShownWindow);
    // No event is asked for after this: the window must be off the display
    // already, as the host goes on to write a file.
    DisposDialog(dialog);
    const bool shownAfter = gShownWindow != 0 && watcher.shown(gShownWindow);
    TBCloseWindowFrontEnd();
    TBCloseResourceFile();
    ASSERT_EQ(TBSetEventScript("", message, sizeof message), noErr);
    EXPECT_TRUE(shownWhileUp);
    EXPECT_FALSE(shownAfter);
}

} // namespace

namespace {

// The tests' own view of a display: a window that goes away while a test
// looks at it (GIMP's splash and progress windows do) is a failed request
// for that window, not the end of the test process, which is what Xlib's
// default error handler makes of it.
TEST(WindowWatch, AWindowGoneMeanwhileIsAFailedRequest)
{
    wintest::VirtualDisplay display;
    std::string error;
    ASSERT_TRUE(display.start(error)) << error;
    wintest::DisplayConnection connection(display.name());
    ASSERT_TRUE(connection.ok());
    Display* other = XOpenDisplay(display.name().c_str());
    ASSERT_NE(other, nullptr);
    const Window gone = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(other, gone);
    XSync(other, False);
    wintest::Picture picture;
    EXPECT_FALSE(connection.grab(gone, picture));
    int x = 0, y = 0, width = 0, height = 0;
    EXPECT_FALSE(connection.geometry(gone, x, y, width, height));
    EXPECT_TRUE(connection.ok());
    XCloseDisplay(other);
}

} // namespace
