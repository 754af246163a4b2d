// The dialogs answering a hand, told by event scripts: a press held, moves
// with the button down, idle time while it is down, the release; a title
// bar dragged as an outline; and the events interrupted while a dialog waits.

#include <sys/time.h>

#include <csignal>
#include <string>
#include <vector>

#include "picture.h"
#include "test_dialog_support.h"

namespace {

using dialogtest::DialogTest;

// Where the options dialog's parts stand once it is centred, as "H,V".
struct Places {
    Point ok{}, cancel{}, radio16{}, bar{};
    Rect frame{};
};

std::string At(Point p, int dh = 0, int dv = 0)
{
    return std::to_string(p.h + dh) + "," + std::to_string(p.v + dv);
}

Point MiddleOf(const Rect& r)
{
    return Point{static_cast<int16_t>((r.top + r.bottom) / 2), static_cast<int16_t>((r.left + r.right) / 2)};
}

// The highlight changes of the dialog's controls, as "item:state".
std::vector<std::string>* gHilites = nullptr;

void RecordHilite(ControlHandle control, int16_t state)
{
    DialogPtr dialog = TBFrontWindow();
    for (int16_t item = 1; item <= 8 && gHilites != nullptr; ++item) {
        int16_t type = 0;
        Handle handle = nullptr;
        Rect box{};
        GetDItem(dialog, item, &type, &handle, &box);
        if (reinterpret_cast<ControlHandle>(handle) == control)
            gHilites->push_back(std::to_string(item) + ":" + std::to_string(state));
    }
}

class HandTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        UseRgbImage();
        // The dialog's place at every null event that reaches the host.
        harness.services.eventSink = [this](EventRecord* event) {
            if (event->what == nullEvent)
                contents.push_back(ContentOf(TBFrontWindow()));
        };
        DialogPtr dialog = OpenOptionsDialog();
        ASSERT_NE(dialog, nullptr);
        Rect box{};
        int16_t type = 0;
        Handle handle = nullptr;
        auto middle = [&](int16_t item) {
            GetDItem(dialog, item, &type, &handle, &box);
            const Rect content = ContentOf(dialog);
            OffsetRect(&box, content.left, content.top);
            return MiddleOf(box);
        };
        places.ok = middle(kItemOK);
        places.cancel = middle(kItemCancel);
        places.radio16 = middle(kItem16Bits);
        Rect bar{};
        TBWindowTitleBar(dialog, &bar);
        places.bar = MiddleOf(bar);
        TBWindowStructure(dialog, &places.frame);
        DisposDialog(dialog);
        gHilites = &hilites;
        TBSetHiliteObserver(RecordHilite);
    }

    void TearDown() override
    {
        gHilites = nullptr;
        DialogTest::TearDown();
    }

    int16_t RunOptionsStart(const std::string& script)
    {
        Script(script);
        contents.clear();
        hilites.clear();
        return harness.run(DoOptionsStart);
    }

    FileLayout& Layout() { return *reinterpret_cast<FileLayout*>(*harness.params.persistentInfo); }

    Places places;
    std::vector<Rect> contents;
    std::vector<std::string> hilites;
};

// A point on the desktop, away from the dialog.
const Point kOff{450, 600};

struct HandCase {
    const char* name;
    std::string (*script)(const Places&);
    int16_t result;
    uint8_t chosenDepth;
    bool ranOut;
    std::vector<std::string> hilites; // of OK (1), Cancel (2) and 16 bits (4)
    int movedH, movedV;               // how far the dialog moved
};

class Hand : public HandTest, public ::testing::WithParamInterface<HandCase> {};

TEST_P(Hand, PressHoldMoveRelease)
{
    const HandCase& c = GetParam();
    const std::string script = "pause 1; " + c.script(places);
    SCOPED_TRACE(script);
    EXPECT_EQ(RunOptionsStart(script), c.result);
    EXPECT_EQ(Layout().chosenDepth, c.chosenDepth);
    EXPECT_EQ(Layout().depthChosen, c.result == 0 ? 1 : 0);
    EXPECT_EQ(TBScriptRanOut() != 0, c.ranOut);
    EXPECT_EQ(hilites, c.hilites);
    ASSERT_FALSE(contents.empty());
    EXPECT_EQ(contents.back().left - contents.front().left, c.movedH);
    EXPECT_EQ(contents.back().top - contents.front().top, c.movedV);
    EXPECT_EQ(TBWindowCount(), 0);
}

std::string OKReleasedOff(const Places& p)
{
    return "press " + At(p.ok) + "; pause 18; move " + At(kOff) + "; pause 2; release " + At(kOff);
}

// Ten moves of 10 x 6 pixels, two ticks apart, with the button held.
std::string TenSteps(Point from)
{
    std::string moves;
    for (int k = 1; k <= 10; ++k)
        moves += "move " + At(from, 10 * k, 6 * k) + "; pause 2; ";
    return moves;
}

INSTANTIATE_TEST_SUITE_P(
    Script, Hand,
    ::testing::Values(
        HandCase{"OKReleasedOffAnswersNothing", OKReleasedOff, kErrCancelled, 24, true, {"1:1", "1:0", "1:0"}, 0, 0},
        HandCase{"OKReleasedOffThenEscapeCancels",
                 [](const Places& p) { return OKReleasedOff(p) + "; key escape"; }, kErrCancelled, 24, false,
                 {"1:1", "1:0", "1:0", "2:1", "2:0"}, 0, 0},
        HandCase{"OKReleasedOffThenReturnAccepts",
                 [](const Places& p) { return OKReleasedOff(p) + "; key return"; }, 0, 24, false,
                 {"1:1", "1:0", "1:0", "1:1", "1:0"}, 0, 0},
        HandCase{"OKLeftAndCameBackAccepts",
                 [](const Places& p) {
                     return "press " + At(p.ok) + "; pause 18; move " + At(kOff) + "; pause 2; move " + At(p.ok, 3, 2) +
                            "; pause 2; release " + At(p.ok, 3, 2);
                 },
                 0, 24, false, {"1:1", "1:0", "1:1", "1:0"}, 0, 0},
        HandCase{"CancelReleasedInsideCancels",
                 [](const Places& p) { return "press " + At(p.cancel) + "; pause 18; release " + At(p.cancel); },
                 kErrCancelled, 24, false, {"2:1", "2:0"}, 0, 0},
        HandCase{"RadioHeldAndReleasedOnItChooses",
                 [](const Places& p) {
                     return "press " + At(p.radio16) + "; pause 18; release " + At(p.radio16) + "; key return";
                 },
                 0, 16, false, {"4:1", "4:0", "1:1", "1:0"}, 0, 0},
        HandCase{"RadioReleasedOffChoosesNothing",
                 [](const Places& p) {
                     return "press " + At(p.radio16) + "; pause 18; move " + At(kOff) + "; release " + At(kOff) +
                            "; key return";
                 },
                 0, 24, false, {"4:1", "4:0", "4:0", "1:1", "1:0"}, 0, 0},
        // Escape comes while OK is held: it waits, and OK, released over
        // the button, answers first.
        HandCase{"KeysWaitForTheRelease",
                 [](const Places& p) { return "press " + At(p.ok) + "; key escape; pause 18; release " + At(p.ok); },
                 0, 24, false, {"1:1", "1:0"}, 0, 0},
        HandCase{"AButtonStillHeldWhenTheScriptEndsCountsForNothing",
                 [](const Places& p) { return "press " + At(p.ok) + "; pause 18"; }, kErrCancelled, 24, true,
                 {"1:1", "1:0"}, 0, 0},
        HandCase{"TitleBarDraggedInTenSteps",
                 [](const Places& p) {
                     return "press " + At(p.bar) + "; pause 18; " + TenSteps(p.bar) + "release " + At(p.bar, 100, 60) +
                            "; pause 1; key return";
                 },
                 0, 24, false, {"1:1", "1:0"}, 100, 60},
        HandCase{"TitleBarDraggedPastTheLimit",
                 [](const Places& p) {
                     return "press " + At(p.bar) + "; pause 18; move 2000,2000; pause 2; release 2000,2000; pause 1; "
                            "key return";
                 },
                 0, 24, false, {"1:1", "1:0"}, 635 - 320, 475 - 113}),
    [](const ::testing::TestParamInfo<HandCase>& p) { return std::string(p.param.name); });

// ---- The outline DragWindow drags ----------------------------------------------

using DragOutline = HandTest;

TEST_F(DragOutline, FollowsThePointerAndTheWindowMovesOnRelease)
{
    DialogPtr dialog = OpenOptionsDialog();
    ASSERT_NE(dialog, nullptr);
    const Rect before = ContentOf(dialog);
    const std::string mid = harness.dir.file("mid.png");
    const std::string start = harness.dir.file("start.png");
    char message[512];
    ASSERT_EQ(TBSnapshotPNG(start.c_str(), message, sizeof message), noErr) << message;
    // Held 18 ticks, moved by 40, 30 in two steps; a snapshot while held.
    Script("pause 18; move " + At(places.bar, 20, 15) + "; pause 2; move " + At(places.bar, 40, 30) + "; snap " + mid +
           "; pause 2; release " + At(places.bar, 40, 30));
    const Rect limit{24, 4, 476, 636};
    DragWindow(dialog, places.bar, &limit);

    testutil::Picture held, first;
    ASSERT_TRUE(testutil::ReadPng(start, first));
    ASSERT_TRUE(testutil::ReadPng(mid, held));
    const uint32_t desktop = first.at(5, 470);
    Rect outline = places.frame;
    OffsetRect(&outline, 40, 30);
    // Along the outline's right edge, right of the window: every other
    // pixel inverted, the others as they were.
    const int h = outline.right - 1;
    for (int v = outline.top; v < outline.bottom; ++v) {
        SCOPED_TRACE("row " + std::to_string(v));
        EXPECT_EQ(held.at(h, v), ((h + v) & 1) == 0 ? (desktop ^ 0xFFFFFFu) : desktop);
    }
    // Over the window (its white content), the dots are black.
    const int v = outline.top;
    EXPECT_EQ(first.at(h - 60 - ((h + v) & 1), v), 0xFFFFFFu);
    EXPECT_EQ(held.at(h - 60 - ((h + v) & 1), v), 0x000000u);
    // The window stayed while the button was held: its left part, which the
    // outline does not cross, is as it was.
    for (int y = places.frame.top; y < outline.top; ++y)
        for (int x = places.frame.left; x < outline.left; ++x)
            ASSERT_EQ(held.at(x, y), first.at(x, y)) << x << "," << y;

    // Released: the window is where the outline was, whole, with no dot of
    // the outline left over it; where it stood is desktop again.
    const Rect after = ContentOf(dialog);
    EXPECT_EQ(after.left - before.left, 40);
    EXPECT_EQ(after.top - before.top, 30);
    for (int y = outline.top; y < outline.bottom; ++y)
        for (int x = outline.left; x < outline.right; ++x)
            ASSERT_EQ(TBScreenPixel(static_cast<int16_t>(x), static_cast<int16_t>(y)), first.at(x - 40, y - 30))
                << x << "," << y;
    EXPECT_EQ(TBScreenPixel(places.frame.left, places.frame.top), desktop);
    DisposDialog(dialog);
}

TEST_F(DragOutline, AHoldWithoutAReleaseMovesNothingAndLeavesNoOutline)
{
    DialogPtr dialog = OpenOptionsDialog();
    ASSERT_NE(dialog, nullptr);
    const Rect before = ContentOf(dialog);
    // A dot of the outline's bottom edge, where it stood when the script
    // ran out: right of and below the window.
    const int v = places.frame.bottom + 29;
    const int h = places.frame.right + 30 + ((places.frame.right + 30 + v) & 1);
    const uint32_t desktop = TBScreenPixel(static_cast<int16_t>(h), static_cast<int16_t>(v));
    const std::string held = harness.dir.file("held.png");
    Script("pause 5; move " + At(places.bar, 40, 30) + "; snap " + held + "; pause 5");
    DragWindow(dialog, places.bar, nullptr);
    testutil::Picture picture;
    ASSERT_TRUE(testutil::ReadPng(held, picture));
    EXPECT_EQ(picture.at(h, v), desktop ^ 0xFFFFFFu) << "the outline was there while held";
    const Rect after = ContentOf(dialog);
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(TBScreenPixel(static_cast<int16_t>(h), static_cast<int16_t>(v)), desktop);
    DisposDialog(dialog);
}

// ---- Interrupted events ------------------------------------------------------------

extern "C" void InterruptOnAlarm(int)
{
    TBInterruptEvents();
}

TEST_F(HandTest, InterruptedEventsEndTheDialogAtOnceAsCancelled)
{
    // Pauses that run for real, 20 seconds each, interrupted after 0.1 s
    // by a signal, as Ctrl-C does: the dialog ends long before the pause.
    TBSetDelaySleeps(kTrue);
    const auto previous = std::signal(SIGALRM, InterruptOnAlarm);
    const struct {
        const char* name;
        std::string script;
    } cases[] = {
        {"idle", "pause 1200"},
        {"a button held", "pause 1; press " + At(places.ok) + "; pause 1200; release " + At(places.ok)},
        {"a title bar dragged", "pause 1; press " + At(places.bar) + "; pause 1200; move " + At(places.bar, 50, 50) +
                                    "; release " + At(places.bar, 50, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBClearEventInterrupt();
        itimerval in100ms{};
        in100ms.it_value.tv_usec = 100000;
        ASSERT_EQ(setitimer(ITIMER_REAL, &in100ms, nullptr), 0);
        const uint32_t ticks = TickCount();
        EXPECT_EQ(RunOptionsStart(c.script), kErrCancelled);
        EXPECT_LT(TickCount() - ticks, 1200u) << "the pause ran to its end";
        EXPECT_TRUE(TBEventsInterrupted());
        EXPECT_FALSE(TBScriptRanOut()) << "interrupted, not run out";
        EXPECT_EQ(Layout().depthChosen, 0);
        EXPECT_EQ(TBWindowCount(), 0);
        ASSERT_FALSE(contents.empty());
        EXPECT_EQ(contents.back().left, contents.front().left) << "nothing was dragged";
    }
    std::signal(SIGALRM, previous);
    TBClearEventInterrupt();
    TBSetDelaySleeps(kFalse);
    // Cleared, the events flow again.
    EXPECT_EQ(RunOptionsStart("key return"), 0);
}

} // namespace
