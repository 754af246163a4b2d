// The window front end in this process: what real X input becomes in the
// event records that a modal dialog's filter sees, the window as a dialog of
// another window under a window manager, and the window going as soon as
// the dialog does.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dialogs.h"
#include "fixtures.h"
#include "toolbox_screen.h"
#include "toolbox_window.h"
#include "window_support.h"

namespace {

// A virtual display, the project's resource file, and on TearDown the
// window front end closed and the queue back to a script for the other
// tests.
class InProcess : public ::testing::Test {
protected:
    void Start(const wintest::DisplaySetup& setup = {})
    {
        std::string error;
        ASSERT_TRUE(display.start(error, setup)) << error;
        char message[512];
        ASSERT_EQ(TBSetResourceFile(TARGA_RESOURCE_FILE, message, sizeof message), noErr) << message;
    }
    void Open(const char* title, const TBWindowOptions* options = nullptr)
    {
        char message[512];
        ASSERT_EQ(TBOpenWindowFrontEndWith(display.name().c_str(), title, options, message, sizeof message), noErr)
            << message;
    }
    void TearDown() override
    {
        while (TBFrontWindow() != nullptr)
            DisposDialog(TBFrontWindow());
        TBCloseWindowFrontEnd();
        TBCloseResourceFile();
        char message[512];
        ASSERT_EQ(TBSetEventScript("", message, sizeof message), noErr);
    }

    wintest::VirtualDisplay display;
};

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

TEST_F(InProcess, XInputBecomesClassicEventRecords)
{
    Start();
    Open("targa-host events");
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
}

// What the filter saw of the dialog's window once it was up; it ends the
// dialog at its first null event after looking.
wintest::DisplayConnection* gWatcher = nullptr;
const char* gTitle = "";
unsigned long gParent = 0;
struct Seen {
    unsigned long window = 0;
    unsigned long transientFor = 0;
    std::vector<std::string> type, wmClass;
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::string> state;       // _NET_WM_STATE
    unsigned long focus = 0;              // the keyboard's, as it came up
    unsigned long focusAfterAClick = 0;   // once the parent was clicked
    bool aboveParentAfterAClick = false;  // in the window manager's stacking order
    bool keyAfterAClick = false;          // a key typed then reached the dialog
} gSeen;
// After the click on the parent: the null events waited for the key typed.
int gNullsAfterClick = -1;

int IndexIn(const std::vector<unsigned long>& list, unsigned long window)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == window)
            return static_cast<int>(i);
    return -1;
}

Boolean LookThenEnd(DialogPtr, EventRecord* event, int16_t* itemHit)
{
    Seen& seen = gSeen;
    if (gNullsAfterClick >= 0) {
        // The key typed after the click on the parent, or a few seconds
        // of waiting for it.
        *itemHit = 1;
        if (event->what == keyDown && (event->message & 0xFF) == 'k') {
            seen.keyAfterAClick = true;
            return kTrue;
        }
        return event->what == nullEvent && ++gNullsAfterClick > 5 * 60 ? kTrue : kFalse;
    }
    if (event->what != nullEvent)
        return kFalse;
    *itemHit = 1;
    seen.window = gWatcher->findWindow(gTitle, 10);
    if (seen.window == 0)
        return kTrue;
    seen.transientFor = gWatcher->transientFor(seen.window);
    seen.type = gWatcher->atoms(seen.window, "_NET_WM_WINDOW_TYPE");
    seen.state = gWatcher->atoms(seen.window, "_NET_WM_STATE");
    seen.wmClass = gWatcher->windowClass(seen.window);
    gWatcher->geometry(seen.window, seen.x, seen.y, seen.width, seen.height);
    if (gParent == 0)
        return kTrue;
    // Managed: in the window manager's list, and given the keyboard.
    for (int tries = 0; tries < 250 && IndexIn(gWatcher->stacking(), seen.window) < 0; ++tries)
        usleep(20000);
    for (int tries = 0; tries < 50 && gWatcher->focus() != seen.window; ++tries)
        usleep(20000);
    seen.focus = gWatcher->focus();
    // A click on the parent leaves the keyboard with the dialog, which is
    // modal for it and stays above it; a key typed then reaches the dialog.
    testutil::TempDir dir;
    wintest::Run({"xdotool", "mousemove", "--window", std::to_string(gParent), "10", "10", "click", "1"},
                 gWatcher->name(), dir.file("xdotool.txt"));
    for (int tries = 0; tries < 25 && gWatcher->focus() == seen.window; ++tries)
        usleep(20000);
    seen.focusAfterAClick = gWatcher->focus();
    const std::vector<unsigned long> order = gWatcher->stacking();
    seen.aboveParentAfterAClick = IndexIn(order, seen.window) > IndexIn(order, gParent) && IndexIn(order, gParent) >= 0;
    wintest::Run({"xdotool", "key", "k"}, gWatcher->name(), dir.file("xdotool.txt"));
    gNullsAfterClick = 0;
    return kFalse;
}

// The options dialog in a window titled title, until LookThenEnd has
// looked at it; the dialog is left to the caller.
DialogPtr ShowAndLook(const char* title, const TBWindowOptions& options)
{
    char message[512];
    EXPECT_EQ(TBOpenWindowFrontEndWith(gWatcher->name().c_str(), title, &options, message, sizeof message), noErr)
        << message;
    DialogPtr dialog = GetNewDialog(kOptionsDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    EXPECT_NE(dialog, nullptr);
    gTitle = title;
    gSeen = Seen{};
    gNullsAfterClick = -1;
    int16_t item = 0;
    ModalDialog(LookThenEnd, &item);
    return dialog;
}

// A dialog of another program's window (GIMP's Export dialog): transient
// for it, modal for it, classed as GIMP's plug-ins' dialogs, centred on it,
// given the keyboard, and keeping it when the person clicks the parent.
TEST_F(InProcess, ADialogOfAnotherWindowIsModalCentredOnItAndKeptAboveIt)
{
    wintest::DisplaySetup setup;
    setup.windowManager = true;
    Start(setup);
    wintest::DisplayConnection watcher(display.name());
    ASSERT_TRUE(watcher.ok());
    gWatcher = &watcher;
    // A parent off the display's middle, so that the two middles differ.
    const int px = 40, py = 60, pw = 500, ph = 400;
    gParent = watcher.makeWindow("the parent", px, py, pw, ph, 20);
    ASSERT_NE(gParent, 0UL) << "the window manager did not frame the parent";
    TBWindowOptions options{};
    options.parent = gParent;
    options.resName = "targa-gimp";
    options.resClass = "Gimp";
    DialogPtr dialog = ShowAndLook("Export Image as TGA", options);
    DisposDialog(dialog);
    ASSERT_NE(gSeen.window, 0UL) << "no window came up";
    EXPECT_EQ(gSeen.transientFor, gParent);
    EXPECT_EQ(gSeen.type, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    EXPECT_EQ(gSeen.wmClass, (std::vector<std::string>{"targa-gimp", "Gimp"}));
    EXPECT_NEAR(gSeen.x + gSeen.width / 2, px + pw / 2, 1) << "centred across the parent";
    EXPECT_NEAR(gSeen.y + gSeen.height / 2, py + ph / 2, 1) << "centred down the parent";
    EXPECT_EQ(gSeen.state, std::vector<std::string>{"_NET_WM_STATE_MODAL"});
    EXPECT_EQ(gSeen.focus, gSeen.window) << "the dialog takes the keyboard when it comes up";
    EXPECT_EQ(gSeen.focusAfterAClick, gSeen.window) << "a click on the parent took the keyboard";
    EXPECT_TRUE(gSeen.aboveParentAfterAClick);
    EXPECT_TRUE(gSeen.keyAfterAClick) << "a key typed after a click on the parent did not reach the dialog";
}

TEST_F(InProcess, WithoutAParentTheWindowIsADialogInTheDisplaysMiddle)
{
    Start();
    wintest::DisplayConnection watcher(display.name());
    ASSERT_TRUE(watcher.ok());
    gWatcher = &watcher;
    gParent = 0;
    // A parent that is no window is none.
    TBWindowOptions options{};
    options.parent = 0x7FFFFFF;
    DialogPtr dialog = ShowAndLook("targa-host alone", options);
    ASSERT_NE(gSeen.window, 0UL) << "no window came up";
    // It is off the display as soon as the dialog is disposed of: no event
    // is asked for after this, and the host goes on to write a file.
    EXPECT_TRUE(watcher.shown(gSeen.window));
    DisposDialog(dialog);
    EXPECT_FALSE(watcher.shown(gSeen.window)) << "still shown after the dialog went";

    EXPECT_EQ(gSeen.transientFor, 0UL);
    EXPECT_EQ(gSeen.type, std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    EXPECT_EQ(gSeen.wmClass, (std::vector<std::string>{"targa-host", "Targa-host"}));
    EXPECT_EQ(gSeen.x, (watcher.screenWidth() - gSeen.width) / 2);
    EXPECT_EQ(gSeen.y, (watcher.screenHeight() - gSeen.height) / 2);
}

volatile sig_atomic_t gPipeSignals = 0;
extern "C" void CountPipeSignal(int) { gPipeSignals = gPipeSignals + 1; }

bool PipeSignalHeld()
{
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// Xlib's writes to a display that went away raise SIGPIPE, which a program
// reads as its standard output gone: the window holds it, and takes back
// the one the lost display raised; any other is let through when the window
// closes.
TEST_F(InProcess, ALostDisplayRaisesNoPipeSignal)
{
    struct sigaction counting{}, before{};
    counting.sa_handler = CountPipeSignal;
    sigemptyset(&counting.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &counting, &before), 0);
    Start();

    Open("targa-host pipe");
    raise(SIGPIPE); // as a write to a standard output nobody reads would
    EXPECT_EQ(gPipeSignals, 0);
    TBCloseWindowFrontEnd();
    EXPECT_EQ(gPipeSignals, 1) << "a pipe signal not of the display's was lost";
    EXPECT_FALSE(PipeSignalHeld());

    gPipeSignals = 0;
    Open("targa-host lost");
    DialogPtr dialog = GetNewDialog(kOptionsDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    ASSERT_NE(dialog, nullptr);
    display.stop();
    // Xlib looks whether the socket can be written before it writes: a
    // server that goes between the look and the write makes the write
    // raise SIGPIPE. That race is rare; the signal is raised here as that
    // write would raise it, and the dialog then finds the display gone.
    raise(SIGPIPE);
    gEvents.clear();
    gGiveUpAt = TickCount() + 3 * 60;
    int16_t item = 0;
    ModalDialog(RecordingFilter, &item);
    DisposDialog(dialog);
    EXPECT_TRUE(TBWindowConnectionLost());
    TBCloseWindowFrontEnd();
    EXPECT_EQ(gPipeSignals, 0) << "the lost display's SIGPIPE got through";
    EXPECT_FALSE(PipeSignalHeld());
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigaction(SIGPIPE, &before, nullptr);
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
