// targa-host info, run as a user runs it: the description in text, JSON and
// --format, every field of the extension area, and the files it cannot
// describe.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "fixtures.h"

namespace {

using namespace clitest;
using testutil::PutDWord;
using testutil::PutWord;

// Appends text as a fixed-size field, filled up with zero bytes. The text must not be longer than
// size, since the copy does not check; staying at least one byte shorter leaves a terminating
// zero.
void PutText(Bytes& out, const std::string& text, std::size_t size)
{
    Bytes field(size, 0);
    std::copy(text.begin(), text.end(), field.begin());
    out.insert(out.end(), field.begin(), field.end());
}

// A TGA 2.0 extension area that sets every field, its text in Latin-1,
// naming the two tables and the postage stamp at the offsets given.
Bytes ExtensionArea(uint32_t correction, uint32_t stamp, uint32_t scanLines)
{
    Bytes t;
    // The area's own length, which the fields below must add up to: 2 + 41 + 324 + 12 + 41 + 6 +
    // 41 + 3 + 4 + 8 + 12 + 1 = 495.
    PutWord(t, 495);
    // The literal is split because a hex escape takes as many hex digits as follow: without the
    // break, the final a would be read as part of \xed.
    PutText(t, "Jos\xe9 Garc\xed" "a", 41);
    // Four lines of 81 bytes. The empty line in the middle must survive in the output, while the
    // empty one at the end is expected to be left out.
    for (const char* line : {"first line", "", "C:\\art", ""})
        PutText(t, line, 81);
    // Month, day, year, hour, minute, second: the month comes first here, while the host prints
    // 1999-12-31.
    for (const uint32_t v : {12u, 31u, 1999u, 23u, 59u, 58u})
        PutWord(t, v);
    PutText(t, "job\x01", 41);
    for (const uint32_t v : {1234u, 5u, 6u})
        PutWord(t, v);
    PutText(t, "Paint\xae", 41);
    // The version is kept in hundredths with a letter after it, so 217 and b are shown as 2.17b.
    PutWord(t, 217);
    t.push_back('b');
    PutDWord(t, 0x80102030); // alpha 0x80, red 0x10, green 0x20, blue 0x30
    // Two ratios, numerator first: the pixel aspect 4:3 and the gamma 22 / 10 = 2.2.
    for (const uint32_t v : {4u, 3u, 22u, 10u})
        PutWord(t, v);
    for (const uint32_t v : {correction, stamp, scanLines})
        PutDWord(t, v);
    t.push_back(3);
    return t;
}

// A 2 x 1 24-bit image, bottom-up, whose extension area sets every field:
// the postage stamp (1 x 1), the colour-correction table and the scan-line
// table follow the pixels, then the area and the footer.
Bytes FullyDescribedTga()
{
    testutil::TgaFields tga;
    tga.width = 2;
    tga.descriptor = 0;
    tga.xOrigin = 7;
    tga.yOrigin = 9;
    tga.imageId = {'I', 'D', 0xe9};
    tga.pixels = {1, 2, 3, 4, 5, 6};
    // Header, image ID and pixels come first: 18 + 3 + 6 = 27. The 5-byte stamp puts the
    // correction table at 32, its 2048 bytes put the scan-line table at 2080, and 4 more put the
    // extension area at 2084.
    const uint32_t stamp = 18 + 3 + 6;
    const uint32_t correction = stamp + 5;
    const uint32_t scanLines = correction + 2048;
    const uint32_t extension = scanLines + 4;
    Bytes& t = tga.trailer;
    // The stamp is its width and height, one byte each, followed by a single 24-bit pixel: 5
    // bytes.
    t.insert(t.end(), {1, 1, 9, 9, 9});
    t.insert(t.end(), 2048, 0x11);
    // One entry, because the image has one row: the pixels start after the 18-byte header and the
    // 3-byte ID, at 21.
    PutDWord(t, 18 + 3);
    const Bytes area = ExtensionArea(correction, stamp, scanLines);
    // The 0 stands for no developer directory.
    const Bytes footer = testutil::TgaFooter(extension, 0);
    for (const Bytes* part : {&area, &footer})
        t.insert(t.end(), part->begin(), part->end());
    return testutil::BuildTga(tga);
}

// A 1 x 1 colour-mapped image, top-down, with no footer.
Bytes BareTga()
{
    testutil::TgaFields tga;
    tga.imageType = 1;
    tga.pixelDepth = 8;
    tga.colorMapType = 1;
    tga.colorMapLength = 2;
    tga.colorMapEntryBits = 24;
    tga.colorMap = {0, 0, 0, 255, 255, 255};
    tga.pixels = {1};
    return testutil::BuildTga(tga);
}

// The text between two lines of a description.
std::string Between(const std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t start = text.find(from);
    const std::size_t end = text.find(to, start);
    return start == std::string::npos || end == std::string::npos ? "" : text.substr(start, end - start);
}

TEST(InfoCli, EveryExtensionFieldInText)
{
    TempDir dir;
    testutil::WriteFileBytes(dir.file("full.tga"), FullyDescribedTga());
    // Run inside the directory, so the output names the file without a path that changes from run
    // to run.
    const HostRun run = RunHost({"info", "full.tga"}, {}, "", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("  image ID             \"ID\xc3\xa9\"\n"), std::string::npos) << run.out;
    // The word offset is part of the start because the extension area has a postage stamp line of
    // its own, which gives the size in pixels.
    EXPECT_EQ(Between(run.out, "  postage stamp        offset", "extension area\n"),
              "  postage stamp        offset         27  size          5\n"
              "  colour correction    offset         32  size       2048\n"
              "  scan-line table      offset       2080  size          4\n");
    // Compared as one block, so a missing, extra or reordered line fails. The backslash of C:\art
    // is itself escaped in the output, which keeps it apart from an escape such as \x01.
    EXPECT_EQ(Between(run.out, "extension area\n", "host receives\n"),
              "extension area\n"
              "  author               \"Jos\xc3\xa9 Garc\xc3\xad" "a\"\n"
              "  comments             \"first line\"\n"
              "                       \"\"\n"
              "                       \"C:\\\\art\"\n"
              "  date                 1999-12-31 23:59:58\n"
              "  job name             \"job\\x01\"\n"
              "  job time             1234:05:06\n"
              "  software             \"Paint\xc2\xae\" version 2.17b\n"
              "  key colour           #10203080 (red 16, green 32, blue 48, alpha 128)\n"
              "  pixel aspect ratio   4:3\n"
              "  gamma                2.2\n"
              "  attributes type      3 (alpha)\n"
              "  postage stamp        1 x 1 pixels\n"
              "  colour correction    table present\n"
              "  scan-line table      present\n");
}

TEST(InfoCli, EveryExtensionFieldInJsonAsUnicode)
{
    TempDir dir;
    testutil::WriteFileBytes(dir.file("full.tga"), FullyDescribedTga());
    const HostRun run = RunHost({"info", "--json", "full.tga"}, {}, "", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(Lines(run.out), 1) << run.out;
    // Latin-1 text arrives as UTF-8, a control character as JSON escapes it.
    EXPECT_NE(run.out.find("\"author\":\"Jos\xc3\xa9 Garc\xc3\xad" "a\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"jobName\":\"job\\u0001\""), std::string::npos) << run.out;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["imageId"], "ID\xc3\xa9");
    // The object is compared whole, so a key too many fails as well as one missing. The comment
    // lines are joined by newlines, with the empty line in the middle kept.
    EXPECT_EQ(j["extension"], nlohmann::json::parse(R"({
        "author": "Jos\u00e9 Garc\u00eda", "comments": "first line\n\nC:\\art", "date": "1999-12-31 23:59:58",
        "jobName": "job\u0001", "jobTime": "1234:05:06", "software": "Paint\u00ae", "softwareVersion": "2.17b",
        "keyColor": {"red": 16, "green": 32, "blue": 48, "alpha": 128},
        "pixelAspectRatio": {"numerator": 4, "denominator": 3}, "gamma": 2.2,
        "attributesType": 3, "attributesTypeName": "alpha", "postageStamp": {"width": 1, "height": 1},
        "colorCorrectionTable": true, "scanLineTable": true})"));
    // The extension area's own sections come last.
    const nlohmann::json& sections = j["sections"];
    // Stops the test when there are fewer than three sections, since the iterator below would
    // otherwise point before the start of the array.
    ASSERT_GE(sections.size(), 3u);
    // The iterator pair copies the last three elements into a new array; the header, the pixel
    // data and other sections before them are not compared here.
    const nlohmann::json tail(sections.end() - 3, sections.end());
    EXPECT_EQ(tail, nlohmann::json::parse(R"([{"name": "postage stamp", "offset": 27, "size": 5},
        {"name": "colour correction", "offset": 32, "size": 2048},
        {"name": "scan-line table", "offset": 2080, "size": 4}])"));
}

TEST(InfoCli, TablesAndAStampPastTheEndOfTheFileAreSaidToBe)
{
    testutil::TgaFields tga;
    tga.pixels = {1, 2, 3};
    // The area follows the 18-byte header and the 3 bytes of pixels directly.
    const uint32_t extension = 18 + 3;
    // The correction table and the stamp lie near the top of the 32-bit range, far past the file.
    // The scan-line table starts inside it: the file is 21 + 495 + 26 = 542 bytes long and the
    // table begins at 539, so its 4 bytes for one row end one byte too far.
    const Bytes area = ExtensionArea(0xfffff000, 0xfffff800, extension + 495 + 26 - 3);
    const Bytes footer = testutil::TgaFooter(extension, 0);
    for (const Bytes* part : {&area, &footer})
        tga.trailer.insert(tga.trailer.end(), part->begin(), part->end());
    TempDir dir;
    testutil::WriteFileBytes(dir.file("past.tga"), testutil::BuildTga(tga));
    const HostRun run = RunHost({"info", "past.tga"}, {}, "", dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Between(run.out, "  postage stamp        its", "host receives\n"),
              "  postage stamp        its size lies past the end of the file\n"
              "  colour correction    table past the end of the file\n"
              "  scan-line table      past the end of the file\n");
}

// The field names of --help's list: the words before each description.
std::set<std::string> HelpFieldNames()
{
    const HostRun help = RunHost({"info", "--help"});
    std::istringstream lines(Between(help.out, "fields of --format", "\noptions:"));
    std::set<std::string> names;
    std::string line;
    // Two lines are dropped: the heading that Between leaves at the start, and the line after it.
    std::getline(lines, line);
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        // A field line is indented by exactly two spaces. A deeper indent carries on the
        // description above, and its words must not be taken for names.
        if (line.rfind("  ", 0) != 0 || line[2] == ' ')
            continue;
        // The names end at the first run of three spaces. A line of two spaces, then "width,
        // height", then a gap and a description gives "width, height", which is split at the comma
        // and stripped of leading spaces.
        std::istringstream words(line.substr(2, line.find("   ") - 2));
        for (std::string name; std::getline(words, name, ',');)
            names.insert(name.substr(name.find_first_not_of(' ')));
    }
    return names;
}

TEST(InfoCli, FormatGivesEveryFieldTheHelpNames)
{
    struct Row {
        const char* field;
        std::string full; // FullyDescribedTga
        std::string bare; // BareTga
    };
    // One row for each field, with the value expected from either file. The set of names built
    // from this table is also what the help and the error message are held to, so a new field
    // needs a row here.
    const std::vector<Row> rows = {
        {"file", "full.tga", "bare.tga"},
        {"fileSize", std::to_string(FullyDescribedTga().size()), std::to_string(BareTga().size())},
        {"imageType", "2", "1"},
        {"typeName", "true-colour", "colour-mapped"},
        {"compression", "none", "none"},
        {"width", "2", "1"},
        {"height", "1", "1"},
        {"pixelDepth", "24", "8"},
        {"attributeBits", "0", "0"},
        {"orientation", "bottom-up, left to right", "top-down, left to right"},
        {"xOrigin", "7", "0"},
        {"yOrigin", "9", "0"},
        {"colorMapFirst", "0", "0"},
        {"colorMapLength", "0", "2"},
        {"colorMapEntryBits", "0", "24"},
        {"imageId", "ID\xc3\xa9", ""},
        {"author", "Jos\xc3\xa9 Garc\xc3\xad" "a", ""},
        {"comments", "first line\\n\\nC:\\\\art", ""},
        {"date", "1999-12-31 23:59:58", ""},
        {"jobName", "job\\x01", ""},
        {"jobTime", "1234:05:06", ""},
        {"software", "Paint\xc2\xae", ""},
        {"softwareVersion", "2.17b", ""},
        {"keyColor", "#10203080", ""},
        {"pixelAspectRatio", "4:3", ""},
        {"gamma", "2.2", ""},
        {"attributesType", "3", ""},
        {"attributesTypeName", "alpha", ""},
        {"postageStamp", "1x1", ""},
        {"colorCorrectionTable", "true", "false"},
        {"scanLineTable", "true", "false"},
        {"opens", "true", "true"},
        {"colorMode", "RGB, 3 channels", "indexed colour, 1 channel and a 256-colour palette"},
        {"channels", "3", "1"},
        {"resourceBlockSize", "0", "0"},
        {"check", "true", "true"},
    };
    TempDir dir;
    testutil::WriteFileBytes(dir.file("full.tga"), FullyDescribedTga());
    testutil::WriteFileBytes(dir.file("bare.tga"), BareTga());
    std::string format;
    std::string expected;
    std::set<std::string> names;
    for (const Row& row : rows) {
        // The \\n reaches the host as a backslash and an n, and the host turns it into a newline.
        // A row for width becomes width=%[width]\n.
        format += std::string(row.field) + "=%[" + row.field + "]\\n";
        names.insert(row.field);
    }
    // The host applies the format to one file after the other, so all the lines of full.tga come
    // before those of bare.tga.
    for (const auto* file : {"full", "bare"})
        for (const Row& row : rows)
            expected += std::string(row.field) + "=" + (file[0] == 'f' ? row.full : row.bare) + "\n";
    const HostRun run = RunHost({"info", "--check", "--format", format, "full.tga", "bare.tga"}, {}, "", dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);

    // The help names exactly these fields, and so does the refusal of a
    // field that is not one.
    EXPECT_EQ(HelpFieldNames(), names);
    const HostRun refused = RunHost({"info", "--format", "%[nosuch]", "full.tga"}, {}, "", dir.path());
    EXPECT_EQ(refused.status, 2);
    // The 12 characters cut off are the words "the fields: ", which Between leaves at the start.
    const std::string list = Between(refused.err, "the fields: ", "\n").substr(12);
    std::set<std::string> listed;
    std::istringstream words(list);
    for (std::string name; std::getline(words, name, ',');)
        listed.insert(name.substr(name.find_first_not_of(' ')));
    EXPECT_EQ(listed, names) << refused.err;
}

// Runs targa-host without the power to read what its mode bits forbid,
// which root otherwise has.
HostRun RunUnprivileged(const std::vector<std::string>& args, const std::string& cwd)
{
    // An ordinary user has no such power to give up, so the host is started directly.
    if (geteuid() != 0)
        return RunHost(args, {}, "", cwd);
    // A program started by root gets its capabilities from the inheritable and the bounding set
    // together, so both have to lose these two. Otherwise root could still read the locked file
    // and the permission cases would fail.
    return RunProgram({"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                       "--bounding-set=-dac_override,-dac_read_search", TARGA_HOST_PATH},
                      args, {}, "", cwd);
}

TEST(InfoCli, AFileThatCannotBeReadSaysWhyAndNoSize)
{
    struct Case {
        const char* option;
        const char* file;
        const char* words;
    };
    const std::vector<Case> cases = {
        {"--check", "locked.tga", "Permission denied"},
        {"--json", "locked.tga", "Permission denied"},
        {"--json", "d.tga", "Is a directory"},
        {"--one-line", "nope.tga", "No such file"},
    };
    TempDir dir;
    testutil::WriteFileBytes(dir.file("locked.tga"), BareTga());
    // Comes after the contents are written, since mode 0 would also stop an ordinary user from
    // opening the file to write it.
    chmod(dir.file("locked.tga").c_str(), 0);
    // A directory can be opened for reading and fails when it is read, so this reaches a later
    // error than a missing file does.
    std::filesystem::create_directory(dir.file("d.tga"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.file);
        const HostRun run = RunUnprivileged({"info", c.option, c.file}, dir.path());
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "targa-host: " + std::string(c.file) + ": " + c.words + "\n");
        // A script that reads JSON still gets an object for a file that failed; the other options
        // print nothing to stdout. Comparing the whole object also shows that no size is given.
        if (std::string(c.option) != "--json")
            EXPECT_EQ(run.out, "");
        else
            EXPECT_EQ(nlohmann::json::parse(run.out),
                      nlohmann::json({{"file", c.file}, {"opens", false}, {"error", c.words}}));
    }
}

TEST(InfoCli, DescribesAFileWithFooterAndExtensionArea)
{
    const std::string path = SamplePath("zigimg/utc32.tga");
    const HostRun run = RunHost({"info", path});
    ASSERT_EQ(run.status, 0) << run.err;
    // The numbers tie together: the pixels start at 18 + 26 = 44 and take 128 x 128 x 4 = 65536
    // bytes, the stamp follows at 65580 with 2 + 64 x 64 x 4 = 16386, then the area at 81966 and
    // the footer at 82461, which ends at 82487, the file size. There are no lines for job time,
    // key colour, pixel aspect ratio or gamma.
    EXPECT_EQ(run.out, path + "\n"
                              "  type                 2 (true-colour)\n"
                              "  compression          none\n"
                              "  size                 128 x 128 pixels\n"
                              "  depth                32 bits per pixel, 8 attribute bits\n"
                              "  orientation          bottom-up, left to right\n"
                              "  origin               x 0, y 0\n"
                              "  colour map           none\n"
                              "  image ID length      26 bytes\n"
                              "  image ID             \"Truevision(R) Sample Image\"\n"
                              "  file size            82487 bytes\n"
                              "sections\n"
                              "  header               offset          0  size         18\n"
                              "  image ID             offset         18  size         26\n"
                              "  colour map           absent\n"
                              "  pixel data           offset         44  size      65536\n"
                              "  developer directory  absent\n"
                              "  extension area       offset      81966  size        495\n"
                              "  footer               offset      82461  size         26\n"
                              "  postage stamp        offset      65580  size      16386\n"
                              "  colour correction    absent\n"
                              "  scan-line table      absent\n"
                              "extension area\n"
                              "  author               \"Ricky True\"\n"
                              "  comments             \"Sample 32 bit uncompressed true color image\"\n"
                              "  date                 1990-02-24 10:00:00\n"
                              "  job name             \"TGA Utilities\"\n"
                              "  software             \"TGAEdit\" version 1.40\n"
                              "  attributes type      2 (undefined, to be kept)\n"
                              "  postage stamp        64 x 64 pixels\n"
                              "host receives\n"
                              "  colour mode          RGB, 4 channels (red, green, blue, alpha)\n"
                              "  image-resource block none\n");
}

TEST(InfoCli, NamesTheDirectoryAndTheBlock)
{
    TempDir dir;
    const std::string in = dir.file("with-block.tga");
    testutil::WriteFileBytes(in, TgaWithResourceBlock(Bytes(40, 7)));
    const HostRun run = RunHost({"info", in});
    ASSERT_EQ(run.status, 0) << run.err;
    // Directory at 24: its 12 bytes and the 40-byte block it points to.
    EXPECT_NE(run.out.find("  developer directory  offset         24  size         52\n"), std::string::npos)
        << run.out;
    // The directory and its block end where the footer starts: 24 + 52 = 76.
    EXPECT_NE(run.out.find("  footer               offset         76  size         26\n"), std::string::npos);
    EXPECT_NE(run.out.find("  image-resource block 40 bytes\n"), std::string::npos);
}

TEST(InfoCli, AFileThatDoesNotOpenIsDescribedThenOneFailureLine)
{
    // Its header is read but its pixels run out: only --check decodes them.
    const std::string path = SamplePath("oiio/crash6.tga");
    // Without --check the short pixel data goes unnoticed, so the run succeeds and stderr stays
    // empty.
    HostRun run = RunHost({"info", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    run = RunHost({"info", "--check", path});
    EXPECT_EQ(run.status, 1);
    // Position 0 means that the description comes first on stdout, although the run fails; the
    // reason goes to stderr as a single line.
    EXPECT_EQ(run.out.find(path + "\n  type                 10 (true-colour)\n"), 0u) << run.out;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    EXPECT_NE(run.err.find("the pixels do not decode: pixel data ends early"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("-19"), std::string::npos) << run.err;

    // Refused at Read Start: the header and the sections it declares, then why.
    const std::string refused = SamplePath("tinytga/error_color_map.tga");
    run = RunHost({"info", refused});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("sections\n  header               offset          0  size         18\n"), std::string::npos)
        << run.out;
    // The host is given nothing from a file that does not open, so the description stops before
    // that part.
    EXPECT_EQ(run.out.find("host receives"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "targa-host: " + refused + ": does not open: malformed file (result -30501 at Read Start)\n");
}

} // namespace

