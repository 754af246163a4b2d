// targa-host convert --bands, the answer the module reads: the PAM header
// of --to pam, then each band after its line, in the plug-in's order (a
// bottom-up file's last band first); put together, the raster of --to pam.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "manifest.h"
#include "pixbuf_support.h"

namespace {

using namespace pixtest;
using testutil::SamplePath;
using testutil::TempDir;

// targa-host's exit status with its standard output and error in files.
int RunHost(const std::string& args, const std::string& out, const std::string& err)
{
    // The shell handles the redirections, and args goes in unquoted so that it can hold several
    // words and a redirection of its own. Callers therefore put single quotes around the paths in
    // it.
    const std::string command = std::string("'") + TARGA_HOST_PATH + "' " + args + " > '" + out + "' 2> '" + err + "'";
    const int status = std::system(command.c_str());
    // -1 matches no status the tests expect, so a command that did not exit normally fails the
    // comparison.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bytes after a PAM header, and the header itself.
std::string AfterHeader(const std::string& bytes, std::string& header)
{
    // The first match is the header's end, since pixel bytes come only after it. The 8 added below
    // is the length of the marker with both its newlines, so the header keeps its final newline.
    // Without a marker, header is left untouched and the result is empty.
    const std::size_t end = bytes.find("\nENDHDR\n");
    if (end == std::string::npos)
        return "";
    header = bytes.substr(0, end + 8);
    return bytes.substr(end + 8);
}

// Converts each sample twice, to plain PAM by path and to bands through standard input, then walks
// the bands and lays each at its top row in a blank raster. The headers must be equal, the rows
// must add up to the height, and the rebuilt raster must match the plain one.
TEST(Bands, PutTogetherTheyAreThePamRasterInThePlugInsOrder)
{
    const struct {
        const char* path;
        // The order expected between neighbouring bands; an image that comes as a single band has
        // no neighbours to compare.
        bool bottomUp;
    } cases[] = {
        {"tinytga/logo_type10_24bpp_bl.tga", true}, {"tinytga/logo_type10_24bpp_tl.tga", false},
        {"zigimg/matte-01.tga", false},             {"tinytga/logo_type1_16bpp_bl.tga", true},
        {"pillow/200x32_l_bl_rle.tga", true},       {"pillow/200x32_rgba_tl_raw.tga", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        const std::string tga = SamplePath(c.path);
        ASSERT_EQ(RunHost("convert --quiet --from tga --to pam '" + tga + "' -", dir.file("pam"), dir.file("err")), 0);
        ASSERT_EQ(RunHost("convert --quiet --bands --from tga --to pam - - < '" + tga + "'", dir.file("bands"),
                          dir.file("err")),
                  0)
            << testutil::ReadFileBytes(dir.file("err")).size() << " bytes on stderr";
        std::string pamHeader, bandsHeader;
        const Bytes pamBytes = FileBytes(dir.file("pam")), bandBytes = FileBytes(dir.file("bands"));
        const std::string raster = AfterHeader(std::string(pamBytes.begin(), pamBytes.end()), pamHeader);
        std::string bands = AfterHeader(std::string(bandBytes.begin(), bandBytes.end()), bandsHeader);
        EXPECT_EQ(bandsHeader, pamHeader);
        int width = 0, height = 0, depth = 0;
        std::istringstream fields(pamHeader);
        // Reads word by word, so words that are not one of the three keys, such as P7 or RGB, are
        // simply passed over.
        for (std::string key; fields >> key;)
            if (key == "WIDTH")
                fields >> width;
            else if (key == "HEIGHT")
                fields >> height;
            else if (key == "DEPTH")
                fields >> depth;
        const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(depth);
        ASSERT_GT(rowBytes, 0u);
        // Already at full size, so bands can be placed in whatever order they come.
        std::string together(raster.size(), '\0');
        std::vector<int> tops;
        std::size_t at = 0, rows = 0;
        while (at < bands.size()) {
            // Only the band's line is searched for a newline; the pixels after it may hold that
            // byte too and are skipped by size. For 200 pixels of depth 4, "BAND 0 32" ends at 9,
            // its 32 x 800 = 25600 bytes start at 10, and the next line is at 25610.
            const std::size_t end = bands.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            std::istringstream line(bands.substr(at, end - at));
            std::string word;
            int top = -1, count = 0;
            ASSERT_TRUE(line >> word >> top >> count && word == "BAND") << bands.substr(at, end - at);
            // Keeps the band inside the image before its top and count are used as offsets.
            ASSERT_TRUE(top >= 0 && count > 0 && top + count <= height) << top << " " << count;
            const std::size_t size = static_cast<std::size_t>(count) * rowBytes;
            ASSERT_LE(end + 1 + size, bands.size());
            together.replace(static_cast<std::size_t>(top) * rowBytes, size, bands, end + 1, size);
            tops.push_back(top);
            rows += static_cast<std::size_t>(count);
            at = end + 1 + size;
        }
        // Catches a missing band whose rows are all zero, which the blank raster would hide from
        // the comparison below.
        EXPECT_EQ(rows, static_cast<std::size_t>(height));
        EXPECT_TRUE(together == raster) << "the bands put together are not the PAM raster";
        // A bottom-up file's bands come bottom first, a top-down one's top first.
        for (std::size_t i = 1; i < tops.size(); ++i)
            EXPECT_EQ(tops[i] < tops[i - 1], c.bottomUp) << "band " << i << " at " << tops[i];
    }
}

// Tries an output named as a PNG file and an explicit ppm; both must end with status 2 and the
// same message on standard error.
TEST(Bands, AreForATgaInputToPamOnly)
{
    TempDir dir;
    const std::string tga = SamplePath("pillow/200x32_rgb_bl_raw.tga");
    for (const std::string& args : {"convert --bands '" + tga + "' '" + dir.file("o.png") + "'",
                                    "convert --bands --to ppm '" + tga + "' -"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(RunHost(args, dir.file("out"), dir.file("err")), 2);
        const Bytes err = FileBytes(dir.file("err"));
        EXPECT_NE(std::string(err.begin(), err.end()).find("--bands writes the bands of a TGA input as PAM"),
                  std::string::npos);
    }
}

} // namespace
