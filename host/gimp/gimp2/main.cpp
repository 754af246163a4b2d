// targa-gimp: the GIMP 2.10 binding of the adapter core. It registers the
// procedures with GIMP 2.10's interface (query, run and GimpParam lists),
// and gives the core GIMP's calls on 2.10's image and drawable IDs.

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <string>
#include <vector>

#include "gimp_types.h"

namespace {

using gimpfront::Answer;
using gimpfront::ImageKind;
using gimpfront::kAboutProcedure;
using gimpfront::kLoadProcedure;
using gimpfront::kSave2Procedure;
using gimpfront::Status;

constexpr const char* kProgramName = "targa-gimp";
// GIMP 2.10's own TGA exporter.
constexpr const char* kGimpsTgaExporter = "file-tga-save";

// Answers the core's questions about the running GIMP by passing each one to libgimp. It holds no
// state, so Run makes a new one for each call.
class Gimp2 : public gimpfront::Gimp {
public:
    const char* programName() const override { return kProgramName; }
    std::string displayName() const override
    {
        // A std::string must not be built from a null pointer, hence the test here and in
        // windowClass.
        const gchar* name = gimp_display_name();
        return name != nullptr ? name : "";
    }
    unsigned long dialogParent() const override
    {
        // An X window id, 0 when GIMP shows no progress for the call.
        return static_cast<guint32>(gimp_progress_get_window_handle());
    }
    std::string windowClass() const override
    {
        const gchar* name = gimp_wm_class();
        return name != nullptr ? name : "Gimp";
    }
    void progressStart(const std::string& message) override { gimp_progress_init(message.c_str()); }
    void progressSet(double fraction) override { gimp_progress_update(fraction); }
    void message(const std::string& text) override { gimp_message(text.c_str()); }
    // Given false, PlanFileKind drops a top-down origin: an uncompressed 24-bit top-down file is
    // then planned for the plug-in at depth 24, with a note that its rows are turned.
    bool gimpsExporterWritesTopDown() const override { return false; }
};

// ---- Loading -----------------------------------------------------------------

class ImageMaker2 : public gimpfront::ImageMaker {
public:
    ImageMaker2() = default;
    // The object owns the image in image_; a copy would delete the same ID a second time.
    ImageMaker2(const ImageMaker2&) = delete;
    ImageMaker2& operator=(const ImageMaker2&) = delete;
    // Cleans up after a load that ended early. After keep() or discard() image_ is -1 and nothing
    // is deleted here. The buffer goes first, while its layer still exists; release() may thus run
    // twice and has to allow that.
    ~ImageMaker2() override
    {
        buffer_.release();
        if (image_ != -1)
            gimp_image_delete(image_);
    }

    // Builds the image in steps that depend on each other: image, palette, layer, then the layer's
    // buffer for the caller to fill. If the layer fails, image_ stays set, and discard() or the
    // destructor removes the half-made image.
    bool make(const gimpfront::ImageSpec& spec, const std::string& path, gimpfront::LayerPixels& layer,
              std::string& error) override
    {
        const gimpfront::GimpShape shape = gimpfront::ShapeFor(spec.kind);
        image_ = gimp_image_new(spec.cols, spec.rows, shape.base);
        if (image_ == -1) {
            error = gimpfront::NoImageMessage(spec);
            return false;
        }
        gimp_image_set_filename(image_, path.c_str());
        gimp_image_set_resolution(image_, spec.resolutionH, spec.resolutionV);
        // The palette is a run of 3-byte RGB entries and GIMP wants the number of colours: 768
        // bytes make 256.
        if (shape.base == GIMP_INDEXED)
            gimp_image_set_colormap(image_, spec.colormap.data(), static_cast<gint>(spec.colormap.size() / 3));
        const gint32 drawable =
            gimp_layer_new(image_, "Background", spec.cols, spec.rows, shape.type, 100.0, GIMP_LAYER_MODE_NORMAL);
        // The first test keeps a failed layer's ID of -1 from being inserted. Parent -1 and
        // position 0 put the layer at the top level of the stack.
        if (drawable == -1 || !gimp_image_insert_layer(image_, drawable, -1, 0)) {
            error = gimpfront::kNoLayerMessage;
            return false;
        }
        // buffer_ keeps hold of the buffer, so the pointer given to the caller is good until
        // keep(), discard() or the destructor lets it go.
        layer.buffer = buffer_.take(gimp_drawable_get_buffer(drawable));
        // An indexed layer's own palette format: the samples are the indices.
        layer.format = shape.format != nullptr ? shape.format : gimp_drawable_get_format(drawable);
        return true;
    }

    // Works on image_ alone, so it belongs between make() and keep(); attachTemporaryParasite also
    // reaches an image already kept. GIMP takes its own copy of the parasite, so this one is freed
    // at once.
    void attachParasite(const char* name, const std::vector<uint8_t>& bytes) override
    {
        GimpParasite* parasite = gimpfront::NewParasite(name, bytes);
        gimp_image_attach_parasite(image_, parasite);
        gimp_parasite_free(parasite);
    }

    void setColormap(const std::vector<uint8_t>& colormap) override
    {
        gimp_image_set_colormap(image_, colormap.data(), static_cast<gint>(colormap.size() / 3));
    }

    // Ends a successful load. The buffer is released first so that its pixels are written back to
    // the layer, then the image is marked unchanged, or GIMP would treat a newly opened file as
    // having unsaved edits. Moving the ID to kept_ takes it out of the destructor's reach.
    void keep() override
    {
        buffer_.release();
        gimp_image_clean_all(image_);
        kept_ = image_;
        image_ = -1;
    }

    // Can be called twice, or before make(), since -1 stands for no image. Resetting the ID also
    // makes resultKind() and attachTemporaryParasite() turn to kept_, where openWithGimpsLoader()
    // puts its image.
    void discard() override
    {
        buffer_.release();
        if (image_ != -1)
            gimp_image_delete(image_);
        image_ = -1;
    }

    // Has GIMP's own TGA loader open the file. The resulting image goes straight to kept_, so this
    // object never deletes it and keep() is not needed for it.
    bool openWithGimpsLoader(const std::string& path, std::string& error) override
    {
        gint count = 0;
        GimpParam* values = gimp_run_procedure(gimpfront::kGimpsTgaLoader, &count, GIMP_PDB_INT32,
                                               GIMP_RUN_NONINTERACTIVE, GIMP_PDB_STRING, path.c_str(), GIMP_PDB_STRING,
                                               path.c_str(), GIMP_PDB_END);
        // The first value is the status and the second the image; the count is tested first so
        // that neither is read from a shorter list.
        const bool opened = count >= 2 && values[0].data.d_status == GIMP_PDB_SUCCESS &&
                            values[1].type == GIMP_PDB_IMAGE;
        if (opened)
            kept_ = values[1].data.d_image;
        else if (count >= 2 && values[1].type == GIMP_PDB_STRING && values[1].data.d_string != nullptr)
            error = values[1].data.d_string;
        // Frees the returned strings too, so the error text has to be copied out before this.
        gimp_destroy_params(values, count);
        return opened;
    }

    ImageKind resultKind() override
    {
        // An image still being built comes first, otherwise the one kept, whether this plug-in or
        // GIMP's loader made it.
        const gint32 image = image_ != -1 ? image_ : kept_;
        return gimpfront::KindOf(gimp_drawable_type(gimp_image_get_active_drawable(image)));
    }

    void attachTemporaryParasite(const char* name, const std::vector<uint8_t>& bytes) override
    {
        GimpParasite* parasite = gimpfront::NewTemporaryParasite(name, bytes);
        gimp_image_attach_parasite(image_ != -1 ? image_ : kept_, parasite);
        gimp_parasite_free(parasite);
    }

    // The ID to hand back to GIMP, or -1 when no image was kept; Run returns an image only for
    // another value.
    gint32 kept() const { return kept_; }

private:
    gint32 image_ = -1;
    gint32 kept_ = -1;
    gimpfront::LayerBuffer buffer_;
};

// ---- Exporting ---------------------------------------------------------------

// True when GIMP's display can be reached: gimp -i gives its plug-ins
// none, and without one GIMP's export step, which may ask questions, cannot
// run (gimp_ui_init would end the program).
bool ReachDisplay()
{
    // GIMP may run on another display than the environment names, so its name is passed to GTK as
    // a --display option. An empty name leaves the choice to GTK.
    std::string display = gimp_display_name() != nullptr ? gimp_display_name() : "";
    // GTK takes a writable argument list, so these are local arrays and not string literals.
    gchar program[] = "targa-gimp";
    gchar option[] = "--display";
    std::vector<gchar*> args{program};
    if (!display.empty()) {
        args.push_back(option);
        args.push_back(display.data());
    }
    args.push_back(nullptr);
    // The closing null is not counted: with a display name the list holds four entries and argc is
    // 3, without one it holds two and argc is 1.
    int argc = static_cast<int>(args.size()) - 1;
    gchar** argv = args.data();
    // Unlike gtk_init, this returns FALSE when the display cannot be opened, where gtk_init would
    // end the process.
    return gtk_init_check(&argc, &argv) != FALSE;
}


// Gives the core one drawable to export. Pixels and palette come from the image the export step
// produced, parasites from the original: that step may have made a copy which ExportImage deletes
// afterwards, and anything attached to it would go too.
class ExportSource2 : public gimpfront::ExportSource {
public:
    // original: the image the person exports; image and drawable: what
    // GIMP's export step made of it.
    ExportSource2(gint32 original, gint32 image, gint32 drawable)
        : original_(original), image_(image), drawable_(drawable)
    {
    }
    ExportSource2(const ExportSource2&) = delete;
    ExportSource2& operator=(const ExportSource2&) = delete;

    ImageKind kind() const override { return gimpfront::KindOf(gimp_drawable_type(drawable_)); }
    int32_t cols() const override { return gimp_drawable_width(drawable_); }
    int32_t rows() const override { return gimp_drawable_height(drawable_); }
    GeglBuffer* buffer() override
    {
        // Fetched on the first call and kept, so later calls return the same buffer; it must not
        // be used after this object is gone.
        if (buffer_.get() == nullptr)
            buffer_.take(gimp_drawable_get_buffer(drawable_));
        return buffer_.get();
    }
    const Babl* indexedFormat() override { return gimp_drawable_get_format(drawable_); }
    std::vector<uint8_t> colormap() override
    {
        gint colours = 0;
        guchar* map = gimp_image_get_colormap(image_, &colours);
        // Three bytes for each colour, so 16 colours give 48 bytes. A count of 0 gives an empty
        // vector, and the max keeps a negative count from making a reversed range.
        std::vector<uint8_t> bytes(map, map + 3 * std::max(colours, 0));
        g_free(map);
        return bytes;
    }
    std::optional<std::vector<uint8_t>> parasite(const char* name) override
    {
        GimpParasite* parasite = gimp_image_get_parasite(original_, name);
        // No parasite and a parasite without data are different answers: the first gives nullopt,
        // the second an empty vector.
        if (parasite == nullptr)
            return std::nullopt;
        const auto* bytes = static_cast<const uint8_t*>(gimp_parasite_data(parasite));
        std::vector<uint8_t> data(bytes, bytes + gimp_parasite_data_size(parasite));
        gimp_parasite_free(parasite);
        return data;
    }
    void attachTemporaryParasite(const char* name, const std::vector<uint8_t>& bytes) override
    {
        GimpParasite* parasite = gimpfront::NewTemporaryParasite(name, bytes);
        // Attached to the original, so that parasite() finds it there in a later export of the
        // same image.
        gimp_image_attach_parasite(original_, parasite);
        gimp_parasite_free(parasite);
    }

    // Writes the file through GIMP's exporter, from the same image and drawable the core reads. A
    // failure without a text from GIMP leaves error as the caller passed it.
    bool exportWithGimpsExporter(const std::string& path, const gimpfront::GimpsExport& settings,
                                 std::string& error) override
    {
        // GIMP 2.10's TGA exporter opens GIMP's display whatever the run
        // mode, and ends without an answer when there is none (gimp -i).
        if (!ReachDisplay()) {
            error = "GIMP 2.10's own TGA exporter, which writes this file, cannot run without a display";
            return false;
        }
        // The arguments below go as pairs of type and value up to GIMP_PDB_END. For run-length
        // data with bottom-up rows the last two values are 1 and 1; top-down rows would make the
        // origin 0.
        gint count = 0;
        // 2.10's origin: 0 top-left, 1 bottom-left.
        GimpParam* values = gimp_run_procedure(
            kGimpsTgaExporter, &count, GIMP_PDB_INT32, GIMP_RUN_NONINTERACTIVE, GIMP_PDB_IMAGE, image_,
            GIMP_PDB_DRAWABLE, drawable_, GIMP_PDB_STRING, path.c_str(), GIMP_PDB_STRING, path.c_str(),
            GIMP_PDB_INT32, settings.runLength ? 1 : 0, GIMP_PDB_INT32, settings.topDown ? 0 : 1, GIMP_PDB_END);
        // An export returns no more than its status on success, so one value is enough here, where
        // the loader needs two.
        const bool written = count >= 1 && values[0].data.d_status == GIMP_PDB_SUCCESS;
        if (!written && count >= 2 && values[1].type == GIMP_PDB_STRING && values[1].data.d_string != nullptr)
            error = values[1].data.d_string;
        gimp_destroy_params(values, count);
        return written;
    }

private:
    // Plain IDs, which this class never deletes; original_ and image_ are the same when the export
    // step made no copy.
    gint32 original_;
    gint32 image_;
    gint32 drawable_;
    gimpfront::LayerBuffer buffer_;
};

Answer Export(Gimp2& gimp, gimpfront::RunMode runMode, gint32 original, gint32 image, gint32 drawable,
              const std::string& path, gint32 depth)
{
    // The source ends with this function, so its hold on the drawable's buffer is gone before
    // ExportImage deletes the copy the drawable may belong to.
    ExportSource2 source(original, image, drawable);
    return gimpfront::ExportImage(gimp, source, runMode, path, depth).answer;
}

// Prepares an export according to the run mode. A non-interactive call checks its depth and
// exports the drawable as given; the other modes go through GIMP's export step when there is a
// display, then through the same Export.
Answer ExportImage(Gimp2& gimp, GimpRunMode mode, gint32 image, gint32 drawable, const std::string& path,
                   gint32 depth)
{
    gimpfront::RunMode runMode = gimpfront::RunMode::Interactive;
    // Saved now because gimp_export_image may replace image and drawable with those of a copy.
    const gint32 original = image;
    switch (mode) {
    case GIMP_RUN_NONINTERACTIVE:
        // Refused before a source is made or a file is touched.
        if (const std::optional<Answer> refused = gimpfront::CheckDepthArgument(depth))
            return *refused;
        return Export(gimp, gimpfront::RunMode::NonInteractive, original, image, drawable, path, depth);
    // Changes the mode given to the core and nothing else: the export step below still runs, as
    // the image may have layers to merge.
    case GIMP_RUN_WITH_LAST_VALS:
        runMode = gimpfront::RunMode::LastValues;
        break;
    case GIMP_RUN_INTERACTIVE:
        break;
    }
    // The image remembers its depth; the argument counts only in a
    // non-interactive call.
    depth = 0;
    // Without a display, the drawable is exported as it is, as in a
    // non-interactive call; the options dialog, which needs one, says so.
    if (!ReachDisplay())
        return Export(gimp, runMode, original, image, drawable, path, depth);
    // A person's export: GIMP merges what the plug-in cannot take (layers)
    // into a copy of the image first.
    gimp_ui_init(kProgramName, FALSE);
    // Layers are not among the capabilities listed, so an image with several needs a merged copy.
    // GIMP_EXPORT_EXPORT means the two IDs now name that copy; GIMP_EXPORT_IGNORE leaves them on
    // the person's own image.
    const GimpExportReturn exported =
        gimp_export_image(&image, &drawable, "TGA",
                          static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                              GIMP_EXPORT_CAN_HANDLE_INDEXED |
                                                              GIMP_EXPORT_CAN_HANDLE_ALPHA));
    // Nothing has been written yet. The message is empty because the person chose to stop, so Run
    // sends back the status without a text.
    if (exported == GIMP_EXPORT_CANCEL)
        return gimpfront::Failure("", Status::Cancel);
    Answer answer = Export(gimp, runMode, original, image, drawable, path, depth);
    // Deletes the temporary copy, whether or not the export succeeded. Without the test, an export
    // that needed no copy would delete the person's own image.
    if (exported == GIMP_EXPORT_EXPORT)
        gimp_image_delete(image);
    return answer;
}

// ---- Registration and dispatch -----------------------------------------------

// GimpParamDef's fields are gchar* though GIMP only reads them.
GimpParamDef Param(GimpPDBArgType type, const char* name, const char* description)
{
    return GimpParamDef{type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// GIMP calls this to learn what the plug-in offers. Each procedure has to be installed before its
// MIME type, handler or menu entry is registered, since those calls refer to it by name.
void Query()
{
    using namespace gimpfront;
    // Run reads its arguments by position, so this order is a contract: param[1] is the file name
    // there.
    const GimpParamDef loadArgs[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        Param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };
    const GimpParamDef loadReturns[] = {Param(GIMP_PDB_IMAGE, "image", "Output image")};
    gimp_install_procedure(kLoadProcedure, kLoadBlurb, kLoadHelp, kAuthor, kAuthor, kDate, kFormatName, nullptr,
                           GIMP_PLUGIN, G_N_ELEMENTS(loadArgs), G_N_ELEMENTS(loadReturns), loadArgs, loadReturns);
    gimp_register_file_handler_mime(kLoadProcedure, kMimeType);
    gimp_register_magic_load_handler(kLoadProcedure, kExtensions, "", kFooterMagic);
    gimp_register_file_handler_priority(kLoadProcedure, kHandlerPriority);

    // The five standard arguments come first and the plug-in's own depth last, so that Run can
    // accept a call that leaves it out.
    const GimpParamDef saveArgs[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        Param(GIMP_PDB_IMAGE, "image", "Input image"),
        Param(GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"),
        Param(GIMP_PDB_STRING, "filename", "The name of the file to export the image in"),
        Param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
        Param(GIMP_PDB_INT32, "depth", kDepthBlurb),
    };
    // No return values are declared: an export answers with its status alone, which GIMP adds to
    // every procedure.
    gimp_install_procedure(kSave2Procedure, kExportBlurb, kExportHelp, kAuthor, kAuthor, kDate, kFormatName,
                           kExportImageTypes, GIMP_PLUGIN, G_N_ELEMENTS(saveArgs), 0, saveArgs, nullptr);
    gimp_register_file_handler_mime(kSave2Procedure, kMimeType);
    gimp_register_save_handler(kSave2Procedure, kExtensions, "");
    gimp_register_file_handler_priority(kSave2Procedure, kHandlerPriority);

    const GimpParamDef aboutArgs[] = {
        Param(GIMP_PDB_INT32, "run-mode", "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
    };
    gimp_install_procedure(kAboutProcedure, kAboutBlurb, kAboutHelp, kAuthor, kAuthor, kDate, kAboutMenuLabel, "",
                           GIMP_PLUGIN, G_N_ELEMENTS(aboutArgs), 0, aboutArgs, nullptr);
    gimp_plugin_menu_register(kAboutProcedure, kAboutMenuPath);
}

// The answer of the last call; GIMP reads it after Run returns.
GimpParam g_values[2];
// Global because g_values[1] points into its text, which must outlive Run; the local answer does
// not.
std::string g_message;

// Entry point for every procedure call: picks the work by name and argument count, then turns the
// Answer into GIMP's list of a status and, at times, one more value.
void Run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturnVals, GimpParam** returnVals)
{
    // GEGL has to be ready before a drawable's buffer is fetched, in loading as in exporting.
    gegl_init(nullptr, nullptr);
    const std::string procedure = name != nullptr ? name : "";
    Gimp2 gimp;
    Answer answer;
    gint32 image = -1;
    // Stands when a call brings no arguments at all, so that such a call is not taken for one with
    // a person present.
    auto runMode = GIMP_RUN_NONINTERACTIVE;
    if (nparams >= 1)
        runMode = static_cast<GimpRunMode>(param[0].data.d_int32);

    if (procedure == kLoadProcedure && nparams >= 3) {
        ImageMaker2 maker;
        answer = gimpfront::LoadImage(gimp, maker, param[1].data.d_string != nullptr ? param[1].data.d_string : "",
                                      gimpfront::RunModeOf(runMode));
        // Read while maker still exists. Its destructor then finds image_ at -1 if the image was
        // kept, and leaves that image alone.
        image = maker.kept();
    } else if (procedure == kSave2Procedure && nparams >= 5) {
        // gimp-file-save, and a caller that knows only the standard
        // arguments, leave the depth at 0: the dialog's proposal.
        const gint32 depth = nparams >= 6 ? param[5].data.d_int32 : 0;
        answer = ExportImage(gimp, runMode, param[1].data.d_image, param[2].data.d_drawable,
                             param[3].data.d_string != nullptr ? param[3].data.d_string : "", depth);
    } else if (procedure == kAboutProcedure) {
        answer = gimpfront::ShowAbout(gimp);
    } else {
        // A load or export call with too few arguments falls through to here as well, so the
        // branches above can index param without further tests.
        answer = gimpfront::Failure(procedure + ": unknown procedure or too few arguments", Status::CallingError);
    }

    g_message = answer.message;
    *nreturnVals = 1;
    *returnVals = g_values;
    g_values[0].type = GIMP_PDB_STATUS;
    g_values[0].data.d_status = gimpfront::StatusOf(answer.status);
    // Export and About leave image at -1, so their success returns the status alone.
    if (answer.ok() && image != -1) {
        *nreturnVals = 2;
        g_values[1].type = GIMP_PDB_IMAGE;
        g_values[1].data.d_image = image;
    } else if (!answer.ok() && !g_message.empty()) {
        *nreturnVals = 2;
        // On failure the second value is the text for GIMP to show, and its type tells the caller
        // it is not an image.
        g_values[1].type = GIMP_PDB_STRING;
        g_values[1].data.d_string = g_message.data();
    }
}

} // namespace

// The two null entries are the optional init and quit callbacks. It has to be defined before
// MAIN(), whose main function passes it to gimp_main.
const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, Query, Run};

MAIN()
