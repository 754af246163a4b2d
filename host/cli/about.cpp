// targa-host about: shows the plug-in's About box (selector 0). Without a
// person at the screen, an event script dismisses it: Return by default;
// with --interactive it is shown in a window until the person closes it.
// Also the options the dialog commands share.

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "command_line.h"
#include "commands.h"
#include "host/interrupts.h"
#include "progress.h"
#include "host/dialog_script.h"
#include "host/session.h"
#include "toolbox_screen.h"
#include "toolbox_window.h"

namespace cli {

// Returns 1 when the option was taken, 0 when it is not a dialog option so the caller may try its
// own, and the usage error's status otherwise. ParseDialogCommand tells these apart, so a new case
// must keep to them.
int TakeDialogOption(Opt id, const std::string& value, DialogSetup& setup)
{
    switch (id) {
    case Opt::Interactive:
        setup.interactive = true;
        return 1;
    case Opt::Snapshot:
        setup.snapshot = value;
        return 1;
    case Opt::Resources:
        setup.resources = value;
        return 1;
    case Opt::Script:
        setup.script = value;
        setup.scriptGiven = true;
        return 1;
    case Opt::HostSignature:
        if (value.size() != 4)
            return UsageError("--host-signature wants four characters, not '" + value + "'");
        setup.hostSignature = TB_FOURCC(value[0], value[1], value[2], value[3]);
        return 1;
    case Opt::SystemVersion: {
        char* end = nullptr;
        const long version = std::strtol(value.c_str(), &end, 0);
        // Base 0 lets the prefix choose the radix: 0x0755 gives 1877, while 0755 is read as octal
        // and gives 493. The end pointer catches text without digits and trailing characters, so
        // 12x is refused, and the value must fit in 16 bits.
        if (end == value.c_str() || *end != '\0' || version < 0 || version > 0xFFFF)
            return UsageError("--system-version wants a number such as 0x0755, not '" + value + "'");
        // Takes effect during parsing and is not kept in setup.
        TBSetSystemVersion(static_cast<int32_t>(version));
        return 1;
    }
    default:
        return 0;
    }
}

// Returns 0 when the command may go on, otherwise the status to exit with. The shared dialog
// options are tried first; own sees only what they leave.
int ParseDialogCommand(const char* command, const std::vector<std::string>& args, DialogSetup& setup,
                       const std::function<int(Opt id, const std::string& value)>& own)
{
    std::vector<std::string> operands;
    const int status = ParseArgs(*FindCommand(command), args, operands,
                                 [&](Opt id, const std::string& value, const std::string&) {
                                     const int taken = TakeDialogOption(id, value, setup);
                                     if (taken == 2)
                                         return 2;
                                     // Taken is 1 in TakeDialogOption's terms but 0, carry on, in
                                     // the parser's. The test of own matters because RunAbout
                                     // passes nullptr, and calling an empty std::function throws.
                                     return taken == 1 || !own ? 0 : own(id, value);
                                 });
    if (status != 0)
        return status;
    if (!operands.empty())
        return UsageError(std::string(command) + " takes no files, not '" + operands[0] + "'");
    // Checked after all arguments are parsed, so the order of the two options makes no difference.
    if (setup.interactive && setup.scriptGiven)
        return UsageError(std::string(command) + ": --interactive and --script cannot go together");
    return 0;
}

// Must run before the plug-in is called, since it sets up what will answer the dialog: a window
// when interactive, otherwise the given script or defaultScript. On failure it has already printed
// the reason.
bool PrepareDialogs(const char* command, DialogSetup& setup, const std::string& defaultScript)
{
    std::string error;
    if (!host::LoadDialogResources(setup.resources, error)) {
        std::fprintf(stderr, "targa-host: %s: %s\n", command, error.c_str());
        return false;
    }
    if (setup.interactive)
        return OpenDialogWindow(command, setup.windowTitle, setup.snapshot);
    std::string script = setup.scriptGiven ? setup.script : defaultScript;
    // The snapshot goes first, before the script's own events can dismiss the dialog. For about
    // with the snapshot a.png, the script becomes "snap a.png", then "key return".
    if (!setup.snapshot.empty())
        script = "snap " + setup.snapshot + "\n" + script;
    if (!host::ScriptDialogs(script, error)) {
        std::fprintf(stderr, "targa-host: %s: %s\n", command, error.c_str());
        return false;
    }
    return true;
}

bool OpenDialogWindow(const char* command, const std::string& title, const std::string& snapshot)
{
    char message[512];
    if (TBOpenWindowFrontEnd(nullptr, title.c_str(), message, sizeof message) != noErr) {
        std::fprintf(stderr, "targa-host: %s: --interactive: %s\n", command, message);
        return false;
    }
    TBSetWindowSnapshot(snapshot.c_str());
    return true;
}

// Reports how the window ended, then takes it down. A lost connection or a closed window is only
// reported; false comes from a failed snapshot alone.
bool CloseDialogWindow(const char* command, const char* what)
{
    if (TBWindowConnectionLost())
        std::fprintf(stderr, "targa-host: %s: the connection to the display was lost; %s was cancelled\n", command,
                     what);
    else if (TBWindowFrontEndClosed())
        std::fprintf(stderr, "targa-host: %s: the window was closed; %s was cancelled\n", command, what);
    // Copied into a string before the reset and the close, so the message outlives both.
    const std::string snapshotError = TBWindowSnapshotError();
    TBSetWindowSnapshot(nullptr);
    TBCloseWindowFrontEnd();
    if (!snapshotError.empty()) {
        std::fprintf(stderr, "targa-host: %s: %s\n", command, snapshotError.c_str());
        return false;
    }
    return true;
}

// Counterpart of PrepareDialogs, called once the plug-in has returned. A script that ran out
// prints a notice but still gives true, as a cancelled dialog is not a failure here.
bool FinishDialogs(const char* command, const DialogSetup& setup, const char* what)
{
    if (setup.interactive)
        return CloseDialogWindow(command, what);
    if (!setup.snapshot.empty() && *TBScriptSnapshotError() != '\0') {
        std::fprintf(stderr, "targa-host: %s: %s\n", command, TBScriptSnapshotError());
        return false;
    }
    if (host::DialogScriptRanOut())
        std::fprintf(stderr, "targa-host: %s: the event script ran out; %s was cancelled\n", command, what);
    return true;
}

// FinishDialogs runs for its messages and to close the window; its result is dropped because the
// signal decides the exit status.
int DialogInterrupted(const char* command, const DialogSetup& setup, const char* what)
{
    (void)FinishDialogs(command, setup, what);
    const int status = host::InterruptExitStatus();
    const int signal = host::InterruptSignal();
    std::fprintf(stderr, "targa-host: %s: %s; %s was cancelled\n", command,
                 signal == SIGTERM ? "terminated" : signal == SIGHUP ? "hung up" : "interrupted", what);
    return status;
}

int RunAbout(Context& context)
{
    DialogSetup setup;
    setup.windowTitle = "About the TGA plug-in";
    if (const int status = ParseDialogCommand("about", context.args, setup, nullptr); status != 0)
        return status;
    if (!PrepareDialogs("about", setup, "key return\n"))
        return 1;

    // Taken before the call so that a rise in the count proves a dialog was shown; a result of 0
    // alone does not.
    const int32_t modalBefore = TBModalDialogCount();
    short result = 0;
    {
        // The inner block ends the session before the outcome is examined and the window closed.
        host::PluginSession session(context.plugin);
        session.params().hostSignature = setup.hostSignature;
        result = session.call(kSelectorAbout);
    }

    // Tested before the result, so that an interrupted box is reported as cancelled and not as a
    // failed About step.
    if (host::Interrupted())
        return DialogInterrupted("about", setup, "the About box");
    if (result != 0) {
        std::fprintf(stderr, "targa-host: about: the plug-in's About step failed (result %d)\n", result);
        return 1;
    }
    if (TBModalDialogCount() == modalBefore) {
        std::fprintf(stderr, "targa-host: about: %s: no About box was shown: the file lacks dialog 16000 or its items\n",
                     TBResourceFilePath());
        return 1;
    }
    if (!FinishDialogs("about", setup, "the About box"))
        return 1;
    std::printf("About box closed\n");
    return 0;
}

} // namespace cli
