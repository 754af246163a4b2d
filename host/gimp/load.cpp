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
    explicit ImageUnderLoad(ImageMaker& maker) : maker_(maker) {}

    void create(const HostParamBlock& p, const std::string& path)
    {
        ImageSpec spec;
        spec.cols = p.imageCols;
        spec.rows = p.imageRows;
        spec.kind = p.channelCount == 4 ? ImageKind::RgbAlpha : ImageKind::Rgb;
        if (p.colorMode == modeGrayscale) {
            spec.kind = ImageKind::Gray;
        } else if (p.colorMode == modeIndexed) {
            spec.kind = ImageKind::Indexed;
            // The 256 colours as the host receives them; pixel values index them.
            for (std::size_t i = 0; i < host::kPaletteSize; ++i)
                spec.colormap.insert(spec.colormap.end(), {p.paletteRed[i], p.paletteGreen[i], p.paletteBlue[i]});
        }
        // The plug-in reports its resolution in 16.16 fixed point.
        spec.resolutionH = p.resolutionH / 65536.0;
        spec.resolutionV = p.resolutionV / 65536.0;
        made_ = maker_.make(spec, path, layer_, problem_);
    }

    bool write(const host::Document& band, int32_t top, std::string& error)
    {
        if (!made_) {
            error = problem_.empty() ? "GIMP made no image to fill" : problem_;
            return false;
        }
        WriteBand(layer_.buffer, layer_.format, band, top);
        return true;
    }

private:
    ImageMaker& maker_;
    LayerPixels layer_;
    bool made_ = false;
    std::string problem_;
};

} // namespace

std::string NoImageMessage(const ImageSpec& spec)
{
    return "GIMP could not make an image of " + std::to_string(spec.cols) + " x " + std::to_string(spec.rows) +
           " pixels";
}

Answer LoadImage(Gimp& gimp, ImageMaker& maker, const std::string& path)
{
    host::PluginModule module;
    std::string error;
    if (!LoadTargaPlugin(module, error))
        return Failure(error);

    Progress progress(gimp, "Opening '" + DisplayName(path) + "'");
    host::PluginSession session(module);
    session.services().progress = [&progress](int16_t done, int16_t total) { progress.update(done, total); };

    ImageUnderLoad image(maker);
    host::OpenOptions options;
    options.afterReadStart = [&image, &path](const HostParamBlock& p) { image.create(p, path); };
    options.bandSink = [&image](const host::Document& band, int32_t top, std::string& why) {
        return image.write(band, top, why);
    };
    host::Document document;
    const host::Outcome outcome = host::OpenDocumentFile(session, path, document, options);
    if (!outcome.ok())
        return Failure(path + ": " + outcome.describe());
    if (!document.resourceBlock.empty())
        maker.attachParasite(kResourceBlockParasite, document.resourceBlock);
    maker.keep();
    progress.finish();
    return {};
}

} // namespace gimpfront
