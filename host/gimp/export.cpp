// file-targa-save / file-targa-export: a GIMP layer saved through the
// plug-in's Options, Estimate and Write phases. The plug-in asks for each band
// as it writes it, and each is read from the layer's buffer then; the file is
// written under a temporary name beside the target and put in place only
// when the whole save succeeded.

#include <string>
#include <vector>

#include "adapter.h"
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
void DescribeDocument(ExportSource& source, const Shape& shape, host::Document& document)
{
    if (shape.mode == modeIndexed) {
        const std::vector<uint8_t> colormap = source.colormap();
        for (std::size_t i = 0; i < host::kPaletteSize && 3 * i + 2 < colormap.size(); ++i) {
            document.red[i] = colormap[3 * i];
            document.green[i] = colormap[3 * i + 1];
            document.blue[i] = colormap[3 * i + 2];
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

} // namespace

std::optional<Answer> CheckDepthArgument(int depth)
{
    if (depth == 0 || depth == 16 || depth == 24 || depth == 32)
        return std::nullopt;
    return Failure("depth " + std::to_string(depth) +
                       " is not one the plug-in writes (16, 24 or 32; 0 for the options dialog's proposal)",
                   Status::CallingError);
}

ExportResult ExportImage(Gimp& gimp, ExportSource& source, RunMode runMode, const std::string& path, int depth)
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
        if (!host::PresetOptionsDialog(depth, error))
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

    if (outcome.code == kErrCancelled && (interactive || windowClosed)) {
        result.answer = Failure("", Status::Cancel);
        return result;
    }
    if (!outcome.ok()) {
        result.answer = Failure(outcome.describe());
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
    }
    progress.finish();
    return result;
}

} // namespace gimpfront
