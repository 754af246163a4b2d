// The dialog utilities: placing a template, choosing the window kind,
// setting controls, flashing buttons, and the drawing procedures checked on
// the framebuffer's pixels.

#include <vector>

#include "test_dialog_support.h"

namespace {

using dialogtest::DialogTest;

// Rect fields run top, left, bottom, right, so {0, 0, 100, 200} is 100 high and 200 wide.
struct CenterCase {
    int16_t screenWidth, screenHeight;
    Rect before;
    Rect after;
};

class CenterDialogTest : public DialogTest, public ::testing::WithParamInterface<CenterCase> {};

// Left is half of the spare width, and top is a third of the height left after 20 pixels are taken
// off, plus those 20. For 100 by 200 on 640 x 480, left is (640-200)/2 = 220 and top is
// (480-100-20)/3 + 20 = 140.
TEST_P(CenterDialogTest, PlacesTheTemplateByItsSizeAlone)
{
    const CenterCase& c = GetParam();
    // Replaces the 640 x 480 that SetUp chose. The next test's SetUp puts it back.
    ASSERT_EQ(TBSetScreenSize(c.screenWidth, c.screenHeight), noErr);
    Handle h = NewHandleClear(static_cast<Size>(sizeof(DialogTemplate)));
    ASSERT_NE(h, nullptr);
    DialogTHndl tmpl = reinterpret_cast<DialogTHndl>(h);
    (*tmpl)->boundsRect = c.before;
    CenterDialog(tmpl);
    const Rect r = (*tmpl)->boundsRect;
    EXPECT_EQ(r.top, c.after.top);
    EXPECT_EQ(r.left, c.after.left);
    EXPECT_EQ(r.bottom, c.after.bottom);
    EXPECT_EQ(r.right, c.after.right);
    DisposeHandle(h);
}

// The two oversized rows pin the rounding toward zero. Rounding down would give a top of 16
// instead of 17 and a left of -3 instead of -2.
INSTANTIATE_TEST_SUITE_P(
    Table, CenterDialogTest,
    ::testing::Values(CenterCase{640, 480, {0, 0, 100, 200}, {140, 220, 240, 420}},
                      CenterCase{640, 480, {-37, 500, 63, 700}, {140, 220, 240, 420}}, // old place plays no part
                      CenterCase{640, 480, {0, 0, 470, 100}, {17, 270, 487, 370}},   // (480-470-20)/3 = -3 -> 17
                      CenterCase{640, 480, {0, 0, 100, 645}, {140, -2, 240, 643}},   // -5/2 = -2
                      CenterCase{800, 600, {10, 10, 110, 210}, {180, 300, 280, 500}}));

struct KindCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    int32_t version;
    bool gestaltFails;
    uint32_t signature;
    bool hostWindowDef;
    // A window definition's resource id times 16 plus a variation code makes a procID, so WDEF 128
    // with the template's variation 5 is 128 * 16 + 5 = 2053. The value 1 is the plain modal
    // dialog box.
    int16_t expected; // from a template of procID 5
};

class ModifyWindowKindTest : public DialogTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ModifyWindowKindTest, ChoosesTheWindowDefinition)
{
    const KindCase& c = GetParam();
    nlohmann::json resources = dialogtest::ProjectResources();
    // A row with hostWindowDef true uses the project's resources unchanged. The others lose WDEF
    // 128, so the host's signature alone cannot lead to 2053.
    if (!c.hostWindowDef)
        dialogtest::RemoveResource(resources, "WDEF", 128);
    UseResources(resources);
    TBSetSystemVersion(c.version);
    // With this set the version given above cannot be learned, and the rows with 0x0755 then
    // expect the same results as an old system.
    TBSetGestaltFailure(c.gestaltFails ? kTrue : kFalse);
    harness.params.hostSignature = c.signature;

    Handle h = NewHandleClear(static_cast<Size>(sizeof(DialogTemplate)));
    ASSERT_NE(h, nullptr);
    DialogTemplate** tmpl = reinterpret_cast<DialogTemplate**>(h);
    (*tmpl)->procID = 5;
    // The result is kTrue in every row, also where the kind stays 5, so it does not tell whether
    // the template was changed.
    EXPECT_EQ(ModifyWindowKind(&harness.globals, tmpl), kTrue);
    EXPECT_EQ((*tmpl)->procID, c.expected);
    DisposeHandle(h);
}

const uint32_t k7HSQ = TB_FOURCC('7', 'H', 'S', 'Q');
const uint32_t kOther = TB_FOURCC('8', 'B', 'I', 'M');

// 0x0700 and 0x06FF sit on either side of the version limit. From 0x0700 on the kind is kept
// whatever the host or the resources. Below it, 2053 needs both the 7HSQ signature and WDEF 128,
// and lacking either gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ModifyWindowKindTest,
    ::testing::Values(KindCase{"System7KeepsKind", 0x0700, false, k7HSQ, true, 5},
                      KindCase{"System755AnyHostKeepsKind", 0x0755, false, kOther, false, 5},
                      KindCase{"OldSystemHostWdef", 0x06FF, false, k7HSQ, true, 2053},
                      KindCase{"OldSystemOtherHost", 0x06FF, false, kOther, true, 1},
                      KindCase{"OldSystemNoWdef", 0x0608, false, k7HSQ, false, 1},
                      KindCase{"GestaltFailsHostWdef", 0x0755, true, k7HSQ, true, 2053},
                      KindCase{"GestaltFailsOtherHost", 0x0755, true, kOther, true, 1}),
    [](const ::testing::TestParamInfo<KindCase>& p) { return std::string(p.param.name); });

TEST_F(DialogTest, CheckRadioButtonSetsOnlyTheChosenAndWritesOnlyChanges)
{
    DialogPtr dialog = OpenOptionsDialog();
    ASSERT_NE(dialog, nullptr);
    // The steps run on one dialog, so each starts from the values the step before left. Their
    // order matters: the third needs two writes because item 5 is still on and has to go off as
    // item 4 comes on.
    struct Step {
        int16_t first, last, chosen;
        std::vector<int16_t> values; // items 4, 5, 6 afterwards
        int32_t writes;
    };
    const Step steps[] = {
        {4, 6, 5, {0, 1, 0}, 1},  // only item 5 changes
        {4, 6, 5, {0, 1, 0}, 0},  // already so: nothing written
        {4, 6, 4, {1, 0, 0}, 2},
        {6, 4, 6, {1, 0, 0}, 0},  // first > last changes nothing
        {4, 6, 9, {0, 0, 0}, 1},  // chosen outside the range turns all off
        {4, 6, 6, {0, 0, 1}, 1},
    };
    for (const Step& s : steps) {
        // The counter keeps running across calls, so only the difference belongs to this step.
        const int32_t before = TBSetCtlValueCount();
        CheckRadioButton(dialog, s.first, s.last, s.chosen);
        EXPECT_EQ(TBSetCtlValueCount() - before, s.writes) << "chosen " << s.chosen;
        EXPECT_EQ((std::vector<int16_t>{ValueOf(dialog, 4), ValueOf(dialog, 5), ValueOf(dialog, 6)}), s.values)
            << "chosen " << s.chosen;
    }
}

TEST_F(DialogTest, CheckDlgButtonTestsTheLowByteAndIsDlgButtonCheckedReadsTheValue)
{
    DialogPtr dialog = OpenOptionsDialog();
    ASSERT_NE(dialog, nullptr);
    CheckDlgButton(dialog, 4, static_cast<Boolean>(0x01));
    EXPECT_EQ(IsDlgButtonChecked(dialog, 4), kTrue);
    const int32_t before = TBSetCtlValueCount();
    // 0x7F is another nonzero value. It must be reduced to 1 before the comparison with the
    // control's value, or it would look like a change and be written.
    CheckDlgButton(dialog, 4, static_cast<Boolean>(0x7F));
    EXPECT_EQ(TBSetCtlValueCount(), before) << "already on: not written";
    CheckDlgButton(dialog, 4, kFalse);
    EXPECT_EQ(IsDlgButtonChecked(dialog, 4), kFalse);
}

TEST_F(DialogTest, DisableControlTurnsOffAndEnableControlDoesNotTurnBackOn)
{
    DialogPtr dialog = OpenOptionsDialog();
    ASSERT_NE(dialog, nullptr);
    // Turned on first, so that the 0 expected below shows that DisableControl cleared it.
    SetCtlValue(ControlOf(dialog, 5), 1);
    DisableControl(dialog, 5);
    EXPECT_EQ(TypeOf(dialog, 5), ctrlItem + radCtrl + itemDisable);
    EXPECT_EQ(ValueOf(dialog, 5), 0);
    // Highlight state 255 draws a control as inactive, and 0 is the normal state that
    // EnableControl brings back.
    EXPECT_EQ(TBControlHilite(ControlOf(dialog, 5)), 255);
    EnableControl(dialog, 5);
    EXPECT_EQ(TypeOf(dialog, 5), ctrlItem + radCtrl);
    EXPECT_EQ(ValueOf(dialog, 5), 0);
    EXPECT_EQ(TBControlHilite(ControlOf(dialog, 5)), 0);
}

// The observer receives only the control and its state, so the test's local list has to reach
// RecordHilite through this pointer. It is null whenever no test is recording.
std::vector<int16_t>* gHilites = nullptr;

void RecordHilite(ControlHandle, int16_t state)
{
    if (gHilites != nullptr)
        gHilites->push_back(state);
}

TEST_F(DialogTest, FlashDialogButtonFlashesOnlyAnEnabledPushButton)
{
    DialogPtr dialog = OpenOptionsDialog();
    ASSERT_NE(dialog, nullptr);
    DisableControl(dialog, 2); // type 132
    std::vector<int16_t> hilites;
    gHilites = &hilites;
    TBSetHiliteObserver(RecordHilite);
    struct Case {
        int16_t item;
        std::vector<int16_t> hilites;
        int32_t ticks;
    };
    // The button is pressed (1) and released (0) with a delay of 5 ticks in all. Item 4 shows that
    // being an enabled control is not enough: it must be a push button.
    const Case cases[] = {
        {1, {1, 0}, 5}, // enabled push button
        {2, {}, 0},     // disabled push button
        {3, {}, 0},     // user item
        {4, {}, 0},     // radio button
    };
    for (const Case& c : cases) {
        hilites.clear();
        const int32_t ticks = TBDelayedTicks();
        FlashDialogButton(dialog, c.item);
        EXPECT_EQ(hilites, c.hilites) << "item " << c.item;
        EXPECT_EQ(TBDelayedTicks() - ticks, c.ticks) << "item " << c.item;
    }
    // The list is about to go out of scope while the observer stays set until TearDown. With the
    // pointer null, a late call does nothing.
    gHilites = nullptr;
}

// A dialog whose group title (item 8) is a user item, so nothing but the
// frame is drawn near the frame's top edge.
class DrawingTest : public DialogTest {
protected:
    void SetUp() override
    {
        // The base must run first, because it selects the project's own resource file, which
        // UseResources then replaces.
        DialogTest::SetUp();
        nlohmann::json resources = dialogtest::ProjectResources();
        // The item list has the same id as the dialog. Items count from 1 and the array from 0, so
        // index 7 is item 8 and index 6 is item 7.
        nlohmann::json* items = dialogtest::FindResource(resources, "DITL", kOptionsDialogID);
        ASSERT_NE(items, nullptr);
        (*items)["items"][7] = {{"kind", "user"}, {"box", {10, 40, 26, 90}}};
        (*items)["items"][6] = {{"kind", "user"}, {"box", {18, 20, 100, 200}}};
        UseResources(resources);
        dialog = OpenOptionsDialog();
        ASSERT_NE(dialog, nullptr);
        TBUpdateScreen();
        content = ContentOf(dialog);
        // QuickDraw draws into the current port, so the bare MoveTo and LineTo calls in the tests
        // need the dialog to be set here.
        SetPort(dialog);
    }

    // The pixel at a point of the dialog's local coordinates is black.
    bool Black(int h, int v) const
    {
        // Local coordinates start at the content's top left corner, so adding that corner gives
        // the screen position.
        return TBScreenPixel(static_cast<int16_t>(content.left + h), static_cast<int16_t>(content.top + v)) == 0;
    }

    DialogPtr dialog = nullptr;
    Rect content{};
};

TEST_F(DrawingTest, OutlineGroupLeavesTheTopEdgeOpenExactlyBetweenTheTitlesEdges)
{
    // Shows that the spot is not black before drawing, so the pixels found later come from
    // OutlineGroup.
    ASSERT_FALSE(Black(100, 18));
    OutlineGroup(dialog, 7);
    // The title's box runs from 40 to 90, so only 41 to 89 stay open and both edge pixels are
    // drawn. The frame also reaches 200 and 100 themselves, one pixel further than FrameRect would
    // go for the same box.
    for (int h = 20; h <= 200; ++h)
        EXPECT_EQ(Black(h, 18), h <= 40 || h >= 90) << "top edge at h " << h;
    for (int v = 18; v <= 100; ++v) {
        EXPECT_TRUE(Black(20, v)) << "left edge at v " << v;
        EXPECT_TRUE(Black(200, v)) << "right edge at v " << v;
    }
    // Rows 18 and 100 are left out because the top and bottom lines rightly cover columns 21 and
    // 199 there.
    for (int v = 19; v < 100; ++v) {
        EXPECT_FALSE(Black(21, v)) << "the pen is one pixel wide, v " << v;
        EXPECT_FALSE(Black(199, v)) << "the pen is one pixel wide, v " << v;
    }
    for (int h = 20; h <= 200; ++h)
        EXPECT_TRUE(Black(h, 100)) << "bottom edge at h " << h;
}

TEST_F(DrawingTest, OutlineOKIsThreePixelsWideWithRoundedCorners)
{
    // Item 3 is 108, 176, 136, 248 around the OK button.
    OutlineOK(dialog, 3);
    // The middle of each side, 212 and 122, lies well clear of the rounded corners.
    const int midH = (176 + 248) / 2, midV = (108 + 136) / 2;
    // A rectangle's bottom and right lie just outside its pixels, so the last row is 135 and the
    // last column 247.
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(Black(midH, 108 + k)) << "top, row " << k;
        EXPECT_TRUE(Black(midH, 135 - k)) << "bottom, row " << k;
        EXPECT_TRUE(Black(176 + k, midV)) << "left, column " << k;
        EXPECT_TRUE(Black(247 - k, midV)) << "right, column " << k;
    }
    // Row 111 and column 179 are the fourth ones in, so the line is no thicker than three pixels.
    EXPECT_FALSE(Black(midH, 111));
    EXPECT_FALSE(Black(179, midV));
    // The corners are cut off by the 16 x 16 oval, not square.
    EXPECT_FALSE(Black(176, 108));
    EXPECT_FALSE(Black(247, 135));
    EXPECT_FALSE(Black(177, 109));
    EXPECT_TRUE(Black(176 + 8, 108)) << "the straight edge starts where the corner's curve ends";
    // The pen is back to normal afterwards.
    MoveTo(10, 5);
    LineTo(30, 5);
    EXPECT_TRUE(Black(20, 5));
    // A QuickDraw pen hangs below and to the right of its position. One left three pixels high
    // would have blackened row 6 as well.
    EXPECT_FALSE(Black(20, 6));
}

} // namespace
