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
#include "file_kind.h"
#include "host/input_file.h"
#include "host/results.h"
#include "host/session.h"
#include "targa_host.h"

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
            // The host keeps the file's entry i at palette position 255 - i
            // (and gives index i as the value 255 - i): GIMP gets the map
            // in the file's order.
            for (std::size_t i = 0; i < host::kPaletteSize; ++i) {
                const std::size_t at = host::kPaletteSize - 1 - i;
                spec.colormap.insert(spec.colormap.end(), {p.paletteRed[at], p.paletteGreen[at], p.paletteBlue[at]});
            }
        }
        // The plug-in reports its resolution in 16.16 fixed point.
        spec.resolutionH = p.resolutionH / 65536.0;
        spec.resolutionV = p.resolutionV / 65536.0;
        made_ = maker_.make(spec, path, layer_, problem_);
        indexed_ = spec.kind == ImageKind::Indexed;
        colormap_ = spec.colormap;
        if (made_)
            writer_.emplace(layer_, spec.cols, spec.rows, indexed_);
    }

    bool write(const host::Document& band, int32_t top, std::string& error)
    {
        if (!made_) {
            error = problem_.empty() ? "GIMP made no image to fill" : problem_;
            return false;
        }
        writer_->write(band, top);
        // The lowest value the host gives is the highest index of the file.
        if (indexed_)
            for (int32_t y = 0; y < band.rows(); ++y) {
                const uint8_t low = *std::min_element(band.row(y), band.row(y) + band.rowBytes());
                highestIndex_ = std::max<int>(highestIndex_, 255 - low);
            }
        return true;
    }

    // An indexed image's colour map as long as its pixels need, where the
    // host receives all 256 entries: the file's entries up to the highest
    // index the pixels use.
    void trimColormap()
    {
        if (!made_ || !indexed_ || highestIndex_ < 0 || highestIndex_ == 255)
            return;
        colormap_.resize(3 * static_cast<std::size_t>(highestIndex_ + 1));
        maker_.setColormap(colormap_);
    }

private:
    ImageMaker& maker_;
    LayerPixels layer_;
    bool made_ = false;
    std::optional<TileRowWriter> writer_;
    bool indexed_ = false;
    std::vector<uint8_t> colormap_;
    int highestIndex_ = -1;
    std::string problem_;
};

// A refusal of the file itself, which GIMP's own loader may read: a type or
// depth the plug-in does not read, a file it finds malformed or past its
// limits (too wide, too tall), one that ends early. A cancel, a lack of
// memory, GIMP's failure to make the image and a file the system cannot
// open or read are not refusals; neither is a read error that the File
// Manager's code may hide, which reading the file through tells apart
// (error then gets the system's words).
bool RefusesTheFile(const host::Outcome& outcome, const std::string& path, std::string& error)
{
    if (outcome.selector == -1)
        return false;
    if (outcome.code != kErrUnsupported && outcome.code != kErrBadFile && outcome.code != kErrEndOfData &&
        outcome.code != eofErr)
        return false;
    host::InputFile input;
    std::string openError;
    if (!input.open(path, openError)) {
        error = openError;
        return false;
    }
    if (const int readError = input.readErrno(); readError != 0) {
        error = host::ReadFailureWords(readError) + " (result " + std::to_string(outcome.code) + ")";
        return false;
    }
    return true;
}

// The image remembers the kind of file it came from, for Overwrite.
void RememberFileKind(ImageMaker& maker, const std::string& path)
{
    if (const std::optional<FileKind> kind = ReadFileKind(path, maker.resultKind()))
        maker.attachTemporaryParasite(kFileKindParasite, EncodeFileKind(*kind));
}

// A file cut short: its rows stop before the image ends.
bool CutShort(int16_t code)
{
    return code == kErrEndOfData || code == eofErr;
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

Answer LoadImage(Gimp& gimp, ImageMaker& maker, const std::string& path, RunMode runMode)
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
        std::string words = OpenFailureWords(path, outcome);
        std::string readError;
        if (!RefusesTheFile(outcome, path, readError))
            return Failure(NamedForScripts(gimp, runMode, path, readError.empty() ? words : readError),
                           outcome.code == kErrCancelled ? Status::Cancel : Status::ExecutionError);
        maker.discard();
        std::string gimpsWords;
        if (!maker.openWithGimpsLoader(path, gimpsWords))
            return Failure(NamedForScripts(gimp, runMode, path, words));
        // No dialog box: GIMP opened the file. The words go to the status
        // bar and to the terminal.
        std::string note = "'";
        note += DisplayName(path);
        note += "' opened with GIMP's own TGA loader, since the Targa plug-in does not read it: ";
        note += words;
        if (CutShort(outcome.code))
            note += "; the file ends early, and GIMP's loader fills the rows it lacks";
        Note(gimp, note);
        RememberFileKind(maker, path);
        return {};
    }
    image.trimColormap();
    if (!document.resourceBlock.empty())
        maker.attachParasite(kResourceBlockParasite, document.resourceBlock);
    maker.keep();
    RememberFileKind(maker, path);
    progress.finish();
    return {};
}

} // namespace gimpfront
