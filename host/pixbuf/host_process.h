// One image decoded by the installed targa-host, in a process of its own:
// the module never loads the plug-in into the viewer, and a hostile file can
// at worst end that process, which has nothing of the viewer's but the
// file: an empty environment, / as its folder, a limit on its memory, no
// descriptor but its three, and death with the viewer's thread that runs it.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>

namespace pixbuf {

struct Decoded {
    GdkPixbuf* pixbuf = nullptr; // the image (a reference the caller owns), or none
    // Without an image: the one shown to the viewer (Viewer::prepared)
    // before the load failed, a reference the caller owns, which the
    // caller fills some other way; or none.
    GdkPixbuf* shown = nullptr;
    std::string error;           // without an image: the host's words, or why it did not run
    GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    bool declined = false;       // no image, because none was wanted at the size
};

// What the viewer is told while an image arrives; each may be empty.
struct Viewer {
    // Called with the image's size once it is known; sets the size wanted,
    // a 0 for none.
    std::function<void(int& width, int& height)> size;
    // The image at the size wanted, blank, before any of its rows is in it.
    std::function<void(GdkPixbuf* image)> prepared;
    // Rows top to top + count - 1 of the image prepared are in it.
    std::function<void(GdkPixbuf* image, int top, int count)> updated;
};

// The program run: $TARGA_PIXBUF_HOST (honoured only outside set-user-ID
// and similar programs), else the installed targa-host.
std::string HostProgram();

// Decodes the TGA file open at fd, a regular file read from its start: runs
// targa-host convert --bands with the file as its standard input and puts
// each band it writes to standard output in place as it comes. At a size
// other than the image's, the image is scaled once complete. The child is
// always reaped before this returns, killed first when its answer is not
// wanted (or not usable, or it is silent too long, or the load takes longer
// than its limit), and every descriptor opened for it is closed.
Decoded DecodeWithHost(int fd, const Viewer& viewer);

} // namespace pixbuf
