// The pixel store: reserved whole, committed where written, zero where not,
// and never moved under the pointers into it.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "host/document.h"
#include "host/pixel_store.h"

namespace {

using host::PixelStore;

constexpr std::size_t kMiB = std::size_t{1} << 20;

TEST(PixelStore, ReservesWholeButCommitsOnlyWhatIsWritten)
{
    // 256 MiB declared; one 64 KiB row written in the middle.
    PixelStore store(256 * kMiB);
    ASSERT_EQ(store.size(), 256 * kMiB);
    EXPECT_EQ(store.residentBytes(), 0u);
    uint8_t* row = store.data() + 100 * kMiB;
    for (std::size_t i = 0; i < 64 * 1024; ++i)
        row[i] = static_cast<uint8_t>(i | 1);
    const std::size_t committed = store.residentBytes();
    EXPECT_GE(committed, 64u * 1024u);
    // At most the huge pages the row touches.
    EXPECT_LE(committed, 4 * kMiB);
    // What was never written reads as zero.
    EXPECT_EQ(store[0], 0);
    EXPECT_EQ(store[store.size() - 1], 0);
    EXPECT_EQ(row[-1], 0);
    EXPECT_EQ(row[64 * 1024], 0);
}

TEST(PixelStore, ResetGivesZeroesWhetherItReusesTheMemoryOrNot)
{
    for (const std::size_t first : {std::size_t{70000}, 8 * kMiB}) {
        SCOPED_TRACE(first);
        PixelStore store(first);
        for (uint8_t& b : store)
            b = 0xA5;
        const uint8_t* before = store.data();
        store.reset(first - 1000);
        ASSERT_EQ(store.size(), first - 1000);
        EXPECT_EQ(store, std::vector<uint8_t>(first - 1000, 0));
        // A band-sized store is cleared where it stands.
        if (first < kMiB) {
            EXPECT_EQ(store.data(), before);
        }
    }
    PixelStore store(4096);
    store.reset(0);
    EXPECT_TRUE(store.empty());
    store.reset(3 * kMiB);
    EXPECT_EQ(store.size(), 3 * kMiB);
    EXPECT_EQ(store[3 * kMiB - 1], 0);
}

TEST(PixelStore, MovingHandsOverTheSameBytes)
{
    PixelStore a(5000);
    a[4999] = 7;
    const uint8_t* bytes = a.data();
    PixelStore b(std::move(a));
    EXPECT_EQ(b.data(), bytes);
    EXPECT_EQ(b[4999], 7);
    EXPECT_TRUE(a.empty()); // a moved-from store is empty
    PixelStore c(10);
    c = std::move(b);
    EXPECT_EQ(c.data(), bytes);
    EXPECT_EQ(c.size(), 5000u);

    host::Document doc;
    doc.resize(modeRGB, 300, 400, 3);
    const uint8_t* row7 = doc.row(7);
    host::Document moved(std::move(doc));
    EXPECT_EQ(moved.row(7), row7);
}

TEST(PixelStore, SizesTheAddressSpaceCannotHoldAreRefused)
{
    EXPECT_THROW(PixelStore(SIZE_MAX - 100), std::bad_alloc);
    if (sizeof(void*) == 8) {
        EXPECT_THROW(PixelStore(SIZE_MAX / 2), std::bad_alloc);
    }
    // The document is left empty, not shaped over memory it does not have.
    host::Document doc;
    doc.resize(modeGrayscale, 2, 2, 1);
    EXPECT_THROW(doc.resize(modeRGB, -1, 10, 3), std::bad_alloc);
    EXPECT_TRUE(doc.empty());
    EXPECT_EQ(doc.pixels().size(), 0u);
}

} // namespace
