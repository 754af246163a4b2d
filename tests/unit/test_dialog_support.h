// What the dialog tests share: the stand-in set to a known state, the
// project's resource file or a changed copy of it, and event scripts.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "../../targa_ui/dialogs.h"
#include "fixtures.h"
#include "toolbox_control.h"
#include "toolbox_screen.h"

namespace dialogtest {

// TARGA_SOURCE_DIR must be defined by the build as a string; wrapping it in std::string makes the
// + a string join.
inline std::string ProjectResourcePath()
{
    return std::string(TARGA_SOURCE_DIR) + "/resources/targa-resources.json";
}

// Parses the file anew on each call, so a test may change its copy freely. A missing or broken
// file makes parse throw, which gtest reports as a failure.
inline nlohmann::json ProjectResources()
{
    std::ifstream in(ProjectResourcePath());
    return nlohmann::json::parse(in);
}

// The resource in a document, by type and id; null when absent.
inline nlohmann::json* FindResource(nlohmann::json& document, const std::string& type, int id)
{
    // The result points into the document itself: edits through it change the document, and adding
    // or removing resources can leave it dangling.
    for (nlohmann::json& r : document["resources"])
        if (r["type"] == type && r["id"] == id)
            return &r;
    return nullptr;
}

// Removes the first match only and does nothing when there is none.
inline void RemoveResource(nlohmann::json& document, const std::string& type, int id)
{
    nlohmann::json& list = document["resources"];
    for (auto it = list.begin(); it != list.end(); ++it)
        if ((*it)["type"] == type && (*it)["id"] == id) {
            // Erasing invalidates the iterator, so the function returns at once instead of going
            // on with the loop.
            list.erase(it);
            return;
        }
}

// The settings made here are global and outlast a test, so SetUp puts them in a known state and
// TearDown undoes what a test may have changed.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TBSetDelaySleeps(kFalse);
        ASSERT_EQ(TBSetScreenSize(640, 480), noErr);
        TBSetSystemVersion(0x0755);
        TBSetGestaltFailure(kFalse);
        UseResourceFile(ProjectResourcePath());
        Script("");
    }

    void TearDown() override
    {
        // A test stopped by an ASSERT leaves its dialogs open; they are disposed from the front
        // until no window remains.
        while (TBFrontWindow() != nullptr)
            DisposDialog(TBFrontWindow());
        TBSetHiliteObserver(nullptr);
        TBSetInactiveItems(0, nullptr, 0);
        TBSetSystemVersion(0x0755);
        TBSetGestaltFailure(kFalse);
        TBClearScriptRanOut();
    }

    void UseResourceFile(const std::string& path)
    {
        // A failed ASSERT leaves only this helper; the calling test runs on, though it is marked
        // failed.
        char message[512];
        ASSERT_EQ(TBSetResourceFile(path.c_str(), message, sizeof message), noErr) << message;
    }

    void UseResources(const nlohmann::json& document)
    {
        // The name is fixed, so a second call in one test overwrites the first document.
        const std::string path = harness.dir.file("resources.json");
        std::ofstream(path) << document.dump(2);
        UseResourceFile(path);
    }

    void Script(const std::string& script)
    {
        char message[512];
        ASSERT_EQ(TBSetEventScript(script.c_str(), message, sizeof message), noErr) << message;
    }

    // The options dialog as GetParameters makes it, before its user items
    // and buttons are set up.
    DialogPtr OpenOptionsDialog()
    {
        Handle tmpl = GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID);
        EXPECT_NE(tmpl, nullptr);
        if (tmpl == nullptr)
            return nullptr;
        // CenterDialog changes the loaded template. Left purgeable, it could be read afresh from
        // the file before GetNewDialog uses it, and the new position would be lost.
        HNoPurge(tmpl);
        CenterDialog(reinterpret_cast<DialogTHndl>(tmpl));
        DialogPtr dialog = GetNewDialog(kOptionsDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
        HPurge(tmpl);
        return dialog;
    }

    // Only meaningful for control items; for other kinds the handle is not a control and must not
    // be used as one.
    static ControlHandle ControlOf(DialogPtr dialog, int16_t item)
    {
        int16_t type = 0;
        Handle handle = nullptr;
        Rect box;
        GetDItem(dialog, item, &type, &handle, &box);
        return reinterpret_cast<ControlHandle>(handle);
    }

    static int16_t ValueOf(DialogPtr dialog, int16_t item) { return GetCtlValue(ControlOf(dialog, item)); }

    static int16_t TypeOf(DialogPtr dialog, int16_t item)
    {
        int16_t type = 0;
        Handle handle = nullptr;
        Rect box;
        GetDItem(dialog, item, &type, &handle, &box);
        return type;
    }

    // A three-channel RGB image: the kind the options dialog runs for.
    void UseRgbImage()
    {
        harness.params.colorMode = modeRGB;
        harness.params.channelCount = 3;
    }

    static Rect ContentOf(DialogPtr dialog)
    {
        Rect content;
        TBWindowFrame(dialog, &content, nullptr);
        return content;
    }

    // Built anew for each test; its directory holds the files the tests write.
    testutil::PluginHarness harness;
};

} // namespace dialogtest
