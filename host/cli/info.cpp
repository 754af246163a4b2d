// targa-host info IN.tga...: what a user needs to know of a TGA file, from
// its header, image ID, footer and extension area, and from the layout
// record the plug-in fills at Read Start. No pixel is decoded unless
// --check asks for it.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "host/input_file.h"
#include "host/interrupts.h"
#include "host/session.h"
#include "info.h"
#include "messages.h"
#include "progress.h"
#include "targa_host.h"

namespace cli {

namespace {

using info::Description;

enum class Output { Text, Json, Format };

struct InfoArgs {
    std::vector<std::string> paths;
    bool check = false;
    Output output = Output::Text;
    info::Format format;
};

// What the reading needs that runs past the end of the file, in words;
// "" when every section fits.
std::string CutShort(const Description& d)
{
    for (const info::Section& s : info::RecordedSections(d.bytes, *d.layout)) {
        const std::string name = s.name;
        if ((name != "colour map" && name != "pixel data") || s.offset < 0 || s.size <= 0 ||
            s.offset + s.size <= d.bytes.size)
            continue;
        return "the " + name + " (" + std::to_string(s.size) + " bytes from byte " + std::to_string(s.offset) +
               ") runs past the end of the file (" + std::to_string(d.bytes.size) + " bytes): it is cut short";
    }
    return "";
}

// The plug-in's Read Start alone, then with --check every band decoded and
// checked, none kept.
void AskThePlugin(Context& context, const host::InputFile& input, bool check, Description& d)
{
    host::PluginSession session(context.plugin);
    session.services().abortTest = [] { return host::Interrupted(); };
    host::OpenOptions options;
    options.afterReadStart = [&](const HostParamBlock& p) {
        if (const FileLayout* recorded = ViewFileLayout(p.persistentInfo))
            d.layout = *recorded;
        d.mode = p.colorMode;
        d.channels = p.channelCount;
        d.blockSize = p.resourceBlock != nullptr ? p.resourceBlockSize : 0;
        d.rows = p.imageRows;
    };
    // Read Start then Read Finish: the header, the sections and what the host
    // would receive, and not one pixel decoded.
    options.readPixels = false;
    host::Document document;
    host::Outcome outcome = host::OpenDocumentDescriptor(session, input.descriptor(), document, options);
    d.opens = outcome.ok() && d.layout.has_value();
    if (!outcome.ok())
        d.error = TgaOpenFailure(input, outcome);
    else if (!d.layout)
        d.error = "the plug-in recorded no layout";
    // Read Start reads the header alone: a file cut short opens there, and
    // fails when its pixels are read.
    if (d.opens)
        d.error = CutShort(d);
    d.opens = d.opens && d.error.empty();
    if (!d.opens || !check)
        return;
    host::OpenOptions decode;
    decode.bandSink = [](const host::Document&, int32_t, std::string&) { return true; };
    host::Document decoded;
    host::PluginSession checking(context.plugin);
    checking.services().abortTest = [] { return host::Interrupted(); };
    outcome = host::OpenDocumentDescriptor(checking, input.descriptor(), decoded, decode);
    d.checked = true;
    d.checkOk = outcome.ok();
    if (!outcome.ok())
        d.error = "the pixels do not decode: " + outcome.describe();
}

// Describes one file, named name in messages, at path ("-": standard
// input); false when it cannot be read, is not a TGA file, does not open or
// its check failed (after the failure line).
bool Describe(Context& context, const std::string& name, const std::string& path, const InfoArgs& args)
{
    Description d;
    d.name = name;
    // Opened once: the file's own sections and the plug-in's reading alike
    // come through this descriptor (standard input and a FIFO through a
    // copy, since the plug-in moves about in the file it reads).
    host::InputFile input;
    std::string problem;
    const bool opened = path == "-" ? input.take(STDIN_FILENO, problem) : input.open(path, problem);
    if (host::Interrupted())
        return false;
    if (opened)
        info::ReadFileBytes(input.descriptor(), d.bytes, problem);
    if (!problem.empty()) {
        d.error = problem;
        if (args.output == Output::Json)
            info::PrintJson(d);
        Fail(name, problem);
        return false;
    }

    AskThePlugin(context, input, args.check, d);
    if (host::Interrupted())
        return false;
    if (!d.bytes.header) {
        if (d.error.empty())
            d.error = "shorter than a TGA header";
        if (args.output == Output::Json)
            info::PrintJson(d);
        Fail(name, "shorter than a TGA header (" + std::to_string(d.bytes.size) + " bytes): " + d.error);
        return false;
    }
    // A header read from a file of another kind, or from no file at all, is
    // not shown: only why the file is not a TGA file.
    const std::string notTga = d.opens ? "" : info::NotATgaHeader(d.bytes);
    d.describable = notTga.empty();
    if (!notTga.empty() && SniffFormat(input) == host::ImageFormat::Tga)
        d.error += "; not a TGA file: " + notTga;

    if (args.output == Output::Json)
        info::PrintJson(d);
    else if (d.describable && args.output == Output::Format)
        args.format.print(d);
    else if (d.describable)
        info::PrintText(d);
    std::fflush(stdout);
    if (!d.error.empty()) {
        Fail(name, (d.opens ? "" : "does not open: ") + d.error);
        return false;
    }
    return true;
}

int ParseInfo(const std::vector<std::string>& argv, InfoArgs& args)
{
    int outputs = 0;
    const int status = ParseArgs(*FindCommand("info"), argv, args.paths,
                                 [&](Opt id, const std::string& value, const std::string&) {
                                     std::string error;
                                     switch (id) {
                                     case Opt::Check:
                                         args.check = true;
                                         break;
                                     case Opt::Json:
                                         args.output = Output::Json;
                                         ++outputs;
                                         break;
                                     case Opt::OneLine:
                                         args.output = Output::Format;
                                         ++outputs;
                                         args.format.parse(TARGA_INFO_ONE_LINE_FORMAT, error);
                                         break;
                                     case Opt::Format:
                                         args.output = Output::Format;
                                         ++outputs;
                                         if (!args.format.parse(value, error))
                                             return UsageError("info: " + error);
                                         break;
                                     default:
                                         break;
                                     }
                                     return 0;
                                 });
    if (status != 0)
        return status;
    if (outputs > 1)
        return UsageError("info: --json, --one-line and --format each choose the output; give one");
    if (args.paths.empty())
        return UsageError("info needs a file");
    std::size_t stdinCount = 0;
    for (const std::string& path : args.paths)
        stdinCount += path == "-";
    if (stdinCount > 1)
        return UsageError("info: '-' (standard input) may be given once");
    return 0;
}

} // namespace

int RunInfo(Context& context)
{
    InfoArgs args;
    if (const int status = ParseInfo(context.args, args); status != 0)
        return status;

    bool allWell = true;
    for (const std::string& path : args.paths) {
        allWell = Describe(context, path == "-" ? kStdin : path, path, args) && allWell;
        if (host::Interrupted())
            return host::InterruptExitStatus();
    }
    return allWell ? 0 : 1;
}

} // namespace cli
