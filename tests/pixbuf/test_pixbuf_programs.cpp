// Programs of the desktop with this build's module beside gdk-pixbuf's own
// (the environment they inherit names the tests' loaders.cache):
// gdk-pixbuf-thumbnailer, and Eye of GNOME and Geeqie on a virtual display. Each is
// given a colour-mapped file gdk-pixbuf's own module reads wrongly, so the
// pixels say which module they went through.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "manifest.h"
#include "pixbuf_support.h"
#include "window_support.h"

namespace {

using namespace pixtest;
using testutil::SamplePath;
using testutil::TempDir;

// A program that loads modules of its own cannot load a sanitizer build's
// module (its runtime must come first in the process).
#ifdef TARGA_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class Desktop : public PixbufTest {
protected:
    void SetUp() override
    {
        if (kSanitized)
            GTEST_SKIP() << "outside programs cannot load a sanitizer build's module";
        PixbufTest::SetUp();
    }
};

// The thumbnail is the file as the MANIFEST has it, scaled as the module
// scales it (bilinear, to 96 x 128).
TEST_F(Desktop, ThumbnailerMakesA128PixelThumbnailThroughThisModule)
{
    const testutil::SampleEntry e = ManifestEntry("tinytga/logo_type1_16bpp_bl.tga");
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    GdkPixbuf* full = gdk_pixbuf_new_from_file(e.fullPath().c_str(), nullptr);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(RasterSha(ImageOf(full), e.mode), e.sha256);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, 96, 128, GDK_INTERP_BILINEAR);
    const Image expected = ImageOf(scaled);
    g_object_unref(scaled);
    g_object_unref(full);

    TempDir dir;
    const std::string thumbnail = dir.file("thumbnail.png");
    const int status =
        wintest::Run({"gdk-pixbuf-thumbnailer", "-s", "128", e.fullPath(), thumbnail}, "", dir.file("output"));
    ASSERT_EQ(status, 0) << testutil::ReadFileBytes(dir.file("output")).size() << " bytes of output";
    Image made;
    std::string error;
    ASSERT_TRUE(LoadFile(thumbnail, made, error)) << error;
    EXPECT_EQ(made, expected);
}

// Where a w x h image lies within a picture of a window, pixel for pixel;
// false when it is nowhere.
bool Find(const testutil::Picture& window, const Image& image)
{
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                          static_cast<std::size_t>(x)) * 3];
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    };
    for (int top = 0; top + image.height <= window.height; ++top)
        for (int left = 0; left + image.width <= window.width; ++left) {
            bool all = true;
            for (int y = 0; all && y < image.height; ++y)
                for (int x = 0; all && x < image.width; ++x)
                    all = window.at(left + x, top + y) == pixel(x, y);
            if (all)
                return true;
        }
    return false;
}

// What a program showed on a virtual display in its window titled title:
// image (somewhere in it, pixel for pixel), and at any time other.
struct Showing {
    bool shown = false;
    bool other = false;
};

// Runs argv (with a home of its own, settings in memory, no accessibility
// bus) until its window shows image, for at most 20 s.
void ShowIn(const std::vector<std::string>& argv, const std::string& title, const Image& image, const Image& other,
            Showing& showing)
{
    std::string error;
    wintest::VirtualDisplay display;
    ASSERT_TRUE(display.start(error)) << error;
    TempDir home;
    std::vector<std::string> command = {"env",
                                        "HOME=" + home.path(),
                                        "XDG_CONFIG_HOME=" + home.file("config"),
                                        "XDG_CACHE_HOME=" + home.file("cache"),
                                        "XDG_DATA_HOME=" + home.file("data"),
                                        "GSETTINGS_BACKEND=memory",
                                        "NO_AT_BRIDGE=1"};
    command.insert(command.end(), argv.begin(), argv.end());
    wintest::Child program;
    ASSERT_TRUE(program.start(command, display.name(), home.file("output")));
    wintest::DisplayConnection connection(display.name());
    ASSERT_TRUE(connection.ok());
    const unsigned long window = connection.findWindow(title, 30);
    ASSERT_NE(window, 0u) << "no window of " << argv[0] << " came up";
    // The image is drawn some time after the window maps.
    for (int attempt = 0; attempt < 100 && !showing.shown; ++attempt) {
        testutil::Picture picture;
        if (connection.grab(window, picture)) {
            showing.shown = Find(picture, image);
            showing.other = showing.other || Find(picture, other);
        }
        if (!showing.shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

TEST_F(Desktop, EyeOfGnomeShowsTheFileAsThePlugInReadsIt)
{
    const testutil::SampleEntry e = ManifestEntry("zigimg/ucm8.tga");
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    const std::string path = e.fullPath();
    Image ours, theirs;
    std::string error;
    ASSERT_TRUE(LoadFile(path, ours, error)) << error;
    ASSERT_EQ(RasterSha(ours, e.mode), e.sha256);
    ASSERT_TRUE(LoadWithGdkPixbufsOwn(path, theirs, error)) << error;
    ASSERT_NE(ours, theirs);
    Showing showing;
    ShowIn({"eog", path}, "ucm8.tga", ours, theirs, showing);
    EXPECT_TRUE(showing.shown) << "the window never showed the file's pixels";
    EXPECT_FALSE(showing.other) << "the window showed gdk-pixbuf's own module's pixels";
}

// Geeqie clears the image at area-prepared, then draws what area-updated
// tells it: a module that announced the image finished showed it black.
TEST_F(Desktop, GeeqieShowsTheFileAsThePlugInReadsIt)
{
    const testutil::SampleEntry e = ManifestEntry("zigimg/ucm8.tga");
    ASSERT_TRUE(e.problem.empty()) << e.problem;
    Image ours;
    std::string error;
    ASSERT_TRUE(LoadFile(e.fullPath(), ours, error)) << error;
    Showing showing;
    ShowIn({"geeqie", e.fullPath()}, "ucm8.tga", ours, ours, showing);
    EXPECT_TRUE(showing.shown) << "the window never showed the file's pixels";
}

} // namespace
