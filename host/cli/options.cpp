// targa-host options: runs the Options phase on a blank document, as a save
// would before it plans the file, and prints the depth chosen. An event
// script answers the dialog: a click on the depth's radio button when
// --depth is given, then Return.

#include <cstdio>
#include <cstdlib>

#include "command_line.h"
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

int RunOptions(Context& context)
{
    DialogSetup setup;
    setup.windowTitle = "TGA save options";
    long mode = modeRGB;
    long channels = -1;
    long depth = 0;
    const int status = ParseDialogCommand("options", context.args, setup, [&](Opt id, const std::string& value) {
        if (id == Opt::Channels) {
            channels = std::strtol(value.c_str(), nullptr, 10);
        } else if (id == Opt::Depth) {
            depth = std::strtol(value.c_str(), nullptr, 10);
        } else if (id == Opt::Mode) {
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            if (value == "gray" || value == "grayscale")
                mode = modeGrayscale;
            else if (value == "indexed")
                mode = modeIndexed;
            else if (value == "rgb")
                mode = modeRGB;
            else if (!value.empty() && *end == '\0' && number >= -32768 && number <= 32767)
                mode = number;
            else
                return UsageError("--mode wants gray, indexed, rgb or a mode number, not '" + value + "'");
        }
        return 0;
    });
    if (status != 0)
        return status;
    if (setup.interactive && depth != 0)
        return UsageError("options: --depth and --interactive cannot go together: the user chooses the depth");
    // As convert refuses it: a gray or indexed image has no depth to choose.
    if (depth != 0 && (mode == modeGrayscale || mode == modeIndexed))
        return UsageError(std::string("options: --depth applies to RGB documents (--mode rgb): ") +
                          (mode == modeGrayscale ? "a grayscale" : "an indexed") +
                          " image is saved at 8 bits per pixel");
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
