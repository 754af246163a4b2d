/*
 * Works the toolbox's dialogs from text scripts: it builds the lines for the options dialog, hands
 * them over, and tells the toolbox which resource file to use and which depth buttons are
 * inactive. ScriptOptionsDialog, PresetOptionsDialog and OfferDepthsBut check each depth with
 * DialogDepth before it becomes an item number. The functions that take error set it only when
 * they return false.
 */
#include "host/dialog_script.h"

#include <vector>

#include "host/plugin.h"
#include "toolbox_screen.h"

namespace host {

// The file beside the plug-in: /a/b/x gives /a/b/targa-resources.json. A plug-in path without a
// slash gives the bare file name, looked up in the current directory.
std::string DefaultResourcePath()
{
    std::string path = DefaultPluginPath();
    const auto slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + "targa-resources.json";
}

bool LoadDialogResources(const std::string& path, std::string& error)
{
    const std::string file = path.empty() ? DefaultResourcePath() : path;
    char message[1024];
    if (TBSetResourceFile(file.c_str(), message, sizeof message) != noErr) {
        error = message;
        return false;
    }
    return true;
}

namespace {

// The options dialog (dialog 16001 of the resource file) and its radio
// button for depth: items 4, 5 and 6 for 16, 24 and 32 bits.
constexpr int16_t kOptionsDialog = 16001;
// 16 / 8 + 2 is 4, 24 gives 5 and 32 gives 6. Depth 0 would give 2, which is no depth button, so
// callers keep it out.
int16_t DepthItem(int depth)
{
    return static_cast<int16_t>(depth / 8 + 2);
}

// The click on the options dialog's radio button for depth.
std::string DepthClick(int depth)
{
    return depth != 0 ? "click item " + std::to_string(DepthItem(depth)) + "\n" : "";
}

// Lets 0 through, which stands for no click: the dialog keeps the depth it has.
bool DialogDepth(int depth, std::string& error)
{
    if (depth != 0 && depth != 16 && depth != 24 && depth != 32) {
        error = "depth " + std::to_string(depth) + " is not one the options dialog offers (16, 24 or 32)";
        return false;
    }
    return true;
}

} // namespace

// The snap line comes before the click. Depth 32 without a snapshot gives "click item 6\nkey
// return\n".
std::string OptionsDialogScript(int depth, const std::string& snapshotPath)
{
    std::string script;
    if (!snapshotPath.empty())
        script += "snap " + snapshotPath + "\n";
    return script + DepthClick(depth) + "key return\n";
}

// Only the click, without the return key that OptionsDialogScript() adds; depth 0 passes an empty
// prelude.
bool PresetOptionsDialog(int depth, std::string& error)
{
    if (!DialogDepth(depth, error))
        return false;
    char message[512];
    if (TBSetEventPrelude(DepthClick(depth).c_str(), message, sizeof message) != noErr) {
        error = message;
        return false;
    }
    return true;
}

bool ScriptOptionsDialog(int depth, std::string& error, const std::string& snapshotPath)
{
    if (!DialogDepth(depth, error))
        return false;
    return ScriptDialogs(OptionsDialogScript(depth, snapshotPath), error);
}

// The depths listed are the ones made inactive: 16 and 32 become items 4 and 6. One bad depth
// refuses the whole list before the toolbox is told anything.
bool OfferDepthsBut(const std::vector<int>& depths, std::string& error)
{
    std::vector<int16_t> items;
    for (const int depth : depths) {
        if (depth == 0) {
            error = "depth 0 is not one the options dialog offers (16, 24 or 32)";
            return false;
        }
        if (!DialogDepth(depth, error))
            return false;
        items.push_back(DepthItem(depth));
    }
    if (TBSetInactiveItems(kOptionsDialog, items.data(), static_cast<int16_t>(items.size())) != noErr) {
        error = "the options dialog's depths cannot be set";
        return false;
    }
    return true;
}

bool ScriptDialogs(const std::string& script, std::string& error)
{
    char message[512];
    if (TBSetEventScript(script.c_str(), message, sizeof message) != noErr) {
        error = message;
        return false;
    }
    return true;
}

bool DialogScriptRanOut()
{
    return TBScriptRanOut() != 0;
}

} // namespace host
