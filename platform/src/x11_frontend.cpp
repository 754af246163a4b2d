// The window front end: the main screen shown in an X11 window, and the
// person's mouse and keys turned into the event queue's inputs.
//
// The window is exactly the size of the main screen, so a pixel of the window
// is the global point of the same coordinates. The screen is brought up to
// date and copied to the window whenever the queue asks for the next input
// and the framebuffer differs from what the window shows.

// Xlib's Region is a type of its own; it is renamed here so that the
// Toolbox's Region can be declared beside it.
#define Region XRegion
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Region
#include <poll.h>

#include <algorithm>
#include <cerrno>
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
        if (gc_ != nullptr)
            XFreeGC(display_, gc_);
        if (window_ != 0 && !gConnectionLost)
            XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
        if (installed_)
            gWindowOpen = false;
    }

    // Set once the queue took this front end.
    void MarkInstalled() { installed_ = true; }

    bool Open(const char* displayName, const char* title, std::string& error)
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
        XSetErrorHandler(RequestError);
        XSetIOErrorHandler(ConnectionError);
        XSetIOErrorExitHandler(display_, ConnectionLost, nullptr);
        const int screen = DefaultScreen(display_);
        XVisualInfo wanted{};
        wanted.visualid = XVisualIDFromVisual(DefaultVisual(display_, screen));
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
        visual_ = DefaultVisual(display_, screen);
        depth_ = DefaultDepth(display_, screen);

        width_ = TBScreenWidth();
        height_ = TBScreenHeight();
        XSetWindowAttributes attributes{};
        attributes.background_pixel = BlackPixel(display_, screen);
        attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                                StructureNotifyMask;
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                                static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWBackPixel | CWEventMask, &attributes);
        // The screen has one size: the window is not to be resized.
        XSizeHints* hints = XAllocSizeHints();
        if (hints != nullptr) {
            hints->flags = PMinSize | PMaxSize;
            hints->min_width = hints->max_width = width_;
            hints->min_height = hints->max_height = height_;
            XSetWMNormalHints(display_, window_, hints);
            XFree(hints);
        }
        XStoreName(display_, window_, title != nullptr && *title != '\0' ? title : "Toolbox screen");
        deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(display_, window_, &deleteWindow_, 1);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        FindModifierMasks();
        XMapWindow(display_, window_);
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

    // Copies the screen to the window when it changed, or always when force.
    void Present(bool force)
    {
        if (gConnectionLost || window_ == 0)
            return;
        TBUpdateScreen();
        const tb::Screen& screen = tb::TheScreen();
        if (screen.width != width_ || screen.height != height_) {
            width_ = screen.width;
            height_ = screen.height;
            XResizeWindow(display_, window_, static_cast<unsigned>(width_), static_cast<unsigned>(height_));
            DestroyImage();
            force = true;
        }
        if (!force && image_ != nullptr && shown_ == screen.pixels)
            return;
        if (image_ == nullptr) {
            image_ = XCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr,
                                  static_cast<unsigned>(width_), static_cast<unsigned>(height_), 32, 0);
            if (image_ == nullptr)
                return;
            imageBytes_.assign(static_cast<size_t>(image_->bytes_per_line) * static_cast<size_t>(height_), 0);
            image_->data = imageBytes_.data();
        }
        for (int v = 0; v < height_; ++v) {
            const uint32_t* row = screen.pixels.data() + static_cast<size_t>(v) * static_cast<size_t>(width_);
            for (int h = 0; h < width_; ++h) {
                const uint32_t rgb = row[h];
                XPutPixel(image_, h, v,
                          Pack((rgb >> 16) & 0xFF, red_) | Pack((rgb >> 8) & 0xFF, green_) | Pack(rgb & 0xFF, blue_));
            }
        }
        XPutImage(display_, window_, gc_, image_, 0, 0, 0, 0, static_cast<unsigned>(width_),
                  static_cast<unsigned>(height_));
        XFlush(display_);
        shown_ = screen.pixels;
        WriteWindowSnapshot();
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
        case XK_Tab: return 0x09;
        case XK_BackSpace: return 0x08;
        case XK_Delete: return 0x7F;
        case XK_Home: return 0x01;
        case XK_End: return 0x04;
        case XK_Page_Up: return 0x0B;
        case XK_Page_Down: return 0x0C;
        case XK_Left: return 0x1C;
        case XK_Right: return 0x1D;
        case XK_Up: return 0x1E;
        case XK_Down: return 0x1F;
        default: break;
        }
        if (length == 1)
            return static_cast<unsigned char>(text[0]);
        return -1;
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
            input.where = Point{ToCoordinate(event.xbutton.y), ToCoordinate(event.xbutton.x)};
            input.modifiers = Modifiers(event.xbutton.state);
            return true;
        case MotionNotify: {
            // Only the latest position of a run of moves matters.
            XEvent later{};
            while (XCheckTypedWindowEvent(display_, window_, MotionNotify, &later))
                event = later;
            input.kind = tb::Input::MouseMove;
            input.where = Point{ToCoordinate(event.xmotion.y), ToCoordinate(event.xmotion.x)};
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

    Display* display_ = nullptr;
    Window window_ = 0;
    GC gc_ = nullptr;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    Atom deleteWindow_ = 0;
    Channel red_, green_, blue_;
    unsigned commandMask_ = Mod4Mask;
    unsigned optionMask_ = Mod1Mask;
    int width_ = 0;
    int height_ = 0;
    XImage* image_ = nullptr;
    std::vector<char> imageBytes_;
    std::vector<uint32_t> shown_; // the screen as the window shows it
    bool installed_ = false;
};

} // namespace

extern "C" {

OSErr TBOpenWindowFrontEnd(const char* displayName, const char* title, char* message, size_t messageSize)
{
    auto frontEnd = std::make_unique<X11FrontEnd>();
    std::string error;
    if (!frontEnd->Open(displayName, title, error)) {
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
