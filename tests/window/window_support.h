// What the window tests share: a virtual display (Xvfb) that is always
// stopped, child processes that are waited for with a time limit and never
// outlive the test, the host's window found on the display, its pixels, and
// where the dialogs' items are on the screen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"
#include "toolbox.h"

namespace wintest {

// Xvfb on a display number it picks itself (-displayfd), so parallel tests
// never meet. Stopped in the destructor whatever happened; it is also told
// to die with the test process, so a test killed by its timeout leaves no
// server behind.
class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay();

    bool start(std::string& error);
    void stop();
    bool running() const { return pid_ > 0; }
    const std::string& name() const { return name_; } // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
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

    // The top-level window whose name starts with prefix, waited for up to
    // seconds; 0 when none came.
    unsigned long findWindow(const std::string& prefix, double seconds);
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
    // Asks the window to close as a window manager does (WM_DELETE_WINDOW).
    bool askToClose(unsigned long window);

private:
    void* display_ = nullptr; // Display*, kept out of this header: Xlib's names clash with the Toolbox's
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
