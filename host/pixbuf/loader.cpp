// The gdk-pixbuf entry points: the format's description (fill_info), and
// whole-file and incremental loading (fill_vtable). Each image is decoded
// by targa-host in a process of its own (host_process.h); what the plug-in
// refuses goes to gdk-pixbuf's own TGA module (fallback.h), and only when
// that fails too does the load fail, with the host's words.
//
// Incremental loading keeps the bytes fed in an anonymous memory file and
// tells the image's size from the header as soon as it is in; at the end
// that file, sealed, is the child's standard input, read in place, and the
// same bytes are there for gdk-pixbuf's module should they be needed. The
// image is shown blank once the child's answer has told its size
// (area-prepared), and fills band by band (area-updated) as it comes.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <fcntl.h>
#include <gmodule.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "fallback.h"
#include "host_process.h"

namespace {

void SetError(GError** error, GdkPixbufError code, const std::string& message)
{
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message.c_str());
}

// An anonymous file in memory, closed on exec, which can be sealed; -1
// with error set.
int MemoryFile(GError** error)
{
    const int fd = memfd_create("targa-pixbuf", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0)
        SetError(error, GDK_PIXBUF_ERROR_FAILED, std::string("cannot hold the image's bytes: ") + std::strerror(errno));
    return fd;
}

bool WriteAll(int fd, const guchar* data, std::size_t size, GError** error)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                     std::string("cannot hold the image's bytes: ") + std::strerror(errno));
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The memory file, complete, made unchangeable (no write, no change of
// size, no seal taken off) and opened again read-only for the child: a
// descriptor the caller closes, or -1 with error set. Where /proc is not
// there to open it again, the sealed descriptor itself (writes refused).
int SealedForReading(int fd, GError** error)
{
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, std::string("cannot seal the image's bytes: ") + std::strerror(errno));
        return -1;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    const int readOnly = open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (readOnly >= 0)
        return readOnly;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        SetError(error, GDK_PIXBUF_ERROR_FAILED, std::string("cannot read the image's bytes: ") + std::strerror(errno));
    return copy;
}

// A TGA header's image size (width at byte 12, height at 14, little-endian).
constexpr std::size_t kHeaderBytes = 18;

struct Context {
    GdkPixbufModuleSizeFunc size;
    GdkPixbufModulePreparedFunc prepared;
    GdkPixbufModuleUpdatedFunc updated;
    gpointer userData;
    int bytes = -1; // the memory file of what was fed
    guchar header[kHeaderBytes] = {};
    std::size_t fed = 0;
    // The size question, asked once, from the header: for the image's size
    // (width x height), the size wanted.
    bool asked = false;
    int width = 0, height = 0;
    int wantedWidth = 0, wantedHeight = 0;
};

// The size wanted for an image of width x height: the viewer's answer,
// asked once for the header's size.
void AskSize(Context* context, int* width, int* height)
{
    if (context->asked && *width == context->width && *height == context->height) {
        *width = context->wantedWidth;
        *height = context->wantedHeight;
        return;
    }
    const bool first = !context->asked;
    if (first) {
        context->asked = true;
        context->width = *width;
        context->height = *height;
    }
    if (context->size != nullptr)
        context->size(width, height, context->userData);
    if (first) {
        context->wantedWidth = *width;
        context->wantedHeight = *height;
    }
}

// gdk-pixbuf's own module's calls, passed on with the question asked once.
void TheirSize(gint* width, gint* height, gpointer data)
{
    AskSize(static_cast<Context*>(data), width, height);
}

void TheirPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data)
{
    auto* context = static_cast<Context*>(data);
    if (context->prepared != nullptr)
        context->prepared(pixbuf, animation, context->userData);
}

void TheirUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data)
{
    auto* context = static_cast<Context*>(data);
    if (context->updated != nullptr)
        context->updated(pixbuf, x, y, width, height, context->userData);
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                   GdkPixbufModuleUpdatedFunc updated, gpointer userData, GError** error)
{
    const int bytes = MemoryFile(error);
    if (bytes < 0)
        return nullptr;
    auto* context = new (std::nothrow) Context{size, prepared, updated, userData, bytes};
    if (context == nullptr) {
        close(bytes);
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "cannot begin loading: out of memory");
    }
    return context;
}

gboolean LoadIncrement(gpointer data, const guchar* buf, guint size, GError** error)
{
    auto* context = static_cast<Context*>(data);
    if (!WriteAll(context->bytes, buf, size, error))
        return FALSE;
    // The size is told as soon as the header is in, as gdk-pixbuf's own
    // module tells it: gdk_pixbuf_get_file_info then stops feeding, and
    // has read no more than the file's start.
    if (context->fed < kHeaderBytes) {
        const std::size_t n = std::min<std::size_t>(size, kHeaderBytes - context->fed);
        std::memcpy(context->header + context->fed, buf, n);
        context->fed += n;
        const int width = context->header[12] | context->header[13] << 8;
        const int height = context->header[14] | context->header[15] << 8;
        if (context->fed == kHeaderBytes && width > 0 && height > 0 && !context->asked) {
            int w = width, h = height;
            AskSize(context, &w, &h);
        }
    }
    return TRUE;
}

// Their image into ours (the one shown), at its size, with its alpha or
// opaque where ours has alpha and theirs none.
void Paint(GdkPixbuf* theirs, GdkPixbuf* ours)
{
    const int width = gdk_pixbuf_get_width(ours), height = gdk_pixbuf_get_height(ours);
    GdkPixbuf* sized = width == gdk_pixbuf_get_width(theirs) && height == gdk_pixbuf_get_height(theirs)
                           ? GDK_PIXBUF(g_object_ref(theirs))
                           : gdk_pixbuf_scale_simple(theirs, width, height, GDK_INTERP_BILINEAR);
    if (sized == nullptr)
        return;
    const int from = gdk_pixbuf_get_n_channels(sized), to = gdk_pixbuf_get_n_channels(ours);
    for (int y = 0; y < height; ++y) {
        const guchar* in = gdk_pixbuf_read_pixels(sized) + static_cast<std::size_t>(y) *
                                                               static_cast<std::size_t>(gdk_pixbuf_get_rowstride(sized));
        guchar* out = gdk_pixbuf_get_pixels(ours) +
                      static_cast<std::size_t>(y) * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(ours));
        for (int x = 0; x < width; ++x, in += from, out += to) {
            std::memcpy(out, in, 3);
            if (to == 4)
                out[3] = from == 4 ? in[3] : 255;
        }
    }
    g_object_unref(sized);
}

// The host's load of what was fed, shown to the viewer as it comes.
gboolean LoadThroughHost(Context* context, int input, GError** error)
{
    pixbuf::Viewer viewer;
    viewer.size = [context](int& width, int& height) { AskSize(context, &width, &height); };
    viewer.prepared = [context](GdkPixbuf* image) {
        if (context->prepared != nullptr)
            context->prepared(image, nullptr, context->userData);
    };
    viewer.updated = [context](GdkPixbuf* image, int top, int count) {
        if (context->updated != nullptr)
            context->updated(image, 0, top, gdk_pixbuf_get_width(image), count, context->userData);
    };
    const pixbuf::Decoded decoded = pixbuf::DecodeWithHost(input, viewer);
    if (decoded.pixbuf != nullptr) {
        g_object_unref(decoded.pixbuf);
        return TRUE;
    }
    if (decoded.declined) {
        SetError(error, GDK_PIXBUF_ERROR_FAILED, decoded.error);
        return FALSE;
    }
    // What the plug-in refused (or a child that failed) goes to gdk-pixbuf's
    // own module. An image already shown is filled with what it reads; one
    // not yet shown is shown as that module shows it.
    GError* theirs = nullptr;
    gboolean loaded = FALSE;
    if (decoded.shown != nullptr) {
        GdkPixbuf* image = pixbuf::FallBackWhole(input, &theirs);
        if (image != nullptr) {
            Paint(image, decoded.shown);
            g_object_unref(image);
            viewer.updated(decoded.shown, 0, gdk_pixbuf_get_height(decoded.shown));
            loaded = TRUE;
        }
        g_object_unref(decoded.shown);
    } else {
        loaded = pixbuf::FallBack(input, TheirSize, TheirPrepared, TheirUpdated, context, &theirs);
    }
    g_clear_error(&theirs);
    if (!loaded)
        SetError(error, decoded.code, decoded.error);
    return loaded;
}

gboolean StopLoad(gpointer data, GError** error)
{
    auto* context = static_cast<Context*>(data);
    gboolean loaded = FALSE;
    try {
        if (context->asked && (context->wantedWidth <= 0 || context->wantedHeight <= 0)) {
            // No pixels wanted (gdk_pixbuf_get_file_info): no child at all.
            SetError(error, GDK_PIXBUF_ERROR_FAILED,
                     "no pixels are wanted at a size of " + std::to_string(context->wantedWidth) + " x " +
                         std::to_string(context->wantedHeight));
        } else if (const int input = SealedForReading(context->bytes, error); input >= 0) {
            loaded = LoadThroughHost(context, input, error);
            close(input);
        }
    } catch (const std::bad_alloc&) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    }
    close(context->bytes);
    delete context;
    return loaded;
}

GdkPixbuf* Load(FILE* f, GError** error)
{
    // A regular file is read in place; anything else is first copied into
    // memory, since the plug-in moves about in the file it reads.
    int fd = fileno(f);
    int copy = -1;
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int bytes = MemoryFile(error);
        if (bytes < 0)
            return nullptr;
        guchar chunk[1 << 16];
        std::size_t n = 0;
        bool copied = true;
        while (copied && (n = fread(chunk, 1, sizeof chunk, f)) > 0)
            copied = WriteAll(bytes, chunk, n, error);
        copy = copied ? SealedForReading(bytes, error) : -1;
        close(bytes);
        if (copy < 0)
            return nullptr;
        fd = copy;
    }
    GdkPixbuf* image = nullptr;
    try {
        const pixbuf::Decoded decoded = pixbuf::DecodeWithHost(fd, pixbuf::Viewer{});
        image = decoded.pixbuf;
        if (decoded.shown != nullptr)
            g_object_unref(decoded.shown);
        if (image == nullptr) {
            GError* theirs = nullptr;
            image = pixbuf::FallBackWhole(fd, &theirs);
            g_clear_error(&theirs);
            if (image == nullptr)
                SetError(error, decoded.code, decoded.error);
        }
    } catch (const std::bad_alloc&) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
    }
    if (copy >= 0)
        close(copy);
    return image;
}

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module)
{
    module->load = Load;
    module->begin_load = BeginLoad;
    module->stop_load = StopLoad;
    module->load_increment = LoadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info)
{
    // TGA has no magic number: a header's colour-map type (byte 1) and
    // image type (byte 2) are what there is. Colour-mapped images (types 1
    // and 9) have a colour map; true-colour and grayscale ones (2, 3, 10,
    // 11) may carry one they do not use. The ID length (byte 0) is any.
    static GdkPixbufModulePattern signature[] = {
        {const_cast<char*>(" \x01\x01"), const_cast<char*>("x  "), 100},
        {const_cast<char*>(" \x01\x09"), const_cast<char*>("x  "), 100},
        {const_cast<char*>("  \x02"), const_cast<char*>("xz "), 99},
        {const_cast<char*>("  \x03"), const_cast<char*>("xz "), 100},
        {const_cast<char*>("  \x0a"), const_cast<char*>("xz "), 100},
        {const_cast<char*>("  \x0b"), const_cast<char*>("xz "), 100},
        {const_cast<char*>(" \x01\x02"), const_cast<char*>("x  "), 90},
        {const_cast<char*>(" \x01\x03"), const_cast<char*>("x  "), 90},
        {const_cast<char*>(" \x01\x0a"), const_cast<char*>("x  "), 90},
        {const_cast<char*>(" \x01\x0b"), const_cast<char*>("x  "), 90},
        {nullptr, nullptr, 0},
    };
    static gchar* mimeTypes[] = {const_cast<gchar*>("image/x-tga"), nullptr};
    static gchar* extensions[] = {const_cast<gchar*>("tga"), const_cast<gchar*>("icb"), const_cast<gchar*>("vda"),
                                  const_cast<gchar*>("vst"), nullptr};
    info->name = const_cast<gchar*>("tga");
    info->signature = signature;
    info->description = const_cast<gchar*>("Targa, read by the TGA plug-in (targa-host)");
    info->mime_types = mimeTypes;
    info->extensions = extensions;
    // Every load has its own process and state.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("");
}

} // extern "C"
