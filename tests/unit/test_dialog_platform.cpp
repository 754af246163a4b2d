// The stand-in's dialog side as the plug-in meets it: the resource file and
// its errors, native records from GetResource, the event script, and
// ModalDialog's standard behaviour without a filter.

#include <fstream>
#include <vector>

#include "test_dialog_support.h"

namespace {

using dialogtest::DialogTest;

// Absence is reported in two ways at once, a null handle and resNotFound in ResError, so the test
// checks both after each missing resource and noErr after a hit.
TEST_F(DialogTest, GetResourceGivesNativeRecordsAndAbsentOnesGiveResNotFound)
{
    Handle h = GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ResError(), noErr);
    const DialogTemplate* t = reinterpret_cast<const DialogTemplate*>(*h);
    EXPECT_EQ(t->boundsRect.bottom - t->boundsRect.top, 146);
    EXPECT_EQ(t->boundsRect.right - t->boundsRect.left, 260);
    EXPECT_EQ(t->procID, 5);
    EXPECT_EQ(t->itemsID, kOptionsDialogID);
    // The title is a Pascal string: the length is in title[0] and the characters start at title +
    // 1, with no closing zero to rely on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->title + 1), t->title[0]), "TGA Options");
    EXPECT_EQ(GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID), h) << "loaded once";

    Handle items = GetResource(TB_FOURCC('D', 'I', 'T', 'L'), kOptionsDialogID);
    ASSERT_NE(items, nullptr);
    const TBItemList* list = reinterpret_cast<const TBItemList*>(*items);
    // The count must stop the test when it is wrong, because the loop below reads eight entries
    // from the list.
    ASSERT_EQ(list->count, 8);
    const int16_t types[] = {4, 4, 128, 6, 6, 6, 128, 136};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(list->items[i].type, types[i]) << "item " << i + 1;

    EXPECT_NE(GetResource(TB_FOURCC('W', 'D', 'E', 'F'), 128), nullptr);
    // Each pair misses in its own way: a known type with an id the file lacks, WDEF 0 although
    // WDEF 128 was just found, and PICT, a type the resource file may not even hold.
    for (const auto& [type, id] : {std::pair{TB_FOURCC('D', 'L', 'O', 'G'), 16002}, std::pair{TB_FOURCC('W', 'D', 'E', 'F'), 0},
                                   std::pair{TB_FOURCC('P', 'I', 'C', 'T'), 16000}}) {
        EXPECT_EQ(GetResource(type, static_cast<int16_t>(id)), nullptr);
        EXPECT_EQ(ResError(), resNotFound);
    }
}

// Shows why a caller that edits a template must hold it with HNoPurge until it is done.
// OpenOptionsDialog does so from before CenterDialog until GetNewDialog has made the dialog.
TEST_F(DialogTest, APurgeableTemplateComesBackAsTheFileHasIt)
{
    Handle h = GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID);
    HNoPurge(h);
    // The change is made in the loaded record itself. 2053 differs from the file's 5, so the value
    // read back tells which copy GetResource answered with.
    reinterpret_cast<DialogTemplate*>(*h)->procID = 2053;
    EXPECT_EQ(reinterpret_cast<DialogTemplate*>(*GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID))->procID,
              2053)
        << "kept while unpurgeable";
    HPurge(h);
    // Once purgeable, the edited record is given up and the next GetResource shows the file's 5
    // again. Pointers taken from the handle earlier must not be used past this point.
    EXPECT_EQ(reinterpret_cast<DialogTemplate*>(*GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID))->procID, 5);
}

struct BadFile {
    // Serves as both the file's base name and the test's suffix, so it must be unique in the table
    // and made of characters gtest accepts in a test name.
    const char* name;
    const char* text;
    const char* place; // what the message must name besides the file
};

// DialogTest's SetUp has already loaded the project's resource file when a case starts, and that
// is the previous file a failed load must leave in force.
class ResourceFileErrors : public DialogTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(ResourceFileErrors, NameTheFileAndThePlaceAndKeepThePreviousFile)
{
    const std::string path = harness.dir.file(std::string(GetParam().name) + ".json");
    // The stream is a temporary that dies at the end of this statement, so the text is flushed and
    // the file closed before TBSetResourceFile reads it.
    std::ofstream(path) << GetParam().text;
    // Filled beforehand so that a call which fails without writing a message is caught by the
    // searches below, and not by reading an uninitialized buffer.
    char message[512] = "unchanged";
    EXPECT_NE(TBSetResourceFile(path.c_str(), message, sizeof message), noErr);
    const std::string text = message;
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().place), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << "one line";
    // A failed load must change neither the path reported nor the resources served; the
    // GetResource call after this checks the second half.
    EXPECT_EQ(std::string(TBResourceFilePath()), dialogtest::ProjectResourcePath());
    EXPECT_NE(GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kAboutDialogID), nullptr);
}

// The expected places get more exact as more of the file can be read: line and column for broken
// JSON, then the top level or a field, then a resource. A resource is named by its position while
// its id is unusable (40000 does not fit the 16-bit id, hence "resource 1"), and by type and id
// afterwards. For the misspelt field the message must name 'bound', the word in the file, and not
// the missing 'bounds'.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceFileErrors,
    ::testing::Values(
        BadFile{"BrokenJson", "{\n  \"resources\": [\n    { \"type\": \"DLOG\", \"id\": 1,, }\n  ]\n}\n", "line 3, column"},
        BadFile{"Truncated", "{ \"resources\": [", "line 1, column"},
        BadFile{"Empty", "", "line 1, column 1"},
        BadFile{"NotAnObject", "[1, 2]", "the top level"},
        BadFile{"NoList", "{ \"format\": \"x\" }", "field 'resources'"},
        BadFile{"UnknownType", "{ \"resources\": [ { \"type\": \"PICT\", \"id\": 1 } ] }", "resource 'PICT' 1, field 'type'"},
        BadFile{"IdOutOfRange", "{ \"resources\": [ { \"type\": \"WDEF\", \"id\": 40000, \"style\": \"x\" } ] }",
                "resource 1, field 'id'"},
        BadFile{"BoundsNotFour",
                "{ \"resources\": [ { \"type\": \"DLOG\", \"id\": 5, \"bounds\": [0, 0, 10], \"procID\": 1, \"items\": 5 } ] }",
                "resource 'DLOG' 5, field 'bounds'"},
        BadFile{"ProcIdText",
                "{ \"resources\": [ { \"type\": \"DLOG\", \"id\": 5, \"bounds\": [0, 0, 10, 10], \"procID\": \"one\", "
                "\"items\": 5 } ] }",
                "resource 'DLOG' 5, field 'procID'"},
        BadFile{"MisspeltField",
                "{ \"resources\": [ { \"type\": \"DLOG\", \"id\": 5, \"bound\": [0, 0, 10, 10], \"procID\": 1, "
                "\"items\": 5 } ] }",
                "resource 'DLOG' 5, field 'bound'"},
        BadFile{"ItemKind",
                "{ \"resources\": [ { \"type\": \"DITL\", \"id\": 5, \"items\": [ { \"kind\": \"slider\", \"box\": [0, 0, "
                "1, 1] } ] } ] }",
                "resource 'DITL' 5, item 1, field 'kind'"},
        BadFile{"TextTooLong",
                "{ \"resources\": [ { \"type\": \"WDEF\", \"id\": 5, \"style\": "
                "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\" } ] }",
                "resource 'WDEF' 5, field 'style'"},
        BadFile{"Duplicate",
                "{ \"resources\": [ { \"type\": \"WDEF\", \"id\": 5, \"style\": \"a\" }, { \"type\": \"WDEF\", \"id\": 5, "
                "\"style\": \"b\" } ] }",
                "resource 'WDEF' 5: appears twice"}),
    [](const ::testing::TestParamInfo<BadFile>& p) { return std::string(p.param.name); });

// Here the message has a fixed form, the path followed directly by the reason, so the two are
// searched for as one string.
TEST_F(DialogTest, AMissingResourceFileIsNamed)
{
    const std::string path = harness.dir.file("absent.json");
    char message[512];
    EXPECT_NE(TBSetResourceFile(path.c_str(), message, sizeof message), noErr);
    EXPECT_NE(std::string(message).find(path + ": cannot open"), std::string::npos) << message;
}

TEST_F(DialogTest, ScriptErrorsNameTheLine)
{
    const struct {
        const char* script;
        const char* place;
    } cases[] = {
        {"key return\nkey hyper+a", "line 2"},    {"key", "line 1"},           {"click item 0", "line 1"},
        {"click 10", "line 1"},                    {"pause -3", "line 1"},      {"snap", "line 1"},
        {"key return; jump 3,4", "unknown command"}, {"drag 1,2 to 3", "line 1"}, {"key 0x1FF", "unknown key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        char message[512];
        EXPECT_EQ(TBSetEventScript(c.script, message, sizeof message), paramErr);
        EXPECT_NE(std::string(message).find(c.place), std::string::npos) << message;
    }
    char message[512];
    // One script with the forms that must be accepted: comments on their own line and after a
    // command, semicolons and newlines as separators, leading blanks, negative coordinates, and
    // "key +", where the sign that joins modifiers is itself the key. The test only sets the
    // script; it never calls ModalDialog.
    EXPECT_EQ(TBSetEventScript("# a comment\n key cmd+shift+period ; click 3,4 # more\npause 2; snap /tmp/x.png\n"
                               "drag 5,-6; drag 1,2 to 3,4; press 1,1; move 2,2; release 2,2; key +; key 0x2e\n"
                               "key shift+tab; key up; key down; key left; key right; key space",
                               message, sizeof message),
              noErr)
        << message;
}

// A dialog of the test's own: a push button, a check box, a disabled radio
// button and a user item, with no filter in ModalDialog.
class ModalTest : public DialogTest {
protected:
    void SetUp() override
    {
        // Must come first: the base SetUp loads the project's resource file, and run after
        // UseResources it would put that file back and dialogs 500 to 502 would be missing.
        DialogTest::SetUp();
        // The test dialogs are added to a copy of the project's document, so the project's own
        // resources stay available too.
        nlohmann::json resources = dialogtest::ProjectResources();
        // Bounds and boxes are given as top, left, bottom, right. This content is 100 high and 200
        // wide with its corner at 100,100 on the screen.
        resources["resources"].push_back({{"type", "DLOG"},
                                          {"id", 500},
                                          {"bounds", {100, 100, 200, 300}},
                                          {"procID", 1},
                                          {"items", 500}});
        // Item numbers follow the order here, from one: button 1, check box 2, disabled radio
        // button 3, user item 4. The scripts and expected items below depend on that order.
        resources["resources"].push_back(
            {{"type", "DITL"},
             {"id", 500},
             {"items",
              {{{"kind", "button"}, {"box", {70, 120, 90, 190}}, {"text", "Done"}},
               {{"kind", "checkbox"}, {"box", {10, 10, 28, 150}}, {"text", "Check"}},
               {{"kind", "radio"}, {"box", {30, 10, 48, 150}}, {"text", "Off"}, {"enabled", false}},
               {{"kind", "user"}, {"box", {50, 10, 66, 60}}, {"enabled", true}}}}});
        // Dialog 501 has a single item, for the cases where there is no item 2 to answer with and
        // where Escape meets one button.
        resources["resources"].push_back({{"type", "DLOG"},
                                          {"id", 501},
                                          {"bounds", {100, 100, 200, 300}},
                                          {"procID", 1},
                                          {"items", 501}});
        resources["resources"].push_back(
            {{"type", "DITL"}, {"id", 501}, {"items", {{{"kind", "button"}, {"box", {70, 120, 90, 190}}, {"text", "OK"}}}}});
        // Dialog 502 has two push buttons, which is what keeps Escape from dismissing it without a
        // filter.
        resources["resources"].push_back({{"type", "DLOG"},
                                          {"id", 502},
                                          {"bounds", {100, 100, 200, 300}},
                                          {"procID", 1},
                                          {"items", 502}});
        resources["resources"].push_back(
            {{"type", "DITL"},
             {"id", 502},
             {"items",
              {{{"kind", "button"}, {"box", {70, 120, 90, 190}}, {"text", "OK"}},
               {{"kind", "button"}, {"box", {70, 40, 90, 110}}, {"text", "Cancel"}}}}});
        UseResources(resources);
    }
    // Runs one dialog from opening to disposal under a script and gives the item ModalDialog
    // answered. A check failing in here does not end the caller's test, since gtest's ASSERT
    // macros need a function that returns void.
    int16_t Modal(int16_t id, const std::string& script)
    {
        DialogPtr dialog = GetNewDialog(id, nullptr, reinterpret_cast<WindowPtr>(-1));
        EXPECT_NE(dialog, nullptr);
        Script(script);
        // No item has the number -1, so a ModalDialog that never writes its answer shows up in the
        // result.
        int16_t item = -1;
        ModalDialog(nullptr, &item);
        // Read before DisposDialog, after which the dialog's controls can no longer be asked.
        checkValue = ValueOf(dialog, 2);
        DisposDialog(dialog);
        return item;
    }
    // The value of item 2 when the last Modal call ended, kept here because the dialog is gone by
    // the time the test looks.
    int16_t checkValue = 0;
};

TEST_F(ModalTest, WithoutAFilterReturnEnterAndClicksOnEnabledItemsEndIt)
{
    struct Case {
        const char* script;
        int16_t item;
        // Needed because an exhausted script also answers item 2. "click item 2" and a script that
        // did nothing give the same item, and only this flag tells them apart.
        bool ranOut;
    };
    // Points in scripts are h,v on the screen. 250,180 is 150,80 inside the dialog, within Done's
    // 120 to 190 across and 70 to 90 down. 50,50 lies left of and above the dialog's corner at
    // 100,100. Two Tabs come back to the check box because the dialog has just two focus stops,
    // and Shift-Tab from the first wraps round to Done.
    const Case cases[] = {
        {"key return", 1, false},
        {"key shift+enter", 1, false},
        {"click 250,180", 1, false},                         // the button, by point
        {"click item 2", 2, false},                          // a check box is returned, not changed
        {"click item 3; click item 4", 4, false},            // the disabled radio button is passed over
        {"press 250,180; move 10,10; release 10,10", 2, true}, // released off the button
        {"click 50,50; click 5,5", 2, true},                 // the desktop and the menu bar
        // The focus starts on the check box (the first control from the
        // top); Tab passes over the disabled radio button and the user item.
        {"key space", 2, false},
        {"key tab; key space", 1, false},
        {"key tab; key tab; key space", 2, false},
        {"key shift+tab; key space", 1, false},
        {"key down; key space", 2, false},                   // no arrows outside a group of radio buttons
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The flag outlives a dialog, so a case that runs out would otherwise make the next one
        // look as if it had too.
        TBClearScriptRanOut();
        EXPECT_EQ(Modal(500, c.script), c.item);
        // Holds even where the check box was clicked or got a Space: ModalDialog reports the item,
        // and changing its value is left to the caller.
        EXPECT_EQ(checkValue, 0);
        EXPECT_EQ(TBScriptRanOut() != 0, c.ranOut);
    }
}

// Without a filter, Escape dismisses a box whose one push button is item 1
// (an About box); where there is more than one button, which of them
// cancels is the filter's to say, and Escape does nothing.
TEST_F(ModalTest, WithoutAFilterEscapeDismissesABoxWithOneButtonOnly)
{
    struct Case {
        int16_t dialog;
        const char* script;
        int16_t item;
    };
    // Dialog 500 counts as having one button, since its check box and radio button are not push
    // buttons. The click after Escape there must never be reached: it would answer 2 instead of 1.
    // In 502 the click is what ends the dialog, after Escape and a plain letter have done nothing.
    const Case cases[] = {
        {500, "key escape; click item 2", 1},
        {501, "key escape", 1},
        {501, "key cmd+escape", 1},
        {502, "key escape; key a; click item 2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        TBClearScriptRanOut();
        EXPECT_EQ(Modal(c.dialog, c.script), c.item);
        // Rules out the other source of item 2 in the 502 case, a script that ran out.
        EXPECT_EQ(TBScriptRanOut(), 0);
    }
}

// The screen's pixels in the dialog's content.
std::vector<uint32_t> ContentPixels(DialogPtr dialog)
{
    // The frame is in screen coordinates, as TBScreenPixel wants them; right and bottom lie just
    // outside the content.
    Rect content;
    TBWindowFrame(dialog, &content, nullptr);
    std::vector<uint32_t> pixels;
    // Row by row from the top, so pixel i is at h = i % width and v = i / width. The focus ring
    // test turns an index back into a point this way.
    for (int16_t v = content.top; v < content.bottom; ++v)
        for (int16_t h = content.left; h < content.right; ++h)
            pixels.push_back(TBScreenPixel(h, v));
    return pixels;
}

TEST_F(ModalTest, TheFocusRingMovesWithTabAndSpaceShowsTheButtonPressed)
{
    // Static so that the lambda below can use it without a capture, which lets it convert to a
    // plain function pointer. It also outlives the test, hence the clear before use.
    static std::vector<std::pair<ControlHandle, int16_t>> hilites;
    hilites.clear();
    TBSetHiliteObserver([](ControlHandle control, int16_t state) { hilites.emplace_back(control, state); });
    DialogPtr dialog = GetNewDialog(500, nullptr, reinterpret_cast<WindowPtr>(-1));
    ASSERT_NE(dialog, nullptr);
    const Rect content = ContentOf(dialog);
    // The picture before any key, with the ring on the check box. It is compared pixel by pixel
    // with the one taken after Tab, so the dialog must not move in between.
    const std::vector<uint32_t> onCheckBox = ContentPixels(dialog);
    Script("key tab");
    int16_t item = 0;
    ModalDialog(nullptr, &item); // Tab answers nothing: the script runs out
    ASSERT_TRUE(TBScriptRanOut());
    const std::vector<uint32_t> onDone = ContentPixels(dialog);

    // Only the two controls' pictures changed: the ring left the check box's
    // title and came inside Done, as dots with a gap between each two.
    int16_t type = 0;
    Handle handle = nullptr;
    Rect done, check;
    // The boxes are local to the dialog's content, the same coordinates as the h and v worked out
    // from a pixel's index below.
    GetDItem(dialog, 1, &type, &handle, &done);
    GetDItem(dialog, 2, &type, &handle, &check);
    auto inside = [](const Rect& r, int h, int v) { return h >= r.left && h < r.right && v >= r.top && v < r.bottom; };
    const int width = content.right - content.left;
    int changedInDone = 0, changedInCheck = 0;
    for (size_t i = 0; i < onDone.size(); ++i) {
        if (onDone[i] == onCheckBox[i])
            continue;
        const int h = static_cast<int>(i) % width, v = static_cast<int>(i) / width;
        SCOPED_TRACE("local point " + std::to_string(h) + "," + std::to_string(v));
        // Of two neighbours in a row at most one may change; a solid line along the top or bottom
        // of the ring would fail here.
        EXPECT_TRUE(i + 1 >= onDone.size() || onDone[i + 1] == onCheckBox[i + 1]) << "a dotted ring";
        // Inverting flips all 24 colour bits and leaves the top byte alone: 0xFFFFFF becomes 0
        // under the new ring, and 0 becomes 0xFFFFFF where the old ring was.
        EXPECT_EQ(onDone[i] ^ onCheckBox[i], 0xFFFFFFu) << "inverted";
        if (inside(done, h, v)) {
            EXPECT_EQ(onDone[i], 0u) << "black dots inside Done";
            ++changedInDone;
        } else if (inside(check, h, v)) {
            EXPECT_EQ(onCheckBox[i], 0u) << "black dots were round the check box's title";
            ++changedInCheck;
        } else {
            ADD_FAILURE() << "changed outside the two controls";
        }
    }
    // Without a lower bound the loop would pass with no ring drawn at all, as it looks only at
    // pixels that changed.
    EXPECT_GT(changedInDone, 40);
    EXPECT_GT(changedInCheck, 40);

    // Space presses Done: shown pressed, then plain again, then answered.
    hilites.clear();
    Script("key space");
    ModalDialog(nullptr, &item);
    EXPECT_EQ(item, 1);
    const ControlHandle doneControl = ControlOf(dialog, 1);
    // The whole list is compared, so an extra flash, a wrong order or a highlight on another
    // control fails as well.
    EXPECT_EQ(hilites, (std::vector<std::pair<ControlHandle, int16_t>>{{doneControl, 1}, {doneControl, 0}}));
    DisposDialog(dialog);
}

TEST_F(ModalTest, AScriptThatRunsOutGivesItemTwoOrTheOnlyItem)
{
    EXPECT_EQ(Modal(500, ""), 2);
    EXPECT_TRUE(TBScriptRanOut());
    // Cleared between the two runs; otherwise the last check would pass on the flag left by the
    // first.
    TBClearScriptRanOut();
    EXPECT_EQ(Modal(501, "pause 2"), 1);
    EXPECT_TRUE(TBScriptRanOut());
}

// A global because the filter is a plain function with no argument for the test's own data.
bool gFilterCalled = false;
// A filter that claims key presses only. Returning kFalse leaves the event to ModalDialog's
// standard handling; returning kTrue ends the call with the number put in item.
Boolean TakeEverything(DialogPtr, EventRecord* event, int16_t* item)
{
    gFilterCalled = true;
    if (event->what != keyDown)
        return kFalse;
    *item = static_cast<int16_t>(event->message & 0xFF);
    return kTrue;
}

TEST_F(ModalTest, AFilterSeesEveryEventFirstAndItsItemIsReturned)
{
    DialogPtr dialog = GetNewDialog(500, nullptr, reinterpret_cast<WindowPtr>(-1));
    ASSERT_NE(dialog, nullptr);
    // One script feeds both ModalDialog calls: the first stops at the click, and the key is still
    // waiting for the second.
    Script("click item 2; key 0x07");
    int16_t item = 0;
    ModalDialog(TakeEverything, &item);
    EXPECT_TRUE(gFilterCalled);
    EXPECT_EQ(item, 2);
    ModalDialog(TakeEverything, &item);
    // The dialog has four items, so 7 can only be the character code the filter passed back
    // unchecked.
    EXPECT_EQ(item, 7);
    DisposDialog(dialog);
}

TEST_F(DialogTest, GestaltAnswersTheSystemVersionAndDelayCountsTicks)
{
    int32_t version = 0;
    EXPECT_EQ(Gestalt(TB_FOURCC('s', 'y', 's', 'v'), &version), noErr);
    EXPECT_EQ(version, 0x0755);
    // TearDown sets the version back, so later tests do not see this one.
    TBSetSystemVersion(0x0608);
    EXPECT_EQ(Gestalt(TB_FOURCC('s', 'y', 's', 'v'), &version), noErr);
    EXPECT_EQ(version, 0x0608);
    EXPECT_EQ(Gestalt(TB_FOURCC('q', 'd', 'r', 'w'), &version), gestaltUndefSelectorErr);
    const uint32_t before = TickCount();
    int32_t final = 0;
    Delay(30, &final);
    // The tick count must advance by the full 30 even though SetUp passed kFalse to
    // TBSetDelaySleeps. The cast matches TickCount's unsigned type.
    EXPECT_GE(static_cast<uint32_t>(final), before + 30);
}

TEST_F(DialogTest, TheDesktopLiesBelowTheMenuBar)
{
    // A size other than SetUp's 640 by 480, so the figures below must come from this call.
    ASSERT_EQ(TBSetScreenSize(800, 600), noErr);
    const Rect gray = (*GetGrayRgn())->rgnBBox;
    EXPECT_EQ(gray.top, 20);
    EXPECT_EQ(gray.left, 0);
    EXPECT_EQ(gray.bottom, 600);
    EXPECT_EQ(gray.right, 800);
    const Rect screen = (*GetMainDevice())->gdRect;
    EXPECT_EQ(screen.bottom, 600);
    EXPECT_EQ(screen.right, 800);
    // Starts as a non-null pointer that is never followed, so the null check shows that FindWindow
    // clears it when no window is hit.
    WindowPtr window = reinterpret_cast<WindowPtr>(1);
    EXPECT_EQ(FindWindow(Point{5, 5}, &window), inMenuBar);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(FindWindow(Point{300, 300}, &window), inDesk);
}

TEST_F(DialogTest, SnapshotsWritePngsAndABadPathIsNamed)
{
    DialogPtr dialog = OpenOptionsDialog();
    ASSERT_NE(dialog, nullptr);
    const std::string path = harness.dir.file("shot.png");
    char message[512];
    ASSERT_EQ(TBSnapshotPNG(path.c_str(), message, sizeof message), noErr) << message;
    const testutil::Bytes png = testutil::ReadFileBytes(path);
    // Makes sure bytes 16 to 23, read below, are there.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png[1], 'P');
    // IHDR: width and height, big-endian, at bytes 16 and 20.
    EXPECT_EQ((png[16] << 24) | (png[17] << 16) | (png[18] << 8) | png[19], 640);
    // The size is that of the whole screen set in SetUp, not of the dialog: 480 is 0x01E0, so the
    // last two bytes are 1 and 0xE0.
    EXPECT_EQ((png[20] << 24) | (png[21] << 16) | (png[22] << 8) | png[23], 480);
    // The directories do not exist, so the write fails, and the message must give the path in
    // full.
    const std::string bad = harness.dir.file("no/such/dir/shot.png");
    EXPECT_NE(TBSnapshotPNG(bad.c_str(), message, sizeof message), noErr);
    EXPECT_NE(std::string(message).find(bad), std::string::npos) << message;
}

} // namespace
