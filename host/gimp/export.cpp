// file-targa-save: a GIMP drawable saved through the plug-in's Options,
// Estimate and Write phases. The plug-in asks for each band as it writes
// it, and each is read from the drawable's buffer then; the file is written
// under a temporary name beside the target and put in place only when the
// whole save succeeded.

#include <string>
#include <vector>

#include "adapter.h" // libgimp/gimp.h, which gimpui.h expects first
#include <libgimp/gimpui.h>
#include "host/dialog_script.h"
#include "host/session.h"
#include "output_file.h"
#include "targa_host.h"
#include "toolbox_screen.h"

namespace gimpfront {

namespace {

// The depth last chosen, kept by GIMP between calls for "last values".
struct LastValues {
    gint32 depth = 0;
};

// How a GIMP drawable is handed to the plug-in: the host's colour mode and
// channels, and the format its samples are read in.
struct Shape {
    int16_t mode = 0;
    int32_t channels = 0;
    const Babl* format = nullptr;
    const char* name = "";
};

// Grayscale and indexed drawables keep their mode. With alpha, gray and
// indexed pixels become RGB with alpha (the plug-in keeps alpha only in RGB
// files), so transparency survives with 32 bits proposed.
Shape ShapeOf(gint32 drawable)
{
    switch (gimp_drawable_type(drawable)) {
    case GIMP_GRAY_IMAGE:
        return {modeGrayscale, 1, babl_format("Y' u8"), "grayscale"};
    case GIMP_INDEXED_IMAGE:
        return {modeIndexed, 1, gimp_drawable_get_format(drawable), "indexed"};
    case GIMP_RGB_IMAGE:
        return {modeRGB, 3, babl_format("R'G'B' u8"), "RGB"};
    case GIMP_RGBA_IMAGE:
        return {modeRGB, 4, babl_format("R'G'B'A u8"), "RGB with alpha"};
    case GIMP_GRAYA_IMAGE:
        return {modeRGB, 4, babl_format("R'G'B'A u8"), "grayscale with alpha"};
    case GIMP_INDEXEDA_IMAGE:
        return {modeRGB, 4, babl_format("R'G'B'A u8"), "indexed with alpha"};
    }
    return {};
}

// The image's palette, padded to 256 colours with black, and its block.
void DescribeDocument(gint32 image, const Shape& shape, host::Document& document)
{
    if (shape.mode == modeIndexed) {
        gint colours = 0;
        guchar* colormap = gimp_image_get_colormap(image, &colours);
        for (gint i = 0; i < colours && i < 256; ++i) {
            document.red[static_cast<std::size_t>(i)] = colormap[3 * i];
            document.green[static_cast<std::size_t>(i)] = colormap[3 * i + 1];
            document.blue[static_cast<std::size_t>(i)] = colormap[3 * i + 2];
        }
        g_free(colormap);
    }
    GimpParasite* parasite = gimp_image_get_parasite(image, kResourceBlockParasite);
    if (parasite != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(gimp_parasite_data(parasite));
        document.resourceBlock.assign(bytes, bytes + gimp_parasite_data_size(parasite));
        gimp_parasite_free(parasite);
    }
}

// The depth the options dialog recorded in the document's layout record.
gint32 ChosenDepth(const host::Document& document)
{
    const FileLayout* layout = ViewFileLayout(document.persistentInfo());
    if (layout == nullptr)
        return 0;
    return layout->chosenDepth;
}

// The export itself, on a drawable that the plug-in can take as it is.
Answer Save(GimpRunMode runMode, gint32 image, gint32 drawable, const std::string& path, gint32 depth)
{
    const Shape shape = ShapeOf(drawable);
    if (shape.format == nullptr)
        return Failure(path + ": the drawable's type cannot be exported");
    const bool interactive = runMode == GIMP_RUN_INTERACTIVE;
    if (shape.mode != modeRGB && depth != 0) {
        if (runMode == GIMP_RUN_NONINTERACTIVE)
            return Failure(path + ": depth " + std::to_string(depth) + " applies to RGB images only; this " +
                           shape.name + " image is saved with 8 bits per pixel");
        depth = 0; // a depth remembered from an RGB image
    }

    host::PluginModule module;
    std::string error;
    if (!LoadTargaPlugin(module, error))
        return Failure(error);
    const bool dialog = shape.mode == modeRGB;
    if (dialog && !host::LoadDialogResources("", error))
        return Failure(error);

    host::Document document;
    DescribeDocument(image, shape, document);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    host::BandSource source;
    source.mode = shape.mode;
    source.cols = gimp_drawable_width(drawable);
    source.rows = gimp_drawable_height(drawable);
    source.channels = shape.channels;
    source.fill = [buffer, &shape](host::Document& band, int32_t top, std::string&) {
        ReadBand(buffer, shape.format, band, top);
        return true;
    };
    host::SaveOptions save;
    save.source = &source;

    bool windowOpen = false;
    bool windowClosed = false;
    if (dialog && interactive) {
        if (!OpenDialogWindow("Export Image as TGA", error)) {
            g_object_unref(buffer);
            return Failure(path + ": the options dialog cannot be shown: " + error);
        }
        windowOpen = true;
        // The window goes as soon as the dialog is answered, before the file
        // is written.
        save.afterOptions = [&windowOpen, &windowClosed] {
            windowClosed = CloseDialogWindow();
            windowOpen = false;
        };
    } else if (dialog) {
        // Nobody watches a scripted dialog: its button flash passes without
        // sleeping.
        TBSetDelaySleeps(false);
        save.beforeOptionsStart = [depth] {
            std::string scriptError;
            if (!host::ScriptOptionsDialog(depth, scriptError))
                g_printerr("%s: %s\n", kProgramName, scriptError.c_str());
        };
    }

    Progress progress("Exporting '" + DisplayName(path) + "'");
    host::PluginSession session(module);
    session.services().progress = [&progress](int16_t done, int16_t total) { progress.update(done, total); };
    cli::OutputFile out(path);
    host::Outcome outcome;
    if (!out.create(error)) {
        outcome = host::Outcome{ioErr, -1, error};
    } else {
        int32_t size = 0;
        outcome = host::SaveDocumentFile(session, out.temporaryPath(), document, size, save);
    }
    if (windowOpen)
        windowClosed = CloseDialogWindow();
    g_object_unref(buffer);

    if (outcome.code == kErrCancelled && (interactive || windowClosed))
        return Failure("", GIMP_PDB_CANCEL);
    if (!outcome.ok())
        return Failure(path + ": " + outcome.describe());
    if (!out.commit(error))
        return Failure(path + ": " + error);
    if (dialog) {
        LastValues last;
        last.depth = ChosenDepth(document);
        gimp_set_data(kSaveProcedure, &last, sizeof last);
    }
    progress.finish();
    return {};
}

// True when GIMP's display can be reached: gimp -i gives its plug-ins
// none, and without one GIMP's export step, which may ask questions, cannot
// run (gimp_ui_init would end the program).
bool ReachDisplay()
{
    std::string display = gimp_display_name() != nullptr ? gimp_display_name() : "";
    gchar program[] = "targa-gimp";
    gchar option[] = "--display";
    std::vector<gchar*> args{program};
    if (!display.empty()) {
        args.push_back(option);
        args.push_back(display.data());
    }
    args.push_back(nullptr);
    int argc = static_cast<int>(args.size()) - 1;
    gchar** argv = args.data();
    return gtk_init_check(&argc, &argv) != FALSE;
}

} // namespace

Answer ExportImage(GimpRunMode runMode, gint32 image, gint32 drawable, const std::string& path, gint32 depth)
{
    switch (runMode) {
    case GIMP_RUN_NONINTERACTIVE:
        if (depth != 0 && depth != 16 && depth != 24 && depth != 32)
            return Failure(path + ": depth " + std::to_string(depth) +
                               " is not one the plug-in writes (16, 24 or 32; 0 for the options dialog's proposal)",
                           GIMP_PDB_CALLING_ERROR);
        return Save(runMode, image, drawable, path, depth);
    case GIMP_RUN_WITH_LAST_VALS: {
        LastValues last;
        if (gimp_get_data_size(kSaveProcedure) == sizeof last)
            gimp_get_data(kSaveProcedure, &last);
        depth = last.depth;
        break;
    }
    case GIMP_RUN_INTERACTIVE:
        depth = 0;
        break;
    }
    // Without a display, the drawable is exported as it is, as in a
    // non-interactive call; the options dialog, which needs one, says so.
    if (!ReachDisplay())
        return Save(runMode, image, drawable, path, depth);
    // A person's export: GIMP merges what the plug-in cannot take (layers)
    // into a copy of the image first.
    gimp_ui_init(kProgramName, FALSE);
    const GimpExportReturn exported =
        gimp_export_image(&image, &drawable, "TGA",
                          static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                              GIMP_EXPORT_CAN_HANDLE_INDEXED |
                                                              GIMP_EXPORT_CAN_HANDLE_ALPHA));
    if (exported == GIMP_EXPORT_CANCEL)
        return Failure("", GIMP_PDB_CANCEL);
    Answer answer = Save(runMode, image, drawable, path, depth);
    if (exported == GIMP_EXPORT_EXPORT)
        gimp_image_delete(image);
    return answer;
}

} // namespace gimpfront
