// One conversion, the work of convert IN OUT and of each file of a batch:
// IN opened (a TGA file through the plug-in, or a PNG or netpbm file) and
// OUT written, a TGA output saved through the plug-in.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "convert.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/image_io.h"
#include "host/interrupts.h"
#include "host/session.h"
#include "widths.h"
#include "progress.h"
#include "targa_host.h"
#include "toolbox_screen.h"

namespace cli {

namespace {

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
    if (depth == 0 || cols <= WidestSaved(depth))
        return outcome.describe();
    host::Outcome refused = outcome;
    refused.detail = "an image " + std::to_string(cols) + " pixels wide is too wide to save at " +
                     std::to_string(depth) + " bits per pixel; " + WidestSavedWords();
    return refused.describe();
}

// The options dialog's window says what it is for: "Save photo.tga as TGA".
std::string WindowTitle(const std::string& out)
{
    const std::size_t slash = out.rfind('/');
    return "Save " + (slash == std::string::npos ? out : out.substr(slash + 1)) + " as TGA";
}

// The bytes of --resource-block's file, read once from its start to its
// end (a FIFO or a device as well: the block is read in order).
int ReadResourceBlock(const std::string& path, std::vector<uint8_t>& bytes)
{
    std::string error;
    try {
        if (host::ReadWholeFile(path, bytes, error))
            return 0;
    } catch (const std::bad_alloc&) {
        bytes = {};
        error = "not enough memory to hold it";
    }
    if (host::Interrupted())
        return Interrupted();
    return Fail(path, "cannot read the image-resource block: " + error);
}

// What a TGA saved from this TGA input will not keep: the save writes
// uncompressed files with no image ID and no extension area.
std::vector<std::string> WhatASaveDrops(const host::InputFile& input, const host::Document& document)
{
    std::vector<std::string> notes;
    unsigned char b[3] = {};
    const bool read = input.readAt(0, b, sizeof(b));
    if (read && (b[2] & 8) != 0)
        notes.push_back("the input's run-length coding is not kept: the saved file is uncompressed");
    if (read && b[0] > 0)
        notes.push_back("the input's image ID (" + std::to_string(b[0]) + " bytes) is not kept");
    const FileLayout* layout = ViewFileLayout(document.persistentInfo());
    if (layout != nullptr && layout->extensionOffset >= 0)
        notes.push_back("the input's extension area (author, comments, date, software) is not kept");
    return notes;
}

// A dry run of a TGA to another format: the plug-in's Read Start alone, and
// what would be written.
int DescribeOnly(Context& context, const ConvertArgs& args, const host::InputFile& input)
{
    host::PluginSession session(context.plugin);
    session.services().abortTest = [] { return host::Interrupted(); };
    host::OpenOptions options;
    options.readPixels = false;
    int32_t rows = 0;
    options.afterReadStart = [&rows](const HostParamBlock& p) { rows = p.imageRows; };
    host::Document document;
    const host::Outcome outcome = host::OpenDocumentDescriptor(session, input.descriptor(), document, options);
    if (host::Interrupted())
        return Interrupted();
    if (!outcome.ok())
        return Fail(args.in, TgaOpenFailure(input, outcome));
    PrintDryRun(args, std::string("a ") + host::FormatName(args.outFormat) + " file of " +
                          std::to_string(document.cols()) + " x " + std::to_string(rows) + " pixels");
    return 0;
}

// TGA to PNG, PAM, PPM or PGM as the plug-in delivers the bands. The netpbm
// formats take each band at its place in the output, so bottom-up files
// stream as well as top-down ones; PNG takes its rows top-down, so a
// top-down file streams and a bottom-up one is held until its top band.
int StreamToImage(Context& context, const ConvertArgs& args, Files& files)
{
    const host::ImageFormat format = args.outFormat;
    if (args.dryRun)
        return DescribeOnly(context, args, files.input);
    ProgressBar bar(!args.quiet && StderrIsTerminal(), "reading");
    host::PluginSession session(context.plugin);
    Attach(session.services(), bar);
    host::Document document;
    std::unique_ptr<host::BandWriter> writer;
    host::ImageReport report;
    // A bottom-up file's rows wait for its top band, then are all encoded at
    // once: a step of its own, after the reading.
    ProgressBar encoding(!args.quiet && StderrIsTerminal(), std::string("encoding ") + host::FormatName(format));
    report.progress = [&encoding](int32_t done, int32_t total) {
        encoding.update(done, total);
        return !host::Interrupted();
    };
    bool created = false;
    std::string writeError;
    int32_t rows = 0;
    host::OpenOptions options;
    options.afterReadStart = [&rows](const HostParamBlock& p) { rows = p.imageRows; };
    const int fd = files.out->descriptor();
    options.bandSink = [&](const host::Document& band, int32_t top, std::string& why) {
        if (!created) {
            writer = host::MakeBandWriter(format, false, report);
            if (writer == nullptr || !writer->create(fd, band, rows, report)) {
                writeError = why = report.error;
                return false;
            }
        }
        created = true;
        if (!writer->write(band, top, report)) {
            writeError = why = report.error;
            return false;
        }
        return true;
    };
    const host::Outcome outcome = host::OpenDocumentDescriptor(session, files.input.descriptor(), document, options);
    bar.clear();
    encoding.clear();
    if (host::Interrupted())
        return Interrupted();
    if (!writeError.empty())
        return Fail(args.out, writeError);
    if (!outcome.ok())
        return Fail(args.in, TgaOpenFailure(files.input, outcome));
    if (writer == nullptr || !writer->close(report))
        return Fail(args.out, report.error);
    encoding.clear();
    PrintNotices(args.out, report.notices);
    return CommitOutputs(args, document.resourceBlock, files);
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
    std::vector<std::string> notes; // what the saved file will not keep of the input

    int16_t mode() const { return streamed ? source.mode : document.colorMode(); }
    int32_t cols() const { return streamed ? source.cols : document.cols(); }
    std::string modeName() const
    {
        if (!streamed)
            return document.modeName();
        return source.mode != modeRGB ? "gray" : source.channels == 4 ? "rgba" : "rgb";
    }
};

// An image with alpha saved at a depth without it.
std::vector<std::string> AlphaNotes(const SaveInput& input)
{
    const int32_t channels = input.streamed ? input.source.channels : input.document.channels();
    if (input.mode() != modeRGB || channels < 4)
        return {};
    const int depth = PlannedDepth(input.document, input.mode());
    if (depth == 0 || depth == 32)
        return {};
    return {"alpha dropped: a " + std::to_string(depth) + "-bit file holds no alpha (--depth 32 keeps it)"};
}

// Step 1: the input, through the plug-in for a TGA file, whole for PNG,
// streamed for the netpbm formats; then the block --resource-block names.
int LoadInput(host::PluginSession& session, const ConvertArgs& args, const host::InputFile& file, SaveInput& input)
{
    const host::ImageFormat format = args.inFormat;
    if (format == host::ImageFormat::Tga) {
        ProgressBar bar(!args.quiet && StderrIsTerminal(), "reading");
        Attach(session.services(), bar);
        const host::Outcome outcome = host::OpenDocumentDescriptor(session, file.descriptor(), input.document);
        bar.clear();
        if (host::Interrupted())
            return Interrupted();
        if (!outcome.ok())
            return Fail(args.in, TgaOpenFailure(file, outcome));
        input.notes = WhatASaveDrops(file, input.document);
    } else if (host::FindFormat(format)->bandReader != nullptr) {
        host::ImageReport report;
        if (!input.reader.open(file.descriptor(), args.in, report))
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
        ProgressBar bar(!args.quiet && StderrIsTerminal(), "decoding PNG");
        report.progress = [&bar](int32_t done, int32_t total) {
            bar.update(done, total);
            return !host::Interrupted();
        };
        const bool read = host::ReadImage(file.descriptor(), args.in, format, input.document, report);
        bar.clear();
        if (host::Interrupted())
            return Interrupted();
        if (!read)
            return Fail(args.in, report.error);
        PrintNotices(args.in, report.notices);
    }
    if (!args.resourceBlock.empty())
        if (const int status = ReadResourceBlock(args.resourceBlock, input.document.resourceBlock); status != 0)
            return status;
    if (args.depth != 0 && input.mode() != modeRGB)
        return Fail(args.in, "--depth applies to RGB images only; nothing saved: a " + input.modeName() +
                                 " image is always saved at 8 bits per pixel, so leave out --depth");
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
    if (host::Interrupted())
        return Interrupted();
    if (!outcome.ok())
        return Fail(args.out, SaveFailure(outcome, input.document, input.mode(), input.cols()));
    PrintNotices(args.out, input.notes);
    PrintNotices(args.out, AlphaNotes(input));
    PrintDryRun(args, std::to_string(estimate) + " bytes");
    return 0;
}

// Step 3: the save through the plug-in into the output's temporary file,
// which replaces the output only when everything succeeded.
int SaveOutput(host::PluginSession& session, const ConvertArgs& args, SaveInput& input, const host::SaveOptions& save,
               DialogWindow& window, Files& files)
{
    ProgressBar writing(!args.quiet && StderrIsTerminal(), "writing");
    Attach(session.services(), writing);
    int32_t size = 0;
    const host::Outcome outcome =
        host::SaveDocumentDescriptor(session, files.out->descriptor(), input.document, size, save);
    window.close();
    writing.clear();
    if (host::Interrupted())
        return Interrupted();
    // A band the input could not give is the input's fault.
    if (!input.readError.empty())
        return Fail(args.in, input.readError);
    if (!outcome.ok())
        return Fail(args.out, SaveFailure(outcome, input.document, input.mode(), input.cols()));
    const int status = CommitOutputs(args, input.document.resourceBlock, files);
    if (status == 0) {
        PrintNotices(args.out, input.notes);
        PrintNotices(args.out, AlphaNotes(input));
    }
    return status;
}

// A save to TGA: the input, the options dialog, then the plan alone (a dry
// run) or the save.
int SaveToTga(Context& context, const ConvertArgs& args, Files& files)
{
    host::PluginSession session(context.plugin);
    SaveInput input;
    if (const int status = LoadInput(session, args, files.input, input); status != 0)
        return status;
    host::SaveOptions save;
    if (input.streamed)
        save.source = &input.source;
    DialogWindow window;
    if (const int status = PrepareDialog(args, input, save, window); status != 0)
        return status;
    return args.dryRun ? PlanOnly(session, args, input, save, window)
                       : SaveOutput(session, args, input, save, window, files);
}

} // namespace

int ConvertOne(Context& context, ConvertArgs args)
{
    Files files;
    std::string error;
    const bool fromStdin = args.in == "-";
    if (fromStdin)
        args.in = kStdin;
    const bool opened = fromStdin ? files.input.take(STDIN_FILENO, error) : files.input.open(args.in, error);
    if (host::Interrupted())
        return Interrupted();
    if (!opened)
        return Fail(args.in, OpenFailure(files.input, error, args.inFormat == host::ImageFormat::Tga));
    if (args.inFormat == host::ImageFormat::Unknown)
        args.inFormat = SniffFormat(files.input);
    if (args.out == "-")
        args.out = kStdout;
    if (const int status = args.dryRun ? CheckOutputs(args, files) : CreateOutputs(args, false, files); status != 0)
        return status;
    // From TGA to the other formats the image is written as it arrives;
    // every other conversion is a save to TGA.
    return args.outFormat != host::ImageFormat::Tga ? StreamToImage(context, args, files)
                                                    : SaveToTga(context, args, files);
}

int RunConvert(Context& context)
{
    ConvertArgs args;
    if (const int status = ParseConvert(context.args, args); status != 0)
        return status;
    SetQuiet(args.quiet);
    return ConvertOne(context, args);
}

} // namespace cli
