// The Memory Manager stand-in: master pointers, locks, the failure switch
// and the heap scramble that catches pointers kept into unlocked handles.

#include <gtest/gtest.h>

#include <cstring>

#include "toolbox_control.h"

namespace {

TEST(MemoryManager, NewHandleClearGivesZeroedBlockOfTheSize)
{
    Handle h = NewHandleClear(100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(MemError(), noErr);
    EXPECT_EQ(GetHandleSize(h), 100);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ((*h)[i], 0) << "byte " << i;
    DisposeHandle(h);
    EXPECT_FALSE(TBIsHandle(h));
}

TEST(MemoryManager, FailedAllocationGivesNilAndMemFullErr)
{
    const int32_t before = TBLiveHandleCount();
    TBFailNthAllocation(2);
    Handle first = NewHandleClear(8);
    Handle second = NewHandleClear(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(MemError(), memFullErr);
    Handle third = NewHandleClear(8);
    EXPECT_NE(third, nullptr) << "the switch fails one allocation only";
    DisposeHandle(first);
    DisposeHandle(third);
    EXPECT_EQ(TBLiveHandleCount(), before);
}

TEST(MemoryManager, BadHandlesSetMemError)
{
    HLock(nullptr);
    EXPECT_EQ(MemError(), nilHandleErr);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
    EXPECT_EQ(NewHandle(-1), nullptr);
    EXPECT_EQ(MemError(), memSCErr);
}

TEST(MemoryManager, LocksAreNotCounted)
{
    Handle h = NewHandle(4);
    HLock(h);
    HLock(h);
    HUnlock(h);
    EXPECT_FALSE(TBIsLocked(h)) << "one HUnlock undoes any number of HLock calls";
    HPurge(h);
    EXPECT_TRUE(TBIsPurgeable(h));
    HNoPurge(h);
    EXPECT_FALSE(TBIsPurgeable(h));
    DisposeHandle(h);
}

TEST(HeapScramble, MovesUnlockedBlocksAndKeepsTheirContents)
{
    Handle locked = NewHandleClear(16);
    Handle loose = NewHandleClear(16);
    std::memcpy(*loose, "relocatable blk", 16);
    HLock(locked);
    const Ptr lockedBlock = *locked;
    const Ptr looseBlock = *loose;

    TBScrambleHeap();

    EXPECT_EQ(*locked, lockedBlock) << "a locked block never moves";
    EXPECT_NE(*loose, looseBlock) << "an unlocked block moves on every scramble";
    EXPECT_EQ(std::memcmp(*loose, "relocatable blk", 16), 0);
    DisposeHandle(locked);
    DisposeHandle(loose);
}

// What the scramble is for: code that keeps a pointer into an unlocked
// handle across a call that may move memory reads the poison pattern (and,
// under AddressSanitizer, is stopped at once).
uint8_t ReadThroughStalePointer()
{
    Handle h = NewHandleClear(32);
    std::memset(*h, 0x42, 32);
    volatile uint8_t* stale = reinterpret_cast<uint8_t*>(*h);
    Handle other = NewHandleClear(1); // an allocation may move memory
    const uint8_t seen = stale[7];
    DisposeHandle(other);
    DisposeHandle(h);
    return seen;
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HeapScrambleDeathTest, StalePointerIsStoppedUnderAddressSanitizer)
{
    ASSERT_TRUE(TBHeapScrambleOn());
    EXPECT_DEATH(ReadThroughStalePointer(), "use-after-poison|AddressSanitizer");
}
#else
TEST(HeapScramble, StalePointerReadsPoison)
{
    ASSERT_TRUE(TBHeapScrambleOn()) << "every test runs with the scramble on";
    EXPECT_EQ(ReadThroughStalePointer(), 0xDB);
}
#endif

} // namespace
