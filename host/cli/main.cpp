// targa-host: the command-line host through which people use the Targa
// plug-in. The commands and their options are the command table's
// (command_table.cpp).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "commands.h"
#include "host/interrupts.h"

namespace {

// targa-host help [COMMAND].
int Help(const std::vector<std::string>& args)
{
    const cli::Command& help = *cli::FindCommand("help");
    std::vector<std::string> operands;
    const int status =
        cli::ParseArgs(help, args, operands, [](cli::Opt, const std::string&, const std::string&) { return 0; });
    if (status == cli::kHelpAsked) {
        cli::PrintHelp(help, stdout);
        return 0;
    }
    if (status != 0)
        return status;
    if (operands.size() > 1)
        return cli::UsageError("help takes one command");
    if (operands.empty()) {
        cli::PrintProgramHelp(stdout);
        return 0;
    }
    const cli::Command* command = cli::FindCommand(operands[0]);
    if (command == nullptr)
        return cli::UsageError("help: unknown command '" + operands[0] + "'");
    cli::PrintHelp(*command, stdout);
    return 0;
}

int Run(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string pluginPath;
    bool version = false;
    std::vector<std::string> operands;
    std::size_t at = 0;
    const int status = cli::ParseArgs(
        cli::Program(), args, operands,
        [&](cli::Opt id, const std::string& value, const std::string&) {
            if (id == cli::Opt::Plugin)
                pluginPath = value;
            else if (id == cli::Opt::Version)
                version = true;
            return 0;
        },
        true, &at);
    if (status == cli::kHelpAsked) {
        cli::PrintProgramHelp(stdout);
        return 0;
    }
    if (status != 0)
        return status;
    if (version) {
        std::printf("targa-host %s\n", TARGA_VERSION);
        return 0;
    }
    if (at >= args.size())
        return cli::UsageError("no command given");
    const std::string& name = args[at];
    const cli::Command* command = cli::FindCommand(name);
    if (command == nullptr)
        return cli::UsageError("unknown command '" + name + "'");
    cli::SetCurrentCommand(name);
    const std::vector<std::string> commandArgs(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());
    if (command->run == nullptr)
        return Help(commandArgs);

    // A command's own --help needs no plug-in.
    if (cli::HelpAsked(*command, commandArgs)) {
        cli::PrintHelp(*command, stdout);
        return 0;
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

// A batch of at least this many words after its name runs with every
// function of every library bound at start (LD_BIND_NOW). The program's own
// calls are bound at start already; the libraries' calls among themselves
// (libpng's into zlib, libstdc++'s into the C library) are bound at their
// first call, which in a batch is in each file's process, again for every
// file, a page fault and a symbol lookup each. Bound once in the batch,
// before any fork, every child finds them bound. That costs one more start
// of the program (a few milliseconds), which a batch of a few files would
// not win back.
constexpr int kBindNowWords = 64;

// Runs the program again, bound at start, when it is a batch of many files;
// returns (and the program goes on as it is) when it is not, when it was
// started so already, or when it cannot be run again. Before anything else,
// handlers included: a signal that comes first acts as it would on a
// program that has not started.
void BindAtStartForABatch(int argc, char** argv)
{
    if (std::getenv("LD_BIND_NOW") != nullptr)
        return;
    int at = 1;
    while (at < argc && argv[at][0] == '-') // the program's own options, before the command
        at += std::strcmp(argv[at], "--plugin") == 0 ? 2 : 1;
    if (at >= argc || std::strcmp(argv[at], "batch") != 0 || argc - at - 1 < kBindNowWords)
        return;
    if (setenv("LD_BIND_NOW", "1", 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    unsetenv("LD_BIND_NOW");
}

} // namespace

int main(int argc, char** argv)
{
    BindAtStartForABatch(argc, argv);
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
