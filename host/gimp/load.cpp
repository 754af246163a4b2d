// file-targa-load: a TGA file opened through the plug-in's Read phase into a
// new GIMP image. The image is made when Read Start has described it, and
// each band Read Continue delivers goes straight into the layer's buffer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "adapter.h"
#include "host/results.h"
#include "host/session.h"
#include "targa_host.h"

namespace gimpfront {

namespace {

// Every index of an indexed layer lowered by by, a band of rows at a time.
void LowerIndices(const LayerPixels& layer, int32_t cols, int32_t rows, uint8_t by)
{
    constexpr int32_t kBandRows = 64;
    std::vector<uint8_t> band(static_cast<std::size_t>(cols) * kBandRows);
    for (int32_t top = 0; top < rows; top += kBandRows) {
        const GeglRectangle area{0, top, cols, std::min(kBandRows, rows - top)};
        gegl_buffer_get(layer.buffer, &area, 1.0, layer.format, band.data(), cols, GEGL_ABYSS_NONE);
        const std::size_t count = static_cast<std::size_t>(cols) * static_cast<std::size_t>(area.height);
        for (std::size_t i = 0; i < count; ++i)
            band[i] = static_cast<uint8_t>(band[i] - by);
        gegl_buffer_set(layer.buffer, &area, 0, layer.format, band.data(), cols);
    }
}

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
        cols_ = spec.cols;
        rows_ = spec.rows;
        made_ = maker_.make(spec, path, layer_, problem_);
        if (made_)
            writer_.emplace(layer_, spec.cols, spec.rows);
        indexed_ = spec.kind == ImageKind::Indexed;
    }

    bool write(const host::Document& band, int32_t top, std::string& error)
    {
        if (!made_) {
            error = problem_.empty() ? "GIMP made no image to fill" : problem_;
            return false;
        }
        writer_->write(band, top);
        if (indexed_)
            for (int32_t y = 0; y < band.rows(); ++y) {
                const auto [low, high] = std::minmax_element(band.row(y), band.row(y) + band.rowBytes());
                lowestIndex_ = std::min<int>(lowestIndex_, *low);
                highestIndex_ = std::max<int>(highestIndex_, *high);
            }
        return true;
    }

    // An indexed image's colour map as long as its pixels need, where the
    // host receives all 256 entries: the entries from the lowest index the
    // pixels use to the highest, the pixels renumbered to match.
    void trimColormap(const host::Document& document)
    {
        if (!made_ || !indexed_ || lowestIndex_ > highestIndex_)
            return;
        if (lowestIndex_ > 0)
            LowerIndices(layer_, cols_, rows_, static_cast<uint8_t>(lowestIndex_));
        std::vector<uint8_t> colormap;
        for (auto i = static_cast<std::size_t>(lowestIndex_); i <= static_cast<std::size_t>(highestIndex_); ++i)
            colormap.insert(colormap.end(), {document.red[i], document.green[i], document.blue[i]});
        maker_.setColormap(colormap);
    }

private:
    ImageMaker& maker_;
    LayerPixels layer_;
    bool made_ = false;
    std::optional<TileRowWriter> writer_;
    bool indexed_ = false;
    int32_t cols_ = 0;
    int32_t rows_ = 0;
    int lowestIndex_ = 255;
    int highestIndex_ = 0;
    std::string problem_;
};

// The refusals GIMP's own loader may do better with: a type or depth the
// plug-in does not read, and a file that ends early (it shows what it read).
bool GimpsLoaderMayOpen(int16_t code)
{
    return code == kErrUnsupported || code == kErrEndOfData || code == eofErr;
}

} // namespace

std::string OpenFailureWords(const std::string& path, const host::Outcome& outcome)
{
    // The file itself cannot be opened: the system's words, as the command
    // line gives them.
    if (outcome.selector == -1) {
        const std::string code = " (result " + std::to_string(outcome.code) + ")";
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0)
            return host::ErrorWords(errno) + code;
        if (S_ISDIR(info.st_mode))
            return host::ErrorWords(EISDIR) + code;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return host::ErrorWords(errno) + code;
        ::close(fd);
    }
    return outcome.describe();
}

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
    options.bandSink = [&image](const host::Document& band, int32_t top, std::string& why) {
        return image.write(band, top, why);
    };
    options.afterReadStart = [&image, &path](const HostParamBlock& p) { image.create(p, path); };
    host::Document document;
    const host::Outcome outcome = host::OpenDocumentFile(session, path, document, options);
    if (!outcome.ok()) {
        const std::string words = OpenFailureWords(path, outcome);
        if (!GimpsLoaderMayOpen(outcome.code))
            return Failure(words);
        maker.discard();
        std::string gimpsWords;
        if (!maker.openWithGimpsLoader(path, gimpsWords))
            return Failure(words);
        // Appended piece by piece: GCC 12's -Wrestrict misreads a chain of
        // + that starts with a one-character literal.
        std::string note = "'";
        note += DisplayName(path);
        note += "' opened with GIMP's own TGA loader, since the Targa plug-in does not read it: ";
        note += words;
        gimp.message(note);
        return {};
    }
    image.trimColormap(document);
    if (!document.resourceBlock.empty())
        maker.attachParasite(kResourceBlockParasite, document.resourceBlock);
    maker.keep();
    progress.finish();
    return {};
}

} // namespace gimpfront
