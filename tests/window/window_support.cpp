// The window tests' virtual display, child processes, pixels and dialog
// places.

// Xlib's Region is renamed so that the Toolbox's can stand beside it.
#define Region XRegion
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Region

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "dialogs.h"
#include "toolbox_screen.h"
#include "window_support.h"

namespace wintest {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps the waits below right when the system's time is set while a test runs.
double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The step of most waiting loops here: long enough not to load the machine, short enough that a
// wait ends within about 20 ms of what it waits for.
void Nap()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// In the child, before exec: die with the test process, and have the display
// (and no scale for it from the test's own environment).
void PrepareChild(const std::string& display)
{
    // The death signal outlives execvp but is not handed on by fork, so every child has to ask for
    // it itself.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    unsetenv("GDK_SCALE");
    // An empty name takes DISPLAY away altogether, so that the child cannot fall back on the
    // display the tests were started from.
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
}

// Replaces the child with argv[0], looked up in PATH. The pointers lead into argv's own strings,
// which stay valid because this never returns to the caller that holds them.
[[noreturn]] void Exec(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp failed. The text goes wherever the caller has pointed stderr by
    // now: the output file of a Child, openbox.txt for the window manager, /dev/null for Xvfb.
    std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
    // _exit, not exit: the child is a copy of the test process, and exit would run that process's
    // exit handlers and flush its copied stdio buffers a second time. 127 is the status a shell
    // gives for a command it cannot run.
    _exit(127);
}

// Waits for pid up to seconds; its exit status (128 + the signal that ended
// it), or -1 after killing it.
int WaitOrKill(pid_t pid, double seconds)
{
    // Asks every 5 ms without blocking, since a blocking waitpid has no time limit of its own.
    const auto start = Clock::now();
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // An exit(3) gives 3; an end by SIGTERM, signal 15, gives 128 + 15 = 143.
        if (done == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // waitpid fails for a pid that is no child of this process or was already waited for;
        // there is nothing to kill then.
        if (done < 0)
            return -1;
        if (SecondsSince(start) > seconds) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be held off, so this blocking wait ends soon; without it the child
            // would stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

// ---- Xvfb ---------------------------------------------------------------------

VirtualDisplay::~VirtualDisplay()
{
    // Does nothing after an explicit stop(), which resets what it has ended.
    stop();
}

// Xvfb picks a free display number itself and reports it through a pipe, so tests running side by
// side do not collide. Once the server is forked, each failure goes through stop(), so that a
// false result leaves no process running.
bool VirtualDisplay::start(std::string& error, const DisplaySetup& setup)
{
    int fds[2];
    // Close-on-exec keeps both ends out of the programs started from here; the child lifts it
    // again for the one end that Xvfb needs.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        error = "pipe failed";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Xvfb gets the write end under the same number that -displayfd names, so this descriptor
        // must survive the exec.
        fcntl(fds[1], F_SETFD, 0);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        std::vector<std::string> argv{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", setup.screen,
                                      "-nolisten", "tcp", "-noreset"};
        argv.insert(argv.end(), setup.serverArgs.begin(), setup.serverArgs.end());
        Exec(argv);
    }
    // With the parent's copy closed, Xvfb holds the last write end: if it dies early, the read
    // below sees the end of the pipe at once and not only after 20 seconds.
    close(fds[1]);
    // Set before the wait, so that stop() can end a server that never reports its number.
    pid_ = pid;
    // Xvfb writes its display number and a newline once it takes clients.
    std::string number;
    const auto begin = Clock::now();
    // poll waits 100 ms at a time, so the limit of 20 seconds is looked at even when nothing is
    // written.
    while (SecondsSince(begin) < 20) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c = 0;
        // No byte means the end of the pipe or an error: the server has gone, and number stays as
        // far as it was read.
        if (read(fds[0], &c, 1) != 1)
            break;
        // The newline marks the number as complete: "99" and a newline make the display name
        // ":99".
        if (c == '\n')
            break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        error = "Xvfb did not start (is the xvfb package installed?)";
        stop();
        return false;
    }
    name_ = ":" + number;
    if (!setup.resources.empty()) {
        // The server keeps them while it runs (-noreset), as xrdb leaves them.
        Display* display = XOpenDisplay(name_.c_str());
        if (display == nullptr) {
            error = "cannot connect to " + name_;
            stop();
            return false;
        }
        XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(setup.resources.data()),
                        static_cast<int>(setup.resources.size()));
        // Closing also sends what is still queued, so the property is on the server before any
        // client of the test connects.
        XCloseDisplay(display);
    }
    // Comes last, so that the window manager starts on a display whose resources are already in
    // place.
    if (setup.windowManager && !startWindowManager(error)) {
        stop();
        return false;
    }
    return true;
}

// Starts Openbox and returns once it demonstrably manages windows. On failure the process and the
// probe's connection are left in the members, and start() clears them away through stop().
bool VirtualDisplay::startWindowManager(std::string& error)
{
    // Made before the fork, so that the child and the parent mean the same folder: the child logs
    // there, and the parent reads the log back if the start fails.
    home_ = std::make_unique<testutil::TempDir>();
    const pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        PrepareChild(name_);
        // Its settings and whatever it keeps stay in a folder of the test's.
        for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            setenv(variable, home_->path().c_str(), 1);
        const int log = open(home_->file("openbox.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        Exec({"openbox", "--sm-disable"});
    }
    windowManager_ = pid;
    // Running once it frames a window mapped for the purpose. Openbox drops
    // what reached it before it was ready, so the window is mapped again
    // until it is framed.
    Display* display = XOpenDisplay(name_.c_str());
    if (display == nullptr) {
        error = "cannot connect to " + name_;
        return false;
    }
    const Window probe = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    const auto begin = Clock::now();
    bool running = false;
    // Each round maps the probe once and then looks ten times, 20 ms apart, so a dropped request
    // is repeated about every 200 ms.
    while (!running && SecondsSince(begin) < 20) {
        // Mapping a window that is already mapped has no effect in X, so the repeat counts only
        // while the probe is still unmapped.
        XMapWindow(display, probe);
        XSync(display, False);
        for (int tries = 0; tries < 10 && !running; ++tries) {
            Nap();
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            // The probe was made as a child of the root window; another parent means that the
            // window manager has moved it into a frame.
            running = XQueryTree(display, probe, &root, &parent, &children, &count) != 0 && parent != root;
            if (children != nullptr)
                XFree(children);
        }
    }
    XDestroyWindow(display, probe);
    XSync(display, False);
    // The connection stays open while the display runs: a connection closed
    // gives its range of window IDs to the next one, whose first window
    // would have the probe's ID, and Openbox, not done with the probe yet,
    // would take that window for it and give it the probe's place and size.
    probeConnection_ = display;
    if (!running) {
        const testutil::Bytes log = testutil::ReadFileBytes(home_->file("openbox.txt"));
        error = "the window manager did not start (is the openbox package installed?)\n" +
                std::string(log.begin(), log.end());
    }
    return running;
}

// Ends things in the reverse order of their start. The probe's connection goes first, while the
// server still answers: Xlib treats a lost server as a fatal error of the process. Each member is
// reset after use, so calling this twice is harmless.
void VirtualDisplay::stop()
{
    if (probeConnection_ != nullptr) {
        XCloseDisplay(static_cast<Display*>(probeConnection_));
        probeConnection_ = nullptr;
    }
    if (windowManager_ > 0) {
        kill(windowManager_, SIGTERM);
        (void)WaitOrKill(windowManager_, 5);
        windowManager_ = -1;
    }
    // The test matters beyond saving work: kill with 0 or -1 would signal the whole process group,
    // or every process it may reach.
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    (void)WaitOrKill(pid_, 5); // SIGKILL when it does not end in time
    pid_ = -1;
}

// ---- Children -------------------------------------------------------------------

Child::~Child()
{
    // A child nobody waited for is killed without notice and reaped, so that a test that returns
    // early leaves nothing running on its display.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// True means only that the fork worked. A program that cannot be run shows later, as status 127
// from wait() and a line in the output file.
bool Child::start(const std::vector<std::string>& argv, const std::string& display, const std::string& outputPath)
{
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        PrepareChild(display);
        const int in = open("/dev/null", O_RDONLY);
        // Appending lets several runs share one output file, as the two xdotool calls of
        // LookThenEnd do, without the later one wiping out the earlier.
        const int out = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
        Exec(argv);
    }
    pid_ = pid;
    return true;
}

// Good for one call: it gives up the pid, since the system may hand a reaped pid to another
// process, which the destructor or signal() would then hit. A second call gives -1.
int Child::wait(double seconds)
{
    if (pid_ <= 0)
        return -1;
    const int status = WaitOrKill(pid_, seconds);
    pid_ = -1;
    return status;
}

// A child that has ended but was not waited for still has its pid, so the signal counts as sent;
// after wait() the result is false.
bool Child::signal(int number)
{
    return pid_ > 0 && kill(pid_, number) == 0;
}

// Returns false as soon as the child ends, and true only after the whole time has passed with it
// running.
bool Child::stillRunningAfter(double seconds)
{
    const auto start = Clock::now();
    while (pid_ > 0) {
        // Cleared first, because waitid with WNOHANG also returns 0 when no child has ended;
        // si_pid then stays 0 and does not match.
        siginfo_t info{};
        // WNOWAIT leaves the child's status for wait().
        if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_)
            return false;
        if (SecondsSince(start) >= seconds)
            return true;
        Nap();
    }
    // Only reached without a child, either never started or already waited for.
    return false;
}

// Gives the program's exit status, or -1 when the fork failed or the time ran out; in the latter
// case the program has been killed.
int Run(const std::vector<std::string>& argv, const std::string& display, const std::string& outputPath,
        double seconds)
{
    Child child;
    if (!child.start(argv, display, outputPath))
        return -1;
    return child.wait(seconds);
}

// ---- Pixels ---------------------------------------------------------------------

Rect DrawnBox(const Picture& picture)
{
    // The bottom left pixel stands for the desktop, so the desktop must be of one colour and
    // nothing may be drawn over that corner.
    const uint32_t desktop = picture.at(0, picture.height - 1);
    // Starts inside out, with top and left at the far edges and bottom and right at 0, so that the
    // first differing pixel sets all four.
    int top = picture.height, left = picture.width, bottom = 0, right = 0;
    for (int v = tbMenuBarHeight; v < picture.height; ++v)
        for (int h = 0; h < picture.width; ++h)
            if (picture.at(h, v) != desktop) {
                top = std::min(top, v);
                // One past the pixel, as a Rect leaves out its bottom and right edges: a single
                // pixel at h 5, v 300 gives top 300, left 5, bottom 301, right 6.
                bottom = std::max(bottom, v + 1);
                left = std::min(left, h);
                right = std::max(right, h + 1);
            }
    // A pixel found makes bottom at least 1, so 0 means that nothing was drawn.
    if (bottom == 0)
        return Rect{0, 0, 0, 0};
    return Rect{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                static_cast<int16_t>(right)};
}

Picture Crop(const Picture& picture, const Rect& r)
{
    Picture part;
    // The right and bottom edges are left out: left 10 and right 14 make 4 columns, 10 to 13. r is
    // not clipped here, so it has to lie within the picture.
    part.width = r.right - r.left;
    part.height = r.bottom - r.top;
    for (int v = r.top; v < r.bottom; ++v)
        for (int h = r.left; h < r.right; ++h)
            part.pixels.push_back(picture.at(h, v));
    return part;
}

// Waits for the file to exist, not to be complete: its writer may still be at work when this
// returns true.
bool WaitForFile(const std::string& path, double seconds)
{
    const auto start = Clock::now();
    struct stat info {};
    while (stat(path.c_str(), &info) != 0) {
        if (SecondsSince(start) > seconds)
            return false;
        Nap();
    }
    return true;
}

// ---- The test's own connection ----------------------------------------------------

namespace {

// The test's own connections, and the error handler that was there before
// the first of them (the window front end's, in a test that runs it in the
// same process).
std::vector<Display*> gWatching;
// Null when there is no handler to pass on to; errors of unwatched connections are then dropped.
XErrorHandler gPreviousHandler = nullptr;

// Windows come and go while a test looks at them (GIMP's splash and progress
// windows, a dialog closing): a request about a window already gone fails,
// and its caller sees that in the request's result. Xlib's default handler
// would end the test process instead. Errors on other connections go to the
// handler that was there before.
int IgnoreGoneWindows(Display* display, XErrorEvent* error)
{
    // The handler is one for the whole process, so the connection decides whether the error is one
    // of a test's own requests.
    if (std::find(gWatching.begin(), gWatching.end(), display) == gWatching.end())
        return gPreviousHandler != nullptr ? gPreviousHandler(display, error) : 0;
    // BadMatch belongs here because XGetImage gives it for a window that is no longer viewable.
    // Other errors are printed, since they point to a mistake in a request, but do not end the
    // process either.
    if (error->error_code != BadWindow && error->error_code != BadDrawable && error->error_code != BadMatch)
        std::fprintf(stderr, "X error %d on request %d\n", error->error_code, error->request_code);
    return 0;
}

} // namespace

// A display that cannot be opened leaves display_ null; the methods test for that and give their
// failure result.
DisplayConnection::DisplayConnection(const std::string& name) : name_(name)
{
    Display* display = XOpenDisplay(name.c_str());
    display_ = display;
    if (display == nullptr)
        return;
    // Only the first of several connections open at once installs the handler; a later one would
    // get the handler itself back as the previous one.
    if (gWatching.empty()) {
        gPreviousHandler = XSetErrorHandler(IgnoreGoneWindows);
        // The handler stays installed after the last connection has closed, so the next first one
        // gets it back here. Kept as the previous handler, it would call itself without end on
        // another connection's error.
        if (gPreviousHandler == IgnoreGoneWindows)
            gPreviousHandler = nullptr;
    }
    gWatching.push_back(display);
}

DisplayConnection::~DisplayConnection()
{
    if (display_ == nullptr)
        return;
    Display* display = static_cast<Display*>(display_);
    // Closed while still in gWatching: closing waits for the server's last replies, and an error
    // among them must still find its display in the list.
    XCloseDisplay(display);
    gWatching.erase(std::find(gWatching.begin(), gWatching.end(), display));
}

namespace {

// A window's title: _NET_WM_NAME (UTF-8), as desktops read it, else
// WM_NAME when it is Latin-1 (GTK gives a title beyond Latin-1 there in
// another encoding).
bool NameOf(Display* display, Window window, std::string& name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts units of 4 bytes, so up to 4096 bytes of title are read. A window without
    // the property also gives Success, but with format 0, hence the test of the format.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr && format == 8) {
        name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
        return true;
    }
    if (data != nullptr)
        XFree(data);
    char* latin1 = nullptr;
    if (XFetchName(display, window, &latin1) == 0 || latin1 == nullptr)
        return false;
    name = latin1;
    XFree(latin1);
    return true;
}

// The shown window below top (itself included) whose name matches text; a
// window manager puts each top-level window in a frame of its own, so the
// search goes down the tree. 0 when there is none.
Window FindShown(Display* display, Window top, const std::string& text, DisplayConnection::Match match, int depth)
{
    XWindowAttributes attributes{};
    // A window is viewable only if all those above it are mapped, so nothing below an unmapped
    // window can be shown and the whole branch is skipped.
    if (XGetWindowAttributes(display, top, &attributes) == 0 ||
        (attributes.map_state != IsViewable && top != DefaultRootWindow(display)))
        return 0;
    std::string name;
    if (NameOf(display, top, name)) {
        // With text "targa-host", the title "targa-host alone" matches by its start and by kHolds,
        // but not by kIs. rfind from position 0 compares at the start only.
        const bool named = match == DisplayConnection::kIs     ? name == text
                           : match == DisplayConnection::kHolds ? name.find(text) != std::string::npos
                                                                : name.rfind(text, 0) == 0;
        if (named)
            return top;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // The root is depth 0, so windows down to depth 3 are looked at; that reaches a client within
    // its frame and spares the deep trees inside applications.
    if (depth < 3 && XQueryTree(display, top, &root, &parent, &children, &count) != 0) {
        // The server lists children from the bottom of the stack up, so of several matching
        // siblings the lowest one is returned.
        for (unsigned i = 0; i < count && found == 0; ++i)
            found = FindShown(display, children[i], text, match, depth + 1);
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

} // namespace

// Searches the whole tree afresh each time, as windows may be mapped, framed or renamed in
// between. 0 means that the time ran out or there is no connection.
unsigned long DisplayConnection::findWindow(const std::string& text, double seconds, Match match)
{
    Display* display = static_cast<Display*>(display_);
    const auto start = Clock::now();
    while (display != nullptr && SecondsSince(start) <= seconds) {
        if (const Window found = FindShown(display, DefaultRootWindow(display), text, match, 0))
            return found;
        Nap();
    }
    return 0;
}

// Viewable asks more than mapped: a window inside an unmapped frame is not shown. A window already
// gone gives false too.
bool DisplayConnection::shown(unsigned long window)
{
    Display* display = static_cast<Display*>(display_);
    XWindowAttributes attributes{};
    return display != nullptr && XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// The picture has the window's full size, whatever part of it is on the display; pixels that
// cannot be read keep the mark kOffTheDisplay.
bool DisplayConnection::grab(unsigned long window, Picture& out)
{
    Display* display = static_cast<Display*>(display_);
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    Window child = 0;
    if (display == nullptr || XGetWindowAttributes(display, window, &attributes) == 0 ||
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0)
        return false;
    out.width = attributes.width;
    out.height = attributes.height;
    out.pixels.assign(static_cast<size_t>(out.width) * static_cast<size_t>(out.height), kOffTheDisplay);
    // Only the part on the display can be read.
    const int left = std::max(0, -x), top = std::max(0, -y);
    // With a display 1024 wide, a window 500 wide at x = 900 is read in columns 0 to 123, as 1024
    // - 900 = 124; at x = -30 it is read in columns 30 to 499.
    const int right = std::min(out.width, DisplayWidth(display, DefaultScreen(display)) - x);
    const int bottom = std::min(out.height, DisplayHeight(display, DefaultScreen(display)) - y);
    // Wholly off the display: still a success, with every pixel marked.
    if (right <= left || bottom <= top)
        return true;
    // The server refuses the whole request if any part lies off the display, hence the clipping.
    // The image starts at (left, top) of the window, which is taken off again when its pixels are
    // read.
    XImage* image = XGetImage(display, window, left, top, static_cast<unsigned>(right - left),
                              static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    // Xvfb's 24-bit visual keeps red, green and blue in the masks
    // 0xFF0000, 0x00FF00 and 0x0000FF.
    for (int v = top; v < bottom; ++v)
        for (int h = left; h < right; ++h)
            out.pixels[static_cast<size_t>(v) * static_cast<size_t>(out.width) + static_cast<size_t>(h)] =
                static_cast<uint32_t>(XGetPixel(image, h - left, v - top) & 0xFFFFFF);
    XDestroyImage(image);
    return true;
}

// The two are not interchangeable: only marks in grabbed are passed over, so the picture from
// grab() has to come first.
bool SameWhereShown(const Picture& grabbed, const Picture& expected)
{
    if (grabbed.width != expected.width || grabbed.height != expected.height)
        return false;
    for (size_t i = 0; i < grabbed.pixels.size(); ++i)
        if (grabbed.pixels[i] != kOffTheDisplay && grabbed.pixels[i] != expected.pixels[i])
            return false;
    return true;
}

// The position is translated to the root window because the attributes give it relative to the
// parent, which under a window manager is the frame and not the display.
bool DisplayConnection::geometry(unsigned long window, int& x, int& y, int& width, int& height)
{
    Display* display = static_cast<Display*>(display_);
    XWindowAttributes attributes{};
    Window child = 0;
    if (display == nullptr || XGetWindowAttributes(display, window, &attributes) == 0 ||
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0)
        return false;
    width = attributes.width;
    height = attributes.height;
    return true;
}

// A failure gives 0xFFFFFFFF, which no pixel can equal, as pixels are cut to their low 24 bits.
uint32_t DisplayConnection::screenPixel(int x, int y)
{
    Display* display = static_cast<Display*>(display_);
    if (display == nullptr)
        return 0xFFFFFFFFu;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return 0xFFFFFFFFu;
    const uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return pixel;
}

// Counts the shown windows that bypass the window manager, as menus and tooltips do. They are
// never framed, so looking at the root's direct children is enough; -1 means that the tree could
// not be read.
int DisplayConnection::overlays()
{
    Display* display = static_cast<Display*>(display_);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (display == nullptr || XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return -1;
    int found = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // A child can go between the listing and this request; it then fails and the window is not
        // counted.
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            attributes.override_redirect)
            ++found;
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

int DisplayConnection::screenWidth()
{
    Display* display = static_cast<Display*>(display_);
    return display != nullptr ? DisplayWidth(display, DefaultScreen(display)) : 0;
}

int DisplayConnection::screenHeight()
{
    Display* display = static_cast<Display*>(display_);
    return display != nullptr ? DisplayHeight(display, DefaultScreen(display)) : 0;
}

// Sends what a window manager sends when its close button is pressed. True says that the message
// went out, not that the window closed: that is up to the program.
bool DisplayConnection::askToClose(unsigned long window)
{
    Display* display = static_cast<Display*>(display_);
    if (display == nullptr)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that made the window,
    // whatever events that client has selected.
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    // Nothing here waits for a reply, so without the flush the message could stay in Xlib's
    // buffer.
    XFlush(display);
    return sent != 0;
}

// 0 stands for a window without the hint as well as for one that has gone.
unsigned long DisplayConnection::transientFor(unsigned long window)
{
    Display* display = static_cast<Display*>(display_);
    Window owner = 0;
    if (display == nullptr || XGetTransientForHint(display, window, &owner) == 0)
        return 0;
    return owner;
}

namespace {

// The 32-bit items of a property of the given type.
std::vector<unsigned long> Items(Display* display, Window window, const std::string& property, Atom type)
{
    std::vector<unsigned long> items;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (display != nullptr &&
        XGetWindowProperty(display, window, XInternAtom(display, property.c_str(), False), 0, 1024, False, type,
                           &actual, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        // Xlib hands out 32-bit items as longs, 8 bytes each on 64-bit Linux, so reading them as
        // uint32_t would give wrong values.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data != nullptr)
        XFree(data);
    return items;
}

} // namespace

// Keeps the order of the property. Without a connection Items gives nothing, so the loop never
// uses a null display.
std::vector<std::string> DisplayConnection::atoms(unsigned long window, const std::string& property)
{
    Display* display = static_cast<Display*>(display_);
    std::vector<std::string> names;
    for (unsigned long atom : Items(display, window, property, XA_ATOM)) {
        char* name = XGetAtomName(display, atom);
        if (name != nullptr) {
            names.push_back(name);
            XFree(name);
        }
    }
    return names;
}

// Either empty or exactly two strings, the instance name before the class, so that a test can
// compare the whole list at once.
std::vector<std::string> DisplayConnection::windowClass(unsigned long window)
{
    Display* display = static_cast<Display*>(display_);
    XClassHint hint{};
    if (display == nullptr || XGetClassHint(display, window, &hint) == 0)
        return {};
    std::vector<std::string> names{hint.res_name != nullptr ? hint.res_name : "",
                                   hint.res_class != nullptr ? hint.res_class : ""};
    if (hint.res_name != nullptr)
        XFree(hint.res_name);
    if (hint.res_class != nullptr)
        XFree(hint.res_class);
    return names;
}

// The window manager keeps this list on the root window from bottom to top, so a higher index
// means nearer the front; LookThenEnd compares indexes on that ground. Without a window manager it
// is empty.
std::vector<unsigned long> DisplayConnection::stacking()
{
    Display* display = static_cast<Display*>(display_);
    if (display == nullptr)
        return {};
    return Items(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

unsigned long DisplayConnection::root()
{
    Display* display = static_cast<Display*>(display_);
    return display != nullptr ? DefaultRootWindow(display) : 0;
}

// X may also report None (0) or PointerRoot (1) here, so the result is to be compared with a known
// window and not used as one.
unsigned long DisplayConnection::focus()
{
    Display* display = static_cast<Display*>(display_);
    Window window = 0;
    int revert = 0;
    if (display != nullptr)
        XGetInputFocus(display, &window, &revert);
    return window;
}

// Needs a window manager: without one the window is never framed, and the result is 0 once the
// time is up. The window belongs to this connection and goes when that closes.
unsigned long DisplayConnection::makeWindow(const std::string& title, int x, int y, int width, int height,
                                            double seconds)
{
    Display* display = static_cast<Display*>(display_);
    if (display == nullptr)
        return 0;
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, BlackPixel(display, screen),
                                              WhitePixel(display, screen));
    XStoreName(display, window, title.c_str());
    XSizeHints* hints = XAllocSizeHints();
    if (hints != nullptr) {
        // A position marked as the user's is one that window managers honour, and static gravity
        // applies it to the window itself and not to its frame. A parent of 500 by 400 at (40, 60)
        // thus has its middle at (290, 260), whatever the frame's thickness.
        hints->flags = USPosition | USSize | PWinGravity;
        hints->x = x;
        hints->y = y;
        hints->width = width;
        hints->height = height;
        hints->win_gravity = StaticGravity;
        XSetWMNormalHints(display, window, hints);
        XFree(hints);
    }
    XMapWindow(display, window);
    XSync(display, False);
    // Framed: the window manager has put it into a window of its own.
    const auto start = Clock::now();
    while (SecondsSince(start) <= seconds) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        const bool framed = XQueryTree(display, window, &root, &parent, &children, &count) != 0 && parent != root;
        if (children != nullptr)
            XFree(children);
        // The frame can exist before it is mapped, so being viewable is asked for as well.
        if (framed && shown(window))
            return window;
        Nap();
    }
    return 0;
}

// ---- Dialog places --------------------------------------------------------------

Point DialogPlace::middleOf(int item) const
{
    // Items are numbered from 1, as in the Dialog Manager, so item 1 is at index 0.
    const Rect& r = items[static_cast<size_t>(item) - 1];
    // A Point takes v first: top 10, left 20, bottom 30, right 100 give v = 20, h = 60.
    return Point{static_cast<int16_t>((r.top + r.bottom) / 2), static_cast<int16_t>((r.left + r.right) / 2)};
}

// Makes the dialog for a moment, reads its rectangles and disposes of it, so that a test knows
// where to click in another process's dialog. Each return after the resource file was opened
// closes it again.
bool PlaceOfDialog(int16_t dialogID, DialogPlace& out, std::string& error)
{
    char message[512];
    if (TBSetResourceFile(TARGA_RESOURCE_FILE, message, sizeof message) != noErr) {
        error = message;
        return false;
    }
    Handle dialogTemplate = GetResource(TB_FOURCC('D', 'L', 'O', 'G'), dialogID);
    if (dialogTemplate == nullptr) {
        error = "no DLOG " + std::to_string(dialogID);
        TBCloseResourceFile();
        return false;
    }
    // Kept from purging, as the plug-in keeps it, so the centred bounds last.
    HNoPurge(dialogTemplate);
    // Has to come before GetNewDialog, which is given only the ID and takes the bounds from the
    // template.
    CenterDialog(reinterpret_cast<DialogTHndl>(dialogTemplate));
    DialogPtr dialog = GetNewDialog(dialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    if (dialog == nullptr) {
        error = "dialog " + std::to_string(dialogID) + " cannot be made";
        TBCloseResourceFile();
        return false;
    }
    int16_t procID = 0;
    TBWindowFrame(dialog, &out.content, &procID);
    TBWindowStructure(dialog, &out.frame);
    TBWindowTitleBar(dialog, &out.titleBar);
    out.items.clear();
    // The number of items is not asked for: the first number that yields type 0 and an empty
    // corner ends the list.
    for (int16_t item = 1;; ++item) {
        int16_t type = 0;
        Handle handle = nullptr;
        Rect box{};
        GetDItem(dialog, item, &type, &handle, &box);
        if (type == 0 && box.right == 0 && box.bottom == 0)
            break;
        // Item boxes count from the content's corner; moved by it they are global, like the frame
        // and the title bar. With content at left 100, top 80, a box at left 20, top 10 goes to
        // left 120, top 90.
        OffsetRect(&box, out.content.left, out.content.top);
        out.items.push_back(box);
    }
    DisposDialog(dialog);
    // Undoes HNoPurge while the handle is still good, before the resource file is closed.
    HPurge(dialogTemplate);
    TBCloseResourceFile();
    return true;
}

} // namespace wintest
