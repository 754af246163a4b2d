// One image decoded by the installed targa-host, in a process of its own:
// the module never loads the plug-in into the viewer, and a hostile file can
// at worst end that process.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <functional>
#include <string>

namespace pixbuf {

struct Decoded {
    GdkPixbuf* pixbuf = nullptr; // the image (a reference the caller owns), or none
    std::string error;           // without an image: the host's words, or why it did not run
    GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
    bool declined = false;       // no image, because none was wanted at the size
};

// Called with the image's size once it is known; sets the size wanted, a 0
// for none.
using SizeRequest = std::function<void(int& width, int& height)>;

// The program run: $TARGA_PIXBUF_HOST (honoured only outside set-user-ID
// and similar programs), else the installed targa-host.
std::string HostProgram();

// Decodes the TGA file open at fd, a regular file read from its start: runs
// targa-host convert with the file as its standard input and reads the PAM
// image it writes to standard output, then scales it to the size asked for.
// The child is always reaped before this returns, killed first when its
// answer is not wanted (or not usable, or it is silent too long), and every
// descriptor opened for it is closed.
Decoded DecodeWithHost(int fd, const SizeRequest& size);

} // namespace pixbuf
