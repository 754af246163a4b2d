// targa-host convert IN OUT: opens IN (a TGA file through the plug-in, or a
// PNG, PAM, PPM or PGM file) and writes OUT in the format its extension
// names; a TGA output is saved through the plug-in.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/image_io.h"
#include "host/session.h"
#include "host/input_file.h"
#include "host/interrupts.h"
#include "host/output_file.h"
#include "progress.h"
#include "targa_host.h"
#include "toolbox_screen.h"

namespace cli {

namespace {

struct ConvertArgs {
    std::string in;  // the input as messages name it ("standard input" for -)
    std::string out; // the output as messages name it
    // IN and OUT spelled the same way: the user asks to rewrite that file
    // in place (any other way to the same file is refused).
    bool rewriteInPlace = false;
    host::ImageFormat inFormat = host::ImageFormat::Unknown;
    host::ImageFormat outFormat = host::ImageFormat::Unknown;
    host::ImageFormat to = host::ImageFormat::Unknown;   // --to
    host::ImageFormat from = host::ImageFormat::Unknown; // --from
    std::vector<std::string> inputs; // many files: each converted to --to's format
    std::string outDir;              // -o DIR
    int jobs = 0;                    // -j N; 0 = the number of processors
    bool batch = false;
    host::ReplacePolicy replace{false, true}; // a read-only output is kept unless --force
    bool force = false;
    std::string extractBlock;  // --extract-resource-block FILE
    std::string resourceBlock; // --resource-block FILE
    int depth = 0;             // --depth; 0 = the dialog's proposal
    bool dryRun = false;
    bool quiet = false;
    bool interactive = false; // the options dialog in a window, answered by the user
};

// The formats of a one-file conversion; 0 when they are usable, else the
// usage error's status.
int ResolveFormats(ConvertArgs& parsed)
{
    if (parsed.out == "-") {
        if (parsed.to == host::ImageFormat::Unknown)
            return UsageError("convert: a '-' output needs --to tga|png|pam|ppm|pgm");
        parsed.outFormat = parsed.to;
    } else {
        parsed.outFormat = parsed.to != host::ImageFormat::Unknown ? parsed.to : host::FormatOfPath(parsed.out);
    }
    if (parsed.from != host::ImageFormat::Unknown)
        parsed.inFormat = parsed.from;
    else if (parsed.in == "-")
        // One side is TGA; a TGA output leaves the input's format to its
        // first bytes.
        parsed.inFormat = parsed.outFormat != host::ImageFormat::Tga ? host::ImageFormat::Tga : host::ImageFormat::Unknown;
    else
        parsed.inFormat = host::FormatOfPath(parsed.in);
    if (parsed.in != "-" && parsed.inFormat == host::ImageFormat::Unknown)
        return UsageError("convert: the input must end in .tga, .png, .pam, .ppm, .pgm, .pbm or .pnm (or give --from)");
    if (parsed.outFormat == host::ImageFormat::Unknown)
        return UsageError("convert: the output must end in .tga, .png, .pam, .ppm or .pgm (or give --to)");
    if (parsed.outFormat != host::ImageFormat::Tga) {
        if (parsed.inFormat != host::ImageFormat::Tga)
            return UsageError("convert: one of the two files must be a .tga file");
        if (parsed.depth != 0 || !parsed.resourceBlock.empty() || parsed.dryRun || parsed.interactive)
            return UsageError(
                "convert: --depth, --resource-block, --dry-run and --interactive apply to saving a .tga file");
    }
    if (!parsed.extractBlock.empty() && parsed.inFormat != host::ImageFormat::Tga && parsed.in != "-")
        return UsageError("convert: --extract-resource-block takes the block of a .tga input");
    return 0;
}

// Returns 0 when the arguments are usable, else the usage error's status.
int ParseConvert(const std::vector<std::string>& args, ConvertArgs& parsed)
{
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a == "-" || a.empty() || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const bool takesValue = a == "--extract-resource-block" || a == "--resource-block" || a == "--depth" ||
                                a == "--to" || a == "--from" || a == "-o" || a == "--output-dir" || a == "-j" ||
                                a == "--jobs";
        if (takesValue && i + 1 >= args.size())
            return UsageError(a + " needs a value");
        if (a == "--quiet" || a == "-q") {
            parsed.quiet = true;
        } else if (a == "--dry-run") {
            parsed.dryRun = true;
        } else if (a == "--interactive") {
            parsed.interactive = true;
        } else if (a == "--no-clobber" || a == "-n") {
            parsed.replace.noClobber = true;
        } else if (a == "--force") {
            parsed.force = true;
            parsed.replace.refuseReadOnly = false;
        } else if (a == "--extract-resource-block") {
            parsed.extractBlock = args[++i];
        } else if (a == "--resource-block") {
            parsed.resourceBlock = args[++i];
        } else if (a == "--depth") {
            const std::string& value = args[++i];
            if (value != "16" && value != "24" && value != "32")
                return UsageError("--depth wants 16, 24 or 32, not '" + value + "'");
            parsed.depth = std::stoi(value);
        } else if (a == "--to" || a == "--from") {
            const std::string& value = args[++i];
            const host::ImageFormat format = host::FormatOfWord(value);
            if (format == host::ImageFormat::Unknown)
                return UsageError(a + " wants tga, png, pam, ppm or pgm, not '" + value + "'");
            (a == "--to" ? parsed.to : parsed.from) = format;
        } else if (a == "-o" || a == "--output-dir") {
            parsed.outDir = args[++i];
        } else if (a == "-j" || a == "--jobs") {
            const std::string& value = args[++i];
            char* end = nullptr;
            const long jobs = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || jobs < 1 || jobs > 1024)
                return UsageError(a + " wants a number from 1 to 1024, not '" + value + "'");
            parsed.jobs = static_cast<int>(jobs);
        } else {
            return UsageError("convert: unknown option '" + a + "'");
        }
    }
    if (parsed.interactive && parsed.depth != 0)
        return UsageError("convert: --depth and --interactive cannot go together: the user chooses the depth");
    if (parsed.replace.noClobber && parsed.force)
        return UsageError("convert: --no-clobber and --force cannot go together");

    // --to with inputs alone (or -o DIR) is many files; --to with IN and a
    // '-' output, or an output of --to's format, is one.
    const bool oneOutput = positional.size() == 2 &&
                           (positional[1] == "-" || host::FormatOfPath(positional[1]) == parsed.to);
    parsed.batch = !parsed.outDir.empty() || (parsed.to != host::ImageFormat::Unknown && !oneOutput);
    if (parsed.batch) {
        if (parsed.to == host::ImageFormat::Unknown)
            return UsageError("convert: -o DIR needs --to FMT, the format of the outputs");
        if (positional.empty())
            return UsageError("convert: --to needs the files to convert");
        for (const std::string& p : positional)
            if (p == "-")
                return UsageError("convert: standard input cannot be one of many files");
        if (!parsed.extractBlock.empty() || parsed.interactive)
            return UsageError("convert: --extract-resource-block and --interactive take one file");
        parsed.inputs = positional;
        return 0;
    }
    if (parsed.jobs != 0)
        return UsageError("convert: -j applies to many files (--to FMT IN...)");
    if (positional.size() != 2)
        return UsageError("convert needs an input and an output file");
    parsed.in = positional[0];
    parsed.out = positional[1];
    parsed.rewriteInPlace = parsed.in == parsed.out;
    return ResolveFormats(parsed);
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

// The files of one conversion: the input, opened once, and the outputs
// (none for a dry run), made after the input was open.
struct Files {
    host::InputFile input;
    std::unique_ptr<host::OutputFile> out;
    std::unique_ptr<host::OutputFile> block; // --extract-resource-block
};

// Writes all of bytes into fd; false with errno set.
bool WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR && !host::Interrupted())
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The image-resource block of the input to --extract-resource-block, then
// every output put in place together, or none.
int CommitOutputs(const ConvertArgs& args, const host::Document& document, Files& files)
{
    const bool extract = files.block != nullptr && !document.resourceBlock.empty();
    if (extract && !WriteAll(files.block->descriptor(), document.resourceBlock))
        return host::Interrupted() ? Interrupted()
                                   : Fail(args.extractBlock, "cannot write the image-resource block: " +
                                                                 host::ErrorWords(errno));
    if (files.block != nullptr && !extract)
        files.block->discard();
    if (host::Interrupted())
        return Interrupted();
    std::vector<host::OutputFile*> outputs{files.out.get()};
    if (extract)
        outputs.push_back(files.block.get());
    std::string error;
    const host::OutputFile* failed = nullptr;
    if (!host::CommitAll(outputs, error, &failed)) {
        if (host::Interrupted())
            return Interrupted();
        return Fail(failed == files.block.get() ? args.extractBlock : args.out, error);
    }
    if (files.block != nullptr && !extract && !Quiet())
        std::fprintf(stderr, "targa-host: %s has no image-resource block; %s not written\n", args.in.c_str(),
                     args.extractBlock.c_str());
    return 0;
}

// TGA to PNG, PAM, PPM or PGM as the plug-in delivers the bands. The netpbm
// formats take each band at its place in the output, so bottom-up files
// stream as well as top-down ones; PNG takes its rows top-down, so a
// top-down file streams and a bottom-up one is held until its top band.
int StreamToImage(Context& context, const ConvertArgs& args, Files& files)
{
    const host::ImageFormat format = args.outFormat;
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
    return CommitOutputs(args, document, files);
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
    if (args.out != kStdout) {
        const std::string folder = host::FolderOf(args.out);
        struct stat st{};
        if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            std::fprintf(stderr, "targa-host: %s: warning: the folder %s does not exist; a real run would fail\n",
                         args.out.c_str(), folder.c_str());
    }
    PrintNotices(args.out, input.notes);
    PrintNotices(args.out, AlphaNotes(input));
    std::printf("%s: %d bytes (dry run: nothing written)\n", args.out.c_str(), estimate);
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
    const int status = CommitOutputs(args, input.document, files);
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

constexpr const char* kReplacesInput = "the output would replace the input itself";

// The outputs of one conversion, made once the input is open: standard
// output through a copy, a file by its path; neither may be the input
// unless the one file was named twice, the same way (a rewrite in place).
int CreateOutputs(const ConvertArgs& args, Files& files)
{
    std::string error;
    if (args.out == kStdout)
        files.out = std::make_unique<host::OutputFile>(STDOUT_FILENO, kStdout);
    else
        files.out = std::make_unique<host::OutputFile>(args.out, args.replace);
    if (!files.out->create(error))
        return Fail(args.out, error);
    if (!args.rewriteInPlace && files.out->writesInto(files.input.identity()))
        return Fail(args.in, kReplacesInput);
    if (args.extractBlock.empty())
        return 0;
    files.block = std::make_unique<host::OutputFile>(args.extractBlock, args.replace);
    if (!files.block->create(error))
        return Fail(args.extractBlock, error);
    if (files.block->writesInto(files.input.identity()))
        return Fail(args.extractBlock, "the image-resource block would replace the input itself");
    return 0;
}

} // namespace

namespace {

// One conversion: the input opened once (standard input, or one that cannot
// be positioned, copied first), then the outputs, then the work.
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
    if (!args.dryRun)
        if (const int status = CreateOutputs(args, files); status != 0)
            return status;
    // From TGA to the other formats the image is written as it arrives;
    // every other conversion is a save to TGA.
    return args.outFormat != host::ImageFormat::Tga ? StreamToImage(context, args, files)
                                                    : SaveToTga(context, args, files);
}

// The output beside an input (or in the folder given) with the format's
// extension in place of the input's.
std::string BatchOutput(const std::string& input, const std::string& outDir, host::ImageFormat format)
{
    const auto slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    std::string extension = host::FormatName(format);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    name += "." + extension;
    if (!outDir.empty())
        return (outDir.back() == '/' ? outDir : outDir + "/") + name;
    return slash == std::string::npos ? name : input.substr(0, slash + 1) + name;
}

// Many files, each in a process of its own, at most -j at a time; one
// summary line at the end.
int ConvertMany(Context& context, const ConvertArgs& args)
{
    if (!args.outDir.empty()) {
        struct stat st{};
        if (stat(args.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Fail(args.outDir, stat(args.outDir.c_str(), &st) != 0 ? host::ErrorWords(errno) : "Not a directory");
    }
    std::vector<ConvertArgs> files;
    std::vector<std::string> refused(args.inputs.size());
    std::set<std::string> outputs;
    for (std::size_t i = 0; i < args.inputs.size(); ++i) {
        ConvertArgs one = args;
        one.batch = false;
        one.inputs.clear();
        one.in = args.inputs[i];
        one.out = BatchOutput(one.in, args.outDir, args.to);
        one.inFormat = args.from != host::ImageFormat::Unknown ? args.from : host::FormatOfPath(one.in);
        one.outFormat = args.to;
        // The bars of many processes would draw over each other.
        one.quiet = true;
        if (one.inFormat == host::ImageFormat::Unknown)
            refused[i] = "the input must end in .tga, .png, .pam, .ppm, .pgm, .pbm or .pnm (or give --from)";
        else if (one.inFormat != host::ImageFormat::Tga && one.outFormat != host::ImageFormat::Tga)
            refused[i] = std::string("a ") + host::FormatName(one.inFormat) + " input converts to TGA only";
        else if (!outputs.insert(std::filesystem::path(one.out).lexically_normal().string()).second)
            refused[i] = "another input already writes " + one.out;
        // Whether the output is the input itself, by any name, the child
        // finds once it has the input open.
        files.push_back(one);
    }
    std::vector<ChildEnd> ends;
    const int jobs = args.jobs > 0 ? args.jobs : ProcessorCount();
    const int interrupted = RunInChildren(files.size(), jobs, [&](std::size_t i) {
        if (!refused[i].empty())
            return Fail(files[i].in, refused[i]);
        return ConvertOne(context, files[i]);
    }, ends);
    std::size_t failed = 0;
    std::size_t done = 0;
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const ChildEnd& end = ends[i];
        if (!end.started)
            continue;
        // A child that the interruption passed on to ended by that signal,
        // as it should; one killed otherwise (by a person, by the system
        // when memory ran out) is named, since it could not say so itself.
        const bool stopped = interrupted != 0 && end.signal == host::InterruptSignal();
        if (end.signal != 0 && !stopped)
            std::fprintf(stderr, "targa-host: %s: killed by signal %d; nothing written\n", files[i].in.c_str(),
                         end.signal);
        failed += end.status != 0 && !stopped;
        done += end.status == 0;
    }
    if (interrupted != 0) {
        const int signal = host::InterruptSignal();
        if (signal != SIGPIPE)
            std::fprintf(stderr, "targa-host: %s after %zu of %zu files; unfinished outputs removed\n",
                         signal == SIGTERM ? "terminated" : signal == SIGINT ? "interrupted" : "hung up", done,
                         files.size());
        return interrupted;
    }
    std::fprintf(stderr, "targa-host: %zu of %zu files converted%s\n", done, files.size(),
                 failed > 0 ? (", " + std::to_string(failed) + " failed").c_str() : "");
    return failed > 0 ? 1 : 0;
}

} // namespace

int RunConvert(Context& context)
{
    ConvertArgs args;
    if (const int status = ParseConvert(context.args, args); status != 0)
        return status;
    SetQuiet(args.quiet);
    return args.batch ? ConvertMany(context, args) : ConvertOne(context, args);
}

} // namespace cli
