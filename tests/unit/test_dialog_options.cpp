// Options Start and the options dialog, driven by event scripts: the
// proposal, the choice, cancelling, the quiet pass for one-channel images,
// refused colour modes, and the dialog's resources going missing.

#include <vector>

#include "host/dialog_script.h"
#include "test_dialog_support.h"

namespace {

using dialogtest::DialogTest;

// What the host saw of the dialog while it was up: the radio buttons'
// values and the dialog's place and window kind, at each null event.
struct Seen {
    // Values of items 4, 5 and 6 in that order, so {0, 1, 0} means that only item 5 is on.
    std::vector<int16_t> radios;
    Rect content{};
    int16_t procID = 0;
};

// Records the dialog from inside the event loop. The sink runs only when the host gets an event,
// so a test that reads seen needs a pause in its script to bring a null event. "pause 1" gives
// one, and where it stands in the script decides which state is recorded.
class OptionsTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        UseRgbImage();
        // Set once per test and kept for its runs. A test that puts its own sink here gets nothing
        // more in seen.
        harness.services.eventSink = [this](EventRecord* event) {
            if (event->what != nullEvent)
                return;
            DialogPtr front = TBFrontWindow();
            Seen s;
            // Read straight from the live controls, because the dialog is gone by the time the
            // step returns and the test can look.
            s.radios = {ValueOf(front, 4), ValueOf(front, 5), ValueOf(front, 6)};
            TBWindowFrame(front, &s.content, &s.procID);
            seen.push_back(s);
        };
    }

    // Returns the step's own result code. Clearing seen first makes seen[0] belong to this run,
    // even when a test runs the step several times.
    int16_t RunOptionsStart(const std::string& script)
    {
        Script(script);
        seen.clear();
        return harness.run(DoOptionsStart);
    }

    // The record is reached through a handle, hence the two dereferences. It must exist, so tests
    // check persistentInfo for null first where that is in doubt. Call this afresh after each run
    // and keep no reference, since a handle's block may move or be replaced.
    FileLayout& Layout() { return *reinterpret_cast<FileLayout*>(*harness.params.persistentInfo); }

    std::vector<Seen> seen;
};

// One run of the step. chosenDepth and depthChosen are separate on purpose: a cancelled run still
// leaves the proposed depth in the record, but with depthChosen 0.
struct FlowCase {
    const char* name;
    int16_t channels;
    const char* script;
    std::vector<int16_t> proposed; // radios when the dialog opens
    int16_t result;
    uint8_t chosenDepth;
    uint8_t depthChosen;
};

class OptionsFlows : public OptionsTest, public ::testing::WithParamInterface<FlowCase> {};

TEST_P(OptionsFlows, ProposeChooseOrCancel)
{
    const FlowCase& c = GetParam();
    harness.params.channelCount = c.channels;
    // Any address that is not null will do. The check for nullptr after the run then shows that
    // the step cleared the field.
    harness.params.pixelData = reinterpret_cast<Ptr>(&harness);
    const int32_t cursors = TBInitCursorCount();
    // The pause comes before the case's own events, so seen.front() holds the proposal before any
    // click or key has changed it.
    EXPECT_EQ(RunOptionsStart(std::string("pause 1; ") + c.script), c.result);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().radios, c.proposed);
    EXPECT_EQ(harness.params.pixelData, nullptr);
    ASSERT_NE(harness.params.persistentInfo, nullptr);
    EXPECT_EQ(Layout().chosenDepth, c.chosenDepth);
    EXPECT_EQ(Layout().depthChosen, c.depthChosen);
    // Compared as a difference, because the count carries on from one run to the next.
    EXPECT_EQ(TBInitCursorCount() - cursors, 1);
    // Everything is put back: no window, the record unlocked, the template purgeable.
    EXPECT_EQ(TBWindowCount(), 0);
    EXPECT_FALSE(TBIsLocked(harness.params.persistentInfo));
    EXPECT_TRUE(TBIsPurgeable(GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID)));
    EXPECT_FALSE(TBScriptRanOut());
}

// The proposal follows the channel count: 3 gives 24 bits, 4 gives 32. With 5 no radio button is
// on, yet OK stores 32. The arrows go round the three depths, so from 24 two downs pass 32 and end
// at 16, while from 32 a single down is enough. Clicking item 6 moves the focus as well as the
// choice, so the up arrow after it goes from 32 back to 24.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionsFlows,
    ::testing::Values(
        FlowCase{"ThreeChannelsOK", 3, "key return", {0, 1, 0}, 0, 24, 1},
        FlowCase{"FourChannelsOK", 4, "key enter", {0, 0, 1}, 0, 32, 1},
        FlowCase{"FiveChannelsNoButtonOK", 5, "click item 1", {0, 0, 0}, 0, 32, 1},
        FlowCase{"FiveChannelsClick16OK", 5, "click item 4; key return", {0, 0, 0}, 0, 16, 1},
        FlowCase{"Click32ThenOK", 3, "click item 6; click item 1", {0, 1, 0}, 0, 32, 1},
        FlowCase{"ClickOnButtonAlreadyOn", 3, "click item 5; pause 1; key return", {0, 1, 0}, 0, 24, 1},
        FlowCase{"CancelAfterClickKeepsProposal", 3, "click item 4; click item 2", {0, 1, 0}, kErrCancelled, 24, 0},
        FlowCase{"FourChannelsCancelKeepsProposal", 4, "click item 4; key escape", {0, 0, 1}, kErrCancelled, 32, 0},
        FlowCase{"CommandPeriodCancels", 3, "key cmd+period", {0, 1, 0}, kErrCancelled, 24, 0},
        FlowCase{"PlainPeriodDoesNothing", 3, "key period; key return", {0, 1, 0}, 0, 24, 1},
        // The keyboard: the focus starts on the depth chosen; Tab goes on
        // to Cancel, then OK, and back into the group at its choice.
        FlowCase{"UpArrowChooses16", 3, "key up; key return", {0, 1, 0}, 0, 16, 1},
        FlowCase{"DownArrowGoesRoundTo16", 3, "key down; key down; key return", {0, 1, 0}, 0, 16, 1},
        FlowCase{"FourChannelsDownArrowGoesRoundTo16", 4, "key down; key return", {0, 0, 1}, 0, 16, 1},
        FlowCase{"TabThenSpacePressesCancel", 3, "key tab; key space", {0, 1, 0}, kErrCancelled, 24, 0},
        FlowCase{"TabTwiceThenSpacePressesOK", 3, "key tab; key tab; key space", {0, 1, 0}, 0, 24, 1},
        FlowCase{"ShiftTabGoesBackRoundToOK", 3, "key shift+tab; key space", {0, 1, 0}, 0, 24, 1},
        FlowCase{"TabBackArrowUpTabToOKSpace", 3, "key tab; key shift+tab; key up; key tab; key tab; key space",
                 {0, 1, 0}, 0, 16, 1},
        FlowCase{"SpaceOnTheChosenDepthKeepsIt", 3, "key space; key return", {0, 1, 0}, 0, 24, 1},
        FlowCase{"ArrowsMoveNothingFromAButton", 3, "key tab; key up; key space", {0, 1, 0}, kErrCancelled, 24, 0},
        FlowCase{"CommandArrowIsNotTheDialogs", 3, "key cmd+up; key return", {0, 1, 0}, 0, 24, 1},
        FlowCase{"AClickMovesTheFocus", 3, "click item 6; key up; key return", {0, 1, 0}, 0, 24, 1}),
    [](const ::testing::TestParamInfo<FlowCase>& p) { return std::string(p.param.name); });

// The host shows 32 bits/pixel inactive (an image too wide for it): no
// click, arrow or Tab reaches it, and the other depths are chosen as ever.
TEST_F(OptionsTest, ADepthTheHostShowsInactiveCannotBeChosen)
{
    const int16_t inactive[] = {kItem32Bits};
    ASSERT_EQ(TBSetInactiveItems(kOptionsDialogID, inactive, 1), noErr);
    struct Case {
        const char* script;
        uint8_t chosenDepth;
    };
    // Each run starts from 24. A click on item 6 changes nothing. Down skips 32 and lands on 16.
    // Up goes to 16, and a second up skips 32 and comes back to 24. Three Tabs pass Cancel and OK
    // and return to the group, where down again gives 16.
    for (const Case& c : {Case{"click item 6; key return", 24}, Case{"click item 6; click item 4; click item 1", 16},
                          Case{"key down; key return", 16}, Case{"key up; key up; key return", 24},
                          Case{"key tab; key tab; key tab; key down; key return", 16}}) {
        SCOPED_TRACE(c.script);
        std::vector<int16_t> hilites;
        harness.services.eventSink = [&hilites](EventRecord* event) {
            // Only the first null event is kept. The check stands before the loop, so all three
            // values are taken in that one call and later events add nothing.
            if (event->what == nullEvent && hilites.empty())
                for (int16_t item : {kItem16Bits, kItem24Bits, kItem32Bits})
                    hilites.push_back(TBControlHilite(ControlOf(TBFrontWindow(), item)));
        };
        EXPECT_EQ(RunOptionsStart(std::string("pause 1; ") + c.script), 0);
        // 255 is the Control Manager's highlight value for an inactive control, and 0 is the
        // normal state.
        EXPECT_EQ(hilites, (std::vector<int16_t>{0, 0, 255}));
        EXPECT_EQ(Layout().chosenDepth, c.chosenDepth);
        EXPECT_FALSE(TBScriptRanOut());
    }
    // Another dialog's items, and none at all, leave every depth to choose.
    for (const int16_t dialogID : {kAboutDialogID, kOptionsDialogID}) {
        // The first pass names the about box with one item, and the options dialog then offers 32
        // bits again, so the setting made above no longer holds for it. The second pass names the
        // options dialog itself with a count of 0.
        ASSERT_EQ(TBSetInactiveItems(dialogID, inactive, dialogID == kOptionsDialogID ? 0 : 1), noErr);
        EXPECT_EQ(RunOptionsStart("click item 6; key return"), 0);
        EXPECT_EQ(Layout().chosenDepth, 32);
    }
    // A negative count is refused, and so is a null list with a count above 0.
    EXPECT_EQ(TBSetInactiveItems(kOptionsDialogID, inactive, -1), paramErr);
    EXPECT_EQ(TBSetInactiveItems(kOptionsDialogID, nullptr, 1), paramErr);
}

TEST_F(OptionsTest, ClickingTheAlreadyOnButtonKeepsTheOthersOff)
{
    EXPECT_EQ(RunOptionsStart("click item 5; pause 1; key escape"), kErrCancelled);
    // The single pause follows the click, so the one record shows the buttons after it, not as
    // they were proposed.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].radios, (std::vector<int16_t>{0, 1, 0}));
}

TEST_F(OptionsTest, ASecondOptionsStartProposesAgain)
{
    EXPECT_EQ(RunOptionsStart("click item 4; key return"), 0);
    EXPECT_EQ(Layout().chosenDepth, 16);
    EXPECT_EQ(RunOptionsStart("pause 1; key return"), 0);
    ASSERT_FALSE(seen.empty());
    // The record still holds 16 from the first run, but the proposal comes from the three channels
    // again, so 24 is on and Return stores it.
    EXPECT_EQ(seen[0].radios, (std::vector<int16_t>{0, 1, 0}));
    EXPECT_EQ(Layout().chosenDepth, 24);
    EXPECT_EQ(Layout().depthChosen, 1);
}

TEST_F(OptionsTest, EnabledItemsThreeSevenAndEightLeaveTheDialogUp)
{
    nlohmann::json resources = dialogtest::ProjectResources();
    // A reference into resources, so the edits below change the copy that is then handed to
    // UseResources. The array counts from 0: indexes 2, 6 and 7 are items 3, 7 and 8.
    nlohmann::json& items = (*dialogtest::FindResource(resources, "DITL", kOptionsDialogID))["items"];
    for (int index : {2, 6, 7})
        items[static_cast<size_t>(index)]["enabled"] = true;
    UseResources(resources);
    // The dialog's content starts at 190, 124. Points in items 3, 7 and 8
    // away from the items listed before them (OK, the radio buttons, the frame).
    EXPECT_EQ(RunOptionsStart("click item 4; click 368,233; click 210,219; click 230,136; pause 1; key return"), 0);
    // The one null event comes after all four clicks, so the dialog was still up then, and the
    // choice of 16 bits had survived the clicks on the other items.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].radios, (std::vector<int16_t>{1, 0, 0}));
    EXPECT_EQ(Layout().chosenDepth, 16);
}

TEST_F(OptionsTest, TheDialogIsCentredAndCarriesTheWindowKindForTheSystem)
{
    struct Case {
        int32_t version;
        int16_t procID;
    };
    // Only the window kind depends on the system version. The place is expected to be the same for
    // both.
    for (const Case c : {Case{0x0755, 5}, Case{0x0608, 2053}}) {
        TBSetSystemVersion(c.version);
        EXPECT_EQ(RunOptionsStart("pause 1; key return"), 0);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].procID, c.procID);
        // 260 x 146 on 640 x 480: left (640 - 260) / 2, top (480 - 146 - 20) / 3 + 20.
        EXPECT_EQ(seen[0].content.left, 190);
        // The division drops the fraction: 314 / 3 is 104, and 104 + 20 gives 124.
        EXPECT_EQ(seen[0].content.top, 124);
    }
}

TEST_F(OptionsTest, TheTitleBarDragsTheDialogAndOKStillWorks)
{
    EXPECT_EQ(RunOptionsStart("drag 50,30; pause 1; key return"), 0);
    ASSERT_FALSE(seen.empty());
    // The drag is added to the centred place: 190 + 50 = 240, and 124 + 30 = 154 below. The pause
    // stands after the drag so that the moved window is the one recorded.
    EXPECT_EQ(seen[0].content.left, 240);
    EXPECT_EQ(seen[0].content.top, 154);
    EXPECT_EQ(Layout().depthChosen, 1);
}

TEST_F(OptionsTest, AScriptThatRunsOutCancels)
{
    EXPECT_EQ(RunOptionsStart("click item 6"), kErrCancelled);
    EXPECT_TRUE(TBScriptRanOut());
    // The click had switched to 32 bits, but a choice reaches the record only when the dialog is
    // accepted, so the proposed 24 stays.
    EXPECT_EQ(Layout().chosenDepth, 24);
    EXPECT_EQ(Layout().depthChosen, 0);
    EXPECT_EQ(TBWindowCount(), 0);
}

TEST_F(OptionsTest, OneChannelModesPassWithoutADialogAndCreateTheRecord)
{
    for (int16_t mode : {int16_t(modeGrayscale), int16_t(modeIndexed)}) {
        harness.params.colorMode = mode;
        harness.params.channelCount = 1;
        const int32_t modals = TBModalDialogCount();
        // Each mode must start without a record, or the creation checked below would not be
        // tested. The end of the loop sees to that for the next mode.
        ASSERT_EQ(harness.params.persistentInfo, nullptr);
        // The empty script is part of the check: a dialog opened here would run out of events and
        // give kErrCancelled instead of 0.
        EXPECT_EQ(RunOptionsStart(""), 0) << "mode " << mode;
        EXPECT_EQ(TBModalDialogCount(), modals);
        ASSERT_NE(harness.params.persistentInfo, nullptr);
        EXPECT_EQ(Layout().chosenDepth, 24);
        EXPECT_EQ(Layout().depthChosen, 0);
        // An existing record is left as it is.
        Layout().chosenDepth = 16;
        Layout().depthChosen = 1;
        EXPECT_EQ(RunOptionsStart(""), 0);
        EXPECT_EQ(Layout().chosenDepth, 16);
        EXPECT_EQ(Layout().depthChosen, 1);
        // The handle is released through the host's own callback, and the field is then cleared by
        // hand so that the next pass finds no record.
        harness.params.disposeHandle(harness.params.persistentInfo);
        harness.params.persistentInfo = nullptr;
    }
}

TEST_F(OptionsTest, OtherColourModesAreRefusedWithoutADialogOrARecord)
{
    for (int16_t mode : {int16_t(0), int16_t(4), int16_t(-1), int16_t(9)}) {
        harness.params.colorMode = mode;
        harness.params.pixelData = reinterpret_cast<Ptr>(&harness);
        const int32_t modals = TBModalDialogCount();
        // Return would accept a dialog if one came up, so the result would be 0 and not
        // kErrUnsupported.
        EXPECT_EQ(RunOptionsStart("key return"), kErrUnsupported) << "mode " << mode;
        EXPECT_EQ(harness.params.pixelData, nullptr);
        EXPECT_EQ(harness.params.persistentInfo, nullptr);
        EXPECT_EQ(TBModalDialogCount(), modals);
    }
}

TEST_F(OptionsTest, ARecordThatCannotBeMadeEndsTheStepWithoutADialog)
{
    // Makes the first handle asked for during the run fail. That one is the record's, so the step
    // gives up before it reaches the dialog.
    harness.services.failNthNewHandle(1);
    const int32_t modals = TBModalDialogCount();
    EXPECT_EQ(RunOptionsStart("key return"), kErrNoMemory);
    EXPECT_EQ(harness.params.persistentInfo, nullptr);
    EXPECT_EQ(TBModalDialogCount(), modals);
}

TEST_F(OptionsTest, TheHostsScriptForTheSavePathChoosesEachDepth)
{
    for (int depth : {0, 16, 24, 32}) {
        std::string error;
        ASSERT_TRUE(host::ScriptOptionsDialog(depth, error)) << error;
        harness.params.channelCount = 4;
        // The script is already set by the host's function, and RunOptionsStart would replace it.
        // The step is therefore run directly and seen is cleared here.
        seen.clear();
        EXPECT_EQ(harness.run(DoOptionsStart), 0);
        // Depth 0 accepts the proposal, which is 32 for four channels.
        EXPECT_EQ(Layout().chosenDepth, depth == 0 ? 32 : depth);
        EXPECT_FALSE(host::DialogScriptRanOut());
    }
    std::string error;
    // A depth that is not offered is refused, and the error text names it.
    EXPECT_FALSE(host::ScriptOptionsDialog(20, error));
    EXPECT_NE(error.find("depth 20"), std::string::npos) << error;
}

// One resource taken away, and what each of the two dialogs then does.
struct MissingCase {
    const char* name;
    const char* type;
    int id;
    int16_t optionsResult;
    bool aboutShown;
};

class MissingResources : public OptionsTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(MissingResources, OptionsStartReportsTheResourceManagersCodeAndAboutShowsNothing)
{
    const MissingCase& c = GetParam();
    nlohmann::json resources = dialogtest::ProjectResources();
    dialogtest::RemoveResource(resources, c.type, c.id);
    UseResources(resources);

    int32_t modals = TBModalDialogCount();
    EXPECT_EQ(RunOptionsStart("key return"), c.optionsResult);
    // A modal dialog is counted only if it really came up, so a missing template or item list must
    // leave the count alone.
    EXPECT_EQ(TBModalDialogCount() - modals, c.optionsResult == 0 ? 1 : 0);
    EXPECT_EQ(TBWindowCount(), 0);
    // The record is there even when the dialog could not be opened. It must be left unlocked and
    // with depthChosen 0.
    ASSERT_NE(harness.params.persistentInfo, nullptr);
    EXPECT_FALSE(TBIsLocked(harness.params.persistentInfo));
    EXPECT_EQ(Layout().depthChosen, c.optionsResult == 0 ? 1 : 0);

    Script("key return");
    modals = TBModalDialogCount();
    // The about step returns 0 whether or not the box appeared, so only the count of modal dialogs
    // tells the two apart.
    EXPECT_EQ(harness.run(DoAbout), 0);
    EXPECT_EQ(TBModalDialogCount() - modals, c.aboutShown ? 1 : 0);
    EXPECT_EQ(TBWindowCount(), 0);
}

// Each dialog depends on its own DLOG and DITL pair: without a 16001 resource the options step
// fails and the about box still shows, and without a 16000 one it is the other way round.
INSTANTIATE_TEST_SUITE_P(Table, MissingResources,
                         ::testing::Values(MissingCase{"OptionsTemplate", "DLOG", 16001, resNotFound, true},
                                           MissingCase{"OptionsItems", "DITL", 16001, resNotFound, true},
                                           MissingCase{"AboutTemplate", "DLOG", 16000, 0, false},
                                           MissingCase{"AboutItems", "DITL", 16000, 0, false}),
                         [](const ::testing::TestParamInfo<MissingCase>& p) { return std::string(p.param.name); });

TEST_F(DialogTest, TheAboutBoxEndsOnReturnOrAClickAndLeavesItsTemplatePurgeable)
{
    // The empty script ends the box by running out of events. That still returns 0, where the
    // options step would return kErrCancelled.
    for (const char* script : {"key return", "click item 1", "key escape; click 5,5; key enter", ""}) {
        Script(script);
        const int32_t modals = TBModalDialogCount();
        EXPECT_EQ(harness.run(DoAbout), 0) << script;
        EXPECT_EQ(TBModalDialogCount() - modals, 1) << script;
        EXPECT_EQ(TBWindowCount(), 0);
        EXPECT_TRUE(TBIsPurgeable(GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kAboutDialogID)));
        // Only the empty script may run out. The others must end the box with an event of their
        // own.
        EXPECT_EQ(TBScriptRanOut() != 0, std::string(script).empty()) << script;
    }
}

} // namespace
