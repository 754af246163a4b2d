// targa-gimp: the GIMP 2.10 file plug-in. GIMP starts this program for each
// call of its procedures; the program loads targa.so through the host
// library, as targa-host does, and moves pixels between the plug-in's bands
// and GIMP's drawables. It knows nothing of TGA itself.
#pragma once

#include <libgimp/gimp.h>

#include <cstdint>
#include <string>

#include "host/document.h"
#include "host/plugin.h"

namespace gimpfront {

// The procedures this program gives GIMP.
inline constexpr const char* kLoadProcedure = "file-targa-load";
inline constexpr const char* kSaveProcedure = "file-targa-save";
inline constexpr const char* kAboutProcedure = "plug-in-targa-about";
// The program's name, which is also its folder's in the GIMP profile.
inline constexpr const char* kProgramName = "targa-gimp";
// The persistent image parasite that carries a file's image-resource block:
// attached on opening, written back on export, kept by XCF.
inline constexpr const char* kResourceBlockParasite = "targa-image-resource-block";
// Handlers of the same files are ranked by priority, the lowest first; GIMP's
// own TGA loader and exporter have the default, 0.
inline constexpr gint kHandlerPriority = -10;

// What a procedure gives back: its status, the message of an execution
// error (the host's one line), and the image a load made.
struct Answer {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string message;
    gint32 image = -1;
};

Answer Failure(std::string message, GimpPDBStatusType status = GIMP_PDB_EXECUTION_ERROR);

// file-targa-load: the file at path as a new image.
Answer LoadImage(const std::string& path);

// file-targa-save: the drawable of the image to path. depth is the
// argument of a non-interactive call (16, 24, 32, or 0 for the options
// dialog's proposal).
Answer ExportImage(GimpRunMode runMode, gint32 image, gint32 drawable, const std::string& path, gint32 depth);

// plug-in-targa-about: the plug-in's About box in a window.
Answer ShowAbout();

// ---- What the three share ----------------------------------------------------

// Loads targa.so from beside this program; false with the host's message.
bool LoadTargaPlugin(host::PluginModule& module, std::string& error);

// Shows the stand-in's screen in an X11 window on GIMP's display, so the
// plug-in's dialogs appear there; false with a message when no display can
// be opened.
bool OpenDialogWindow(const std::string& title, std::string& error);
// Closes it; true when the person closed the window (or the display went)
// before the dialog was answered.
bool CloseDialogWindow();

// GIMP's progress bar, driven by the plug-in's updateProgress: started at
// the first report, so that GIMP's progress window never comes up over the
// options dialog's window, and redrawn only when the shown fraction changes
// by a percent, since each update is a message to GIMP.
class Progress {
public:
    explicit Progress(std::string message) : message_(std::move(message)) {}
    void update(int32_t done, int32_t total);
    void finish();

private:
    std::string message_;
    bool started_ = false;
    int lastPercent_ = -1;
};

// The file's name as GIMP shows it (UTF-8).
std::string DisplayName(const std::string& path);

// Rows top .. top + rows - 1 of a buffer to or from the rows of a band: one
// GEGL call when the band's rows lie at one stride from each other, which
// they do in a host document, else one per row.
void WriteBand(GeglBuffer* buffer, const Babl* format, const host::Document& band, int32_t top);
void ReadBand(GeglBuffer* buffer, const Babl* format, host::Document& band, int32_t top);

} // namespace gimpfront
