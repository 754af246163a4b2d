// gdk-pixbuf's own TGA module, which reads some files the plug-in refuses
// (16-bit grayscale with alpha, a file cut short): such a file is handed to
// it, so that installing this module takes nothing away.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace pixbuf {

// Reads the file open at fd (from its start, without moving its offset)
// through gdk-pixbuf's own module, calling the callbacks as that module
// calls them. False, with error set, when it fails or is not there.
gboolean FallBack(int fd, GdkPixbufModuleSizeFunc size, GdkPixbufModulePreparedFunc prepared,
                  GdkPixbufModuleUpdatedFunc updated, gpointer userData, GError** error);

// The same for a whole file: the image, or nullptr with error set.
GdkPixbuf* FallBackWhole(int fd, GError** error);

} // namespace pixbuf
