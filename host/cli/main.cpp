// targa-host: the command-line host through which people use the Targa
// plug-in.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"

namespace {

const cli::Command kCommands[] = {
    {"selectors", "selectors               call each selector once on a blank document, print results",
     cli::RunSelectors},

    // opening and converting files
    {"convert", "convert [OPTIONS] IN OUT\n"
                "                          convert between TGA (through the plug-in) and PNG, PAM, PPM, PGM;\n"
                "                          one of IN and OUT is a .tga file. Options:\n"
                "                            --quiet                        no progress bar\n"
                "                            --extract-resource-block FILE  write IN.tga's image-resource block to FILE\n"
                "                            --depth 16|24|32               depth of a saved RGB image (default: the\n"
                "                                                           options dialog's proposal)\n"
                "                            --resource-block FILE          store FILE as OUT.tga's image-resource block\n"
                "                            --dry-run                      print the size OUT.tga would have, write nothing\n"
                "                            --interactive                  show the options dialog in a window and let\n"
                "                                                           the user choose the depth",
     cli::RunConvert},
    {"info", "info IN.tga             describe a TGA file: header, sections, what the host receives",
     cli::RunInfo},

    // the dialogs
    {"about", "about [--snapshot FILE.png] [--interactive]\n"
              "                          show the About box (the script dismisses it; --interactive: in a window,\n"
              "                          until the user closes it)",
     cli::RunAbout},
    {"options", "options [--mode gray|indexed|rgb] [--channels N] [--depth 16|24|32] [--snapshot FILE.png]\n"
                "        [--interactive]   run Options Start on a blank document, print the depth chosen\n"
                "                          (--interactive: the user answers the dialog in a window)",
     cli::RunOptions},

};

void PrintUsage(FILE* to)
{
    std::fputs("usage: targa-host [--plugin PATH] COMMAND [ARGS]\n\ncommands:\n", to);
    for (const cli::Command& command : kCommands)
        std::fprintf(to, "  %s\n", command.synopsis);
    std::fputs("\noptions:\n"
               "  --plugin PATH           load the plug-in from PATH (default: targa.so beside this program)\n"
               "  --help                  print this help and exit\n"
               "  --version               print the version and exit\n",
               to);
}

} // namespace

namespace cli {

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "targa-host: %s\n\n", message.c_str());
    PrintUsage(stderr);
    return 2;
}

} // namespace cli

int main(int argc, char** argv)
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
        if (a == "--version") {
            std::printf("targa-host %s\n", TARGA_VERSION);
            return 0;
        }
        if (a == "--plugin") {
            if (i + 1 >= args.size())
                return cli::UsageError("--plugin needs a path");
            pluginPath = args[++i];
            continue;
        }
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

    host::PluginModule plugin;
    std::string error;
    if (!plugin.load(pluginPath.empty() ? host::DefaultPluginPath() : pluginPath, error)) {
        std::fprintf(stderr, "targa-host: %s\n", error.c_str());
        return 1;
    }
    cli::Context context{std::vector<std::string>(args.begin() + static_cast<long>(i) + 1, args.end()), plugin};
    return command->run(context);
}
