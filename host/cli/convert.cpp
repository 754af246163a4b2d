// targa-host convert IN OUT: opens IN (a TGA file through the plug-in) and
// writes OUT in the format its extension names.

#include <cstdio>
#include <string>

#include "commands.h"
#include "host/document.h"
#include "host/image_io.h"
#include "host/session.h"
#include "output_file.h"
#include "progress.h"
#include "targa.h"

namespace cli {

namespace {

struct ConvertArgs {
    std::string in;
    std::string out;
    std::string extractBlock; // --extract-resource-block FILE
    bool quiet = false;
};

// Returns 0 when the arguments are usable, else the usage error's status.
int ParseConvert(const std::vector<std::string>& args, ConvertArgs& parsed)
{
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--quiet" || a == "-q") {
            parsed.quiet = true;
        } else if (a == "--extract-resource-block") {
            if (i + 1 >= args.size())
                return UsageError("--extract-resource-block needs a file name");
            parsed.extractBlock = args[++i];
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
    if (inFormat != host::ImageFormat::Tga)
        return UsageError("convert: the input must be a .tga file");
    if (outFormat == host::ImageFormat::Unknown || outFormat == host::ImageFormat::Tga)
        return UsageError("convert: the output must end in .png, .pam, .ppm or .pgm");
    return 0;
}

} // namespace

int Fail(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "targa-host: %s: %s\n", file.c_str(), what.c_str());
    return 1;
}

int Interrupted()
{
    std::fputs("targa-host: interrupted; nothing written\n", stderr);
    return kExitInterrupted;
}

void PrintNotices(const std::string& file, const std::vector<std::string>& notices)
{
    for (const std::string& notice : notices)
        std::fprintf(stderr, "targa-host: %s: note: %s\n", file.c_str(), notice.c_str());
}

int RunConvert(Context& context)
{
    ConvertArgs args;
    if (const int status = ParseConvert(context.args, args); status != 0)
        return status;

    InterruptGuard interrupt;
    ProgressBar bar(!args.quiet && StderrIsTerminal(), "reading");
    host::Document document;
    {
        host::PluginSession session(context.plugin);
        Attach(session.services(), bar);
        const host::Outcome outcome = host::OpenDocumentFile(session, args.in, document);
        bar.clear();
        if (InterruptGuard::interrupted())
            return Interrupted();
        if (!outcome.ok())
            return Fail(args.in, outcome.describe());
    }

    OutputFile out(args.out);
    std::string error;
    if (!out.create(error))
        return Fail(args.out, error);
    host::ImageReport report;
    if (!host::WriteImage(document, host::FormatOfPath(args.out), out.temporaryPath(), report))
        return Fail(args.out, report.error);
    PrintNotices(args.out, report.notices);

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

} // namespace cli
