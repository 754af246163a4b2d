// plug-in-targa-about (Help > About the TGA Plug-in): the plug-in's About
// box, run by its own selector, in a window on GIMP's display.

#include "adapter.h"
#include "host/dialog_script.h"
#include "host/session.h"
#include "toolbox_screen.h"

namespace gimpfront {

Answer ShowAbout(Gimp& gimp)
{
    host::PluginModule module;
    std::string error;
    if (!LoadTargaPlugin(module, error))
        return Failure(error);
    if (!host::LoadDialogResources("", error))
        return Failure(error);
    if (!OpenDialogWindow(gimp, "About the TGA Plug-in", error))
        return Failure("the About box cannot be shown: " + error);
    const int32_t modalBefore = TBModalDialogCount();
    int16_t result = 0;
    {
        host::PluginSession session(module);
        result = session.call(kSelectorAbout);
    }
    CloseDialogWindow();
    if (result != 0)
        return Failure("the plug-in's About step failed (result " + std::to_string(result) + ")");
    if (TBModalDialogCount() == modalBefore)
        return Failure(std::string(TBResourceFilePath()) + ": no About box was shown: the file lacks dialog 16000");
    return {};
}

} // namespace gimpfront
