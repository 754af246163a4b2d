// targa-host options: runs the Options phase on a blank document, as a save
// would before it plans the file, and prints the depth chosen. An event
// script answers the dialog: a click on the depth's radio button when
// --depth is given, then Return.

#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "host/interrupts.h"
#include "progress.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/session.h"
// The layout record is the plug-in's; this command reads it only to show
// the user what the plug-in recorded.
#include "targa_host.h"
#include "toolbox_screen.h"

namespace cli {

namespace {

bool ParseNumber(const std::string& text, long lo, long hi, long& out)
{
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < lo || value > hi)
        return false;
    out = value;
    return true;
}

} // namespace

int RunOptions(Context& context)
{
    DialogSetup setup;
    setup.windowTitle = "TGA save options";
    long mode = modeRGB;
    long channels = -1;
    long depth = 0;
    for (std::size_t i = 0; i < context.args.size(); ++i) {
        int status = 0;
        const int taken = TakeDialogOption(context.args, i, setup, status);
        if (taken < 0)
            return status;
        if (taken > 0)
            continue;
        const std::string& a = context.args[i];
        if (i + 1 >= context.args.size() || (a != "--mode" && a != "--channels" && a != "--depth"))
            return UsageError(a == "--mode" || a == "--channels" || a == "--depth" ? a + " needs a value"
                                                                                 : "options: unknown option '" + a + "'");
        const std::string& value = context.args[++i];
        if (a == "--mode") {
            if (value == "gray" || value == "grayscale")
                mode = modeGrayscale;
            else if (value == "indexed")
                mode = modeIndexed;
            else if (value == "rgb")
                mode = modeRGB;
            else if (!ParseNumber(value, -32768, 32767, mode))
                return UsageError("--mode wants gray, indexed, rgb or a mode number, not '" + value + "'");
        } else if (a == "--channels") {
            if (!ParseNumber(value, 1, 56, channels))
                return UsageError("--channels wants a number from 1 to 56, not '" + value + "'");
        } else if (!ParseNumber(value, 16, 32, depth) || (depth != 16 && depth != 24 && depth != 32)) {
            return UsageError("--depth wants 16, 24 or 32, not '" + value + "'");
        }
    }
    if (setup.interactive && depth != 0)
        return UsageError("options: --depth and --interactive cannot go together: the user chooses the depth");
    if (channels < 0)
        channels = mode == modeRGB ? 3 : 1;
    if (!PrepareDialogs("options", setup, host::OptionsDialogScript(static_cast<int>(depth))))
        return 1;

    // A blank one-pixel document of the mode and channels asked for.
    host::Document document;
    document.resize(static_cast<int16_t>(mode), 1, 1, static_cast<int32_t>(channels));
    host::SaveOptions options;
    options.hostSignature = setup.hostSignature;
    short result = 0;
    {
        host::PluginSession session(context.plugin);
        result = host::RunOptions(session, document, options).code;
    }
    FileLayout layout{};
    const FileLayout* recorded = ViewFileLayout(document.persistentInfo());
    const bool haveLayout = recorded != nullptr;
    if (haveLayout)
        layout = *recorded;

    if (host::Interrupted())
        return DialogInterrupted("options", setup, "the options dialog");
    if (!FinishDialogs("options", setup, "the options dialog"))
        return 1;
    if (result == kErrCancelled) {
        std::printf("cancelled\n");
        return 0;
    }
    if (result == resNotFound) {
        std::fprintf(stderr,
                     "targa-host: options: %s: the options dialog cannot be shown: dialog 16001 or its items are "
                     "missing (result %d)\n",
                     TBResourceFilePath(), result);
        return 1;
    }
    if (result != 0) {
        std::fprintf(stderr, "targa-host: options: Options Start failed (result %d%s)\n", result,
                     result == kErrUnsupported ? ": colour mode not supported" : "");
        return 1;
    }
    if (mode != modeRGB) {
        std::printf("no dialog: %s images are written with 8 bits/pixel\n",
                    mode == modeGrayscale ? "grayscale" : "indexed");
        return 0;
    }
    if (!haveLayout || layout.depthChosen == 0) {
        std::fprintf(stderr, "targa-host: options: the plug-in recorded no depth\n");
        return 1;
    }
    std::printf("depth %d\n", layout.chosenDepth);
    return 0;
}

} // namespace cli
