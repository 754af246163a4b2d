// The host's checks of a plug-in's answers on saving: a band the plug-in
// names outside the strip it was lent stops the save, is blamed on the step
// that named it, and Write Finish still runs. The plug-in here is the real
// module behind an entry point that spoils one answer. Also when a save
// calls the host back around its dialog.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "host/dialog_script.h"
#include "host/document.h"
#include "host/plugin.h"
#include "host/session.h"
#include "toolbox_screen.h"

namespace {

// The real module, and the selector after whose answer the band moves.
const host::PluginModule* gReal = nullptr;
short gSpoilAfter = -1;
int gFinishCalls = 0;

void SpoilingEntry(short selector, HostParamBlock* params, long* globalsSlot, short* result)
{
    *result = gReal->call(selector, params, globalsSlot);
    if (selector == kSelectorWriteFinish)
        ++gFinishCalls;
    // A band 1 MiB past the start of the strip: far outside a 64 KiB buffer.
    if (selector == gSpoilAfter && *result == 0 && params->pixelData != nullptr)
        params->pixelData = params->pixelData + (1 << 20);
}

TEST(HostChecks, ABandOutsideTheStripIsBlamedOnTheStepThatNamedIt)
{
    ASSERT_TRUE(testutil::TestPlugin().loaded());
    gReal = &testutil::TestPlugin();
    const host::PluginModule spoiling(&SpoilingEntry);
    testutil::TempDir dir;
    for (const short step : {short{kSelectorWriteStart}, short{kSelectorWriteContinue}}) {
        SCOPED_TRACE("spoiled after selector " + std::to_string(step));
        gSpoilAfter = step;
        gFinishCalls = 0;
        host::Document document;
        // Gray, 8-bit: no options dialog; tall enough for two bands.
        document.resize(modeGrayscale, 300, 300, 1);
        host::PluginSession session(spoiling);
        int32_t size = 0;
        const host::Outcome outcome = host::SaveDocumentFile(session, dir.file("out.tga"), document, size);
        EXPECT_EQ(outcome.code, paramErr) << outcome.describe();
        EXPECT_EQ(outcome.selector, step) << outcome.describe();
        EXPECT_NE(outcome.detail.find("outside the strip"), std::string::npos) << outcome.detail;
        EXPECT_EQ(gFinishCalls, 1);
        EXPECT_EQ(session.services().liveBuffers(), 0u);
    }
}

// Every selector the real module is called with, in order; the host's
// call after the dialog is entered as kAfterOptions.
constexpr short kAfterOptions = -1;
std::vector<short> gCalls;

void RecordingEntry(short selector, HostParamBlock* params, long* globalsSlot, short* result)
{
    gCalls.push_back(selector);
    *result = gReal->call(selector, params, globalsSlot);
}

TEST(HostChecks, TheDialogsWindowCanGoBeforeAnythingIsPlannedOrWritten)
{
    ASSERT_TRUE(testutil::TestPlugin().loaded());
    gReal = &testutil::TestPlugin();
    const host::PluginModule recording(&RecordingEntry);
    testutil::TempDir dir;
    std::string error;
    ASSERT_TRUE(host::LoadDialogResources("", error)) << error;
    TBSetDelaySleeps(kFalse);
    const struct {
        const char* answer;
        int16_t code;
        std::vector<short> calls; // the first calls of the save, the host's own among them
        bool ends;                // nothing comes after them
    } cases[] = {
        {"key return",
         0,
         {kSelectorOptionsPrepare, kSelectorOptionsStart, kSelectorOptionsContinue, kSelectorOptionsFinish,
          kAfterOptions, kSelectorEstimatePrepare, kSelectorEstimateStart, kSelectorEstimateContinue,
          kSelectorEstimateFinish, kSelectorWritePrepare, kSelectorWriteStart},
         false},
        {"key escape",
         kErrCancelled,
         {kSelectorOptionsPrepare, kSelectorOptionsStart, kSelectorOptionsFinish, kAfterOptions},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        host::Document document;
        document.resize(modeRGB, 4, 4, 3);
        host::PluginSession session(recording);
        host::SaveOptions options;
        options.beforeOptionsStart = [&c, &error] { ASSERT_TRUE(host::ScriptDialogs(c.answer, error)) << error; };
        options.afterOptions = [] { gCalls.push_back(kAfterOptions); };
        gCalls.clear();
        int32_t size = 0;
        const host::Outcome outcome = host::SaveDocumentFile(session, dir.file("out.tga"), document, size, options);
        EXPECT_EQ(outcome.code, c.code) << outcome.describe();
        if (!c.ends && gCalls.size() > c.calls.size())
            gCalls.resize(c.calls.size());
        EXPECT_EQ(gCalls, c.calls);
    }
}

} // namespace
