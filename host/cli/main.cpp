// targa-host: the command-line host through which people use the Targa
// plug-in.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/plugin.h"
#include "host/services.h"
#include "toolbox_control.h"

namespace {

const char kUsage[] =
    "usage: targa-host [--plugin PATH] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  selectors        call every selector of the plug-in once on a blank document\n"
    "                   and print each result\n"
    "\n"
    "options:\n"
    "  --plugin PATH    load the plug-in from PATH (default: targa.so beside this program)\n"
    "  --help           print this help and exit\n"
    "  --version        print the version and exit\n";

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "targa-host: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

const char* SelectorName(short selector)
{
    static const char* const kNames[] = {
        "About",           "Read Prepare",     "Read Start",        "Read Continue",   "Read Finish",
        "Options Prepare", "Options Start",    "Options Continue",  "Options Finish",  "Estimate Prepare",
        "Estimate Start",  "Estimate Continue", "Estimate Finish",  "Write Prepare",   "Write Start",
        "Write Continue",  "Write Finish"};
    return selector >= 0 && selector <= 16 ? kNames[selector] : "(outside the table)";
}

// Calls each selector once, in table order, on a blank parameter block. Steps
// that need a file or an image report what the plug-in answers without one.
int RunSelectors(const host::PluginModule& plugin)
{
    HostParamBlock params{};
    host::HostServices services;
    services.install(params);
    long globals = 0;
    for (short selector : {kSelectorReadPrepare, kSelectorReadFinish, kSelectorOptionsPrepare,
                           kSelectorOptionsContinue, kSelectorOptionsFinish, kSelectorEstimatePrepare,
                           kSelectorEstimateContinue, kSelectorWritePrepare, kSelectorWriteFinish,
                           static_cast<int>(kSelectorWriteFinish) + 1}) {
        const short result = plugin.call(selector, &params, &globals);
        std::printf("selector %2d %-18s result %d\n", selector, SelectorName(selector), result);
    }
    if (globals != 0)
        DisposeHandle(reinterpret_cast<Handle>(globals));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string pluginPath;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("targa-host %s\n", TARGA_VERSION);
            return 0;
        }
        if (a == "--plugin") {
            if (i + 1 >= args.size())
                return UsageError("--plugin needs a path");
            pluginPath = args[++i];
            continue;
        }
        break;
    }
    if (i >= args.size())
        return UsageError("no command given");
    const std::string command = args[i];

    host::PluginModule plugin;
    std::string error;
    if (!plugin.load(pluginPath.empty() ? host::DefaultPluginPath() : pluginPath, error)) {
        std::fprintf(stderr, "targa-host: %s\n", error.c_str());
        return 1;
    }

    if (command == "selectors")
        return RunSelectors(plugin);
    return UsageError("unknown command '" + command + "'");
}
