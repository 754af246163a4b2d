// targa-gimp3: the GIMP 3 binding of the adapter core. It registers the
// procedures with GIMP 3's interface (a GimpPlugIn subclass, GimpLoadProcedure
// and GimpExportProcedure, arguments in a GimpProcedureConfig), and gives
// the core GIMP's calls on 3's image and layer objects.

#include <libgimp/gimp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gimp_types.h"

namespace {

using gimpfront::Answer;
using gimpfront::ImageKind;
using gimpfront::Status;

constexpr const char* kProgramName = "targa-gimp3";
// GIMP 3's own TGA exporter.
constexpr const char* kGimpsTgaExporter = "file-tga-export";
// The samples of a colour map as GIMP 3's palettes give and take them.
const Babl* ColormapFormat()
{
    // Three bytes an entry, red first, so a full map of 256 entries is 768 bytes. Reading and
    // writing share this format, so a map taken from one image fits another unchanged.
    return babl_format("R'G'B' u8");
}

// Holds no state: each run makes its own on the stack, and the core's calls go straight to
// libgimp. Texts that GIMP may give as null get a fallback first, since a std::string cannot be
// made from a null pointer.
class Gimp3 : public gimpfront::Gimp {
public:
    const char* programName() const override { return kProgramName; }
    std::string displayName() const override
    {
        const gchar* name = gimp_display_name();
        return name != nullptr ? name : "";
    }
    unsigned long dialogParent() const override
    {
        // GIMP 3 hands the window over as bytes of the windowing system's
        // own: on X11 the window's id, 32 or 64 bits wide (a Wayland handle
        // is a text, which X cannot use). None when GIMP shows no progress.
        GBytes* handle = gimp_progress_get_window_handle();
        // 0 stands for no parent window.
        if (handle == nullptr)
            return 0;
        gsize size = 0;
        const auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(handle, &size));
        unsigned long window = 0;
        // The length tells which width the id has; a length of neither 4 nor 8 bytes leaves 0. The
        // bytes are copied, not read through a cast pointer, because nothing promises their
        // alignment. On a little-endian machine 01 00 60 04 gives 0x04600001.
        if (bytes != nullptr && size == sizeof(guint32)) {
            guint32 id = 0;
            std::memcpy(&id, bytes, sizeof id);
            window = id;
        } else if (bytes != nullptr && size == sizeof(guint64)) {
            guint64 id = 0;
            std::memcpy(&id, bytes, sizeof id);
            window = static_cast<unsigned long>(id);
        }
        // The bytes read above belong to the handle, so it is let go after the id has been copied
        // out.
        g_bytes_unref(handle);
        return window;
    }
    std::string windowClass() const override
    {
        const gchar* name = gimp_wm_class();
        return name != nullptr ? name : "Gimp";
    }
    void progressStart(const std::string& message) override { gimp_progress_init(message.c_str()); }
    void progressSet(double fraction) override { gimp_progress_update(fraction); }
    void message(const std::string& text) override { gimp_message(text.c_str()); }
    // The exporter takes an "origin" argument here, which exportWithGimpsExporter sets to
    // "top-left" when the rows are to run downwards.
    bool gimpsExporterWritesTopDown() const override { return true; }
};

// A GFile's local path; empty when it has none.
std::string PathOf(GFile* file)
{
    // A remote file may have no local path, and g_file_get_path then gives null. That and a null
    // file both end as an empty text, which RunLoad and RunExport answer with a calling error.
    gchar* path = file != nullptr ? g_file_get_path(file) : nullptr;
    std::string text = path != nullptr ? path : "";
    g_free(path);
    return text;
}

// The procedure's return values for an answer: the error's message is what
// GIMP shows.
GimpValueArray* ReturnOf(GimpProcedure* procedure, const Answer& answer)
{
    // Stays null for success and for a cancel, so a cancelled run ends without an error message.
    // The return values take the error over, so it is not freed here.
    GError* error = nullptr;
    if (!answer.ok() && answer.status != Status::Cancel)
        error = g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, answer.message.c_str());
    return gimp_procedure_new_return_values(procedure, gimpfront::StatusOf(answer.status), error);
}

// ---- Loading -----------------------------------------------------------------

class ImageMaker3 : public gimpfront::ImageMaker {
public:
    ImageMaker3() = default;
    // A copy would delete the same image a second time.
    ImageMaker3(const ImageMaker3&) = delete;
    ImageMaker3& operator=(const ImageMaker3&) = delete;
    ~ImageMaker3() override
    {
        // The buffer goes first, since dropping it flushes tiles into a layer that must still
        // exist. Left to buffer_'s own destructor, that would happen after the image is deleted,
        // because members are destroyed after this body.
        buffer_.release();
        if (image_ != nullptr)
            gimp_image_delete(image_);
    }

    // GIMP names the image after the file it opened.
    bool make(const gimpfront::ImageSpec& spec, const std::string&, gimpfront::LayerPixels& layer,
              std::string& error) override
    {
        const gimpfront::GimpShape shape = gimpfront::ShapeFor(spec.kind);
        image_ = gimp_image_new(spec.cols, spec.rows, shape.base);
        // No image was made, so there is nothing to undo and image_ stays null.
        if (image_ == nullptr) {
            error = gimpfront::NoImageMessage(spec);
            return false;
        }
        // Pixels per inch, horizontal first. The core has already turned its fixed point into a
        // fraction: 4718592 / 65536.0 gives 72.0.
        gimp_image_set_resolution(image_, spec.resolutionH, spec.resolutionV);
        if (shape.base == GIMP_INDEXED) {
            // spec is const, so a copy supplies the writable pointer. The length passed is in
            // bytes, three for each entry, not a count of entries.
            std::vector<uint8_t> colormap = spec.colormap;
            gimp_palette_set_colormap(gimp_image_get_palette(image_), ColormapFormat(), colormap.data(),
                                      colormap.size());
        }
        GimpLayer* made =
            gimp_layer_new(image_, "Background", spec.cols, spec.rows, shape.type, 100.0, GIMP_LAYER_MODE_NORMAL);
        // On failure image_ stays set, so discard() or the destructor deletes the image along with
        // whatever was made for it.
        if (made == nullptr || !gimp_image_insert_layer(image_, made, nullptr, 0)) {
            error = gimpfront::kNoLayerMessage;
            return false;
        }
        GimpDrawable* drawable = GIMP_DRAWABLE(made);
        // buffer_ owns the reference and layer.buffer only borrows it. The core may write through
        // it until keep(), discard() or the destructor releases it.
        layer.buffer = buffer_.take(gimp_drawable_get_buffer(drawable));
        // An indexed layer's own palette format: the samples are the indices.
        layer.format = shape.format != nullptr ? shape.format : gimp_drawable_get_format(drawable);
        return true;
    }

    void attachParasite(const char* name, const std::vector<uint8_t>& bytes) override
    {
        // Goes to image_, so it must come before keep(), which empties that field.
        // attachTemporaryParasite, in contrast, works on either side of keep().
        GimpParasite* parasite = gimpfront::NewParasite(name, bytes);
        gimp_image_attach_parasite(image_, parasite);
        gimp_parasite_free(parasite);
    }

    // Replaces the map that make() set, once the last band has shown which indices are in use:
    // with 15 as the highest, 16 entries or 48 bytes come in. Needs image_, so it too belongs
    // before keep().
    void setColormap(const std::vector<uint8_t>& colormap) override
    {
        std::vector<uint8_t> entries = colormap;
        gimp_palette_set_colormap(gimp_image_get_palette(image_), ColormapFormat(), entries.data(), entries.size());
    }

    void keep() override
    {
        // Releasing the buffer hands the last written tiles to GIMP. The image is marked clean
        // after that, so that it opens without unsaved changes.
        buffer_.release();
        gimp_image_clean_all(image_);
        // The image passes from this object to GIMP: with image_ null, neither the destructor nor
        // discard() deletes it any more.
        kept_ = image_;
        image_ = nullptr;
    }

    // Clears the way for GIMP's own loader after a refusal. It may be called when make() never ran
    // or failed, and emptying image_ keeps the destructor from deleting the image again.
    void discard() override
    {
        buffer_.release();
        if (image_ != nullptr)
            gimp_image_delete(image_);
        image_ = nullptr;
    }

    bool openWithGimpsLoader(const std::string& path, std::string& error) override
    {
        GimpProcedure* loader = gimp_pdb_lookup_procedure(gimp_get_pdb(), gimpfront::kGimpsTgaLoader);
        // Fails with a message instead of running a null procedure; a GIMP installed without that
        // loader ends here.
        if (loader == nullptr) {
            error = std::string("GIMP has no ") + gimpfront::kGimpsTgaLoader;
            return false;
        }
        GFile* file = g_file_new_for_path(path.c_str());
        // The arguments are pairs of name and value, closed by the null. The non-interactive mode
        // keeps the loader from opening a dialog of its own.
        GimpValueArray* values =
            gimp_procedure_run(loader, "run-mode", GIMP_RUN_NONINTERACTIVE, "file", file, nullptr);
        g_object_unref(file);
        const bool opened = GIMP_VALUES_GET_ENUM(values, 0) == GIMP_PDB_SUCCESS;
        // Value 0 is the status. Value 1 is the image after a success, but after a failure it is
        // the error text if there is one, so its presence and type are tested before it is read.
        // The image goes straight to kept_, since the loader has already finished it.
        if (opened)
            kept_ = static_cast<GimpImage*>(GIMP_VALUES_GET_IMAGE(values, 1));
        else if (gimp_value_array_length(values) > 1 && G_VALUE_HOLDS_STRING(gimp_value_array_index(values, 1)))
            error = GIMP_VALUES_GET_STRING(values, 1) != nullptr ? GIMP_VALUES_GET_STRING(values, 1) : "";
        // The error text belongs to these values and has been copied by now.
        gimp_value_array_unref(values);
        return opened;
    }

    ImageKind resultKind() override
    {
        // One of the two is set once an image exists: image_ while it is being filled, kept_ after
        // keep() or after GIMP's loader. With neither there is no image to ask, so call this after
        // one of those steps.
        GimpImage* image = image_ != nullptr ? image_ : kept_;
        // The list is the caller's to free but the layers in it are not, hence g_list_free without
        // a free function. An image without layers counts as Rgb.
        GList* layers = gimp_image_list_layers(image);
        const ImageKind kind = layers != nullptr ? gimpfront::KindOf(gimp_drawable_type(GIMP_DRAWABLE(layers->data)))
                                                 : ImageKind::Rgb;
        g_list_free(layers);
        return kind;
    }

    void attachTemporaryParasite(const char* name, const std::vector<uint8_t>& bytes) override
    {
        GimpParasite* parasite = gimpfront::NewTemporaryParasite(name, bytes);
        // The core calls this after keep() or after GIMP's loader, when image_ is null and the
        // image is in kept_.
        gimp_image_attach_parasite(image_ != nullptr ? image_ : kept_, parasite);
        gimp_parasite_free(parasite);
    }

    // Null until keep() has run or GIMP's loader has succeeded.
    GimpImage* kept() const { return kept_; }

private:
    // The image being filled, which this object must delete unless keep() moves it on.
    GimpImage* image_ = nullptr;
    // The finished image, which is GIMP's; the destructor leaves it alone.
    GimpImage* kept_ = nullptr;
    gimpfront::LayerBuffer buffer_;
};

GimpValueArray* RunLoad(GimpProcedure* procedure, GimpRunMode mode, GFile* file, GimpMetadata*,
                        GimpMetadataLoadFlags* flags, GimpProcedureConfig*, gpointer)
{
    // GEGL has to be up before the first buffer or babl format is asked for.
    gegl_init(nullptr, nullptr);
    // A TGA file carries no metadata GIMP would read.
    if (flags != nullptr)
        *flags = GIMP_METADATA_LOAD_NONE;
    // Checked before any image is made, so a file without a local path costs nothing to turn down.
    const std::string path = PathOf(file);
    if (path.empty())
        return ReturnOf(procedure,
                        gimpfront::Failure("the Targa plug-in opens local files only", Status::CallingError));
    Gimp3 gimp;
    // Lives until the return: if the load fails, its destructor deletes the half-filled image.
    ImageMaker3 maker;
    const Answer answer = gimpfront::LoadImage(gimp, maker, path, gimpfront::RunModeOf(mode));
    GimpValueArray* values = ReturnOf(procedure, answer);
    // Value 0 is the status and value 1 the image. A failed load leaves kept() null and has no
    // image to give.
    if (answer.ok())
        GIMP_VALUES_SET_IMAGE(values, 1, maker.kept());
    return values;
}

// ---- Exporting ---------------------------------------------------------------

class ExportSource3 : public gimpfront::ExportSource {
public:
    // original: the image the person exports; image and drawable: what
    // GIMP's export step made of it.
    ExportSource3(GimpImage* original, GimpImage* image, GimpDrawable* drawable)
        : original_(original), image_(image), drawable_(drawable)
    {
    }
    ExportSource3(const ExportSource3&) = delete;
    ExportSource3& operator=(const ExportSource3&) = delete;

    ImageKind kind() const override { return gimpfront::KindOf(gimp_drawable_type(drawable_)); }
    int32_t cols() const override { return gimp_drawable_get_width(drawable_); }
    int32_t rows() const override { return gimp_drawable_get_height(drawable_); }
    GeglBuffer* buffer() override
    {
        // Taken on the first call and held for later ones, so repeated calls share one buffer. It
        // is released with this object.
        if (buffer_.get() == nullptr)
            buffer_.take(gimp_drawable_get_buffer(drawable_));
        return buffer_.get();
    }
    const Babl* indexedFormat() override { return gimp_drawable_get_format(drawable_); }
    std::vector<uint8_t> colormap() override
    {
        gint colours = 0;
        gsize size = 0;
        // The map comes from the prepared image, because the drawable's indices refer to that
        // image's palette. size counts bytes, so 16 entries copy 48.
        guint8* map = gimp_palette_get_colormap(gimp_image_get_palette(image_), ColormapFormat(), &colours, &size);
        std::vector<uint8_t> bytes(map, map + size);
        g_free(map);
        return bytes;
    }
    std::optional<std::vector<uint8_t>> parasite(const char* name) override
    {
        // Asked of the original and not of the prepared image, so that reading and
        // attachTemporaryParasite below deal with the same image. An absent parasite gives
        // nullopt, which differs from one that is there but empty.
        GimpParasite* parasite = gimp_image_get_parasite(original_, name);
        if (parasite == nullptr)
            return std::nullopt;
        guint32 size = 0;
        const auto* bytes = static_cast<const uint8_t*>(gimp_parasite_get_data(parasite, &size));
        // The data belongs to the parasite and must be copied before that is freed.
        std::vector<uint8_t> data(bytes, bytes + size);
        gimp_parasite_free(parasite);
        return data;
    }
    void attachTemporaryParasite(const char* name, const std::vector<uint8_t>& bytes) override
    {
        GimpParasite* parasite = gimpfront::NewTemporaryParasite(name, bytes);
        // The prepared image may be a merged copy that is deleted when the run ends, and a
        // parasite put there would go with it. On the original, the next export can find it.
        gimp_image_attach_parasite(original_, parasite);
        gimp_parasite_free(parasite);
    }

    bool exportWithGimpsExporter(const std::string& path, const gimpfront::GimpsExport& settings,
                                 std::string& error) override
    {
        GimpProcedure* exporter = gimp_pdb_lookup_procedure(gimp_get_pdb(), kGimpsTgaExporter);
        if (exporter == nullptr) {
            error = std::string("GIMP has no ") + kGimpsTgaExporter;
            return false;
        }
        GFile* file = g_file_new_for_path(path.c_str());
        // Hands over the prepared image, with the settings as named arguments closed by the null.
        // Run-length packing with rows from the bottom, for example, becomes "rle" TRUE and
        // "origin" "bottom-left".
        GimpValueArray* values =
            gimp_procedure_run(exporter, "run-mode", GIMP_RUN_NONINTERACTIVE, "image", image_, "file", file, "rle",
                               settings.runLength ? TRUE : FALSE, "origin", settings.topDown ? "top-left" : "bottom-left",
                               nullptr);
        g_object_unref(file);
        const bool written = GIMP_VALUES_GET_ENUM(values, 0) == GIMP_PDB_SUCCESS;
        // Without a text in value 1, error stays as the caller passed it.
        if (!written && gimp_value_array_length(values) > 1 && G_VALUE_HOLDS_STRING(gimp_value_array_index(values, 1)))
            error = GIMP_VALUES_GET_STRING(values, 1) != nullptr ? GIMP_VALUES_GET_STRING(values, 1) : "";
        gimp_value_array_unref(values);
        return written;
    }

private:
    // None of these three pointers is owned. The image and drawable come from ExportedImage, which
    // must outlive this object.
    GimpImage* original_;
    GimpImage* image_;
    GimpDrawable* drawable_;
    gimpfront::LayerBuffer buffer_;
};

// The image GIMP's export step gives (a merged copy when the image has what
// the plug-in cannot take, which is deleted afterwards), and its one layer.
class ExportedImage {
public:
    ExportedImage(GimpImage* image, GimpExportOptions* options)
    {
        image_ = image;
        // The call may put a merged copy in image_'s place, and its result says whether it did.
        // The layers are listed afterwards, so they are those of the image that will be written.
        copy_ = gimp_export_options_get_image(options, &image_) == GIMP_EXPORT_EXPORT;
        layers_ = gimp_image_list_layers(image_);
    }
    ExportedImage(const ExportedImage&) = delete;
    ExportedImage& operator=(const ExportedImage&) = delete;
    ~ExportedImage()
    {
        g_list_free(layers_);
        // Without a copy, image_ is the person's own open image and must stay.
        if (copy_)
            gimp_image_delete(image_);
    }
    GimpImage* image() const { return image_; }
    // The topmost layer, or null for an image without layers, which RunExport must test before
    // building its source. The layer is borrowed and lasts as long as the image.
    GimpDrawable* drawable() const
    {
        return layers_ != nullptr ? GIMP_DRAWABLE(layers_->data) : nullptr;
    }

private:
    GimpImage* image_ = nullptr;
    bool copy_ = false;
    GList* layers_ = nullptr;
};

GimpValueArray* RunExport(GimpProcedure* procedure, GimpRunMode mode, GimpImage* image, GFile* file,
                          GimpExportOptions* options, GimpMetadata*, GimpProcedureConfig* config, gpointer)
{
    gegl_init(nullptr, nullptr);
    const std::string path = PathOf(file);
    if (path.empty())
        return ReturnOf(procedure,
                        gimpfront::Failure("the Targa plug-in exports to local files only", Status::CallingError));
    gint depth = 0;
    g_object_get(config, "depth", &depth, nullptr);
    const gimpfront::RunMode runMode = gimpfront::RunModeOf(mode);
    // In this mode the depth comes straight from a caller's argument, so it is checked, and
    // checked before the export step, so that a refusal makes no copy of the image.
    if (runMode == gimpfront::RunMode::NonInteractive) {
        if (const std::optional<Answer> refused = gimpfront::CheckDepthArgument(depth))
            return ReturnOf(procedure, *refused);
    }
    // Declared before source on purpose: locals are destroyed in reverse order, so the source
    // drops its layer buffer before a merged copy is deleted.
    ExportedImage exported(image, options);
    if (exported.drawable() == nullptr)
        return ReturnOf(procedure, gimpfront::Failure("the image has no layer to export"));
    Gimp3 gimp;
    ExportSource3 source(image, exported.image(), exported.drawable());
    const gimpfront::ExportResult result = gimpfront::ExportImage(gimp, source, runMode, path, depth);
    // GIMP keeps the config of a successful interactive run as the
    // procedure's last values; the depth each image was exported at is
    // remembered with the image, and that is what a repeat takes.
    if (result.answer.ok() && result.chosenDepth != 0)
        g_object_set(config, "depth", result.chosenDepth, nullptr);
    return ReturnOf(procedure, result.answer);
}

// ---- About -------------------------------------------------------------------

GimpValueArray* RunAbout(GimpProcedure* procedure, GimpProcedureConfig*, gpointer)
{
    Gimp3 gimp;
    return ReturnOf(procedure, gimpfront::ShowAbout(gimp));
}

// ---- Registration ------------------------------------------------------------

void Describe(GimpProcedure* procedure, const char* blurb, const char* help)
{
    gimp_procedure_set_documentation(procedure, blurb, help, nullptr);
    gimp_procedure_set_attribution(procedure, gimpfront::kAuthor, gimpfront::kAuthor, gimpfront::kDate);
}

// For the load and export procedures, which are both GimpFileProcedures; the About procedure is
// not one, and the cast would not hold for it.
void DescribeFiles(GimpProcedure* procedure)
{
    GimpFileProcedure* files = GIMP_FILE_PROCEDURE(procedure);
    gimp_file_procedure_set_format_name(files, "TGA");
    gimp_file_procedure_set_mime_types(files, gimpfront::kMimeType);
    gimp_file_procedure_set_extensions(files, gimpfront::kExtensions);
    gimp_file_procedure_set_priority(files, gimpfront::kHandlerPriority);
}

// Builds one procedure by name, tying it to its run function. The names handled here must be those
// QueryProcedures lists; another name gives null.
GimpProcedure* CreateProcedure(GimpPlugIn* plugIn, const gchar* name)
{
    using namespace gimpfront;
    // As a std::string the name is compared by its text, where two char pointers would be compared
    // by address.
    const std::string procedureName = name != nullptr ? name : "";
    GimpProcedure* procedure = nullptr;
    if (procedureName == kLoadProcedure) {
        procedure = gimp_load_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, RunLoad, nullptr, nullptr);
        Describe(procedure, kLoadBlurb, kLoadHelp);
        gimp_procedure_set_menu_label(procedure, kFormatName);
        DescribeFiles(procedure);
        // Set for loading alone: magic bytes serve to recognise a file that already exists.
        gimp_file_procedure_set_magics(GIMP_FILE_PROCEDURE(procedure), kFooterMagic);
    } else if (procedureName == kExport3Procedure) {
        procedure = gimp_export_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, FALSE, RunExport, nullptr,
                                              nullptr);
        Describe(procedure, kExportBlurb, kExportHelp);
        gimp_procedure_set_image_types(procedure, kExportImageTypes);
        gimp_procedure_set_menu_label(procedure, kFormatName);
        DescribeFiles(procedure);
        // GIMP's export step merges or converts what is not listed here. Layers are not listed, so
        // an image with several arrives as a merged copy, and ExportedImage can rely on taking the
        // first layer. Adding a layer capability would break that.
        gimp_export_procedure_set_capabilities(
            GIMP_EXPORT_PROCEDURE(procedure),
            static_cast<GimpExportCapabilities>(GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                                GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_ALPHA),
            nullptr, nullptr, nullptr);
        // RunExport reads and sets this argument by the name "depth", so the two must agree. The
        // range lets in each whole number from 0 to 32; CheckDepthArgument judges the value itself
        // in a non-interactive run.
        gimp_procedure_add_int_argument(procedure, "depth", "Depth", kDepthBlurb, 0, 32, 0, G_PARAM_READWRITE);
    } else if (procedureName == kAboutProcedure) {
        procedure = gimp_procedure_new(plugIn, name, GIMP_PDB_PROC_TYPE_PLUGIN, RunAbout, nullptr, nullptr);
        Describe(procedure, kAboutBlurb, kAboutHelp);
        gimp_procedure_set_menu_label(procedure, kAboutMenuLabel);
        gimp_procedure_add_menu_path(procedure, kAboutMenuPath);
        // Keeps the menu entry usable when no image is open.
        gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_ALWAYS);
        // A plain procedure does not bring a run mode of its own, as load and export procedures
        // do, so it is added by hand.
        gimp_procedure_add_enum_argument(procedure, "run-mode", "Run mode", "The run mode", GIMP_TYPE_RUN_MODE,
                                         GIMP_RUN_INTERACTIVE, G_PARAM_READWRITE);
    }
    return procedure;
}

GList* QueryProcedures(GimpPlugIn*)
{
    GList* names = nullptr;
    // The list and its strings pass to the caller, which frees them; hence a copy of each
    // constant.
    for (const char* name : {gimpfront::kLoadProcedure, gimpfront::kExport3Procedure, gimpfront::kAboutProcedure})
        names = g_list_append(names, g_strdup(name));
    return names;
}

// The plug-in speaks English only: no message catalogue to look for.
gboolean SetI18n(GimpPlugIn*, const gchar*, gchar**, gchar**)
{
    return FALSE;
}

} // namespace

// The plug-in's GObject type, as GIMP_MAIN wants it.
struct TargaPlugIn {
    // Must come first, so that a pointer to this struct is also a valid GimpPlugIn pointer; the
    // class struct below follows the same rule.
    GimpPlugIn parent_instance;
};
struct TargaPlugInClass {
    GimpPlugInClass parent_class;
};

// Defines targa_plug_in_get_type, which GIMP_MAIN uses, and expects the functions
// targa_plug_in_class_init and targa_plug_in_init under just these names.
G_DEFINE_TYPE(TargaPlugIn, targa_plug_in, GIMP_TYPE_PLUG_IN)

static void targa_plug_in_class_init(TargaPlugInClass* klass)
{
    GimpPlugInClass* plugIn = GIMP_PLUG_IN_CLASS(klass);
    plugIn->query_procedures = QueryProcedures;
    plugIn->create_procedure = CreateProcedure;
    plugIn->set_i18n = SetI18n;
}

// Empty because an instance has no fields of its own, but the type macro needs it.
static void targa_plug_in_init(TargaPlugIn*) {}

GIMP_MAIN(targa_plug_in_get_type())
