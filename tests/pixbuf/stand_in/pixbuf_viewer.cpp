// A viewer of the gdk-pixbuf module's tests: loads the file named by its
// argument through gdk-pixbuf (with the environment it was given: the
// tests' loaders.cache and host), prints its size, and ends.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    if (pixbuf == nullptr) {
        std::printf("%s\n", error != nullptr ? error->message : "no image");
        g_clear_error(&error);
        return 1;
    }
    std::printf("%d x %d\n", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
    g_object_unref(pixbuf);
    return 0;
}
