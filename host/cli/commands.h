// The commands of targa-host, one file each.
#pragma once

#include <string>
#include <vector>

#include "host/plugin.h"

namespace cli {

// What every command gets: its own arguments (after the command word) and
// the loaded plug-in. A command returns the process's exit status:
// 0 success, 1 failure (after one line on stderr naming the file, what was
// wrong and the plug-in's result code), 2 usage error, 130 interrupted.
struct Context {
    std::vector<std::string> args;
    const host::PluginModule& plugin;
};

using CommandProc = int (*)(Context& context);

struct Command {
    const char* name;
    const char* synopsis; // one line for the usage text
    CommandProc run;
};

// Prints "targa-host: MESSAGE" and the usage to stderr; returns 2.
int UsageError(const std::string& message);

int RunSelectors(Context& context);

// opening and converting files

// the dialogs


} // namespace cli
