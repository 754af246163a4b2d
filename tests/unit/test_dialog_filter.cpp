// DialogFilter, row by row: keyboard equivalents, dragging by the title bar,
// and the host's share of update, activate and null events.

#include <vector>

#include "test_dialog_support.h"

namespace {

using dialogtest::DialogTest;

// Opens the real options dialog and calls the filter on it directly, without a modal loop, so each
// test controls the exact event and sees what was changed in it.
class DialogFilterTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        dialog = OpenOptionsDialog();
        ASSERT_NE(dialog, nullptr);
        // The filter's parameters have no place for the plug-in's globals, so they travel in the
        // window's refCon; it has to be set before the first call.
        SetWRefCon(dialog, reinterpret_cast<long>(&harness.globals));
        // Only the kind is stored, because the event record belongs to the caller and may be
        // rewritten after the callback.
        harness.services.eventSink = [this](EventRecord* event) { received.push_back(event->what); };
        TBSetHiliteObserver(nullptr);
    }

    DialogPtr dialog = nullptr;
    std::vector<int16_t> received; // kinds of the events the host got
};

// One event with the outcome expected: whether the filter handles it, which item it reports, and
// whether the host's callback sees it.
struct FilterRow {
    const char* name;
    int16_t what;
    uint32_t message; // kOwnWindow: the dialog itself
    uint16_t modifiers;
    bool hostCallback;
    bool handled;
    int16_t item;
    bool hostGetsIt;
};

// The dialog's address is unknown when the table is built, so this marker holds its place and the
// test body swaps in the real one.
const uint32_t kOwnWindow = 0xFFFFFFFFu;
const uint32_t kOtherWindow = 0x00C0FFEEu;

// The parameter comes in through WithParamInterface because the base fixture already derives from
// the GoogleTest class.
class DialogFilterRows : public DialogFilterTest, public ::testing::WithParamInterface<FilterRow> {};

TEST_P(DialogFilterRows, ActsByTheEventsKind)
{
    const FilterRow& row = GetParam();
    if (!row.hostCallback)
        harness.params.processEvent = nullptr;
    EventRecord event{};
    event.what = row.what;
    // The message field has 32 bits, so the dialog's address is cut to its low 32 bits, and the
    // filter must recognise its own window from those.
    event.message =
        row.message == kOwnWindow ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dialog)) : row.message;
    event.modifiers = row.modifiers;
    const int32_t ticks = TBDelayedTicks();
    // No row expects -7, so finding it afterwards proves that the slot was not written.
    int16_t item = -7;
    const Boolean handled = DialogFilter(dialog, &event, &item);
    EXPECT_EQ(handled, row.handled ? kTrue : kFalse);
    EXPECT_EQ(item, row.handled ? row.item : -7) << "the slot is written only when handled";
    EXPECT_EQ(received.size(), row.hostGetsIt ? 1u : 0u);
    // A handled key flashes the button it stands for.
    EXPECT_EQ(TBDelayedTicks() - ticks, row.handled ? kFlashTicks : 0);
    EXPECT_EQ(event.what, row.what) << "only a drag changes the event";
}

// The character is the low byte of the message and the key code lies above it, so 0x240D is still
// Return. Return and Enter answer item 1, Escape and Command-period item 2, and a period without
// Command is left alone. Repeated keys and key-ups never count. Updates and activations go to the
// host only for other windows, null events always, and both only if there is a callback.
INSTANTIATE_TEST_SUITE_P(
    Table, DialogFilterRows,
    ::testing::Values(
        FilterRow{"Return", keyDown, 0x0D, 0, true, true, 1, false},
        FilterRow{"ReturnWithShift", keyDown, 0x240D, shiftKey, true, true, 1, false},
        FilterRow{"Enter", keyDown, 0x03, 0, true, true, 1, false},
        FilterRow{"EnterWithCommand", keyDown, 0x03, cmdKey, true, true, 1, false},
        FilterRow{"Escape", keyDown, 0x1B, 0, true, true, 2, false},
        FilterRow{"EscapeWithOption", keyDown, 0x1B, optionKey, true, true, 2, false},
        FilterRow{"CommandPeriod", keyDown, 0x2E, cmdKey, true, true, 2, false},
        FilterRow{"PlainPeriod", keyDown, 0x2E, 0, true, false, 0, false},
        FilterRow{"OtherKey", keyDown, 'a', cmdKey, true, false, 0, false},
        FilterRow{"AutoKeyReturn", autoKey, 0x0D, 0, true, false, 0, false},
        FilterRow{"KeyUpReturn", keyUp, 0x0D, 0, true, false, 0, false},
        FilterRow{"MouseUp", mouseUp, 0, 0, true, false, 0, false},
        FilterRow{"DiskEvent", diskEvt, 0, 0, true, false, 0, false},
        FilterRow{"OwnUpdate", updateEvt, kOwnWindow, 0, true, false, 0, false},
        FilterRow{"OwnActivate", activateEvt, kOwnWindow, 0, true, false, 0, false},
        FilterRow{"OtherUpdate", updateEvt, kOtherWindow, 0, true, false, 0, true},
        FilterRow{"OtherActivate", activateEvt, kOtherWindow, 0, true, false, 0, true},
        FilterRow{"OtherUpdateNoCallback", updateEvt, kOtherWindow, 0, false, false, 0, false},
        FilterRow{"Null", nullEvent, 0, 0, true, false, 0, true},
        FilterRow{"NullNoCallback", nullEvent, 0, 0, false, false, 0, false}),
    [](const ::testing::TestParamInfo<FilterRow>& p) { return std::string(p.param.name); });

TEST_F(DialogFilterTest, AClickInTheOwnTitleBarDragsWithinTheDesktopLessFour)
{
    Rect bar;
    TBWindowTitleBar(dialog, &bar);
    ASSERT_LT(bar.left, bar.right) << "the options dialog has a title bar";
    const Rect before = ContentOf(dialog);
    const Point start{static_cast<int16_t>((bar.top + bar.bottom) / 2), static_cast<int16_t>((bar.left + bar.right) / 2)};

    struct Move {
        Point to;      // where the pointer goes
        Point reached; // where it is kept, within 24, 4, 476, 636
    };
    // The bounds exclude their bottom and right edges, so a pointer sent to 2000,2000 is kept at
    // 475,635, while the top and left edges are included and -50,-50 is kept at 24,4.
    const Move moves[] = {
        {{start.v, static_cast<int16_t>(start.h + 30)}, {start.v, static_cast<int16_t>(start.h + 30)}},
        {{2000, 2000}, {475, 635}},
        {{-50, -50}, {24, 4}},
    };
    Rect expected = before;
    for (const Move& m : moves) {
        const Rect was = ContentOf(dialog);
        // The title bar is read again on each pass because the previous drag moved it, and a press
        // at the old place could miss it.
        TBWindowTitleBar(dialog, &bar);
        const Point from{static_cast<int16_t>((bar.top + bar.bottom) / 2),
                         static_cast<int16_t>((bar.left + bar.right) / 2)};
        // The press is given to the filter as an event; the script supplies only what follows
        // while the button is down. It names points as H,V, whereas Point stores v first.
        Script("move " + std::to_string(m.to.h) + "," + std::to_string(m.to.v) + "; release " +
               std::to_string(m.to.h) + "," + std::to_string(m.to.v));
        EventRecord event{};
        event.what = mouseDown;
        event.where = from;
        int16_t item = -7;
        EXPECT_EQ(DialogFilter(dialog, &event, &item), kFalse);
        EXPECT_EQ(event.what, nullEvent) << "the Dialog Manager then sees a null event";
        EXPECT_EQ(item, -7);
        expected = was;
        // The window moves by the distance from the press to the point where the pointer was kept,
        // not to where it was sent: pressed at h 320 and sent to 2000, it moves 635 - 320 = 315.
        OffsetRect(&expected, static_cast<int16_t>(m.reached.h - from.h), static_cast<int16_t>(m.reached.v - from.v));
        const Rect now = ContentOf(dialog);
        EXPECT_EQ(now.top, expected.top) << "move to " << m.to.h << "," << m.to.v << " from " << from.h << "," << from.v;
        EXPECT_EQ(now.left, expected.left);
    }
    // The null event left by a drag is a rewrite of the caller's record, so the filter does not
    // also pass it to the host.
    EXPECT_TRUE(received.empty());
}

TEST_F(DialogFilterTest, ClicksElsewhereAreNotHandledAndDragNothing)
{
    // A second dialog, away from the first, whose title bar is clicked.
    Handle tmpl = GetResource(TB_FOURCC('D', 'L', 'O', 'G'), kOptionsDialogID);
    // GetResource and GetNewDialog share one copy of the template in memory. It must not be purged
    // between the change of its bounds and the opening of the dialog, or the 200-pixel shift would
    // be lost and the two windows would overlap.
    HNoPurge(tmpl);
    OffsetRect(&(*reinterpret_cast<DialogTHndl>(tmpl))->boundsRect, 0, 200);
    // A pointer of -1 opens the window in front of all others, so its title bar is not covered.
    DialogPtr other = GetNewDialog(kOptionsDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    ASSERT_NE(other, nullptr);
    HPurge(tmpl);
    Rect otherBar, ownContent = ContentOf(dialog);
    TBWindowTitleBar(other, &otherBar);
    const Rect otherBefore = ContentOf(other);

    const Point clicks[] = {
        {static_cast<int16_t>((otherBar.top + otherBar.bottom) / 2), static_cast<int16_t>(otherBar.left + 10)},
        {static_cast<int16_t>(ownContent.top + 5), static_cast<int16_t>(ownContent.left + 5)}, // own content
        {5, 5},                                                                                  // menu bar
    };
    for (const Point& p : clicks) {
        // The script has a drag ready, so if the filter did start one for any of these clicks, a
        // window would move and the checks of its top edge would fail.
        Script("move 300,300; release 300,300");
        EventRecord event{};
        event.what = mouseDown;
        event.where = p;
        int16_t item = -7;
        EXPECT_EQ(DialogFilter(dialog, &event, &item), kFalse);
        // The event stays a mouse-down, so the Dialog Manager can still act on a click in the
        // content.
        EXPECT_EQ(event.what, mouseDown);
        EXPECT_EQ(item, -7);
        EXPECT_EQ(ContentOf(other).top, otherBefore.top);
        EXPECT_EQ(ContentOf(dialog).top, ownContent.top);
    }
    DisposDialog(other);
}

TEST_F(DialogFilterTest, NullEventsReachTheHostWhateverWindowIsInFront)
{
    // The second dialog takes the front, and the filter is then called for the one behind it; the
    // null event must be passed on without regard to which is foremost.
    DialogPtr front = GetNewDialog(kAboutDialogID, nullptr, reinterpret_cast<WindowPtr>(-1));
    ASSERT_NE(front, nullptr);
    EventRecord event{};
    event.what = nullEvent;
    int16_t item = 0;
    EXPECT_EQ(DialogFilter(dialog, &event, &item), kFalse);
    EXPECT_EQ(received, std::vector<int16_t>{nullEvent});
    DisposDialog(front);
}

} // namespace
