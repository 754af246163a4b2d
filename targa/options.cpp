// Options Start: the depth of an RGB file to be written, asked in the
// options dialog and kept in the document's layout record.

#include "../targa_ui/dialogs.h"

extern "C" void DoOptionsStart(GlobalData* globals)
{
    HostParamBlock* params = globals->params;
    params->pixelData = nullptr;

    const uint16_t mode = static_cast<uint16_t>(params->colorMode);
    if (mode != modeGrayscale && mode != modeIndexed && mode != modeRGB) {
        globals->result = kErrUnsupported;
        return;
    }
    if (params->persistentInfo == nullptr && AllocateRevertInfo(globals) != noErr)
        return;

    Handle info = params->persistentInfo;
    HLock(info);
    FileLayout* layout = LayoutOf(globals);
    if (mode == modeRGB) {
        // The proposal: 8 bits for each channel, from the count's low byte.
        layout->chosenDepth = static_cast<uint8_t>((params->channelCount & 0xFF) * 8);
        if (GetParameters(globals) & 0xFF)
            layout->depthChosen = 1;
        else if (globals->result == noErr)
            globals->result = kErrCancelled;
    }
    HUnlock(info);
}
