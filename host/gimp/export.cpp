// file-targa-save / file-targa-export: a GIMP layer saved through the
// plug-in's Options, Estimate and Write phases. The plug-in asks for each band
// as it writes it, and each is read from the layer's buffer then; the file is
// written under a temporary name beside the target and put in place only
// when the whole save succeeded.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "adapter.h"
#include "file_kind.h"
#include "host/results.h"
#include "host/dialog_script.h"
#include "host/output_file.h"
#include "host/session.h"
#include "targa_host.h"
#include "toolbox_screen.h"

namespace gimpfront {

namespace {

// How a GIMP layer is handed to the plug-in: the host's colour mode and
// channels, and the format its samples are read in.
struct Shape {
    int16_t mode = 0;
    int32_t channels = 0;
    const Babl* format = nullptr;
    const char* name = "";
};

// Grayscale and indexed layers keep their mode. With alpha, gray and
// indexed pixels become RGB with alpha (the plug-in keeps alpha only in RGB
// files), so transparency survives with 32 bits proposed.
Shape ShapeOf(ExportSource& source)
{
    switch (source.kind()) {
    case ImageKind::Gray:
        return {modeGrayscale, 1, babl_format("Y' u8"), "grayscale"};
    case ImageKind::Indexed:
        return {modeIndexed, 1, source.indexedFormat(), "indexed"};
    case ImageKind::Rgb:
        return {modeRGB, 3, babl_format("R'G'B' u8"), "RGB"};
    case ImageKind::RgbAlpha:
        return {modeRGB, 4, babl_format("R'G'B'A u8"), "RGB with alpha"};
    case ImageKind::GrayAlpha:
        return {modeRGB, 4, babl_format("R'G'B'A u8"), "grayscale with alpha"};
    case ImageKind::IndexedAlpha:
        return {modeRGB, 4, babl_format("R'G'B'A u8"), "indexed with alpha"};
    }
    return {};
}

// The image's palette, padded to 256 colours with black, and its block.
// The plug-in writes the entry at palette position 255 - i as the file's
// entry i (and the host's value 255 - i as index i): GIMP's entry i goes
// there, so that the file keeps GIMP's indices and map.
void DescribeDocument(ExportSource& source, const Shape& shape, host::Document& document)
{
    if (shape.mode == modeIndexed) {
        const std::vector<uint8_t> colormap = source.colormap();
        for (std::size_t i = 0; i < host::kPaletteSize && 3 * i + 2 < colormap.size(); ++i) {
            const std::size_t at = host::kPaletteSize - 1 - i;
            document.red[at] = colormap[3 * i];
            document.green[at] = colormap[3 * i + 1];
            document.blue[at] = colormap[3 * i + 2];
        }
    }
    if (std::optional<std::vector<uint8_t>> block = source.parasite(kResourceBlockParasite))
        document.resourceBlock = std::move(*block);
}

// The depth this image was last exported at; 0 when it was not.
int RememberedDepth(ExportSource& source)
{
    const std::optional<std::vector<uint8_t>> bytes = source.parasite(kDepthParasite);
    if (!bytes)
        return 0;
    const std::string text(bytes->begin(), bytes->end());
    return text == "16" || text == "24" || text == "32" ? std::stoi(text) : 0;
}

void RememberDepth(ExportSource& source, int depth)
{
    const std::string text = std::to_string(depth);
    source.attachTemporaryParasite(kDepthParasite, std::vector<uint8_t>(text.begin(), text.end()));
}

// The depth the options dialog recorded in the document's layout record.
int ChosenDepth(const host::Document& document)
{
    const FileLayout* layout = ViewFileLayout(document.persistentInfo());
    if (layout == nullptr)
        return 0;
    return layout->chosenDepth;
}

// The plan that writes the kind of file the image was opened from, when
// it has one that still applies.
std::optional<KindPlan> PlanOfFile(ExportSource& source, bool gimpsWritesTopDown)
{
    const std::optional<std::vector<uint8_t>> bytes = source.parasite(kFileKindParasite);
    if (!bytes)
        return std::nullopt;
    const std::optional<FileKind> kind = DecodeFileKind(*bytes);
    if (!kind)
        return std::nullopt;
    return PlanFileKind(*kind, source.kind(), source.parasite(kResourceBlockParasite).has_value(), gimpsWritesTopDown);
}

// A failed save in words: Estimate Start refuses rows wider than the
// plug-in writes at the depth chosen.
std::string SaveFailureWords(const host::Outcome& outcome, const host::Document& document, int32_t cols, int depth)
{
    const int chosen = ChosenDepth(document) != 0 ? ChosenDepth(document) : depth;
    if (outcome.code != kErrUnsupported || outcome.selector != kSelectorEstimateStart || chosen == 0 ||
        cols <= WidestWritten(chosen))
        return outcome.describe();
    std::string words = "an image " + std::to_string(cols) + " pixels wide is too wide to save at " +
                        std::to_string(chosen) + " bits per pixel (at most " + std::to_string(WidestWritten(chosen)) +
                        " pixels)";
    for (const int fits : {24, 16})
        if (fits < chosen && cols <= WidestWritten(fits))
            return words + "; " + std::to_string(fits) + " bits holds it (result " + std::to_string(outcome.code) + ")";
    return words + " (result " + std::to_string(outcome.code) + ")";
}

// The layer written by GIMP's own TGA exporter into a temporary file in a
// folder of this program's own, which the host's output file then puts in
// place: a failure anywhere leaves the target as it was, and the folder
// goes whatever happens.
Answer ExportWithGimps(ExportSource& source, const std::string& path, const GimpsExport& settings)
{
    const std::string parent = host::TemporaryFolder();
    std::string pattern = parent + "/targa-gimp-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        return Failure("cannot make a temporary folder in " + parent + ": " + host::ErrorWords(errno));
    const std::string folder = pattern;
    const std::string temporary = folder + "/export.tga";
    std::string error;
    bool written = source.exportWithGimpsExporter(temporary, settings, error);
    if (!written && error.empty())
        error = "GIMP's own TGA exporter failed";
    if (written) {
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = "GIMP's own TGA exporter wrote no file: " + host::ErrorWords(errno);
            written = false;
        } else {
            host::OutputFile out(path);
            written = out.create(error) && host::CopyInto(fd, out.descriptor(), error) && out.commit(error);
            ::close(fd);
        }
    }
    ::unlink(temporary.c_str());
    ::rmdir(folder.c_str());
    if (!written)
        return Failure(error);
    return {};
}

} // namespace

std::optional<Answer> CheckDepthArgument(int depth)
{
    if (depth == 0 || depth == 16 || depth == 24 || depth == 32)
        return std::nullopt;
    return Failure("depth " + std::to_string(depth) +
                       " is not one the plug-in writes (16, 24 or 32; 0 for the options dialog's proposal)",
                   Status::CallingError);
}

namespace {

ExportResult Export(Gimp& gimp, ExportSource& source, RunMode runMode, const std::string& path, int depth)
{
    ExportResult result;
    const Shape shape = ShapeOf(source);
    if (shape.format == nullptr) {
        result.answer = Failure("the drawable's type cannot be exported");
        return result;
    }
    if (shape.mode != modeRGB && depth != 0) {
        if (runMode == RunMode::NonInteractive) {
            result.answer = Failure("depth " + std::to_string(depth) + " applies to RGB images only; this " +
                                    shape.name + " image is saved with 8 bits per pixel");
            return result;
        }
        depth = 0;
    }
    // A TGA header holds 16-bit sizes: GIMP's own exporter would write the
    // low 16 bits of a larger one, a file of another size than its pixels.
    if (source.cols() > 65535 || source.rows() > 65535) {
        result.answer = Failure("an image of " + std::to_string(source.cols()) + " x " +
                                std::to_string(source.rows()) +
                                " pixels cannot be a TGA file, whose sides are at most 65535 pixels");
        return result;
    }
    // An image larger than the plug-in writes at the depth that keeps what
    // it holds goes to GIMP's own exporter, which has no such limit, before
    // any dialog.
    const int keeping = shape.mode != modeRGB ? 8 : shape.channels == 4 ? 32 : 24;
    if ((source.cols() > WidestWritten(keeping) || source.rows() > kMaxDimension) &&
        (runMode != RunMode::NonInteractive || depth == 0 || depth == keeping)) {
        Note(gimp, "'" + DisplayName(path) + "': an image of " + std::to_string(source.cols()) + " x " +
                       std::to_string(source.rows()) + " pixels is larger than the Targa plug-in writes at " +
                       std::to_string(keeping) + " bits per pixel (at most " + std::to_string(WidestWritten(keeping)) +
                       " pixels wide and " + std::to_string(kMaxDimension) +
                       " high): it is written by GIMP's own TGA exporter, uncompressed");
        result.answer = ExportWithGimps(source, path, GimpsExport{});
        return result;
    }
    // Overwrite and Export to of an image opened from a TGA file, and not
    // exported through the plug-in's dialog since: the file's kind again,
    // by whichever writer makes it.
    if (runMode == RunMode::LastValues && RememberedDepth(source) == 0) {
        if (const std::optional<KindPlan> plan = PlanOfFile(source, gimp.gimpsExporterWritesTopDown())) {
            for (const std::string& note : plan->notes)
                Note(gimp, "'" + DisplayName(path) + "': " + note);
            if (plan->gimps) {
                result.answer = ExportWithGimps(source, path, plan->settings);
                return result;
            }
            runMode = RunMode::NonInteractive;
            depth = plan->depth;
        }
    }
    // A person's export proposes the depth this image was last exported at;
    // a repeat takes it, unless it would drop the alpha the image has: then
    // the person is asked.
    bool interactive = runMode == RunMode::Interactive;
    std::string why; // why a repeat asks the person
    if (shape.mode == modeRGB && runMode != RunMode::NonInteractive) {
        depth = RememberedDepth(source);
        if (runMode == RunMode::LastValues && shape.channels == 4 && depth != 0 && depth != 32) {
            why = "this image has transparency, which the depth it was last exported at, " + std::to_string(depth) +
                  " bits per pixel, would drop; ";
            interactive = true;
        }
    }

    host::PluginModule module;
    std::string error;
    if (!LoadTargaPlugin(module, error)) {
        result.answer = Failure(error);
        return result;
    }
    const bool dialog = shape.mode == modeRGB;
    if (dialog && !host::LoadDialogResources("", error)) {
        result.answer = Failure(error);
        return result;
    }

    host::Document document;
    DescribeDocument(source, shape, document);
    GeglBuffer* buffer = source.buffer();
    host::BandSource bands;
    bands.mode = shape.mode;
    bands.cols = source.cols();
    bands.rows = source.rows();
    bands.channels = shape.channels;
    bands.fill = [buffer, &shape](host::Document& band, int32_t top, std::string&) {
        ReadBand(buffer, shape.format, band, top);
        if (shape.mode == modeIndexed)
            ComplementBand(band);
        return true;
    };
    host::SaveOptions save;
    save.source = &bands;

    bool windowOpen = false;
    bool windowClosed = false;
    if (dialog && interactive) {
        if (!OpenDialogWindow(gimp, "Export Image as TGA", error)) {
            result.answer = Failure(why + "the options dialog cannot be shown: " + error);
            return result;
        }
        windowOpen = true;
        // The window goes as soon as the dialog is answered, before the file
        // is written.
        save.afterOptions = [&windowOpen, &windowClosed] {
            windowClosed = CloseDialogWindow();
            windowOpen = false;
        };
        // The depths the plug-in writes no row this wide at are shown
        // inactive, so that the person chooses one that fits (an RGB image
        // 16384 to 21844 pixels wide: 16 or 24 bits). The plug-in's own
        // proposal always fits: an image it does not fit went to GIMP's
        // exporter above.
        std::vector<int> tooNarrow;
        for (const int d : {16, 24, 32})
            if (source.cols() > WidestWritten(d))
                tooNarrow.push_back(d);
        if (!host::OfferDepthsBut(tooNarrow, error))
            g_printerr("%s: %s\n", gimp.programName(), error.c_str());
        // A repeat that asks because its depth would drop the alpha
        // proposes the depth that keeps it; a depth remembered that no
        // longer fits (the image grew wider) leaves the proposal.
        const int preset = why.empty() ? depth : 32;
        if (!host::PresetOptionsDialog(preset != 0 && source.cols() > WidestWritten(preset) ? 0 : preset, error))
            g_printerr("%s: %s\n", gimp.programName(), error.c_str());
    } else if (dialog) {
        // Nobody watches a scripted dialog: its button flash passes without
        // sleeping.
        TBSetDelaySleeps(false);
        save.beforeOptionsStart = [depth, &gimp] {
            std::string scriptError;
            if (!host::ScriptOptionsDialog(depth, scriptError))
                g_printerr("%s: %s\n", gimp.programName(), scriptError.c_str());
        };
    }

    Progress progress(gimp, "Exporting '" + DisplayName(path) + "'");
    host::PluginSession session(module);
    session.services().progress = [&progress](int16_t done, int16_t total) { progress.update(done, total); };
    host::OutputFile out(path);
    host::Outcome outcome;
    if (!out.create(error)) {
        outcome = host::Outcome{ioErr, -1, error};
    } else {
        int32_t size = 0;
        outcome = host::SaveDocumentDescriptor(session, out.descriptor(), document, size, save);
    }
    if (windowOpen)
        windowClosed = CloseDialogWindow();
    if (dialog && interactive) {
        std::string ignored;
        host::OfferDepthsBut({}, ignored);
    }

    if (outcome.code == kErrCancelled && (interactive || windowClosed)) {
        result.answer = Failure("", Status::Cancel);
        return result;
    }
    if (!outcome.ok()) {
        result.answer = Failure(SaveFailureWords(outcome, document, source.cols(), depth));
        return result;
    }
    if (!out.inPlaceReason().empty())
        g_printerr("%s: %s: written into in place, not replaced, since %s\n", gimp.programName(), path.c_str(),
                   out.inPlaceReason().c_str());
    if (!out.commit(error)) {
        result.answer = Failure(error);
        return result;
    }
    if (dialog) {
        result.chosenDepth = ChosenDepth(document);
        if (result.chosenDepth != 0)
            RememberDepth(source, result.chosenDepth);
        if (shape.channels == 4 && result.chosenDepth != 0 && result.chosenDepth != 32)
            Note(gimp, "'" + DisplayName(path) + "': its transparency is dropped: a " +
                           std::to_string(result.chosenDepth) + "-bit file holds no alpha (32 bits keeps it)");
    }
    progress.finish();
    return result;
}

} // namespace

ExportResult ExportImage(Gimp& gimp, ExportSource& source, RunMode runMode, const std::string& path, int depth)
{
    ExportResult result = Export(gimp, source, runMode, path, depth);
    if (result.answer.status == Status::ExecutionError)
        result.answer.message = NamedForScripts(gimp, runMode, path, result.answer.message);
    return result;
}

} // namespace gimpfront
