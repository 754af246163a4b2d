// targa-gimp with GIMP's windows on a virtual display: an interactive
// export shows the plug-in's options dialog in an X11 window of its own,
// answered with real pointer and key events from xdotool (16 bits/pixel
// and OK writes a 16-bit file; Escape writes nothing); "last values"
// repeats the depth chosen, and the next person's export of the same image
// proposes it, but a repeat that would drop an image's alpha asks first;
// Help > About shows the About box in a window.
// Every wait has a limit, so a lost event fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gimp_support.h"
#include "window_support.h"

namespace {

using gimptest::GimpSetup;
using gimptest::RunMode;
using gimptest::Script;

constexpr double kGimpSeconds = 300; // GIMP's whole run, with its windows
constexpr double kShowSeconds = 180; // until a dialog's window is up: GIMP starts its user interface first
constexpr double kFileSeconds = 60;  // from OK to the file in place

class GimpWindow : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(setup.create("window", error)) << error;
        ASSERT_TRUE(display.start(error)) << error;
        connection = std::make_unique<wintest::DisplayConnection>(display.name());
        ASSERT_TRUE(connection->ok());
    }

    // Runs xdotool with the pointer given in the window's own coordinates.
    void Xdo(unsigned long window, Point at, std::vector<std::string> action)
    {
        std::vector<std::string> args{"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(at.h),
                                      std::to_string(at.v)};
        args.insert(args.end(), action.begin(), action.end());
        const std::string log = setup.work("../xdotool.txt");
        ASSERT_EQ(wintest::Run(args, display.name(), log), 0) << gimptest::ReadText(log);
    }

    // Waits until the window shows the dialog: the middle of one of its
    // items no longer has the desktop's colour (clicks before then would
    // land on the bare desktop).
    bool WaitForDialog(unsigned long window, Point inside)
    {
        for (int tries = 0; tries < static_cast<int>(kShowSeconds * 20); ++tries) {
            wintest::Picture picture;
            if (connection->grab(window, picture) && picture.width > inside.h && picture.height > inside.v &&
                picture.at(inside.h, inside.v) != picture.at(0, picture.height - 1))
                return true;
            usleep(50000);
        }
        return false;
    }

    // Waits until a window answered is gone, so that the next one looked
    // for is not it.
    bool WaitUntilGone(unsigned long window)
    {
        for (int tries = 0; tries < static_cast<int>(kShowSeconds * 20); ++tries) {
            int x = 0, y = 0, width = 0, height = 0;
            if (!connection->geometry(window, x, y, width, height))
                return true;
            usleep(50000);
        }
        return false;
    }

    std::string Output() const { return gimptest::ReadText(setup.outputPath()); }

    GimpSetup setup;
    wintest::VirtualDisplay display;
    std::unique_ptr<wintest::DisplayConnection> connection;
};

// The middle of a dialog's item in its X window's coordinates: the window
// shows the dialog's frame alone.
Point InWindow(const wintest::DialogPlace& place, int item)
{
    const Point p = place.middleOf(item);
    return Point{static_cast<int16_t>(p.v - place.frame.top), static_cast<int16_t>(p.h - place.frame.left)};
}

TEST_F(GimpWindow, InteractiveExportAndAboutShowThePluginsDialogsInTheirOwnWindows)
{
    host::Document picture;
    gimptest::FillPattern(picture, 64, 48);
    const std::string png = setup.work("picture.png");
    std::string error;
    ASSERT_TRUE(gimptest::WritePng(picture, png, error)) << error;
    const std::string reference = setup.work("reference.png");
    const std::string chosen = setup.work("chosen.tga");
    const std::string again = setup.work("again.tga");
    const std::string cancelled = setup.work("cancelled.tga");
    const std::string repeated = setup.work("repeated.tga");
    const std::string alpha16 = setup.work("alpha-16.tga");
    const std::string alpha32 = setup.work("alpha-32.tga");

    wintest::DialogPlace options;
    ASSERT_TRUE(wintest::PlaceOfDialog(16001, options, error)) << error;
    wintest::DialogPlace about;
    ASSERT_TRUE(wintest::PlaceOfDialog(16000, about, error)) << error;

    // GIMP with its windows; the batch commands run once it is up. The
    // fixture flattened to RGB (24 bits proposed) is exported by a person
    // three times, then repeated ("last values"); the fixture with its
    // transparency is exported by a script at 16 bits, then repeated.
    const std::vector<std::string> argv = setup.commandLine(
        {Script()
             .open(gimptest::Opener::Png, png)
             .convert(gimptest::Conversion::Flatten)
             .exportPng(reference)
             .exportTarga(chosen, 0, RunMode::Interactive)
             .exportTarga(again, 0, RunMode::Interactive)
             .exportTarga(cancelled, 0, RunMode::Interactive)
             .exportTarga(repeated, 0, RunMode::LastValues)
             .close(),
         Script()
             .open(gimptest::Opener::Png, png)
             .exportTarga(alpha16, 16)
             .exportTarga(alpha32, 0, RunMode::LastValues)
             .close(),
         Script().about(RunMode::Interactive)},
        true);
    wintest::Child gimp;
    ASSERT_TRUE(gimp.start(argv, display.name(), setup.outputPath()));

    // The options dialog, in a window of its own: 16 bits/pixel, then OK.
    unsigned long window = connection->findWindow("Export Image as TGA", kShowSeconds);
    ASSERT_NE(window, 0UL) << "no options dialog came up\n" << Output();
    ASSERT_TRUE(WaitForDialog(window, InWindow(options, 7))) << Output();
    Xdo(window, InWindow(options, 4), {"click", "1"});
    Xdo(window, InWindow(options, 1), {"click", "1"});
    ASSERT_TRUE(wintest::WaitForFile(chosen, kFileSeconds)) << Output();

    // The same image's next export proposes the depth chosen: Return takes it.
    // GIMP's own windows take the keyboard when they come up, and no window
    // manager gives it back: a person would click the window first.
    window = connection->findWindow("Export Image as TGA", kShowSeconds);
    ASSERT_NE(window, 0UL) << "no second options dialog came up\n" << Output();
    ASSERT_TRUE(WaitForDialog(window, InWindow(options, 7))) << Output();
    Xdo(window, Point{10, 40}, {"windowfocus", "--sync", std::to_string(window), "key", "Return"});
    ASSERT_TRUE(wintest::WaitForFile(again, kFileSeconds)) << Output();

    // The third: Escape cancels it.
    window = connection->findWindow("Export Image as TGA", kShowSeconds);
    ASSERT_NE(window, 0UL) << "no third options dialog came up\n" << Output();
    ASSERT_TRUE(WaitForDialog(window, InWindow(options, 7))) << Output();
    Xdo(window, Point{10, 40}, {"windowfocus", "--sync", std::to_string(window), "key", "Escape"});
    ASSERT_TRUE(WaitUntilGone(window)) << Output();

    // The repeat takes 16 bits without a dialog; the transparent image's
    // repeat at 16 bits would drop its alpha, so the dialog asks: 32, OK.
    window = connection->findWindow("Export Image as TGA", kShowSeconds);
    ASSERT_NE(window, 0UL) << "no options dialog came up for the transparent image\n" << Output();
    ASSERT_TRUE(WaitForDialog(window, InWindow(options, 7))) << Output();
    Xdo(window, InWindow(options, 6), {"click", "1"});
    Xdo(window, InWindow(options, 1), {"click", "1"});
    ASSERT_TRUE(wintest::WaitForFile(alpha32, kFileSeconds)) << Output();

    // Then the About box, which Return dismisses.
    window = connection->findWindow("About the TGA Plug-in", kShowSeconds);
    ASSERT_NE(window, 0UL) << "no About box came up\n" << Output();
    ASSERT_TRUE(WaitForDialog(window, InWindow(about, 1))) << Output();
    Xdo(window, Point{10, 40}, {"windowfocus", "--sync", std::to_string(window), "key", "Return"});

    const bool quit = gimp.wait(kGimpSeconds) != -1;
    gimptest::BatchRun run;
    run.output = Output();
    gimptest::ParseBatchOutput(run);
    gimptest::ExpectNoSanitizerReport(run.output);
    ASSERT_TRUE(quit) << run.output;
    // All three commands ran to their end: a cancelled export is no error
    // to a script.
    ASSERT_EQ(run.commands.size(), 3u) << run.output;
    for (const gimptest::CommandStatus& status : run.commands)
        EXPECT_TRUE(status.ok) << status.error;
    ASSERT_TRUE(gimptest::Exists(reference)) << run.output;

    // What targa-host writes from the same pixels.
    struct Case {
        std::string exported;
        std::string source;
        std::string depth;
    };
    const std::vector<Case> cases{
        {chosen, reference, "16"}, {again, reference, "16"}, {repeated, reference, "16"}, {alpha32, png, "32"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exported);
        const std::string expected = c.exported + ".host.tga";
        std::string output;
        ASSERT_EQ(gimptest::RunTargaHost({"convert", "--quiet", "--depth", c.depth, c.source, expected}, output), 0)
            << output;
        const testutil::Bytes wanted = testutil::ReadFileBytes(expected);
        ASSERT_GT(wanted.size(), 18u);
        EXPECT_TRUE(testutil::ReadFileBytes(c.exported) == wanted) << run.output;
        std::remove(expected.c_str());
    }
    // Cancelled: no file, and no temporary one either.
    std::vector<std::string> files = gimptest::FilesIn(setup.workDir());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"again.tga", "alpha-16.tga", "alpha-32.tga", "chosen.tga", "picture.png",
                                               "reference.png", "repeated.tga"}))
        << run.output;
}

} // namespace
