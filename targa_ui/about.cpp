// The About box: dialog 16000, shown until any item ends it.

#include "dialogs.h"

extern "C" void DoAbout(GlobalData*)
{
    Handle dialogTemplate = GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kAboutDialogID);
    // Without its resources the box is not shown; the About step still succeeds.
    if (dialogTemplate == nullptr)
        return;
    HNoPurge(dialogTemplate);
    CenterDialog(reinterpret_cast<DialogTHndl>(dialogTemplate));

    DialogPtr dialog = GetNewDialog(kAboutDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    if (dialog != nullptr) {
        int16_t item = 0;
        ModalDialog(nullptr, &item);
        DisposDialog(dialog);
    }
    HPurge(dialogTemplate);
}
