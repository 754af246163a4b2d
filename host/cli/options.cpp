// targa-host options: runs the Options phase on a blank document, as a save
// would before it plans the file, and prints the depth chosen. An event
// script answers the dialog: a click on the depth's radio button when
// --depth is given, then Return.

#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "progress.h"
#include "host/dialog_script.h"
#include "host/services.h"
// The layout record is the plug-in's and opaque to a host; this command
// reads it only to show the user what the plug-in recorded.
#include "../../targa/targa.h"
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
    InterruptGuard interrupt;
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

    HostParamBlock params{};
    host::HostServices services;
    services.install(params);
    params.hostSignature = setup.hostSignature;
    params.colorMode = static_cast<int16_t>(mode);
    params.channelCount = static_cast<int16_t>(channels);
    params.channelDepth = 8;
    params.imageRows = 1;
    params.imageCols = 1;
    long globals = 0;

    // The Options phase as a host runs it: the Finish runs whenever the Start did.
    short result = context.plugin.call(kSelectorOptionsPrepare, &params, &globals);
    if (result == 0) {
        result = context.plugin.call(kSelectorOptionsStart, &params, &globals);
        const short finish = context.plugin.call(kSelectorOptionsFinish, &params, &globals);
        if (result == 0)
            result = finish;
    }
    FileLayout layout{};
    const bool haveLayout = params.persistentInfo != nullptr;
    if (haveLayout)
        layout = *reinterpret_cast<FileLayout*>(*params.persistentInfo);
    if (globals != 0)
        DisposeHandle(reinterpret_cast<Handle>(globals));

    if (InterruptGuard::interrupted())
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
