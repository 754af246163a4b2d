/*
 * Decodes an image through a second pixbuf loader module, opened at run time from a path fixed at
 * build time. The module's function table is looked up once and shared by later calls, together
 * with the reason when it cannot be used. The streaming entry point pushes the file through that
 * table's begin, increment and stop functions; the whole-image one runs the same path with
 * callbacks that just keep the resulting pixbuf.
 */
#include "fallback.h"

#include <gmodule.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

// Declared here so that its address can be compared with the symbol found in the loaded file.
extern "C" void fill_vtable(GdkPixbufModule* module);

namespace pixbuf {

namespace {

struct OwnModule {
    GdkPixbufModule vtable{};
    std::string missing; // why it cannot be used; empty when it can
};

// Loaded once, on first need, and kept for the process, as gdk-pixbuf keeps
// the modules it loads.
const OwnModule& GdkPixbufsOwn()
{
    // The initializer runs once even with several threads calling, and a failure is kept too: a
    // module missing at the first call is not looked for again.
    static const OwnModule own = [] {
        OwnModule m;
        const char* path = TARGA_PIXBUF_FALLBACK_MODULE;
        GModule* module = g_module_open(path, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
        if (module == nullptr) {
            m.missing = std::string("gdk-pixbuf's own TGA module cannot be loaded: ") + g_module_error();
            return m;
        }
        gpointer fill = nullptr;
        if (!g_module_symbol(module, "fill_vtable", &fill) || fill == nullptr) {
            m.missing = std::string(path) + " has no fill_vtable";
            return m;
        }
        // The file may be this very module, installed under the other's name.
        if (fill == reinterpret_cast<gpointer>(&fill_vtable)) {
            m.missing = std::string(path) + " is this module";
            return m;
        }
        m.vtable.module = module;
        m.vtable.module_name = const_cast<char*>("tga");
        m.vtable.module_path = const_cast<char*>(path);
        reinterpret_cast<GdkPixbufModuleFillVtableFunc>(fill)(&m.vtable);
        // FallBack calls these three without checking them again.
        if (m.vtable.begin_load == nullptr || m.vtable.load_increment == nullptr || m.vtable.stop_load == nullptr)
            m.missing = std::string(path) + " does not load incrementally";
        return m;
    }();
    return own;
}

void KeepPixbuf(GdkPixbuf* pixbuf, GdkPixbufAnimation*, gpointer data)
{
    // Takes a reference of its own, so the image outlives the loader's context; a later call does
    // not replace the first image.
    auto** kept = static_cast<GdkPixbuf**>(data);
    if (*kept == nullptr && pixbuf != nullptr)
        *kept = GDK_PIXBUF(g_object_ref(pixbuf));
}

// Leaving both numbers untouched asks for the image at its natural size.
void NoSize(gint*, gint*, gpointer) {}
void NoUpdate(GdkPixbuf*, int, int, int, int, gpointer) {}

} // namespace

gboolean FallBack(int fd, GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                  GdkPixbufModuleUpdatedFunc updated, gpointer userData, GError** error)
{
    const OwnModule& own = GdkPixbufsOwn();
    if (!own.missing.empty()) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, own.missing.c_str());
        return FALSE;
    }
    gpointer context = own.vtable.begin_load(size, prepared, updated, userData, error);
    if (context == nullptr)
        return FALSE;
    std::vector<guchar> chunk(1 << 16);
    off_t at = 0;
    for (;;) {
        // Reads by explicit position, so the descriptor's offset stays put. A file of 150000 bytes
        // comes as 65536, 65536 and 18928, then 0 ends the loop.
        const ssize_t n = pread(fd, chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "cannot read the image again: %s",
                        std::strerror(errno));
            // The context must still be released, but error is already set and a GError may not be
            // set twice, hence nullptr.
            own.vtable.stop_load(context, nullptr);
            return FALSE;
        }
        if (n == 0)
            break;
        at += n;
        if (!own.vtable.load_increment(context, chunk.data(), static_cast<guint>(n), error)) {
            own.vtable.stop_load(context, nullptr);
            return FALSE;
        }
    }
    return own.vtable.stop_load(context, error);
}

GdkPixbuf* FallBackWhole(int fd, GError** error)
{
    GdkPixbuf* pixbuf = nullptr;
    if (!FallBack(fd, NoSize, KeepPixbuf, NoUpdate, &pixbuf, error)) {
        // The load can fail after the image was announced, which leaves a reference to drop.
        if (pixbuf != nullptr)
            g_object_unref(pixbuf);
        return nullptr;
    }
    if (pixbuf == nullptr)
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                            "gdk-pixbuf's own TGA module gave no image");
    return pixbuf;
}

} // namespace pixbuf
