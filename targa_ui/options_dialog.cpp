// The options dialog: the depth of the RGB file to be written, 16, 24 or 32
// bits per pixel, proposed from the channel count and chosen by the user.

#include "dialogs.h"

namespace {

// The radio button of a depth: 4 for 16, 5 for 24, 6 for 32.
int16_t ItemOfDepth(uint8_t depth)
{
    return static_cast<int16_t>(depth / 8 + 2);
}

void InstallUserItem(DialogPtr dialog, int16_t item, UserItemProcPtr procedure)
{
    int16_t type = 0;
    Handle handle = nullptr;
    Rect box;
    GetDItem(dialog, item, &type, &handle, &box);
    SetDItem(dialog, item, type, reinterpret_cast<Handle>(procedure), &box);
}

// The code for a dialog that cannot be shown: the Resource Manager's, or
// resNotFound when it names none.
int16_t MissingDialogCode()
{
    const OSErr code = ResError();
    return code != noErr ? code : static_cast<int16_t>(resNotFound);
}

} // namespace

extern "C" Boolean GetParameters(GlobalData* globals)
{
    Handle info = globals->params->persistentInfo;
    HLock(info);
    FileLayout* layout = LayoutOf(globals);

    Handle dialogTemplate = GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID);
    if (dialogTemplate == nullptr) {
        globals->result = MissingDialogCode();
        HUnlock(info);
        return kFalse;
    }
    HNoPurge(dialogTemplate);
    CenterDialog(reinterpret_cast<DialogTHndl>(dialogTemplate));
    ModifyWindowKind(globals, reinterpret_cast<DialogTemplate**>(dialogTemplate));

    DialogPtr dialog = GetNewDialog(kOptionsDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    if (dialog == nullptr) {
        globals->result = MissingDialogCode();
        HPurge(dialogTemplate);
        HUnlock(info);
        return kFalse;
    }
    SetWRefCon(dialog, reinterpret_cast<long>(globals));
    InstallUserItem(dialog, kItemOutline, OutlineOK);
    InstallUserItem(dialog, kItemGroupFrame, OutlineGroup);
    CheckRadioButton(dialog, kItem16Bits, kItem32Bits, ItemOfDepth(layout->chosenDepth));
    InitCursor();

    int16_t item = 0;
    do {
        ModalDialog(DialogFilter, &item);
        if (item == kItemOK) {
            if (IsDlgButtonChecked(dialog, kItem16Bits) & 0xFF)
                layout->chosenDepth = 16;
            else if (IsDlgButtonChecked(dialog, kItem24Bits) & 0xFF)
                layout->chosenDepth = 24;
            else
                layout->chosenDepth = 32;
        } else if (item >= kItem16Bits && item <= kItem32Bits) {
            CheckRadioButton(dialog, kItem16Bits, kItem32Bits, item);
        }
    } while (item != kItemOK && item != kItemCancel);

    DisposDialog(dialog);
    HPurge(dialogTemplate);
    HUnlock(info);
    return item == kItemOK ? kTrue : kFalse;
}
