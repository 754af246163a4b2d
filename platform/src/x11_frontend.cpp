// The window front end: the front window of the main screen shown in an X11
// window of its own, and the person's mouse and keys turned into the event
// queue's inputs.
//
// The X window is the size of the front window's frame and shows that frame
// wherever the window stands on the screen (on it or partly off it), so a
// pixel of the X window is the global point offset by the frame's top left
// corner. A dialog newly on the screen comes up in the middle of its parent
// window or of the display; when it is dragged on the screen, the X window
// moves as far, and while it is dragged its outline follows the pointer
// across the display.
// The screen is brought up to date and the window drawn again whenever the
// queue asks for the next input and the window's picture changed.

// Xlib's Region is a type of its own; it is renamed here so that the
// Toolbox's Region can be declared beside it.
#define Region XRegion
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Region
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "toolbox_internal.h"
#include "toolbox_window.h"

namespace {

bool gWindowOpen = false;
bool gWindowClosed = false;
bool gConnectionLost = false;
std::string gSnapshotPath;
std::string gSnapshotError;

void PutMessage(char* message, size_t size, const std::string& text)
{
    if (message != nullptr && size > 0)
        std::snprintf(message, size, "%s", text.c_str());
}

// When the connection breaks, Xlib calls the I/O error handler and then the
// exit handler; this one returns instead of ending the process, so the
// dialog ends as cancelled and the host cleans up as for any cancel. The
// display answers no more calls after that.
int ConnectionError(Display*)
{
    return 0;
}

// A failed request (the window destroyed by another client, say) is no reason
// to end the process, as Xlib's default handler would; the next request
// finds out what is left.
int RequestError(Display*, XErrorEvent*)
{
    return 0;
}

void ConnectionLost(Display*, void*)
{
    gConnectionLost = true;
    gWindowClosed = true;
}

// Writes the screen to the snapshot file under a temporary name, then renames
// it, so a reader never sees half a file.
void WriteWindowSnapshot()
{
    if (gSnapshotPath.empty())
        return;
    const std::string part = gSnapshotPath + ".part";
    char message[512];
    if (TBSnapshotPNG(part.c_str(), message, sizeof message) != noErr) {
        gSnapshotError = message;
        return;
    }
    if (std::rename(part.c_str(), gSnapshotPath.c_str()) != 0) {
        gSnapshotError = gSnapshotPath + ": cannot write the snapshot: " + std::strerror(errno);
        std::remove(part.c_str());
    }
}

// The position of a colour mask's lowest bit and its width, for packing
// 8-bit channels into the visual's pixels.
struct Channel {
    int shift = 0;
    int bits = 0;
};

Channel ChannelOf(unsigned long mask)
{
    Channel c;
    if (mask == 0)
        return c;
    while ((mask & 1) == 0) {
        mask >>= 1;
        ++c.shift;
    }
    while ((mask & 1) != 0) {
        mask >>= 1;
        ++c.bits;
    }
    return c;
}

unsigned long Pack(unsigned value8, const Channel& c)
{
    const unsigned long scaled = c.bits >= 8 ? static_cast<unsigned long>(value8) << (c.bits - 8)
                                             : static_cast<unsigned long>(value8) >> (8 - c.bits);
    return scaled << c.shift;
}

// How many display pixels a side show each pixel of the screen: the whole
// number nearest the display's resolution over 96 dots per inch (halves
// rounding down), as desktops scale for a fine display. GDK_SCALE, a
// whole number, says it outright; otherwise the resolution is the Xft.dpi
// resource's, as the desktop's toolkits take it for their text, or else the
// screen's own, from its size in millimetres.
int ScaleFor(Display* display, int screen)
{
    constexpr int kMostScale = 8;
    if (const char* given = std::getenv("GDK_SCALE"); given != nullptr && *given != '\0') {
        char* end = nullptr;
        const long scale = std::strtol(given, &end, 10);
        if (*end == '\0' && scale >= 1)
            return static_cast<int>(std::min<long>(scale, kMostScale));
    }
    double dpi = 0;
    if (const char* resources = XResourceManagerString(display); resources != nullptr) {
        XrmInitialize();
        if (XrmDatabase database = XrmGetStringDatabase(resources); database != nullptr) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) != 0 && value.addr != nullptr)
                dpi = std::strtod(value.addr, nullptr);
            XrmDestroyDatabase(database);
        }
    }
    if (dpi <= 0 && DisplayHeightMM(display, screen) > 0)
        dpi = DisplayHeight(display, screen) * 25.4 / DisplayHeightMM(display, screen);
    if (!(dpi > 0))
        return 1;
    const double scale = std::ceil(std::min(dpi / 96.0 - 0.5, static_cast<double>(kMostScale)));
    return std::clamp(static_cast<int>(scale), 1, kMostScale);
}

int16_t ToCoordinate(int value)
{
    return static_cast<int16_t>(std::clamp(value, -32768, 32767));
}

class X11FrontEnd : public tb::FrontEnd {
public:
    ~X11FrontEnd() override
    {
        if (display_ == nullptr)
            return;
        DestroyImage();
        // After a lost connection these send nothing; they free what the
        // client side holds.
        if (!gConnectionLost) {
            for (Window& edge : edges_)
                if (edge != 0)
                    XDestroyWindow(display_, edge);
            for (Pixmap& dots : dots_)
                if (dots != 0)
                    XFreePixmap(display_, dots);
        }
        if (gc_ != nullptr)
            XFreeGC(display_, gc_);
        if (window_ != 0 && !gConnectionLost)
            XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        ReleasePipeSignal();
        if (installed_)
            gWindowOpen = false;
    }

    // Set once the queue took this front end.
    void MarkInstalled() { installed_ = true; }

    bool Open(const char* displayName, const char* title, const TBWindowOptions& options, std::string& error)
    {
        const char* name = displayName != nullptr && *displayName != '\0' ? displayName : std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') {
            error = "no display: DISPLAY is not set";
            return false;
        }
        display_ = XOpenDisplay(name);
        if (display_ == nullptr) {
            error = std::string("cannot open the display '") + name + "'";
            return false;
        }
        HoldPipeSignal();
        XSetErrorHandler(RequestError);
        XSetIOErrorHandler(ConnectionError);
        XSetIOErrorExitHandler(display_, ConnectionLost, nullptr);
        screen_ = DefaultScreen(display_);
        XVisualInfo wanted{};
        wanted.visualid = XVisualIDFromVisual(DefaultVisual(display_, screen_));
        int count = 0;
        XVisualInfo* info = XGetVisualInfo(display_, VisualIDMask, &wanted, &count);
        const bool trueColor = info != nullptr && count > 0 && info->c_class == TrueColor && info->depth >= 15;
        if (trueColor) {
            red_ = ChannelOf(info->red_mask);
            green_ = ChannelOf(info->green_mask);
            blue_ = ChannelOf(info->blue_mask);
        }
        if (info != nullptr)
            XFree(info);
        if (!trueColor) {
            error = std::string("the display '") + name + "' has no true-colour visual to show the screen";
            return false;
        }
        visual_ = DefaultVisual(display_, screen_);
        depth_ = DefaultDepth(display_, screen_);
        scale_ = ScaleFor(display_, screen_);

        // The window is made now and mapped once a dialog is on the screen,
        // at the dialog's size.
        XSetWindowAttributes attributes{};
        attributes.background_pixel = PixelOf(tb::kDesktop);
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                                StructureNotifyMask;
        window_ = XCreateWindow(display_, RootWindow(display_, screen_), 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWEventMask, &attributes);
        const std::string text = title != nullptr && *title != '\0' ? title : "Toolbox screen";
        XStoreName(display_, window_, text.c_str());
        // Desktops read the title as UTF-8 from here; WM_NAME is Latin-1.
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_NAME", False),
                        XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        std::string resName = options.resName != nullptr && *options.resName != '\0' ? options.resName : "targa-host";
        std::string resClass =
            options.resClass != nullptr && *options.resClass != '\0' ? options.resClass : "Targa-host";
        XClassHint* classHint = XAllocClassHint();
        if (classHint != nullptr) {
            classHint->res_name = resName.data();
            classHint->res_class = resClass.data();
            XSetClassHint(display_, window_, classHint);
            XFree(classHint);
        }
        // What it shows is a dialog, for a window manager to place and
        // decorate as one; it takes the keyboard when it is given it.
        const Atom dialogType = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DIALOG", False);
        XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&dialogType), 1);
        XWMHints* wmHints = XAllocWMHints();
        if (wmHints != nullptr) {
            wmHints->flags = InputHint | StateHint;
            wmHints->input = True;
            wmHints->initial_state = NormalState;
            XSetWMHints(display_, window_, wmHints);
            XFree(wmHints);
        }
        // A dialog of another program's window: the window manager keeps
        // it above that window, and it comes up in that window's middle. A
        // window that is not there (gone meanwhile, or never a window) is
        // no parent.
        XWindowAttributes parentAttributes{};
        if (options.parent != 0 && XGetWindowAttributes(display_, options.parent, &parentAttributes) != 0) {
            parent_ = options.parent;
            XSetTransientForHint(display_, window_, parent_);
            // Modal for that window: the window manager keeps the keyboard
            // here when the person clicks the parent.
            const Atom modal = XInternAtom(display_, "_NET_WM_STATE_MODAL", False);
            XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&modal), 1);
        }
        deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteWindow_, 1);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        FindModifierMasks();
        XFlush(display_);
        return true;
    }

    void Show() override
    {
        if (!gWindowClosed)
            Present(false);
    }

    bool Next(tb::Input& input) override
    {
        if (gWindowClosed)
            return false;
        Present(false);
        bool waited = false;
        for (;;) {
            while (!gConnectionLost && XPending(display_) > 0) {
                XEvent event{};
                XNextEvent(display_, &event);
                if (Translate(event, input))
                    return true;
                if (gWindowClosed)
                    return false;
            }
            if (gConnectionLost)
                return false;
            if (waited) {
                // A tick without input: a null event. The tick clock runs in
                // real time, so no ticks are passed on top.
                input = tb::Input{};
                input.kind = tb::Input::Idle;
                input.ticks = 0;
                return true;
            }
            // A signal (Ctrl-C) ends the wait early; the queue then looks
            // whether the events were interrupted.
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            if (poll(&connection, 1, 1000 / 60) > 0 && (connection.revents & (POLLHUP | POLLERR)) != 0) {
                // The server is gone. Xlib does not always say so: once a
                // write has failed it may answer every call quietly.
                ConnectionLost(display_, nullptr);
                return false;
            }
            waited = true;
        }
    }

private:
    void DestroyImage()
    {
        if (image_ == nullptr)
            return;
        image_->data = nullptr; // the bytes belong to imageBytes_
        XDestroyImage(image_);
        image_ = nullptr;
    }

    unsigned long PixelOf(uint32_t rgb) const
    {
        return Pack((rgb >> 16) & 0xFF, red_) | Pack((rgb >> 8) & 0xFF, green_) | Pack(rgb & 0xFF, blue_);
    }

    // Where the window's top left corner is on the display's screen.
    bool RootPosition(int& x, int& y)
    {
        Window child = 0;
        return XTranslateCoordinates(display_, window_, RootWindow(display_, screen_), 0, 0, &x, &y, &child) != 0;
    }

    // The window takes one size only, the frame's; its position is that of
    // the window itself, not of a window manager's frame around it.
    void SetSizeHints(int width, int height, bool placed)
    {
        XSizeHints* hints = XAllocSizeHints();
        if (hints == nullptr)
            return;
        hints->flags = PMinSize | PMaxSize | PWinGravity | (placed ? USPosition | PPosition : 0);
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        hints->win_gravity = StaticGravity;
        XSetWMNormalHints(display_, window_, hints);
        XFree(hints);
    }

    // Where a window of the given size comes up: in the middle of the
    // parent, as far as the display allows, or of the display.
    void PlaceOf(int width, int height, int& x, int& y)
    {
        const int displayWidth = DisplayWidth(display_, screen_), displayHeight = DisplayHeight(display_, screen_);
        x = (displayWidth - width) / 2;
        y = (displayHeight - height) / 2;
        XWindowAttributes attributes{};
        int px = 0, py = 0;
        Window child = 0;
        if (parent_ == 0 || XGetWindowAttributes(display_, parent_, &attributes) == 0 ||
            XTranslateCoordinates(display_, parent_, RootWindow(display_, screen_), 0, 0, &px, &py, &child) == 0)
            return;
        x = std::clamp(px + (attributes.width - width) / 2, 0, std::max(0, displayWidth - width));
        y = std::clamp(py + (attributes.height - height) / 2, 0, std::max(0, displayHeight - height));
    }

    // Fits the window to the front window of the screen: a window newly on
    // the screen is shown at its frame's size in the middle of its parent
    // or of the display;
    // one that moved on the screen (dragged by its title bar) moves the X
    // window as far. True when anything changed, so that the window is
    // drawn again.
    bool Fit(const TBWindow& front, const Rect& frame)
    {
        const int width = std::max(1, frame.right - frame.left) * scale_;
        const int height = std::max(1, frame.bottom - frame.top) * scale_;
        if (front.serial != shownSerial_ || !mapped_) {
            int x = 0, y = 0;
            PlaceOf(width, height, x, y);
            SetSizeHints(width, height, true);
            XMoveResizeWindow(display_, window_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
            if (!mapped_)
                XMapRaised(display_, window_);
            mapped_ = true;
        } else if (width != (frame_.right - frame_.left) * scale_ || height != (frame_.bottom - frame_.top) * scale_) {
            SetSizeHints(width, height, false);
            XResizeWindow(display_, window_, static_cast<unsigned>(width), static_cast<unsigned>(height));
        } else if (frame.left != frame_.left || frame.top != frame_.top) {
            int x = 0, y = 0;
            if (RootPosition(x, y))
                XMoveWindow(display_, window_, x + (frame.left - frame_.left) * scale_,
                            y + (frame.top - frame_.top) * scale_);
            // Input still queued from before the move is read with the new
            // place; a release ends the drag, so only the pointer's motion
            // of the moment may land a few pixels off.
        } else {
            return false;
        }
        shownSerial_ = front.serial;
        frame_ = frame;
        return true;
    }

    // Takes the window off the display; once this returns, the display has
    // done so (nothing the host does next can come first).
    void Hide()
    {
        if (mapped_) {
            XWithdrawWindow(display_, window_, screen_);
            XSync(display_, False);
        }
        mapped_ = false;
        shownSerial_ = 0;
    }

    // The drag outline on the display: four thin windows above everything,
    // tiled with the gray pattern, where the screen's outline is.
    void ShowOutline()
    {
        const tb::Screen& screen = tb::TheScreen();
        if (!screen.outlineShown || !mapped_) {
            if (outlineShown_)
                for (Window edge : edges_)
                    XUnmapWindow(display_, edge);
            outlineShown_ = false;
            return;
        }
        const Rect& o = screen.outline;
        if (outlineShown_ && o.top == outline_.top && o.left == outline_.left && o.bottom == outline_.bottom &&
            o.right == outline_.right)
            return;
        if (!outlineShown_ && !RootPosition(outlineOriginH_, outlineOriginV_))
            return;
        if (edges_[0] == 0 && !MakeEdges())
            return;
        const int width = std::max(1, o.right - o.left);
        const int height = std::max(1, o.bottom - o.top);
        // Each edge: its global left and top, width and height, as the
        // screen has them.
        const int placed[4][4] = {{o.left, o.top, width, 1},
                                  {o.left, o.top + height - 1, width, 1},
                                  {o.left, o.top, 1, height},
                                  {o.left + width - 1, o.top, 1, height}};
        const int s = scale_;
        for (int k = 0; k < 4; ++k) {
            const int h = placed[k][0], v = placed[k][1];
            // The pattern's phase follows the screen's: dots where h + v is even.
            XSetWindowBackgroundPixmap(display_, edges_[k], dots_[(h + v) & 1]);
            XMoveResizeWindow(display_, edges_[k], outlineOriginH_ + (h - frame_.left) * s,
                              outlineOriginV_ + (v - frame_.top) * s, static_cast<unsigned>(placed[k][2] * s),
                              static_cast<unsigned>(placed[k][3] * s));
            XClearWindow(display_, edges_[k]);
            XMapRaised(display_, edges_[k]);
        }
        outline_ = o;
        outlineShown_ = true;
    }

    bool MakeEdges()
    {
        const Window root = RootWindow(display_, screen_);
        // Dots of the screen's pixels, as large as the window shows them.
        const int s = scale_;
        const auto side = static_cast<unsigned>(s);
        for (int phase = 0; phase < 2; ++phase) {
            dots_[phase] = XCreatePixmap(display_, root, 2 * side, 2 * side, static_cast<unsigned>(depth_));
            XSetForeground(display_, gc_, PixelOf(tb::kWhite));
            XFillRectangle(display_, dots_[phase], gc_, 0, 0, 2 * side, 2 * side);
            XSetForeground(display_, gc_, PixelOf(tb::kBlack));
            XFillRectangle(display_, dots_[phase], gc_, phase * s, 0, side, side);
            XFillRectangle(display_, dots_[phase], gc_, (1 - phase) * s, s, side, side);
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixmap = dots_[0];
        for (Window& edge : edges_)
            edge = XCreateWindow(display_, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput, CopyFromParent,
                                 CWOverrideRedirect | CWBackPixmap, &attributes);
        return true;
    }

    // Shows the front window of the screen in the window (drawn again when
    // it changed, or always when force), the drag outline over the display,
    // and keeps the snapshot file up to date with the screen.
    void Present(bool force)
    {
        if (gConnectionLost || window_ == 0)
            return;
        TBUpdateScreen();
        const tb::Screen& screen = tb::TheScreen();
        TBWindow* front = tb::LiveWindow(TBFrontWindow());
        if (front == nullptr) {
            Hide();
        } else {
            if (Fit(*front, tb::StructureRect(*front)))
                force = true;
            // The window is drawn again only after the screen's windows were.
            if (force || image_ == nullptr || screen.redraws != redraws_) {
                Rect frame{};
                std::vector<uint32_t> picture = tb::PictureOfWindow(*front, frame, scale_);
                if (force || image_ == nullptr || picture != picture_)
                    PutPicture(std::move(picture));
                redraws_ = screen.redraws;
            }
        }
        ShowOutline();
        XFlush(display_);
        // The snapshot is of the screen the window shows: with no window
        // on it, the last picture stays.
        if (front != nullptr && screen.pixels != snapshotOf_) {
            snapshotOf_ = screen.pixels;
            WriteWindowSnapshot();
        }
    }

    void PutPicture(std::vector<uint32_t> picture)
    {
        const int width = (frame_.right - frame_.left) * scale_;
        const int height = (frame_.bottom - frame_.top) * scale_;
        if (width <= 0 || height <= 0 || picture.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
            return;
        if (image_ != nullptr && (image_->width != width || image_->height != height))
            DestroyImage();
        if (image_ == nullptr) {
            image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
            if (image_ == nullptr)
                return;
            imageBytes_.assign(static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height), 0);
            image_->data = imageBytes_.data();
        }
        for (int v = 0; v < height; ++v) {
            const uint32_t* row = picture.data() + static_cast<size_t>(v) * static_cast<size_t>(width);
            for (int h = 0; h < width; ++h)
                XPutPixel(image_, h, v, PixelOf(row[h]));
        }
        XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
        picture_ = std::move(picture);
    }

    // The modifier bits that the Super and Alt keys set on this display.
    void FindModifierMasks()
    {
        commandMask_ = 0;
        optionMask_ = 0;
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (map != nullptr) {
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int k = 0; k < map->max_keypermod; ++k) {
                    const KeyCode code = map->modifiermap[modifier * map->max_keypermod + k];
                    if (code == 0)
                        continue;
                    const KeySym sym = XkbKeycodeToKeysymCompat(code);
                    if (sym == XK_Super_L || sym == XK_Super_R)
                        commandMask_ |= 1u << modifier;
                    else if (sym == XK_Alt_L || sym == XK_Alt_R)
                        optionMask_ |= 1u << modifier;
                }
            }
            XFreeModifiermap(map);
        }
        if (commandMask_ == 0)
            commandMask_ = Mod4Mask;
        optionMask_ &= ~commandMask_;
    }

    KeySym XkbKeycodeToKeysymCompat(KeyCode code)
    {
        int perCode = 0;
        KeySym* syms = XGetKeyboardMapping(display_, code, 1, &perCode);
        const KeySym sym = syms != nullptr && perCode > 0 ? syms[0] : NoSymbol;
        if (syms != nullptr)
            XFree(syms);
        return sym;
    }

    uint16_t Modifiers(unsigned state) const
    {
        uint16_t modifiers = 0;
        if ((state & ShiftMask) != 0)
            modifiers |= shiftKey;
        if ((state & LockMask) != 0)
            modifiers |= alphaLock;
        if ((state & ControlMask) != 0)
            modifiers |= controlKey;
        if ((state & commandMask_) != 0)
            modifiers |= cmdKey;
        if ((state & optionMask_) != 0)
            modifiers |= optionKey;
        return modifiers;
    }

    // The character code of a key press, or -1 for a key that types none
    // (a modifier alone, a function key).
    int CharacterOf(XKeyEvent& key)
    {
        char text[8] = {};
        KeySym sym = NoSymbol;
        // The character is looked up without Super and Alt, as the command
        // and option keys leave the character of the key itself.
        XKeyEvent plain = key;
        plain.state &= ~(commandMask_ | optionMask_);
        const int length = XLookupString(&plain, text, sizeof text, &sym, nullptr);
        switch (sym) {
        case XK_Return: return 0x0D;
        case XK_KP_Enter: return 0x03;
        case XK_Escape: return 0x1B;
        case XK_Tab:
        case XK_ISO_Left_Tab: return 0x09; // Shift+Tab: the shift bit says which way
        case XK_BackSpace: return 0x08;
        case XK_Delete: return 0x7F;
        case XK_Home: return 0x01;
        case XK_End: return 0x04;
        case XK_Page_Up: return 0x0B;
        case XK_Page_Down: return 0x0C;
        case XK_Left:
        case XK_KP_Left: return 0x1C;
        case XK_Right:
        case XK_KP_Right: return 0x1D;
        case XK_Up:
        case XK_KP_Up: return 0x1E;
        case XK_Down:
        case XK_KP_Down: return 0x1F;
        default: break;
        }
        if (length == 1)
            return static_cast<unsigned char>(text[0]);
        return -1;
    }

    // The screen's global point under a pixel of the window, which shows the
    // front window's frame at the window's scale (the pointer may be left
    // of the window or above it, while a button is held).
    Point Global(int x, int y) const
    {
        auto down = [this](int value) { return value >= 0 ? value / scale_ : -((-value + scale_ - 1) / scale_); };
        return Point{ToCoordinate(down(y) + frame_.top), ToCoordinate(down(x) + frame_.left)};
    }

    // Turns an X event into an input; false for events that give none.
    bool Translate(XEvent& event, tb::Input& input)
    {
        input = tb::Input{};
        switch (event.type) {
        case Expose:
            if (event.xexpose.count == 0)
                Present(true);
            return false;
        case ClientMessage:
            if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_)
                gWindowClosed = true;
            return false;
        case DestroyNotify:
            // Destroyed by another client: there is nothing left to show.
            window_ = 0;
            gWindowClosed = true;
            return false;
        case ButtonPress:
        case ButtonRelease:
            if (event.xbutton.button != Button1)
                return false;
            input.kind = event.type == ButtonPress ? tb::Input::MouseDown : tb::Input::MouseUp;
            input.where = Global(event.xbutton.x, event.xbutton.y);
            input.modifiers = Modifiers(event.xbutton.state);
            return true;
        case MotionNotify: {
            // Only the latest position of a run of moves matters.
            XEvent later{};
            while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &later))
                event = later;
            input.kind = tb::Input::MouseMove;
            input.where = Global(event.xmotion.x, event.xmotion.y);
            input.modifiers = Modifiers(event.xmotion.state);
            return true;
        }
        case KeyPress: {
            const int character = CharacterOf(event.xkey);
            if (character < 0)
                return false;
            input.kind = tb::Input::Key;
            input.character = static_cast<uint8_t>(character);
            input.modifiers = Modifiers(event.xkey.state);
            return true;
        }
        default:
            return false;
        }
    }

    // Xlib writes to the display's socket with plain writes: once the server
    // is gone, a write raises SIGPIPE, which a program reads as its standard
    // output gone away, where it is the display that went (the lost
    // connection is seen by Xlib as the write fails, and told as that).
    // SIGPIPE is held while the window is open; one pending when it closes
    // after a lost connection is the display's and is taken back, any other
    // is let through then.
    void HoldPipeSignal()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pipeHeld_ = pthread_sigmask(SIG_BLOCK, &pipe, &maskBefore_) == 0;
    }

    void ReleasePipeSignal()
    {
        if (!pipeHeld_)
            return;
        pipeHeld_ = false;
        sigset_t pending;
        if (gConnectionLost && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &maskBefore_, nullptr);
    }

    Display* display_ = nullptr;
    bool pipeHeld_ = false;
    sigset_t maskBefore_{};
    int screen_ = 0;
    Window window_ = 0;
    Window parent_ = 0; // the window it is a dialog of; 0 none
    int scale_ = 1;     // display pixels a side to each of the screen's
    GC gc_ = nullptr;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Atom deleteWindow_ = 0;
    Channel red_, green_, blue_;
    unsigned commandMask_ = Mod4Mask;
    unsigned optionMask_ = Mod1Mask;
    bool mapped_ = false;
    uint32_t shownSerial_ = 0; // the screen's window that the window shows; 0 none
    Rect frame_{};             // its frame on the screen, as the window shows it
    XImage* image_ = nullptr;
    std::vector<char> imageBytes_;
    std::vector<uint32_t> picture_;    // the window's contents as shown
    uint32_t redraws_ = 0;             // the screen's redraw that picture_ follows
    std::vector<uint32_t> snapshotOf_; // the screen as the snapshot file last showed it
    Window edges_[4] = {0, 0, 0, 0};   // the drag outline's top, bottom, left and right
    Pixmap dots_[2] = {0, 0};          // the gray pattern, in its two phases
    bool outlineShown_ = false;
    Rect outline_{};
    int outlineOriginH_ = 0; // the window's place on the display when the drag began
    int outlineOriginV_ = 0;
    bool installed_ = false;
};

} // namespace

extern "C" {

OSErr TBOpenWindowFrontEnd(const char* displayName, const char* title, char* message, size_t messageSize)
{
    return TBOpenWindowFrontEndWith(displayName, title, nullptr, message, messageSize);
}

OSErr TBOpenWindowFrontEndWith(const char* displayName, const char* title, const TBWindowOptions* options,
                               char* message, size_t messageSize)
{
    auto frontEnd = std::make_unique<X11FrontEnd>();
    std::string error;
    if (!frontEnd->Open(displayName, title, options != nullptr ? *options : TBWindowOptions{}, error)) {
        PutMessage(message, messageSize, error);
        return ioErr;
    }
    gWindowClosed = false;
    gConnectionLost = false;
    gSnapshotError.clear();
    frontEnd->MarkInstalled();
    tb::SetFrontEnd(std::move(frontEnd));
    gWindowOpen = true;
    PutMessage(message, messageSize, "");
    return noErr;
}

Boolean TBWindowFrontEndOpen(void)
{
    return gWindowOpen ? kTrue : kFalse;
}

Boolean TBWindowFrontEndClosed(void)
{
    return gWindowClosed ? kTrue : kFalse;
}

Boolean TBWindowConnectionLost(void)
{
    return gConnectionLost ? kTrue : kFalse;
}

void TBSetWindowSnapshot(const char* path)
{
    gSnapshotPath = path != nullptr ? path : "";
    gSnapshotError.clear();
}

const char* TBWindowSnapshotError(void)
{
    return gSnapshotError.c_str();
}

void TBCloseWindowFrontEnd(void)
{
    if (gWindowOpen)
        tb::SetFrontEnd(nullptr);
}

} // extern "C"
