// file-targa-load: a TGA file opened through the plug-in's Read phase into a
// new GIMP image. The image is made when Read Start has described it, and
// each band Read Continue delivers goes straight into the layer's buffer.

#include <string>

#include "adapter.h"
#include "host/session.h"

namespace gimpfront {

namespace {

// The GIMP image being filled: made from the parameter block after Read
// Start, then one band at a time.
class ImageUnderLoad {
public:
    ImageUnderLoad() = default;
    ImageUnderLoad(const ImageUnderLoad&) = delete;
    ImageUnderLoad& operator=(const ImageUnderLoad&) = delete;
    // An image not kept is deleted.
    ~ImageUnderLoad()
    {
        release();
        if (image_ != -1)
            gimp_image_delete(image_);
    }

    void create(const HostParamBlock& p, const std::string& path)
    {
        const int32_t cols = p.imageCols;
        const int32_t rows = p.imageRows;
        GimpImageBaseType base = GIMP_RGB;
        GimpImageType type = p.channelCount == 4 ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE;
        if (p.colorMode == modeGrayscale) {
            base = GIMP_GRAY;
            type = GIMP_GRAY_IMAGE;
        } else if (p.colorMode == modeIndexed) {
            base = GIMP_INDEXED;
            type = GIMP_INDEXED_IMAGE;
        }
        image_ = gimp_image_new(cols, rows, base);
        if (image_ == -1) {
            problem_ = "GIMP could not make an image of " + std::to_string(cols) + " x " + std::to_string(rows) +
                       " pixels";
            return;
        }
        gimp_image_set_filename(image_, path.c_str());
        // The plug-in reports its resolution in 16.16 fixed point.
        gimp_image_set_resolution(image_, p.resolutionH / 65536.0, p.resolutionV / 65536.0);
        if (base == GIMP_INDEXED) {
            // The 256 colours as the host receives them; pixel values index them.
            guchar colormap[256 * 3];
            for (int i = 0; i < 256; ++i) {
                colormap[3 * i] = p.paletteRed[i];
                colormap[3 * i + 1] = p.paletteGreen[i];
                colormap[3 * i + 2] = p.paletteBlue[i];
            }
            gimp_image_set_colormap(image_, colormap, 256);
        }
        const gint32 layer = gimp_layer_new(image_, "Background", cols, rows, type, 100.0, GIMP_LAYER_MODE_NORMAL);
        if (layer == -1 || !gimp_image_insert_layer(image_, layer, -1, 0)) {
            problem_ = "GIMP could not make the image's layer";
            return;
        }
        buffer_ = gimp_drawable_get_buffer(layer);
        switch (type) {
        case GIMP_GRAY_IMAGE:
            format_ = babl_format("Y' u8");
            break;
        case GIMP_INDEXED_IMAGE:
            // The layer's own palette format: the samples are the indices.
            format_ = gimp_drawable_get_format(layer);
            break;
        case GIMP_RGBA_IMAGE:
            format_ = babl_format("R'G'B'A u8");
            break;
        default:
            format_ = babl_format("R'G'B' u8");
            break;
        }
    }

    bool write(const host::Document& band, int32_t top, std::string& error)
    {
        if (buffer_ == nullptr) {
            error = problem_.empty() ? "GIMP made no image to fill" : problem_;
            return false;
        }
        WriteBand(buffer_, format_, band, top);
        return true;
    }

    // The image, complete, with the block as its parasite; the caller owns
    // it from now on.
    gint32 keep(const std::vector<uint8_t>& resourceBlock)
    {
        release();
        if (!resourceBlock.empty()) {
            GimpParasite* parasite =
                gimp_parasite_new(kResourceBlockParasite, GIMP_PARASITE_PERSISTENT,
                                  static_cast<guint32>(resourceBlock.size()), resourceBlock.data());
            gimp_image_attach_parasite(image_, parasite);
            gimp_parasite_free(parasite);
        }
        gimp_image_clean_all(image_);
        const gint32 image = image_;
        image_ = -1;
        return image;
    }

private:
    // Flushes the written tiles to GIMP.
    void release()
    {
        if (buffer_ != nullptr)
            g_object_unref(buffer_);
        buffer_ = nullptr;
    }

    gint32 image_ = -1;
    GeglBuffer* buffer_ = nullptr;
    const Babl* format_ = nullptr;
    std::string problem_;
};

} // namespace

Answer LoadImage(const std::string& path)
{
    host::PluginModule module;
    std::string error;
    if (!LoadTargaPlugin(module, error))
        return Failure(error);

    Progress progress("Opening '" + DisplayName(path) + "'");
    host::PluginSession session(module);
    session.services().progress = [&progress](int16_t done, int16_t total) { progress.update(done, total); };

    ImageUnderLoad image;
    host::OpenOptions options;
    options.afterReadStart = [&image, &path](const HostParamBlock& p) { image.create(p, path); };
    options.bandSink = [&image](const host::Document& band, int32_t top, std::string& why) {
        return image.write(band, top, why);
    };
    host::Document document;
    const host::Outcome outcome = host::OpenDocumentFile(session, path, document, options);
    if (!outcome.ok())
        return Failure(path + ": " + outcome.describe());
    Answer answer;
    answer.image = image.keep(document.resourceBlock);
    progress.finish();
    return answer;
}

} // namespace gimpfront
