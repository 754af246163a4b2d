// targa-host convert IN OUT: opens IN (a TGA file through the plug-in, or a
// PNG, PAM, PPM or PGM file) and writes OUT in the format its extension
// names; a TGA output is saved through the plug-in.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/image_io.h"
#include "host/session.h"
#include "output_file.h"
#include "progress.h"
#include "targa_host.h"
#include "toolbox_screen.h"

namespace cli {

namespace {

struct ConvertArgs {
    std::string in;
    std::string out;
    std::string extractBlock;  // --extract-resource-block FILE
    std::string resourceBlock; // --resource-block FILE
    int depth = 0;             // --depth; 0 = the dialog's proposal
    bool dryRun = false;
    bool quiet = false;
    bool interactive = false; // the options dialog in a window, answered by the user
};

// Returns 0 when the arguments are usable, else the usage error's status.
int ParseConvert(const std::vector<std::string>& args, ConvertArgs& parsed)
{
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--extract-resource-block" || a == "--resource-block" || a == "--depth";
        if (takesValue && i + 1 >= args.size())
            return UsageError(a + " needs a value");
        if (a == "--quiet" || a == "-q") {
            parsed.quiet = true;
        } else if (a == "--dry-run") {
            parsed.dryRun = true;
        } else if (a == "--interactive") {
            parsed.interactive = true;
        } else if (a == "--extract-resource-block") {
            parsed.extractBlock = args[++i];
        } else if (a == "--resource-block") {
            parsed.resourceBlock = args[++i];
        } else if (a == "--depth") {
            const std::string& value = args[++i];
            if (value != "16" && value != "24" && value != "32")
                return UsageError("--depth wants 16, 24 or 32, not '" + value + "'");
            parsed.depth = std::stoi(value);
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError("convert: unknown option '" + a + "'");
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() != 2)
        return UsageError("convert needs an input and an output file");
    parsed.in = positional[0];
    parsed.out = positional[1];
    const host::ImageFormat inFormat = host::FormatOfPath(parsed.in);
    const host::ImageFormat outFormat = host::FormatOfPath(parsed.out);
    if (inFormat == host::ImageFormat::Unknown)
        return UsageError("convert: the input must end in .tga, .png, .pam, .ppm or .pgm");
    if (outFormat == host::ImageFormat::Unknown)
        return UsageError("convert: the output must end in .tga, .png, .pam, .ppm or .pgm");
    if (outFormat != host::ImageFormat::Tga) {
        if (inFormat != host::ImageFormat::Tga)
            return UsageError("convert: one of the two files must be a .tga file");
        if (parsed.depth != 0 || !parsed.resourceBlock.empty() || parsed.dryRun || parsed.interactive)
            return UsageError(
                "convert: --depth, --resource-block, --dry-run and --interactive apply to saving a .tga file");
    }
    if (parsed.interactive && parsed.depth != 0)
        return UsageError("convert: --depth and --interactive cannot go together: the user chooses the depth");
    if (!parsed.extractBlock.empty() && inFormat != host::ImageFormat::Tga)
        return UsageError("convert: --extract-resource-block takes the block of a .tga input");
    return 0;
}

// The widest image a saved file of the given depth can hold: the plug-in
// reads rows of at most kMaxDataBuffer bytes and images of at most
// kMaxDimension pixels a side, and refuses to save what it could not read.
constexpr int32_t WidestAt(int depth)
{
    const int32_t byRow = static_cast<int32_t>(kMaxDataBuffer) / (depth / 8);
    return byRow < kMaxDimension ? byRow : kMaxDimension;
}
// The refusal below names the 16- and 8-bit limits together.
static_assert(WidestAt(16) == WidestAt(8), "16 and 8 bits hold images of the same width");

// The depth Estimate Start planned for the document: 8 bits for gray and
// indexed images, the layout record's for RGB; 0 when there is no record.
int PlannedDepth(const host::Document& document, int16_t mode)
{
    if (mode != modeRGB)
        return 8;
    const FileLayout* layout = ViewFileLayout(document.persistentInfo());
    if (layout == nullptr)
        return 0;
    const int depth = layout->chosenDepth;
    return depth == 16 || depth == 24 || depth == 32 ? depth : 0;
}

// A failed save in words. Estimate Start refuses an image whose rows the
// plug-in could not read back; the line then says how wide each depth may be.
std::string SaveFailure(const host::Outcome& outcome, const host::Document& document, int16_t mode, int32_t cols)
{
    if (outcome.code != kErrUnsupported || outcome.selector != kSelectorEstimateStart)
        return outcome.describe();
    const int depth = PlannedDepth(document, mode);
    if (depth == 0 || cols <= WidestAt(depth))
        return outcome.describe();
    host::Outcome refused = outcome;
    refused.detail = "an image " + std::to_string(cols) + " pixels wide is too wide to save at " +
                     std::to_string(depth) + " bits per pixel; the widest image each depth can hold is " +
                     std::to_string(WidestAt(32)) + " pixels at 32 bits, " + std::to_string(WidestAt(24)) + " at 24, " +
                     std::to_string(WidestAt(16)) + " at 16 and 8";
    return refused.describe();
}

// The options dialog's window says what it is for: "Save photo.tga as TGA".
std::string WindowTitle(const std::string& out)
{
    const std::size_t slash = out.rfind('/');
    return "Save " + (slash == std::string::npos ? out : out.substr(slash + 1)) + " as TGA";
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    bytes.clear();
    uint8_t chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The netpbm formats, which a TGA save reads band by band.
bool IsPnm(host::ImageFormat format)
{
    return format == host::ImageFormat::Pam || format == host::ImageFormat::Ppm || format == host::ImageFormat::Pgm;
}

// The image-resource block of the input to --extract-resource-block, then
// the output put in place.
int CommitOutputs(const ConvertArgs& args, const host::Document& document, OutputFile& out)
{
    std::string error;
    OutputFile block(args.extractBlock);
    const bool extract = !args.extractBlock.empty() && !document.resourceBlock.empty();
    if (extract) {
        if (!block.create(error))
            return Fail(args.extractBlock, error);
        FILE* f = std::fopen(block.temporaryPath().c_str(), "wb");
        const std::vector<uint8_t>& bytes = document.resourceBlock;
        const bool written = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        const bool closed = f != nullptr && std::fclose(f) == 0;
        if (!written || !closed)
            return Fail(args.extractBlock, "cannot write the image-resource block");
    }
    if (InterruptGuard::interrupted())
        return Interrupted();
    if (!out.commit(error))
        return Fail(args.out, error);
    if (extract && !block.commit(error))
        return Fail(args.extractBlock, error);
    if (!args.extractBlock.empty() && !extract)
        std::fprintf(stderr, "targa-host: %s has no image-resource block; %s not written\n", args.in.c_str(),
                     args.extractBlock.c_str());
    return 0;
}

// TGA to PNG, PAM, PPM or PGM as the plug-in delivers the bands. The netpbm
// formats take each band at its place in the output, so bottom-up files
// stream as well as top-down ones; PNG takes its rows top-down, so a
// top-down file streams and a bottom-up one is held until its top band.
int StreamToImage(Context& context, const ConvertArgs& args)
{
    const host::ImageFormat format = host::FormatOfPath(args.out);
    InterruptGuard interrupt;
    OutputFile out(args.out);
    std::string error;
    if (!out.create(error))
        return Fail(args.out, error);

    ProgressBar bar(!args.quiet && StderrIsTerminal(), "reading");
    host::PluginSession session(context.plugin);
    Attach(session.services(), bar);
    host::Document document;
    host::ImageBandWriter writer;
    host::ImageReport report;
    bool created = false;
    std::string writeError;
    int32_t rows = 0;
    host::OpenOptions options;
    options.afterReadStart = [&rows](const HostParamBlock& p) { rows = p.imageRows; };
    options.bandSink = [&](const host::Document& band, int32_t top, std::string& why) {
        if (!created && !writer.create(out.temporaryPath(), format, band, rows, report)) {
            writeError = why = report.error;
            return false;
        }
        created = true;
        if (!writer.write(band, top, report)) {
            writeError = why = report.error;
            return false;
        }
        return true;
    };
    const host::Outcome outcome = host::OpenDocumentFile(session, args.in, document, options);
    bar.clear();
    if (InterruptGuard::interrupted())
        return Interrupted();
    if (!writeError.empty())
        return Fail(args.out, writeError);
    if (!outcome.ok())
        return Fail(args.in, outcome.describe());
    if (!writer.close(report))
        return Fail(args.out, report.error);
    PrintNotices(args.out, report.notices);
    return CommitOutputs(args, document, out);
}

// The image a TGA save takes its pixels from: a document, or for PAM, PPM
// and PGM inputs a reader that gives each band from its place in the file as
// the plug-in asks for it (the document then holds no pixels, only the block).
struct SaveInput {
    host::Document document;
    bool streamed = false;
    host::PnmBandReader reader;
    host::BandSource source;
    std::string readError; // why the reader could not give a band

    int16_t mode() const { return streamed ? source.mode : document.colorMode(); }
    int32_t cols() const { return streamed ? source.cols : document.cols(); }
    std::string modeName() const
    {
        if (!streamed)
            return document.modeName();
        return source.mode != modeRGB ? "gray" : source.channels == 4 ? "rgba" : "rgb";
    }
};

// Step 1: the input, through the plug-in for a TGA file, whole for PNG,
// streamed for the netpbm formats; then the block --resource-block names.
int LoadInput(host::PluginSession& session, const ConvertArgs& args, SaveInput& input)
{
    const host::ImageFormat format = host::FormatOfPath(args.in);
    if (format == host::ImageFormat::Tga) {
        ProgressBar bar(!args.quiet && StderrIsTerminal(), "reading");
        Attach(session.services(), bar);
        const host::Outcome outcome = host::OpenDocumentFile(session, args.in, input.document);
        bar.clear();
        if (InterruptGuard::interrupted())
            return Interrupted();
        if (!outcome.ok())
            return Fail(args.in, outcome.describe());
    } else if (IsPnm(format)) {
        host::ImageReport report;
        if (!input.reader.open(args.in, report))
            return Fail(args.in, report.error);
        PrintNotices(args.in, report.notices);
        input.streamed = true;
        input.source.mode = input.reader.mode();
        input.source.rows = input.reader.rows();
        input.source.cols = input.reader.cols();
        input.source.channels = input.reader.channels();
        input.source.fill = [&input](host::Document& band, int32_t top, std::string& why) {
            if (!input.reader.read(band, top, why)) {
                input.readError = why;
                return false;
            }
            return true;
        };
    } else {
        host::ImageReport report;
        if (!host::ReadImage(args.in, format, input.document, report))
            return Fail(args.in, report.error);
        PrintNotices(args.in, report.notices);
    }
    if (!args.resourceBlock.empty() && !ReadWholeFile(args.resourceBlock, input.document.resourceBlock))
        return Fail(args.resourceBlock, std::string("cannot read the image-resource block: ") + std::strerror(errno));
    if (args.depth != 0 && input.mode() != modeRGB)
        return Fail(args.in, "--depth applies to RGB images only; this " + input.modeName() +
                                 " image is saved with 8 bits per pixel");
    return 0;
}

// The window that shows the options dialog to a person, open from before
// the save until the save has run the dialog.
class DialogWindow {
public:
    DialogWindow() = default;
    DialogWindow(const DialogWindow&) = delete;
    DialogWindow& operator=(const DialogWindow&) = delete;
    ~DialogWindow() { close(); }

    bool open(const std::string& title)
    {
        open_ = OpenDialogWindow("convert", title, "");
        return open_;
    }
    void close()
    {
        if (open_)
            CloseDialogWindow("convert", "the options dialog");
        open_ = false;
    }

private:
    bool open_ = false;
};

// Step 2: the options dialog, which runs for RGB images: in the window for a
// person, or answered by script (a click on the depth asked for, then
// Return; Return alone accepts the proposal).
int PrepareDialog(const ConvertArgs& args, const SaveInput& input, host::SaveOptions& save, DialogWindow& window)
{
    if (input.mode() != modeRGB) {
        if (args.interactive)
            PrintNote(args.in, "no options dialog: this " + input.modeName() + " image is saved with 8 bits per pixel");
        return 0;
    }
    std::string error;
    if (!host::LoadDialogResources("", error))
        return Fail(host::DefaultResourcePath(), error);
    if (args.interactive)
        return window.open(WindowTitle(args.out)) ? 0 : 1;
    // Nobody watches a scripted dialog: its button flash passes without
    // sleeping.
    TBSetDelaySleeps(false);
    const int depth = args.depth;
    save.beforeOptionsStart = [depth] {
        std::string scriptError;
        if (!host::ScriptOptionsDialog(depth, scriptError))
            std::fprintf(stderr, "targa-host: %s\n", scriptError.c_str());
    };
    return 0;
}

// Step 3, for --dry-run: the plan alone, and the size the file would have.
int PlanOnly(host::PluginSession& session, const ConvertArgs& args, SaveInput& input, const host::SaveOptions& save,
             DialogWindow& window)
{
    int32_t estimate = 0;
    const host::Outcome outcome = host::PlanSave(session, input.document, estimate, save);
    window.close();
    if (InterruptGuard::interrupted())
        return Interrupted();
    if (!outcome.ok())
        return Fail(args.out, SaveFailure(outcome, input.document, input.mode(), input.cols()));
    std::printf("%s: %d bytes (dry run: nothing written)\n", args.out.c_str(), estimate);
    return 0;
}

// Step 3: the save through the plug-in into a temporary file beside the
// output, which replaces the output only when everything succeeded.
int SaveOutput(host::PluginSession& session, const ConvertArgs& args, SaveInput& input, const host::SaveOptions& save,
               DialogWindow& window)
{
    OutputFile out(args.out);
    std::string error;
    if (!out.create(error))
        return Fail(args.out, error);
    ProgressBar writing(!args.quiet && StderrIsTerminal(), "writing");
    Attach(session.services(), writing);
    int32_t size = 0;
    const host::Outcome outcome = host::SaveDocumentFile(session, out.temporaryPath(), input.document, size, save);
    window.close();
    writing.clear();
    if (InterruptGuard::interrupted())
        return Interrupted();
    // A band the input could not give is the input's fault.
    if (!input.readError.empty())
        return Fail(args.in, input.readError);
    if (!outcome.ok())
        return Fail(args.out, SaveFailure(outcome, input.document, input.mode(), input.cols()));
    return CommitOutputs(args, input.document, out);
}

} // namespace

int RunConvert(Context& context)
{
    ConvertArgs args;
    if (const int status = ParseConvert(context.args, args); status != 0)
        return status;
    // From TGA to the other formats the image is written as it arrives; the
    // arguments leave every other conversion a save to TGA.
    if (host::FormatOfPath(args.out) != host::ImageFormat::Tga)
        return StreamToImage(context, args);

    InterruptGuard interrupt;
    host::PluginSession session(context.plugin);
    SaveInput input;
    if (const int status = LoadInput(session, args, input); status != 0)
        return status;
    host::SaveOptions save;
    if (input.streamed)
        save.source = &input.source;
    DialogWindow window;
    if (const int status = PrepareDialog(args, input, save, window); status != 0)
        return status;
    return args.dryRun ? PlanOnly(session, args, input, save, window) : SaveOutput(session, args, input, save, window);
}

} // namespace cli
