// The commands of targa-host, one file each (convert and batch share the
// convert_*.cpp files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/document.h"
#include "host/plugin.h"
#include "messages.h"

namespace cli {

enum class Opt; // command_line.h

// What every command gets: its own arguments (after the command word) and
// the loaded plug-in. A command returns the process's exit status:
// 0 success, 1 failure (after one line on stderr naming the file, what was
// wrong and the plug-in's result code), 2 usage error, 130 interrupted
// (Ctrl-C), 143 terminated (SIGTERM).
struct Context {
    std::vector<std::string> args;
    const host::PluginModule& plugin;
};

using CommandProc = int (*)(Context& context);

// Each command reads its arguments by its row of the command table
// (command_line.h), which also holds its help.
int RunSelectors(Context& context);

// opening and converting files
int RunConvert(Context& context);
int RunBatch(Context& context);
int RunInfo(Context& context);

// the dialogs
int RunAbout(Context& context);
int RunOptions(Context& context);

// What the dialog commands share: the options every one of them takes
// (--snapshot, --resources, --script, --host-signature, --system-version)
// and their effect on the stand-in.
struct DialogSetup {
    std::string snapshot;
    std::string resources;
    std::string script;
    bool scriptGiven = false;
    uint32_t hostSignature = host::kSignature;
    bool interactive = false; // --interactive: a window and a person answer the dialog
    std::string windowTitle;  // what the window is for, as its title says
};
// Takes one of the options every dialog command shares (as ParseArgs gives
// it); returns 1 when taken, 0 when id is not one of them, 2 after a usage
// error was printed.
int TakeDialogOption(Opt id, const std::string& value, DialogSetup& setup);
// Reads a dialog command's arguments by its row of the command table: the
// shared options, then own for the command's own (null: none); no files.
// 0, or the usage error's status.
int ParseDialogCommand(const char* command, const std::vector<std::string>& args, DialogSetup& setup,
                       const std::function<int(Opt id, const std::string& value)>& own);
// Loads the resource file and queues the script; false after printing the
// error (status 1).
bool PrepareDialogs(const char* command, DialogSetup& setup, const std::string& defaultScript);
// After the plug-in's call: reports a failed snapshot (false) or a script
// that ran out (a notice; true).
bool FinishDialogs(const char* command, const DialogSetup& setup, const char* what);
// --interactive: opens the window that shows the dialogs, titled with what
// it is for, and takes the person's mouse and keys (with a snapshot path, a
// picture of the stand-in's screen is kept in that PNG file as it changes).
// False after one line on stderr when there is no display.
bool OpenDialogWindow(const char* command, const std::string& title, const std::string& snapshot);
// Closes that window; reports a window closed or a display lost (a notice
// naming what was cancelled) and a failed snapshot (false).
bool CloseDialogWindow(const char* command, const char* what);
// After Ctrl-C or SIGTERM while a dialog command ran: closes the window (as
// FinishDialogs), says what was cancelled and returns 130 or 143.
int DialogInterrupted(const char* command, const DialogSetup& setup, const char* what);

} // namespace cli
