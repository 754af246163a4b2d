// A document's memory is committed only where rows arrive: a file that
// declares a huge image and ends early costs the rows it delivered, not the
// image it declared. The three inputs that once drove the open fuzzer past
// its memory limit (gigabytes for files of a few dozen bytes) are kept here.

#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "host/document.h"
#include "host/session.h"
#include "targa.h"

namespace {

using testutil::Bytes;

constexpr std::size_t kMiB = std::size_t{1} << 20;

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
        const host::Outcome outcome = host::OpenDocumentFile(session, dir.file("in.tga"), doc);
        EXPECT_EQ(outcome.code, kErrEndOfData) << outcome.describe();
        EXPECT_EQ(outcome.selector, kSelectorReadContinue);
        // The whole image was reserved, and none of it taken.
        EXPECT_EQ(doc.cols(), f.cols);
        EXPECT_EQ(doc.rows(), f.rows);
        EXPECT_EQ(doc.pixels().size(),
                  static_cast<std::size_t>(f.cols) * static_cast<std::size_t>(f.rows) * static_cast<std::size_t>(f.channels));
        EXPECT_EQ(doc.pixels().residentBytes(), 0u);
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
        const host::Outcome outcome = host::OpenDocumentFile(session, dir.file("cut.tga"), doc);
        EXPECT_EQ(outcome.code, kErrEndOfData) << outcome.describe();
        ASSERT_EQ(doc.rows(), side);
        const std::size_t delivered = present * side;
        const std::size_t committed = doc.pixels().residentBytes();
        EXPECT_GE(committed, delivered) << "the rows that arrived are in the document";
        // The delivered rows, and at most the two huge pages at their ends.
        EXPECT_LE(committed, delivered + 4 * kMiB);
        // They sit where the file puts them: the first rows of a top-down
        // file, the last of a bottom-up one.
        const int32_t first = topDown ? 0 : side - 1;
        EXPECT_EQ(doc.row(first)[side / 2], 0x5A);
        EXPECT_EQ(doc.row(side / 2)[0], 0);
    }
}

} // namespace
