// A document's memory is committed only where rows arrive: a file that
// declares a huge image and ends early costs the rows it delivered, not the
// image it declared. The three inputs that once drove the open fuzzer past
// its memory limit (gigabytes for files of a few dozen bytes) are kept here.
// A failed open gives its image back, so the document is looked at while
// the read runs, at each abort test (the plug-in asks before every row).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "fixtures.h"
#include "host/document.h"
#include "host/session.h"
#include "targa.h"

namespace {

using testutil::Bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// The document as the last abort test before the end of the read saw it.
struct Seen {
    int32_t cols = 0;
    int32_t rows = 0;
    std::size_t reserved = 0;
    std::size_t committed = 0; // the most seen at any abort test
};

void Watch(host::PluginSession& session, const host::Document& doc, Seen& seen,
           const std::function<void()>& more = {})
{
    session.services().abortTest = [&doc, &seen, more] {
        seen.cols = doc.cols();
        seen.rows = doc.rows();
        seen.reserved = doc.pixels().size();
        seen.committed = std::max(seen.committed, doc.pixels().residentBytes());
        if (more)
            more();
        return false;
    };
}

struct Finding {
    const char* name;
    int32_t cols;
    int32_t rows;
    int32_t channels;
};

// Each file declares its image in the header and ends within the first row.
const Finding kFindings[] = {
    {"finding-oom-16231x25599-rgba", 16231, 25599, 4},
    {"finding-oom-25961x30000-rgb16", 25961, 30000, 3},
    {"finding-oom-29056x28673-rgb16", 29056, 28673, 3},
};

TEST(OpenMemory, HugeDeclaredImagesThatEndEarlyCommitNothing)
{
    for (const Finding& f : kFindings) {
        SCOPED_TRACE(f.name);
        const Bytes input = testutil::OpenFuzzerFile(f.name);
        ASSERT_GE(input.size(), 18u);
        testutil::TempDir dir;
        testutil::WriteFileBytes(dir.file("in.tga"), input);

        host::PluginSession session(testutil::TestPlugin());
        host::Document doc;
        Seen seen;
        Watch(session, doc, seen);
        const host::Outcome outcome = host::OpenDocumentFile(session, dir.file("in.tga"), doc);
        EXPECT_EQ(outcome.code, kErrEndOfData) << outcome.describe();
        EXPECT_EQ(outcome.selector, kSelectorReadContinue);
        // The whole image was reserved, and none of it taken.
        EXPECT_EQ(seen.cols, f.cols);
        EXPECT_EQ(seen.rows, f.rows);
        EXPECT_EQ(seen.reserved,
                  static_cast<std::size_t>(f.cols) * static_cast<std::size_t>(f.rows) * static_cast<std::size_t>(f.channels));
        EXPECT_EQ(seen.committed, 0u);
        EXPECT_TRUE(doc.empty()) << "the failed open gave its image back";
        EXPECT_EQ(session.services().liveBuffers(), 0u);
    }
}

TEST(OpenMemory, AnImageCutShortCommitsTheRowsItDelivered)
{
    // 16000 x 16000 gray declared (256 MB), 200 rows present.
    const uint16_t side = 16000;
    const std::size_t present = 200;
    for (bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        testutil::TgaFields tga;
        tga.imageType = 3;
        tga.pixelDepth = 8;
        tga.width = side;
        tga.height = side;
        tga.descriptor = topDown ? 0x20 : 0x00;
        tga.pixels.assign(present * side, 0x5A);
        testutil::TempDir dir;
        testutil::WriteFileBytes(dir.file("cut.tga"), testutil::BuildTga(tga));

        host::PluginSession session(testutil::TestPlugin());
        host::Document doc;
        Seen seen;
        // The rows sit where the file puts them: the first rows of a top-down
        // file, the last of a bottom-up one. (Only written rows are looked
        // at: reading a row nothing wrote would map a page of zeros and count
        // it as committed; rows put anywhere else would show in the bound.)
        const int32_t first = topDown ? 0 : side - 1;
        uint8_t firstRow = 0;
        Watch(session, doc, seen, [&] {
            if (!doc.empty())
                firstRow = doc.row(first)[side / 2];
        });
        const host::Outcome outcome = host::OpenDocumentFile(session, dir.file("cut.tga"), doc);
        EXPECT_EQ(outcome.code, kErrEndOfData) << outcome.describe();
        ASSERT_EQ(seen.rows, side);
        const std::size_t delivered = present * side;
        EXPECT_GE(seen.committed, delivered) << "the rows that arrived are in the document";
        // The delivered rows, and at most the two huge pages at their ends.
        EXPECT_LE(seen.committed, delivered + 4 * kMiB);
        EXPECT_EQ(firstRow, 0x5A);
        EXPECT_TRUE(doc.empty()) << "the failed open gave its image back";
    }
}

} // namespace
