// The entry point and dispatch, driven through targa.so loaded with dlopen
// exactly as the host loads it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/plugin.h"
#include "host/services.h"
#include "targa.h"
#include "toolbox_control.h"

namespace {

// Drives the module's entry point by selector. params_ and slot_ last for the whole test, so the
// globals made by the first call are found again by later ones. current_ is built from services_
// and so has to be declared after it.
class Frame : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(plugin_.load(TARGA_PLUGIN_PATH, error)) << error;
        services_.install(params_);
    }
    void TearDown() override
    {
        // slot_ is still 0 when no call managed to create the globals, and then there is nothing
        // to dispose of.
        if (slot_ != 0)
            DisposeHandle(reinterpret_cast<Handle>(slot_));
    }
    short call(short selector) { return plugin_.call(selector, &params_, &slot_); }
    // Usable only once a call has filled slot_, since it follows the handle without a check. The
    // tests copy the record out before the next call when they want to compare two states.
    const GlobalData& globals() const { return *reinterpret_cast<GlobalData*>(*reinterpret_cast<Handle>(slot_)); }

    host::PluginModule plugin_;
    host::HostServices services_;
    host::HostServices::Current current_{services_};
    HostParamBlock params_{};
    long slot_ = 0;
};

TEST_F(Frame, FirstCallCreatesAndInitialisesTheGlobalsWhateverTheSelector)
{
    for (short selector : {short{kSelectorOptionsContinue}, short{17}, short{-1}}) {
        if (slot_ != 0)
            DisposeHandle(reinterpret_cast<Handle>(slot_));
        slot_ = 0;
        call(selector);
        ASSERT_NE(slot_, 0) << "selector " << selector;
        const Handle h = reinterpret_cast<Handle>(slot_);
        EXPECT_TRUE(TBIsHandle(h));
        EXPECT_FALSE(TBIsLocked(h)) << "the globals are unlocked between calls";
        EXPECT_EQ(GetHandleSize(h), static_cast<Size>(sizeof(GlobalData)));
        EXPECT_EQ(std::memcmp(globals().signature, "TRUEVISION-XFILE", 16), 0);
        // Everything but the signature (and params and result, set by this
        // call) is zero.
        GlobalData expected;
        // The record is filled by memset, not by an initialiser, because the memcmp below also
        // compares any padding bytes.
        std::memset(&expected, 0, sizeof expected);
        std::memcpy(expected.signature, "TRUEVISION-XFILE", 16);
        GlobalData seen;
        std::memcpy(&seen, &globals(), sizeof seen);
        seen.params = nullptr;
        seen.result = 0;
        EXPECT_EQ(std::memcmp(&expected, &seen, sizeof(GlobalData)), 0) << "selector " << selector;
    }
}

TEST_F(Frame, GlobalsThatCannotBeCreatedReturnMemErrorAndRunNothing)
{
    // A successful Read Prepare sets prepareReply to 0, so a 77 that survives shows that the
    // handler was not reached.
    params_.prepareReply = 77;
    // The failure strikes once: the same selector called again below gets its memory and succeeds.
    TBFailNthAllocation(1);
    EXPECT_EQ(call(kSelectorReadPrepare), memFullErr);
    EXPECT_EQ(slot_, 0);
    EXPECT_EQ(params_.prepareReply, 77) << "no handler ran";
    EXPECT_EQ(call(kSelectorReadPrepare), noErr) << "the next call creates the globals";
    EXPECT_NE(slot_, 0);
    EXPECT_EQ(params_.prepareReply, 0);
}

TEST_F(Frame, SelectorsOutsideTheTableAreUnsupportedAndChangeNothing)
{
    // This supported call creates the globals; without it globals() would follow an empty slot.
    call(kSelectorOptionsContinue);
    GlobalData before;
    std::memcpy(&before, &globals(), sizeof before);
    HostParamBlock paramsBefore;
    std::memcpy(&paramsBefore, &params_, sizeof paramsBefore);
    // Besides 17 and -1, these are the two ends of a short's range, 32767 and -32768.
    for (short selector : {short{17}, short{-1}, short{0x7FFF}, short{-32768}}) {
        EXPECT_EQ(call(selector), kErrUnsupported) << "selector " << selector;
        GlobalData after;
        std::memcpy(&after, &globals(), sizeof after);
        EXPECT_EQ(after.result, kErrUnsupported);
        // The result is the one field of the globals allowed to differ, so it is put back before
        // the whole records are compared.
        after.result = before.result;
        EXPECT_EQ(std::memcmp(&before, &after, sizeof(GlobalData)), 0) << "selector " << selector;
        EXPECT_EQ(std::memcmp(&paramsBefore, &params_, sizeof(HostParamBlock)), 0) << "selector " << selector;
    }
}

TEST_F(Frame, TrivialStepsAnswerAsTheyShould)
{
    struct Case {
        short selector;
        bool clearsPrepareReply;
        bool clearsPixelData;
    };
    char strip[4];
    // The flags say which of the two fields a step resets. Estimate Continue, for example, must
    // leave prepareReply at 5 but set pixelData to null.
    for (const Case& c : {Case{kSelectorReadPrepare, true, false}, Case{kSelectorOptionsPrepare, true, false},
                          Case{kSelectorOptionsContinue, false, false}, Case{kSelectorOptionsFinish, false, false},
                          Case{kSelectorEstimatePrepare, true, true}, Case{kSelectorEstimateContinue, false, true},
                          Case{kSelectorWritePrepare, true, true}, Case{kSelectorReadFinish, false, true},
                          Case{kSelectorWriteFinish, false, true}}) {
        // Both fields are refilled for each row; otherwise a reset done by an earlier step could
        // pass for this one's.
        params_.prepareReply = 5;
        params_.pixelData = strip;
        HostParamBlock before;
        std::memcpy(&before, &params_, sizeof before);
        EXPECT_EQ(call(c.selector), noErr) << "selector " << c.selector;
        EXPECT_EQ(params_.prepareReply, c.clearsPrepareReply ? 0 : 5) << "selector " << c.selector;
        EXPECT_EQ(params_.pixelData, c.clearsPixelData ? nullptr : strip) << "selector " << c.selector;
        HostParamBlock expected;
        std::memcpy(&expected, &before, sizeof expected);
        // The two fields checked above are copied from the actual block, so the memcmp reports a
        // change in the other fields only.
        expected.prepareReply = params_.prepareReply;
        expected.pixelData = params_.pixelData;
        EXPECT_EQ(std::memcmp(&expected, &params_, sizeof(HostParamBlock)), 0)
            << "selector " << c.selector << " touched another field";
    }
}

TEST_F(Frame, WriteFinishTwiceIsHarmless)
{
    // No write was started here, so the first call already has nothing to release, and the second
    // follows a finish.
    EXPECT_EQ(call(kSelectorWriteFinish), noErr);
    EXPECT_EQ(call(kSelectorWriteFinish), noErr);
    EXPECT_EQ(services_.liveBuffers(), 0u);
    EXPECT_EQ(params_.pixelData, nullptr);
}

TEST_F(Frame, ResultNeverCarriesOverToTheNextCall)
{
    // The result is stored in the globals, which outlive the call. The failing call has to come
    // first, so that a stale kErrUnsupported would show in the second.
    EXPECT_EQ(call(17), kErrUnsupported);
    EXPECT_EQ(call(kSelectorOptionsContinue), noErr);
}

} // namespace
