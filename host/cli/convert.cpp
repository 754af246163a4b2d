// One conversion, the work of convert IN OUT and of each file of a batch:
// IN opened (a TGA file through the plug-in, or a PNG or netpbm file) and
// OUT written, a TGA output saved through the plug-in.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "band_stream.h"
#include "commands.h"
#include "convert.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/image_io.h"
#include "host/interrupts.h"
#include "host/session.h"
#include "info.h"
#include "progress.h"
#include "targa_host.h"
#include "toolbox_screen.h"
#include "widths.h"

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

// An image too wide for the depth it would be saved at, and the depth that
// would hold it (for a person at the dialog, the one to choose there).
std::string TooWideWords(int32_t cols, int depth, int32_t channels, bool interactive)
{
    std::string words = "an image " + std::to_string(cols) + " pixels wide is too wide to save at " +
                        std::to_string(depth) + " bits per pixel; " + WidestSavedWords();
    const int fits = DeepestThatHolds(cols, depth);
    if (fits == 0)
        return words;
    words += interactive ? "; choose " + std::to_string(fits) + " bits in the dialog"
                         : "; --depth " + std::to_string(fits) + " saves it";
    return words + (channels == 4 && fits < 32 ? ", without its alpha" : "");
}

// A save that failed because the file could not be written: the file
// system's doing.
bool WrittenBadly(const host::Outcome& outcome)
{
    const bool writing = outcome.selector == kSelectorWriteStart || outcome.selector == kSelectorWriteContinue ||
                         outcome.selector == kSelectorWriteFinish;
    return writing && (outcome.code == dskFulErr || outcome.code == ioErr || outcome.code == dirFulErr);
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

// The fields of a TGA input's header the notes need.
struct TgaBits {
    int depth = 0;            // bits per pixel of a true-colour file; 0 for any other
    bool noAlphaBits = false; // its descriptor declares no alpha (attribute) bits
};

TgaBits TgaBitsOf(const host::InputFile& input)
{
    unsigned char b[18] = {};
    TgaBits bits;
    if (!input.readAt(0, b, sizeof(b)) || (b[2] & 3) != 2)
        return bits;
    bits.depth = b[16];
    bits.noAlphaBits = (b[17] & 0x0F) == 0;
    return bits;
}

// A 32-bit file that declares no alpha bits, yet whose every alpha byte is
// 0, is read (as the plug-in reads every 32-bit file) as fully transparent:
// said, since the file's writer may have meant it opaque.
constexpr const char* kFullyTransparent =
    "the header declares no alpha bits and every pixel's alpha byte is 0: read as fully transparent";

// Four channels, every alpha 0.
bool FullyTransparent(const host::Document& image)
{
    if (image.channels() != 4)
        return false;
    for (int32_t y = 0; y < image.rows(); ++y) {
        const uint8_t* p = image.row(y);
        for (int32_t x = 0; x < image.cols(); ++x)
            if (p[4 * static_cast<std::size_t>(x) + 3] != 0)
                return false;
    }
    return true;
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

// A TGA input's text (its image ID, when it is text, and the extension
// area's fields) and gamma, as PNG carries them: PNG's own keywords where
// one means the field (Comment holds the image ID, as ImageMagick puts it),
// the field's name otherwise. What cannot go into the output is noted.
host::ImageMetadata TgaMetadata(const host::InputFile& input, host::ImageFormat format, std::vector<std::string>& notes)
{
    host::ImageMetadata metadata;
    info::FileBytes bytes;
    std::string error;
    if (!info::ReadFileBytes(input.descriptor(), bytes, error) || !bytes.header)
        return metadata;
    std::string id = bytes.imageId;
    while (!id.empty() && (id.back() == '\0' || id.back() == ' '))
        id.pop_back();
    const bool text = std::all_of(id.begin(), id.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x20 || b == '\n' || b == '\t' || b == '\r';
    });
    if (!id.empty() && text)
        metadata.text.emplace_back("Comment", id);
    else if (!id.empty() && format == host::ImageFormat::Png)
        notes.push_back("the input's image ID (" + std::to_string(bytes.imageId.size()) +
                        " bytes) is not text and is not kept");
    const info::Extension& e = bytes.extension;
    if (e.readable) {
        const std::string software = e.software.empty() || e.softwareVersion.empty()
                                         ? e.software
                                         : e.software + " " + e.softwareVersion;
        const std::pair<const char*, const std::string*> fields[] = {
            {"Author", &e.author},        {"Description", &e.comments}, {"Creation Time", &e.date},
            {"Job Name", &e.jobName},     {"Job Time", &e.jobTime},     {"Software", &software}};
        for (const auto& [keyword, value] : fields)
            if (!value->empty())
                metadata.text.emplace_back(keyword, *value);
        if (e.gammaNumerator != 0 && e.gammaDenominator != 0)
            metadata.gamma = static_cast<double>(e.gammaNumerator) / e.gammaDenominator;
    }
    if (format != host::ImageFormat::Png && (!metadata.text.empty() || metadata.gamma > 0)) {
        std::vector<std::string> fields;
        const auto add = [&fields](const std::string& field) { fields.push_back(field); };
        if (!id.empty())
            add("image ID");
        for (const auto& [field, value] : {std::pair<const char*, const std::string*>{"author", &e.author},
                                           {"comments", &e.comments}, {"date", &e.date}, {"job name", &e.jobName},
                                           {"job time", &e.jobTime}, {"software", &e.software}})
            if (e.readable && !value->empty())
                add(field);
        if (metadata.gamma > 0)
            add("gamma");
        std::string what = fields.front();
        for (std::size_t i = 1; i < fields.size(); ++i)
            what += (i + 1 == fields.size() ? " and " : ", ") + fields[i];
        notes.push_back("the input's " + what + (fields.size() > 1 ? " are" : " is") + " not kept: a " +
                        host::FormatName(format) + " file holds no text");
        metadata = {};
    }
    return metadata;
}

// TGA to PNG, PAM, PPM or PGM as the plug-in delivers the bands. The netpbm
// formats take each band at its place in an output file, so bottom-up files
// stream as well as top-down ones; PNG deflates each piece of its image data
// as soon as the piece's rows have come, and writes the pieces in order, so
// a bottom-up file's pieces wait for its top band's; a netpbm format written
// straight to standard output takes its rows top-down, so a top-down file
// streams and a bottom-up one is held until its top band.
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
    // A bottom-up file's rows written to standard output as netpbm wait for
    // its top band, then all go at once: a step of its own, after the reading.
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
    const TgaBits bits = TgaBitsOf(files.input);
    // Only where alpha reaches the output: PPM leaves it out (with a note
    // of its own), and PGM takes no colour.
    bool transparent = host::FindFormat(format)->alpha && bits.depth == 32 && bits.noAlphaBits;
    std::vector<std::string> dropped;
    const host::ImageMetadata metadata = TgaMetadata(files.input, format, dropped);
    report.metadata = &metadata;
    options.bandSink = [&](const host::Document& band, int32_t top, std::string& why) {
        transparent = transparent && FullyTransparent(band);
        if (!created) {
            writer = args.bands ? MakeBandStreamWriter() : host::MakeBandWriter(format, files.out->direct(), report);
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
        return report.writeFailed ? WriteFailed(args, files, writeError) : Fail(args.out, writeError);
    if (!outcome.ok())
        return Fail(args.in, TgaOpenFailure(files.input, outcome));
    if (writer == nullptr || !writer->close(report)) {
        if (host::Interrupted())
            return Interrupted();
        return report.writeFailed ? WriteFailed(args, files, report.error) : Fail(args.out, report.error);
    }
    encoding.clear();
    if (transparent)
        PrintNote(args.in, kFullyTransparent);
    PrintNotices(args.out, dropped);
    PrintNotices(args.out, report.notices);
    return CommitOutputs(args, document.resourceBlock, files);
}

// The image a TGA save takes its pixels from: a document, or for PAM, PPM
// and PGM inputs a reader that gives each band from its place in the file as
// the plug-in asks for it (the document then holds no pixels, only the block).
struct SaveInput {
    host::Document document;
    bool streamed = false;
    std::unique_ptr<host::BandReader> reader;
    host::BandSource source;
    std::string readError; // why the reader could not give a band
    std::vector<std::string> notes; // what the saved file will not keep of the input
    TgaBits tga;                    // a TGA input's header

    int16_t mode() const { return streamed ? source.mode : document.colorMode(); }
    int32_t cols() const { return streamed ? source.cols : document.cols(); }
    int32_t channels() const { return streamed ? source.channels : document.channels(); }
    std::string modeName() const
    {
        if (!streamed)
            return document.modeName();
        return source.mode != modeRGB ? "gray" : source.channels == 4 ? "rgba" : "rgb";
    }
};

// A failed save in words. Estimate Start refuses an image whose rows the
// plug-in could not read back; the line then says how wide each depth may be.
std::string SaveFailure(const host::Outcome& outcome, const SaveInput& input, bool interactive)
{
    if (outcome.code != kErrUnsupported || outcome.selector != kSelectorEstimateStart)
        return outcome.describe();
    const int depth = PlannedDepth(input.document, input.mode());
    if (depth == 0 || input.cols() <= WidestSaved(depth))
        return outcome.describe();
    host::Outcome refused = outcome;
    refused.detail = TooWideWords(input.cols(), depth, input.channels(), interactive);
    return refused.describe();
}

// What the save changes that the user did not ask for, known once it is
// planned: an image with alpha saved at a depth without it, a TGA input
// saved at another depth than its own.
std::vector<std::string> SaveNotes(const ConvertArgs& args, const SaveInput& input)
{
    std::vector<std::string> notes;
    const int depth = PlannedDepth(input.document, input.mode());
    // --depth 32 is offered only where a 32-bit file holds the image.
    if (input.mode() == modeRGB && input.channels() >= 4 && depth != 0 && depth != 32)
        notes.push_back("alpha dropped: a " + std::to_string(depth) + "-bit file holds no alpha " +
                        (input.cols() <= WidestSaved(32)
                             ? std::string("(--depth 32 keeps it)")
                             : "(a 32-bit file, which would keep it, holds at most " + std::to_string(WidestSaved(32)) +
                                   " pixels a row)"));
    // A 15-bit file's pixels are what a 16-bit save writes.
    const int own = input.tga.depth == 15 ? 16 : input.tga.depth;
    if (own != 0 && depth != 0 && depth != own && args.depth == 0 && !args.interactive)
        notes.push_back("the input's " + std::to_string(input.tga.depth) + "-bit pixels are saved at " +
                        std::to_string(depth) + " bits per pixel (--depth " + std::to_string(own) +
                        " keeps its depth)");
    return notes;
}

// A TGA input read as fully transparent, and saved so.
bool SavedTransparent(const SaveInput& input)
{
    return input.tga.depth == 32 && input.tga.noAlphaBits && !input.streamed &&
           PlannedDepth(input.document, input.mode()) == 32 && FullyTransparent(input.document);
}

// The shape of a TGA input, and its layout record and block, from the
// plug-in's Read Start alone: no pixel is decoded.
int TgaShape(Context& context, const ConvertArgs& args, const host::InputFile& file, host::Document& document,
             host::ImageShape& shape)
{
    host::PluginSession probe(context.plugin);
    probe.services().abortTest = [] { return host::Interrupted(); };
    host::OpenOptions options;
    options.readPixels = false;
    options.afterReadStart = [&shape](const HostParamBlock& p) {
        shape = {p.colorMode, p.imageRows, p.imageCols, p.channelCount};
    };
    const host::Outcome outcome = host::OpenDocumentDescriptor(probe, file.descriptor(), document, options);
    if (host::Interrupted())
        return Interrupted();
    return outcome.ok() ? 0 : Fail(args.in, TgaOpenFailure(file, outcome));
}

// What is refused from the shape alone, before any pixel is decoded: --depth
// for an image that has no depth to choose, and an image too wide for the
// depth it would be saved at (unless a person chooses the depth).
int RefuseEarly(const ConvertArgs& args, const host::ImageShape& shape)
{
    if (args.depth != 0 && shape.mode != modeRGB)
        return Fail(args.in, std::string("--depth applies to RGB images only; nothing saved: ") +
                                 (shape.mode == modeIndexed ? "an indexed" : "a gray") +
                                 " image is always saved at 8 bits per pixel, so leave out --depth");
    const int depth = args.depth != 0 ? args.depth : ProposedDepth(shape.mode, shape.channels);
    if (args.interactive || shape.cols <= WidestSaved(depth))
        return 0;
    return Fail(args.out, TooWideWords(shape.cols, depth, shape.channels, false) + " (result " +
                              std::to_string(kErrUnsupported) + ")");
}

// Step 1: the input's shape from its header (through the plug-in's Read
// Start for a TGA file), what that shape refuses, then the pixels: through
// the plug-in for a TGA file, whole for PNG, streamed for the netpbm
// formats; none for a dry run, which plans from the shape. Then the block
// --resource-block names.
int LoadInput(Context& context, const ConvertArgs& args, const host::InputFile& file, SaveInput& input)
{
    const host::FormatEntry& format = *host::FindFormat(args.inFormat);
    host::ImageShape shape;
    host::ImageReport report;
    if (format.throughPlugin) {
        if (const int status = TgaShape(context, args, file, input.document, shape); status != 0)
            return status;
        input.notes = WhatASaveDrops(file, input.document);
        input.tga = TgaBitsOf(file);
    } else if (format.bandReader != nullptr) {
        input.reader = format.bandReader();
        if (!input.reader->open(file.descriptor(), args.in, report))
            return Fail(args.in, report.error + FormatHint(file, format.format));
        PrintNotices(args.in, report.notices);
        shape = input.reader->shape();
        input.source.fill = [&input](host::Document& band, int32_t top, std::string& why) {
            if (!input.reader->read(band, top, why)) {
                input.readError = why;
                return false;
            }
            return true;
        };
    } else if (!format.readShape(file.descriptor(), args.in, shape, report)) {
        return Fail(args.in, report.error + FormatHint(file, format.format));
    }
    if (const int status = RefuseEarly(args, shape); status != 0)
        return status;
    if (args.dryRun || format.bandReader != nullptr) {
        input.streamed = true;
        input.source.mode = shape.mode;
        input.source.rows = shape.rows;
        input.source.cols = shape.cols;
        input.source.channels = shape.channels;
        if (args.dryRun && !format.throughPlugin && format.bandReader == nullptr)
            PrintNotices(args.in, report.notices);
    } else if (format.throughPlugin) {
        // The probe's document gives way to the one that holds the image.
        input.document = host::Document();
        host::PluginSession session(context.plugin);
        ProgressBar bar(!args.quiet && StderrIsTerminal(), "reading");
        Attach(session.services(), bar);
        const host::Outcome outcome = host::OpenDocumentDescriptor(session, file.descriptor(), input.document);
        bar.clear();
        if (host::Interrupted())
            return Interrupted();
        if (!outcome.ok())
            return Fail(args.in, TgaOpenFailure(file, outcome));
    } else {
        report = {};
        ProgressBar bar(!args.quiet && StderrIsTerminal(), std::string("decoding ") + format.name);
        report.progress = [&bar](int32_t done, int32_t total) {
            bar.update(done, total);
            return !host::Interrupted();
        };
        const bool read = host::ReadImage(file.descriptor(), args.in, format.format, input.document, report);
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
    return 0;
}

// The window that shows the options dialog to a person, open from before
// the save until the save has run the dialog's phase.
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
    if (args.interactive) {
        // The depths too narrow for the image's rows are shown inactive; a
        // proposal among them (four channels, 16384 to 21844 pixels wide)
        // gives way to the deepest that fits, which the person sees chosen.
        std::vector<int> tooNarrow;
        for (const int d : {16, 24, 32})
            if (input.cols() > WidestSaved(d))
                tooNarrow.push_back(d);
        const int proposed = ProposedDepth(input.mode(), input.channels());
        if (!host::OfferDepthsBut(tooNarrow, error) ||
            (input.cols() > WidestSaved(proposed) &&
             !host::PresetOptionsDialog(DeepestThatHolds(input.cols(), proposed), error)))
            return Fail(args.out, error);
        // The window goes as soon as the dialog is answered, before the file
        // is planned and written.
        save.afterOptions = [&window] { window.close(); };
        return window.open(WindowTitle(args.out)) ? 0 : 1;
    }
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
        return Fail(args.out, SaveFailure(outcome, input, args.interactive));
    PrintNotices(args.out, input.notes);
    PrintNotices(args.out, SaveNotes(args, input));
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
    if (!outcome.ok() && WrittenBadly(outcome))
        return WriteFailed(args, files, outcome.describe());
    if (!outcome.ok())
        return Fail(args.out, SaveFailure(outcome, input, args.interactive));
    const int status = CommitOutputs(args, input.document.resourceBlock, files);
    if (status == 0) {
        if (SavedTransparent(input))
            PrintNote(args.in, kFullyTransparent);
        PrintNotices(args.out, input.notes);
        PrintNotices(args.out, SaveNotes(args, input));
    }
    return status;
}

// A save to TGA: the input, the options dialog, then the plan alone (a dry
// run) or the save.
int SaveToTga(Context& context, const ConvertArgs& args, Files& files)
{
    SaveInput input;
    if (const int status = LoadInput(context, args, files.input, input); status != 0)
        return status;
    host::PluginSession session(context.plugin);
    host::SaveOptions save;
    if (input.streamed)
        save.source = &input.source;
    DialogWindow window;
    if (const int status = PrepareDialog(args, input, save, window); status != 0)
        return status;
    return args.dryRun ? PlanOnly(session, args, input, save, window)
                       : SaveOutput(session, args, input, save, window, files);
}

// One conversion: the input opened, the outputs made, then the work.
int ConvertFiles(Context& context, ConvertArgs args)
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
        return InputFailed(args, files, OpenFailure(files.input, error, args.inFormat == host::ImageFormat::Tga));
    if (args.inFormat == host::ImageFormat::Unknown)
        args.inFormat = SniffFormat(files.input);
    if (args.out == "-")
        args.out = kStdout;
    // PAM, PPM, PGM and PNG go to standard output as they are made; the
    // plug-in moves about in the TGA file it writes, which is written to a
    // copy first.
    const bool stream = args.out == kStdout && host::FindFormat(args.outFormat)->streams;
    if (const int status = args.dryRun ? CheckOutputs(args, files) : CreateOutputs(args, stream, files); status != 0)
        return status;
    // From TGA to the other formats the image is written as it arrives;
    // every other conversion is a save to TGA.
    return args.outFormat != host::ImageFormat::Tga ? StreamToImage(context, args, files)
                                                    : SaveToTga(context, args, files);
}

} // namespace

int ConvertOne(Context& context, ConvertArgs args)
{
    // Memory that runs out is the conversion's, named by its input; what
    // was made unwinds (an output is discarded).
    try {
        return ConvertFiles(context, args);
    } catch (const std::bad_alloc&) {
        return Fail(args.in == "-" ? kStdin : args.in, "not enough memory to convert it; nothing written");
    }
}

int RunConvert(Context& context)
{
    ConvertArgs args;
    if (const int status = ParseConvert(context.args, args); status != 0)
        return status;
    SetQuiet(args.quiet);
    UsePngEncoding(args, 0);
    return ConvertOne(context, args);
}

void UsePngEncoding(const ConvertArgs& args, int threads)
{
    host::PngEncoding encoding = host::CurrentPngEncoding();
    encoding.level = args.pngLevel;
    encoding.reduceColours = !args.pngKeepType;
    encoding.threads = threads;
    host::SetPngEncoding(encoding);
}

} // namespace cli
