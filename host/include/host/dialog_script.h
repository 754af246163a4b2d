// Running the plug-in's dialogs without a person: the host-side resource
// file, and event scripts that answer the About box and the options dialog.
#pragma once

#include <string>
#include <vector>

namespace host {

// The resource file beside the running program: targa-resources.json.
std::string DefaultResourcePath();

// Hands the resource file to the Toolbox stand-in (the default one when path
// is empty). On failure returns false with a message naming the file and
// the place that is wrong.
bool LoadDialogResources(const std::string& path, std::string& error);

// The script that answers the options dialog: a click on the radio button
// for depth (16, 24 or 32) and then Return; depth 0 gives Return alone, which
// accepts the proposal. A snapshot path, when given, takes a picture of the
// dialog as it first appears.
std::string OptionsDialogScript(int depth, const std::string& snapshotPath = "");

// Queues OptionsDialogScript(depth, snapshotPath) on the event queue; false
// with a message for a depth other than 0, 16, 24 or 32.
bool ScriptOptionsDialog(int depth, std::string& error, const std::string& snapshotPath = "");

// Sets the options dialog to depth (16, 24 or 32; 0 leaves the proposal)
// before whoever answers it sees it: the person at the window, or a script.
bool PresetOptionsDialog(int depth, std::string& error);

// Shows the options dialog's radio buttons for depths (16, 24 or 32)
// inactive in the dialogs made from now on: dimmed, and neither a click nor
// the keyboard chooses them, so that a person can choose only a depth the
// host can save. Until the next call; none offers every depth again. False
// with a message for a depth other than 16, 24 or 32.
bool OfferDepthsBut(const std::vector<int>& depths, std::string& error);

// Queues a script of the grammar that toolbox_screen.h describes.
bool ScriptDialogs(const std::string& script, std::string& error);

// True when a dialog ended because its script ran out (it was cancelled).
bool DialogScriptRanOut();

} // namespace host
