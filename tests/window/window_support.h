// What the window tests share: a virtual display (Xvfb) that is always
// stopped, child processes that are waited for with a time limit and never
// outlive the test, the host's window found on the display, its pixels, and
// where the dialogs' items are on the screen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "picture.h"
#include "toolbox.h"

namespace wintest {

// What a virtual display runs with.
struct DisplaySetup {
    std::string screen = "800x600x24";   // width x height x depth
    std::vector<std::string> serverArgs; // more Xvfb arguments, such as {"-dpi", "192"}
    std::string resources;               // the X resources (RESOURCE_MANAGER), such as "Xft.dpi: 192\n"
    bool windowManager = false;          // Openbox manages its windows, as on a desktop
};

// Xvfb on a display number it picks itself (-displayfd), so parallel tests
// never meet. Stopped in the destructor whatever happened; it is also told
// to die with the test process, so a test killed by its timeout leaves no
// server behind. The window manager, when asked for, runs with a home of
// its own and is running (it has announced itself on the root window) when
// start returns.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    bool start(std::string& error, const DisplaySetup& setup = {});
    void stop();
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; } // ":N"

private:
    bool startWindowManager(std::string& error);

    pid_t pid_ = -1;
    pid_t windowManager_ = -1;
    void* probeConnection_ = nullptr; // the Display* that saw the window manager start
    std::string name_;
    std::unique_ptr<testutil::TempDir> home_; // the window manager's
};

// A child process with DISPLAY set (unset when display is empty), stdin
// from /dev/null and stdout and stderr into one file. It gets SIGKILL when
// the test process ends.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child(); // kills it if still running

    bool start(const std::vector<std::string>& argv, const std::string& display, const std::string& outputPath);
    // The exit status (128 + the signal for a process that a signal ended,
    // as a shell reports it), or -1 when the time ran out (it is killed then).
    int wait(double seconds);
    bool running() const { return pid_ > 0; }
    // Sends it a signal, as Ctrl-C (SIGINT) or kill (SIGTERM) do.
    bool signal(int number);
    // True when it is still running after seconds (its status is then
    // still to be waited for).
    bool stillRunningAfter(double seconds);

private:
    pid_t pid_ = -1;
};

// Runs a program to its end (at most seconds) and returns its exit status,
// -1 on a timeout; its output is appended to outputPath.
int Run(const std::vector<std::string>& argv, const std::string& display, const std::string& outputPath,
        double seconds = 10);

// The screen, or a window, as 0x00RRGGBB pixels, row by row.
using testutil::Picture;
using testutil::ReadPng;

// The bounding box of everything drawn on the desktop below the menu bar
// (pixels other than the desktop's colour): a dialog's whole frame.
Rect DrawnBox(const Picture& picture);

// The part of a picture of the screen inside a global rectangle (which lies
// within the picture).
Picture Crop(const Picture& picture, const Rect& r);

// A pixel of a window that lies off the display, which no colour is.
constexpr uint32_t kOffTheDisplay = 0xFF000000u;
// True when the pictures agree wherever the grabbed one was on the display.
bool SameWhereShown(const Picture& grabbed, const Picture& expected);

// A connection of the test's own to the virtual display.
class DisplayConnection {
public:
    explicit DisplayConnection(const std::string& name);
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    ~DisplayConnection();
    bool ok() const { return display_ != nullptr; }
    const std::string& name() const { return name_; }

    // The top-level window whose name starts with text (or is it, or
    // holds it), waited for up to seconds; 0 when none came.
    enum Match { kStarts, kIs, kHolds };
    unsigned long findWindow(const std::string& text, double seconds, Match match = kStarts);
    // True when the window is on the display (mapped, and its parents too),
    // as the server has it now.
    bool shown(unsigned long window);
    // The window's contents as the X server holds them; a part off the
    // display is kOffTheDisplay.
    bool grab(unsigned long window, Picture& out);
    // Where the window's top left corner is on the display, and its size.
    bool geometry(unsigned long window, int& x, int& y, int& width, int& height);
    // The pixel of the display's screen at (x, y), whichever window shows it.
    uint32_t screenPixel(int x, int y);
    // The windows shown above all others, past any window manager (as a
    // drag's outline is); -1 when the display cannot say.
    int overlays();
    int screenWidth();
    int screenHeight();
    // The display's root window, whose picture is the whole display.
    unsigned long root();
    // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
    bool askToClose(unsigned long window);

    // The window's WM_TRANSIENT_FOR: the window it is a dialog of; 0 none.
    unsigned long transientFor(unsigned long window);
    // The names of the atoms of an ATOM property (_NET_WM_WINDOW_TYPE).
    std::vector<std::string> atoms(unsigned long window, const std::string& property);
    // WM_CLASS: the instance name and the class; empty when it has none.
    std::vector<std::string> windowClass(unsigned long window);
    // The window manager's stacking order of the windows it manages,
    // bottom first (_NET_CLIENT_LIST_STACKING).
    std::vector<unsigned long> stacking();
    // The window with the keyboard focus.
    unsigned long focus();
    // A top-level window of the test's own, titled, mapped at (x, y), for
    // a dialog to belong to; the window manager has framed it when this
    // returns (0 when it did not in seconds).
    unsigned long makeWindow(const std::string& title, int x, int y, int width, int height, double seconds);

private:
    void* display_ = nullptr; // Display*, kept out of this header: Xlib's names clash with the Toolbox's
    std::string name_;
};

// Where a dialog stands on the 640 x 480 screen once the plug-in centred
// it: made here with the same resource file and the plug-in's own
// CenterDialog, as the About box and the options dialog are made.
struct DialogPlace {
    Rect frame{}; // the whole window, shadow included: what the X window shows
    Rect content{};
    Rect titleBar{};
    std::vector<Rect> items; // global boxes, item 1 first
    Point middleOf(int item) const;
};
bool PlaceOfDialog(int16_t dialogID, DialogPlace& out, std::string& error);

// Waits until path exists (a snapshot written), up to seconds.
bool WaitForFile(const std::string& path, double seconds);

} // namespace wintest
