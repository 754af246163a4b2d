// targa-gimp's registration with GIMP and the dispatch of its procedures.

#include <libgimp/gimp.h>

#include <string>

#include "adapter.h"

namespace {

using gimpfront::kAboutProcedure;
using gimpfront::kLoadProcedure;
using gimpfront::kSaveProcedure;

// GimpParamDef's fields are gchar* though GIMP only reads them.
GimpParamDef Param(GimpPDBArgType type, const char* name, const char* description)
{
    // The struct keeps only the pointers, so the name and description must outlive the install
    // call that reads them; string literals do.
    return GimpParamDef{type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// Declares three procedures to GIMP: load, export and About. Each is installed before its file
// handlers or menu entry are registered, because those calls find the procedure by name and fail
// for one GIMP does not yet know.
void Query()
{
    const char* author = "The Targa plug-in project";
    const char* date = "2024";

    // Run reads these by position: param[1] is the filename. The raw filename is never read, but
    // it counts towards the three arguments Run demands.
    const GimpParamDef loadArgs[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        Param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };
    // The status that precedes every procedure's return values is implicit and not declared here,
    // so this image is g_values[1] in Run.
    const GimpParamDef loadReturns[] = {Param(GIMP_PDB_IMAGE, "image", "Output image")};
    gimp_install_procedure(kLoadProcedure, "Opens a TGA file through the Targa plug-in",
                           "Opens a Truevision TGA file through the Targa plug-in (targa.so): grayscale files as "
                           "grayscale images, colour-mapped files as indexed images with the file's palette, 16- "
                           "and 24-bit files as RGB, 32-bit files as RGB with alpha. The file's image-resource "
                           "block becomes the persistent parasite \"targa-image-resource-block\".",
                           author, author, date, "TGA image (Targa plug-in)", nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(loadArgs), G_N_ELEMENTS(loadReturns), loadArgs, loadReturns);
    gimp_register_file_handler_mime(kLoadProcedure, "image/x-tga");
    // TGA files have no signature at their start; TGA 2.0 files end with
    // one, "TRUEVISION-XFILE." and a NUL. GIMP ranks matching signatures by
    // their length before the handlers' priority, so the whole signature
    // counts: GIMP's own loader names the same 19 bytes.
    gimp_register_magic_load_handler(kLoadProcedure, "tga", "", "-18&,string,TRUEVISION-XFILE.,-1,byte,0");
    // Decides between handlers that match a file equally well; the lower number wins. The export
    // handler below takes the same value.
    gimp_register_file_handler_priority(kLoadProcedure, gimpfront::kHandlerPriority);

    // The first five keep the order GIMP expects of a save handler, so new arguments belong at the
    // end. Run takes depth as optional, since a call through the handler brings only five.
    const GimpParamDef saveArgs[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        Param(GIMP_PDB_IMAGE, "image", "Input image"),
        Param(GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"),
        Param(GIMP_PDB_STRING, "filename", "The name of the file to export the image in"),
        Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
        Param(GIMP_PDB_INT32, "depth",
              "Bits per pixel of an RGB file: 16, 24 or 32; 0 for the options dialog's proposal (24, or 32 with "
              "alpha). Grayscale and indexed images are always saved with 8 and take 0"),
    };
    // The asterisks in the image types admit the alpha variants too. The procedure declares no
    // return values, so a successful export answers with its status alone.
    gimp_install_procedure(kSaveProcedure, "Exports a TGA file through the Targa plug-in",
                           "Exports the drawable as an uncompressed Truevision TGA file through the Targa plug-in "
                           "(targa.so): grayscale as grayscale, indexed as colour-mapped with a 256-colour palette, "
                           "RGB with 16, 24 or 32 bits per pixel as chosen in the plug-in's options dialog. Images "
                           "with alpha (RGBA, gray with alpha, indexed with alpha) are saved as RGB with alpha, "
                           "32 bits proposed. The parasite \"targa-image-resource-block\" is written back as the "
                           "file's image-resource block.",
                           author, author, date, "TGA image (Targa plug-in)", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
                           G_N_ELEMENTS(saveArgs), 0, saveArgs, nullptr);
    gimp_register_file_handler_mime(kSaveProcedure, "image/x-tga");
    gimp_register_save_handler(kSaveProcedure, "tga", "");
    gimp_register_file_handler_priority(kSaveProcedure, gimpfront::kHandlerPriority);

    const GimpParamDef aboutArgs[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
    };
    gimp_install_procedure(kAboutProcedure, "Shows the Targa plug-in's About box",
                           "Shows the About box of the Targa plug-in (targa.so) in a window of its own.", author,
                           author, date, "About the _TGA Plug-in...", "", GIMP_PLUGIN, G_N_ELEMENTS(aboutArgs), 0,
                           aboutArgs, nullptr);
    gimp_plugin_menu_register(kAboutProcedure, "<Image>/Help");
}

// The answer of the last call; GIMP reads it after Run returns.
GimpParam g_values[2];
// Backs the string in g_values[1]. It has to outlive Run, because GIMP is handed a pointer into it
// and not a copy.
std::string g_message;

// Picks the procedure by name and argument count, then turns its Answer into GIMP's return values:
// the status first, then an image or an error text if there is one.
void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturnVals, GimpParam** returnVals)
{
    // Loading and exporting move pixels through GEGL buffers, so GEGL must be up before either is
    // called.
    gegl_init(nullptr, nullptr);
    const std::string procedure = name != nullptr ? name : "";
    gimpfront::Answer answer;
    auto runMode = GIMP_RUN_NONINTERACTIVE;
    if (nparams >= 1)
        runMode = static_cast<GimpRunMode>(param[0].data.d_int32);

    // The count is tested along with the name so that no param beyond nparams is read. A load call
    // with two arguments therefore matches no branch and ends as a calling error.
    if (procedure == kLoadProcedure && nparams >= 3) {
        answer = gimpfront::LoadImage(param[1].data.d_string != nullptr ? param[1].data.d_string : "");
    } else if (procedure == kSaveProcedure && nparams >= 5) {
        // gimp-file-save, and a caller that knows only the standard
        // arguments, leave the depth at 0: the dialog's proposal.
        const gint32 depth = nparams >= 6 ? param[5].data.d_int32 : 0;
        // Only the export is told the run mode. A null filename becomes an empty string, as
        // std::string cannot be built from null.
        answer = gimpfront::ExportImage(runMode, param[1].data.d_image, param[2].data.d_drawable,
                                        param[3].data.d_string != nullptr ? param[3].data.d_string : "", depth);
    } else if (procedure == kAboutProcedure) {
        answer = gimpfront::ShowAbout();
    } else {
        answer = gimpfront::Failure(procedure + ": unknown procedure or too few arguments", GIMP_PDB_CALLING_ERROR);
    }

    // Copied out because answer is destroyed when Run returns. The next call overwrites it.
    g_message = answer.message;
    *nreturnVals = 1;
    *returnVals = g_values;
    g_values[0].type = GIMP_PDB_STATUS;
    g_values[0].data.d_status = answer.status;
    // An image of -1 means there is none to return. A load that made image 7 returns two values,
    // success and 7; a successful export without an image returns one.
    if (answer.status == GIMP_PDB_SUCCESS && answer.image != -1) {
        *nreturnVals = 2;
        g_values[1].type = GIMP_PDB_IMAGE;
        g_values[1].data.d_image = answer.image;
    } else if (answer.status != GIMP_PDB_SUCCESS && !g_message.empty()) {
        *nreturnVals = 2;
        // GIMP shows a string that follows a failed status as the error's text. With an empty
        // message only the status goes back.
        g_values[1].type = GIMP_PDB_STRING;
        g_values[1].data.d_string = g_message.data();
    }
}

} // namespace

// The two null entries are the init and quit hooks, which this plug-in does without.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

// Expands to the program's main, which hands PLUG_IN_INFO to libgimp; the macro refers to that
// variable by name, so it cannot be renamed.
MAIN()
