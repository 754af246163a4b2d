// The host's one output policy as every front end gets it through the
// library: what a caller that sets no policy (the GIMP plug-ins) gets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures.h"
#include "host/output_file.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;

// ASSERT_EQ returns from this helper only, so after a short or failed write the test is marked
// failed but its caller still runs on.
void Write(host::OutputFile& out, const std::string& text)
{
    ASSERT_EQ(write(out.descriptor(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(OutputFile, ADefaultPolicyKeepsAReadOnlyFile)
{
    TempDir dir;
    testutil::WriteFileBytes(dir.file("o.tga"), Bytes{'o', 'l', 'd'});
    chmod(dir.file("o.tga").c_str(), 0444);
    host::OutputFile out(dir.file("o.tga"));
    std::string error;
    EXPECT_FALSE(out.create(error));
    EXPECT_EQ(error, host::kReadOnlyWords);
    EXPECT_FALSE(out.check(error));
    EXPECT_EQ(error, host::kReadOnlyWords);
}

TEST(OutputFile, AFileOfTwoNamesIsWrittenIntoAndKeepsBoth)
{
    TempDir dir;
    // Twelve bytes, so three new ones written over them would leave nine old ones behind unless
    // the file is also cut to length.
    testutil::WriteFileBytes(dir.file("o.tga"), Bytes{'o', 'l', 'd', ' ', 'a', 'n', 'd', ' ', 'l', 'o', 'n', 'g'});
    // Renaming a new file over o.tga would part the two names and leave other.tga with the old
    // bytes.
    std::filesystem::create_hard_link(dir.file("o.tga"), dir.file("other.tga"));
    host::OutputFile out(dir.file("o.tga"));
    std::string error;
    ASSERT_TRUE(out.create(error)) << error;
    EXPECT_EQ(out.inPlaceReason(), "it has 2 names (hard links), which all keep it");
    Write(out, "new");
    ASSERT_TRUE(out.commit(error)) << error;
    EXPECT_FALSE(out.leftIncomplete());
    // Shorter than the old content: nothing of it is left at the end.
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("other.tga")), (Bytes{'n', 'e', 'w'}));
    // A replaced o.tga would count 1 here.
    EXPECT_EQ(std::filesystem::hard_link_count(dir.file("o.tga")), 2u);
}

TEST(OutputFile, DiscardedLeavesTheFileAsItWas)
{
    TempDir dir;
    testutil::WriteFileBytes(dir.file("o.tga"), Bytes{'o', 'l', 'd'});
    // The second name makes this the in-place case, where bytes written before a commit could
    // already have reached the original.
    std::filesystem::create_hard_link(dir.file("o.tga"), dir.file("other.tga"));
    {
        // The inner block destroys out without a commit, so its cleanup has run before the checks
        // below.
        host::OutputFile out(dir.file("o.tga"));
        std::string error;
        ASSERT_TRUE(out.create(error)) << error;
        Write(out, "new");
    }
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("o.tga")), (Bytes{'o', 'l', 'd'}));
    // Just o.tga and other.tga; a leftover working file in the directory would make it 3.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

} // namespace
