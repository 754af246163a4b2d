// targa-host: the command-line host through which people use the Targa
// plug-in.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "info.h"
#include "host/interrupts.h"

namespace {

const cli::Command kCommands[] = {
    {"selectors", "selectors               call each selector once on a blank document, print results", "",
     cli::RunSelectors},

    // opening and converting files
    {"convert",
     "convert [OPTIONS] IN OUT | convert --to FMT [OPTIONS] IN...\n"
     "                          convert between TGA (through the plug-in) and PNG, PAM, PPM, PGM",
     "convert [OPTIONS] IN OUT\n"
     "       targa-host convert --to FMT [-o DIR] [-j N] [OPTIONS] IN...\n"
     "\n"
     "Converts between TGA (through the plug-in) and PNG, PAM, PPM and PGM; one side is always TGA.\n"
     "IN OUT: one file; each format comes from its extension, or from --from/--to.\n"
     "A netpbm input (.pam, .ppm, .pgm, .pbm or .pnm) is read by its magic number: PBM, PGM, PPM or\n"
     "PAM (P1-P7), plain or raw, maxval 1 to 65535; of several images in one file, the first.\n"
     "--to FMT IN...: each IN to a file of the same name with FMT's extension, beside it or in DIR;\n"
     "  one process per file, N at a time; a failure names its file and the others go on; the\n"
     "  status is 1 if any failed.\n"
     "'-' as IN is standard input, as OUT standard output. A '-' output's format is --to's; a '-'\n"
     "input's is --from's, or TGA when OUT is not, or what its first bytes say. Standard input is\n"
     "copied to a temporary file first (the plug-in moves about in the file it reads), and a file\n"
     "for standard output is written to a temporary file first, then copied out.\n"
     "\n"
     "options:\n"
     "  --to tga|png|pam|ppm|pgm       format of OUT (needed for '-' and for many files)\n"
     "  --from tga|png|pam|ppm|pgm     format of IN (for '-', or to override the extension)\n"
     "  -o, --output-dir DIR           with --to: write the outputs into DIR\n"
     "  -j, --jobs N                   with --to: convert N files at a time (default: processors)\n"
     "  -q, --quiet                    no progress bar and no notes\n"
     "  -n, --no-clobber               never replace an existing output\n"
     "  --force                        replace a read-only output\n"
     "  --depth 16|24|32               depth of a saved RGB image (default: the options dialog's\n"
     "                                 proposal); gray and indexed images are always 8 bits\n"
     "  --resource-block FILE          store FILE as OUT.tga's image-resource block\n"
     "  --extract-resource-block FILE  write IN.tga's image-resource block to FILE\n"
     "  --dry-run                      print the size OUT.tga would have, write nothing\n"
     "  --interactive                  show the options dialog in a window; the user chooses the depth\n"
     "  --                             end of the options\n"
     "\n"
     "OUT is written to a temporary file beside it and put in place only when everything\n"
     "succeeded; an existing OUT keeps its permission bits, a symbolic link is written through\n"
     "to its target, and a FIFO or a device is written into. OUT may not be IN by another name.",
     cli::RunConvert},
    {"info", "info [--check] [--json | --one-line | --format TEXT] IN.tga...\n"
             "                          describe TGA files: header, sections, extension area, what the host receives",
     "info [--check] [--json | --one-line | --format TEXT] IN.tga...\n"
     "\n"
     "Describes each TGA file: its header, image ID, origin, extension area (author, comments, date,\n"
     "job name and time, software and version, key colour, pixel aspect ratio, gamma, attributes\n"
     "type, postage stamp size, whether colour-correction and scan-line tables are there), every\n"
     "section's offset and size, and what the host would receive, from the header alone (the pixels\n"
     "are not decoded). A file that does not open is described as far as it can be, then why it does\n"
     "not open; a file that is not a TGA file is not described, only said to be one. '-' is standard\n"
     "input, copied to a temporary file first.\n"
     "\n"
     "options:\n"
     "  --check          also decode every pixel and report the result\n"
     "  --json           one JSON object per file, one per line; the file's text (image ID,\n"
     "                   extension area) is its bytes read as Latin-1, in Unicode\n"
     "  --one-line       one line per file, the same as\n"
     "                   --format '" TARGA_INFO_ONE_LINE_FORMAT "'\n"
     "  --format TEXT    print TEXT for each file, with %[NAME] replaced by the field NAME's value,\n"
     "                   %% by %, \\n by a newline, \\t by a tab, \\\\ by a backslash; nothing else is\n"
     "                   added (end TEXT with \\n for a line per file)\n"
     "  --               end of the options\n"
     "\n"
     "fields of --format, each empty when the file does not give it (the file's text is its bytes\n"
     "read as Latin-1, with control characters and backslashes escaped as C writes them):\n"
     "  file, fileSize                 the file as named, its size in bytes\n"
     "  imageType, typeName            the header's image type and its name (colour-mapped,\n"
     "                                 true-colour, grayscale)\n"
     "  compression                    none or run-length encoded\n"
     "  width, height                  the image's size in pixels\n"
     "  pixelDepth, attributeBits      bits per pixel, and of those the alpha (attribute) bits\n"
     "  orientation                    bottom-up or top-down, left to right or right to left\n"
     "  xOrigin, yOrigin               the origin the header gives\n"
     "  colorMapFirst, colorMapLength, colorMapEntryBits\n"
     "                                 the colour map's first index, its entries, their bits\n"
     "  imageId                        the image ID\n"
     "  author, comments, jobName, software\n"
     "                                 the extension area's text\n"
     "  date, jobTime                  as 1990-02-24 10:00:00; as 1:05:00\n"
     "  softwareVersion                as 1.40a\n"
     "  keyColor                       as #RRGGBBAA\n"
     "  pixelAspectRatio, gamma        as 1:1; a number\n"
     "  attributesType, attributesTypeName\n"
     "                                 what the alpha bits hold: 0 no alpha, 1 undefined (may be\n"
     "                                 ignored), 2 undefined (to be kept), 3 alpha, 4 premultiplied\n"
     "  postageStamp                   the postage stamp's size, as 64x64\n"
     "  colorCorrectionTable, scanLineTable\n"
     "                                 true or false: the table is there\n"
     "  opens                          true or false: the plug-in opens the file\n"
     "  colorMode, channels, resourceBlockSize\n"
     "                                 what the host receives, for a file that opens\n"
     "  check                          true or false, with --check\n"
     "\n"
     "exit status: 0 every file described (and checked); 1 a file that cannot be read, is not a TGA\n"
     "file, does not open or fails its check, after one line naming it; 2 a usage error",
     cli::RunInfo},

    // the dialogs
    {"about", "about [--snapshot FILE.png] [--interactive]\n"
              "                          show the About box (the script dismisses it; --interactive: in a window,\n"
              "                          until the user closes it)",
     "", cli::RunAbout},
    {"options", "options [--mode gray|indexed|rgb] [--channels N] [--depth 16|24|32] [--snapshot FILE.png]\n"
                "        [--interactive]   run Options Start on a blank document, print the depth chosen\n"
                "                          (--interactive: the user answers the dialog in a window)",
     "", cli::RunOptions},

};

// The command whose arguments are being read, for the usage error's hint.
std::string gCommand;

void PrintUsage(FILE* to)
{
    std::fputs("usage: targa-host [--plugin PATH] COMMAND [ARGS]\n\ncommands:\n", to);
    for (const cli::Command& command : kCommands)
        std::fprintf(to, "  %s\n", command.synopsis);
    std::fputs("\noptions:\n"
               "  --plugin PATH           load the plug-in from PATH (default: targa.so beside this program,\n"
               "                          or installed, in its library folder)\n"
               "  --help                  print this help and exit (targa-host COMMAND --help: that command's)\n"
               "  -V, --version           print the version and exit\n",
               to);
}

void PrintCommandHelp(const cli::Command& command)
{
    if (command.help[0] != '\0')
        std::printf("usage: targa-host %s\n", command.help);
    else
        std::printf("usage: targa-host %s\n", command.synopsis);
}

} // namespace

namespace cli {

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "targa-host: %s\ntry 'targa-host %s%s--help'\n", message.c_str(), gCommand.c_str(),
                 gCommand.empty() ? "" : " ");
    return 2;
}

} // namespace cli

namespace {

int Run(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pluginPath;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            PrintUsage(stdout);
            return 0;
        }
        if (a == "--version" || a == "-V") {
            std::printf("targa-host %s\n", TARGA_VERSION);
            return 0;
        }
        if (a.rfind("--plugin=", 0) == 0) {
            pluginPath = a.substr(9);
            continue;
        }
        if (a == "--plugin") {
            if (i + 1 >= args.size())
                return cli::UsageError("--plugin needs a path");
            pluginPath = args[++i];
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            return cli::UsageError("unknown option '" + a + "'");
        break;
    }
    if (i >= args.size())
        return cli::UsageError("no command given");
    const std::string name = args[i];

    const cli::Command* command = nullptr;
    for (const cli::Command& c : kCommands)
        if (name == c.name)
            command = &c;
    if (command == nullptr)
        return cli::UsageError("unknown command '" + name + "'");
    gCommand = name;

    // The conventions every command shares: --help answers with the
    // command's own usage, --opt=value is --opt value, and -- ends the
    // options (it is left in place for the command, which takes what
    // follows as operands).
    std::vector<std::string> commandArgs;
    bool optionsEnded = false;
    for (std::size_t k = i + 1; k < args.size(); ++k) {
        const std::string& a = args[k];
        if (!optionsEnded && a == "--")
            optionsEnded = true;
        if (!optionsEnded && (a == "--help" || a == "-h")) {
            PrintCommandHelp(*command);
            return 0;
        }
        const std::size_t equals = a.find('=');
        if (!optionsEnded && a.rfind("--", 0) == 0 && equals != std::string::npos) {
            commandArgs.push_back(a.substr(0, equals));
            commandArgs.push_back(a.substr(equals + 1));
        } else {
            commandArgs.push_back(a);
        }
    }

    host::PluginModule plugin;
    std::string error;
    if (!plugin.load(pluginPath.empty() ? host::DefaultPluginPath() : pluginPath, error)) {
        std::fprintf(stderr, "targa-host: %s\n", error.c_str());
        return 1;
    }
    cli::Context context{commandArgs, plugin};
    return command->run(context);
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else, and once: from here on Ctrl-C, SIGTERM, SIGHUP
    // and a closed pipe set the one flag the work stops at.
    host::InstallInterruptHandlers();
    const int status = cli::RunGuarded([&] { return Run(argc, argv); });
    // Everything is cleaned up by now: a run that stopped for a signal ends
    // by it, so that the shell that started it sees how it ended.
    if (status != 0 && host::Interrupted())
        host::EndBySignal();
    return status;
}
