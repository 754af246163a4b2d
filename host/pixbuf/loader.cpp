// The gdk-pixbuf entry points: the format's description (fill_info), and
// whole-file and incremental loading (fill_vtable). Each image is decoded
// by targa-host in a process of its own (host_process.h); what the plug-in
// refuses goes to gdk-pixbuf's own TGA module (fallback.h), and only when
// that fails too does the load fail, with the host's words.
//
// Incremental loading keeps the bytes fed in an anonymous memory file; at
// the end that file is the child's standard input, read in place, and the
// same bytes are there for gdk-pixbuf's module should they be needed.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gmodule.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

// An anonymous file in memory, closed on exec; -1 with error set.
int MemoryFile(GError** error)
{
    const int fd = memfd_create("targa-pixbuf", MFD_CLOEXEC);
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

struct Context {
    GdkPixbufModuleSizeFunc size;
    GdkPixbufModulePreparedFunc prepared;
    GdkPixbufModuleUpdatedFunc updated;
    gpointer userData;
    int bytes = -1; // the memory file of what was fed
};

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
    return WriteAll(context->bytes, buf, size, error);
}

gboolean StopLoad(gpointer data, GError** error)
{
    auto* context = static_cast<Context*>(data);
    gboolean loaded = FALSE;
    try {
        const pixbuf::Decoded decoded = pixbuf::DecodeWithHost(context->bytes, [context](int& width, int& height) {
            if (context->size != nullptr)
                context->size(&width, &height, context->userData);
        });
        if (decoded.pixbuf != nullptr) {
            // The whole image at once, at the size asked for.
            if (context->prepared != nullptr)
                context->prepared(decoded.pixbuf, nullptr, context->userData);
            if (context->updated != nullptr)
                context->updated(decoded.pixbuf, 0, 0, gdk_pixbuf_get_width(decoded.pixbuf),
                                 gdk_pixbuf_get_height(decoded.pixbuf), context->userData);
            g_object_unref(decoded.pixbuf);
            loaded = TRUE;
        } else if (decoded.declined) {
            SetError(error, GDK_PIXBUF_ERROR_FAILED, decoded.error);
        } else {
            GError* theirs = nullptr;
            loaded = pixbuf::FallBack(context->bytes, context->size, context->prepared, context->updated,
                                      context->userData, &theirs);
            g_clear_error(&theirs);
            if (!loaded)
                SetError(error, decoded.code, decoded.error);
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
        copy = MemoryFile(error);
        if (copy < 0)
            return nullptr;
        guchar chunk[1 << 16];
        std::size_t n = 0;
        while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
            if (!WriteAll(copy, chunk, n, error)) {
                close(copy);
                return nullptr;
            }
        fd = copy;
    }
    GdkPixbuf* image = nullptr;
    try {
        const pixbuf::Decoded decoded = pixbuf::DecodeWithHost(fd, nullptr);
        image = decoded.pixbuf;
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
