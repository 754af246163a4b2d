// The bad-file corpus: every file of tests/bad/files opened through the
// host's open path and the plug-in module must end as tests/bad/MANIFEST says,
// with every buffer and handle it was lent given back.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_runs.h"

namespace {

struct BadFile {
    std::string name;
    std::string mode; // "error", or the mode the file opens in
    int32_t code = 0;
    int width = 0;
    int height = 0;
    std::string sha256;
    std::string why;
};

void PrintTo(const BadFile& f, std::ostream* os)
{
    *os << f.name;
}

std::vector<BadFile> LoadBadManifest()
{
    std::vector<BadFile> files;
    std::ifstream in(TARGA_SOURCE_DIR "/tests/bad/MANIFEST");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        BadFile f;
        const auto hash = line.find(" # ");
        if (hash != std::string::npos) {
            f.why = line.substr(hash + 3);
            line.resize(hash);
        }
        std::istringstream fields(line);
        fields >> f.name >> f.mode;
        if (f.mode == "error")
            fields >> f.code;
        else
            fields >> f.width >> f.height >> f.sha256;
        files.push_back(f);
    }
    return files;
}

class BadFiles : public ::testing::TestWithParam<BadFile> {
protected:
    void SetUp() override { TBSetHeapScramble(kTrue); }
    void TearDown() override { TBClearFileFaults(); }
};

// The MANIFEST and the folder agree both ways: a file added without its
// line, or a line whose file is gone, fails here by name.
TEST(BadFileManifest, ListsEveryFileOfTheCorpusAndNoOther)
{
    const std::filesystem::path folder = TARGA_SOURCE_DIR "/tests/bad/files";
    std::set<std::string> listed;
    for (const auto& f : LoadBadManifest()) {
        EXPECT_TRUE(listed.insert(f.name).second) << f.name << " is listed twice";
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / f.name)) << f.name << " is listed but missing";
    }
    ASSERT_FALSE(listed.empty()) << TARGA_SOURCE_DIR "/tests/bad/MANIFEST lists no file";
    for (const auto& file : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(listed.count(file.path().filename().string()), 1u)
            << file.path().filename().string() << " is in " << folder << " but not in the MANIFEST";
}

TEST_P(BadFiles, OpensAsListedAndGivesBackWhatItWasLent)
{
    const BadFile& f = GetParam();
    const reliability::OpenResult r = reliability::OpenThroughHost(TARGA_SOURCE_DIR "/tests/bad/files/" + f.name);
    SCOPED_TRACE(f.why);
    if (f.mode == "error") {
        EXPECT_EQ(r.code, f.code) << "at selector " << r.selector << " " << r.detail;
        EXPECT_TRUE(r.detail.empty()) << "the host found the plug-in's answer unusable: " << r.detail;
        EXPECT_EQ(r.mode, "none") << "an image came back with the failure";
        EXPECT_TRUE(r.raster.empty());
        EXPECT_TRUE(r.block.empty());
    } else {
        ASSERT_EQ(r.code, noErr) << "at selector " << r.selector << " " << r.detail;
        EXPECT_EQ(r.mode, f.mode);
        EXPECT_EQ(r.width, f.width);
        EXPECT_EQ(r.height, f.height);
        EXPECT_EQ(reliability::Sha256Hex(r.raster), f.sha256);
    }
    EXPECT_EQ(r.left.buffers, 0u);
    EXPECT_EQ(r.left.handles, 0u);
    EXPECT_EQ(r.left.toolboxHandleDelta, 0);
}

// The well-formed TGA 2.0 file the truncations are cut from carries its
// block through the directory; the cuts that still open lose it with the
// footer, and none of them hands the host a block.
TEST(BadFileBlocks, OnlyTheCompleteFileHasItsBlock)
{
    const auto complete = reliability::OpenThroughHost(TARGA_SOURCE_DIR "/tests/bad/files/complete-2.0.tga");
    ASSERT_EQ(complete.code, noErr);
    
    EXPECT_EQ(std::string(complete.block.begin(), complete.block.end()), "host-resources!");
    for (const char* name : {"cut-before-footer.tga", "cut-in-footer.tga", "directory-count-0x8000.tga",
                             "tag-20-empty.tga"}) {
        const auto r = reliability::OpenThroughHost(std::string(TARGA_SOURCE_DIR "/tests/bad/files/") + name);
        EXPECT_EQ(r.code, noErr) << name;
        EXPECT_TRUE(r.block.empty()) << name;
    }
}

std::string CaseName(const ::testing::TestParamInfo<BadFile>& info)
{
    std::string name;
    for (char c : info.param.name.substr(0, info.param.name.size() - 4))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadFiles, ::testing::ValuesIn(LoadBadManifest()), CaseName);

} // namespace
