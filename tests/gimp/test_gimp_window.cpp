// targa-gimp with GIMP's windows on a virtual display: an interactive
// export shows the plug-in's options dialog in an X11 window of its own,
// answered with real pointer and key events from xdotool (16 bits/pixel
// and OK writes a 16-bit file; Escape writes nothing); "last values"
// repeats the depth chosen, and the next person's export of the same image
// proposes it, but a repeat that would drop an image's alpha asks first;
// an image too wide for 32 bits is offered 16 and 24 only; Help > About
// shows the About box in a window. And as a person exports,
// from the image's window through GIMP's Export dialog under a window
// manager on a 192-dpi display: the options dialog is a dialog of GIMP's,
// twice the size, and gone before the file is written. Every wait has a
// limit, so a lost event fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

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
    void SetUp() override { Start("window", {}); }

    void Start(const std::string& name, const wintest::DisplaySetup& displaySetup)
    {
        std::string error;
        ASSERT_TRUE(setup.create(name, error)) << error;
        ASSERT_TRUE(display.start(error, displaySetup)) << error;
        connection = std::make_unique<wintest::DisplayConnection>(display.name());
        ASSERT_TRUE(connection->ok());
    }

    // Runs xdotool with the pointer given in the window's own coordinates.
    void Xdo(unsigned long window, Point at, std::vector<std::string> action)
    {
        std::vector<std::string> args{"mousemove", "--window", std::to_string(window), std::to_string(at.h),
                                      std::to_string(at.v)};
        args.insert(args.end(), action.begin(), action.end());
        Xdo(args);
    }
    void Xdo(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = setup.work("../xdotool.txt");
        ASSERT_EQ(wintest::Run(argv, display.name(), log), 0) << gimptest::ReadText(log);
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

    // The fixture picture, as work/picture.png.
    std::string WritePicture()
    {
        host::Document picture;
        gimptest::FillPattern(picture, 64, 48);
        const std::string png = setup.work("picture.png");
        std::string error;
        EXPECT_TRUE(gimptest::WritePng(picture, png, error)) << error;
        return png;
    }

    // What targa-host writes at 16 bits from the pixels of a PNG file.
    testutil::Bytes Written16(const std::string& png)
    {
        const std::string expected = setup.work("expected-16.tga");
        std::string output;
        EXPECT_EQ(gimptest::RunTargaHost({"convert", "--quiet", "--depth", "16", png, expected}, output), 0) << output;
        const testutil::Bytes wanted = testutil::ReadFileBytes(expected);
        EXPECT_GT(wanted.size(), 18u);
        return wanted;
    }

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

// Wider than a 32-bit row the plug-in writes (16383 pixels), not than a
// 24-bit one (21844).
constexpr int kWide = 16400;

// True when a dialog's item, in a picture of its window, has ink darker
// than the gray an inactive control is drawn in: a control that is offered.
bool HasDarkInk(const wintest::Picture& window, const wintest::DialogPlace& place, int item)
{
    Rect box = place.items[static_cast<size_t>(item) - 1];
    OffsetRect(&box, static_cast<int16_t>(-place.frame.left), static_cast<int16_t>(-place.frame.top));
    const wintest::Picture part = wintest::Crop(window, box);
    return std::any_of(part.pixels.begin(), part.pixels.end(), [](uint32_t rgb) {
        return (rgb >> 16 & 0xFF) < 0x80 && (rgb >> 8 & 0xFF) < 0x80 && (rgb & 0xFF) < 0x80;
    });
}

TEST_F(GimpWindow, InteractiveExportAndAboutShowThePluginsDialogsInTheirOwnWindows)
{
    const std::string png = WritePicture();
    std::string error;
    const std::string reference = setup.work("reference.png");
    const std::string chosen = setup.work("chosen.tga");
    const std::string again = setup.work("again.tga");
    const std::string cancelled = setup.work("cancelled.tga");
    const std::string repeated = setup.work("repeated.tga");
    const std::string alpha16 = setup.work("alpha-16.tga");
    const std::string alpha32 = setup.work("alpha-32.tga");
    const std::string wideReference = setup.work("wide.png");
    const std::string wide = setup.work("wide.tga");

    wintest::DialogPlace options;
    ASSERT_TRUE(wintest::PlaceOfDialog(16001, options, error)) << error;
    wintest::DialogPlace about;
    ASSERT_TRUE(wintest::PlaceOfDialog(16000, about, error)) << error;

    // GIMP with its windows; the batch commands run once it is up. The
    // fixture flattened to RGB (24 bits proposed) is exported by a person
    // three times, then repeated ("last values"); the fixture with its
    // transparency is exported by a script at 16 bits, then repeated; an
    // RGB image too wide for 32 bits is exported by a person.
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
         Script()
             .newImage(kWide, 2, gimptest::Base::Rgb)
             .exportPng(wideReference)
             .exportTarga(wide, 0, RunMode::Interactive)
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

    // The wide image's dialog offers 16 and 24 bits only: 32 bits/pixel is
    // drawn dimmed (no ink as dark as the others'), and a click on it
    // leaves 24 chosen.
    window = connection->findWindow("Export Image as TGA", kShowSeconds);
    ASSERT_NE(window, 0UL) << "no options dialog came up for the wide image\n" << Output();
    ASSERT_TRUE(WaitForDialog(window, InWindow(options, 7))) << Output();
    wintest::Picture shown;
    ASSERT_TRUE(connection->grab(window, shown));
    EXPECT_TRUE(HasDarkInk(shown, options, 4));
    EXPECT_TRUE(HasDarkInk(shown, options, 5));
    EXPECT_FALSE(HasDarkInk(shown, options, 6)) << "32 bits/pixel is offered for an image too wide for it";
    Xdo(window, InWindow(options, 6), {"click", "1"});
    Xdo(window, InWindow(options, 1), {"click", "1"});
    ASSERT_TRUE(wintest::WaitForFile(wide, kFileSeconds)) << Output();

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
    // All four commands ran to their end: a cancelled export is no error
    // to a script.
    ASSERT_EQ(run.commands.size(), 4u) << run.output;
    for (const gimptest::CommandStatus& status : run.commands)
        EXPECT_TRUE(status.ok) << status.error;
    ASSERT_TRUE(gimptest::Exists(reference)) << run.output;

    // What targa-host writes from the same pixels.
    struct Case {
        std::string exported;
        std::string source;
        std::string depth;
    };
    const std::vector<Case> cases{{chosen, reference, "16"},
                                  {again, reference, "16"},
                                  {repeated, reference, "16"},
                                  {alpha32, png, "32"},
                                  {wide, wideReference, "24"}};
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
                                               "reference.png", "repeated.tga", "wide.png", "wide.tga"}))
        << run.output;
}

// ---- As a person exports, on a fine display under a window manager ---------------

class GimpExportAs : public GimpWindow {
protected:
    void SetUp() override
    {
        wintest::DisplaySetup displaySetup;
        displaySetup.screen = "1920x1440x24"; // room for GIMP's windows at twice their size
        displaySetup.serverArgs = {"-dpi", "192"};
        displaySetup.windowManager = true;
        Start("export-as", displaySetup);
    }

    // The whole display as a PNG file.
    void SaveScreen(const std::string& path)
    {
        wintest::Picture screen;
        ASSERT_TRUE(connection->grab(connection->root(), screen));
        host::Document document;
        document.resize(modeRGB, screen.height, screen.width, 3);
        for (int v = 0; v < screen.height; ++v)
            for (int h = 0; h < screen.width; ++h) {
                uint8_t* px = document.row(v) + 3 * h;
                const uint32_t rgb = screen.at(h, v);
                px[0] = static_cast<uint8_t>(rgb >> 16);
                px[1] = static_cast<uint8_t>(rgb >> 8);
                px[2] = static_cast<uint8_t>(rgb);
            }
        std::string error;
        EXPECT_TRUE(gimptest::WritePng(document, path, error)) << error;
    }

    // True once the window is off the display, waited for up to seconds.
    bool Gone(unsigned long window, double seconds)
    {
        for (int tries = 0; tries < static_cast<int>(seconds * 50); ++tries) {
            if (!connection->shown(window))
                return true;
            usleep(20000);
        }
        return false;
    }
};

TEST_F(GimpExportAs, TheDialogBelongsToGimpsExportDialogAndGoesBeforeTheFileIsWritten)
{
    // Window titles and the parent are GIMP 2.10's: GIMP 3 closes its Export
    // dialog before the plug-in runs, so there the image's window is the
    // parent, and its windows are titled otherwise.
    if (std::string(gimptest::kGimpVersion) != "2")
        GTEST_SKIP() << "written for GIMP 2.10's windows";
    const std::string png = WritePicture();
    std::string error;
    const std::string reference = setup.work("reference.png");
    const std::string tga = setup.work("exported.tga");
    wintest::DialogPlace options;
    ASSERT_TRUE(wintest::PlaceOfDialog(16001, options, error)) << error;

    // GIMP shows the picture, flattened (RGB: 24 bits proposed) and clean,
    // so that quitting asks nothing; the person does the rest.
    Script show;
    show.open(gimptest::Opener::Png, png).convert(gimptest::Conversion::Flatten).exportPng(reference).show();
    wintest::Child gimp;
    ASSERT_TRUE(gimp.start(setup.commandLine({show}, true, false), display.name(), setup.outputPath()));
    // The image's window is titled with the image's name, mode and size.
    const unsigned long image = connection->findWindow("64x48 – GIMP", kShowSeconds, wintest::DisplayConnection::kHolds);
    ASSERT_NE(image, 0UL) << "no image window came up\n" << Output();

    // File > Export As..., the file's name, Export.
    Xdo({"windowactivate", "--sync", std::to_string(image), "key", "ctrl+shift+e"});
    const unsigned long exportDialog = connection->findWindow("Export Image", kShowSeconds, wintest::DisplayConnection::kIs);
    ASSERT_NE(exportDialog, 0UL) << "no Export dialog came up\n" << Output();
    Xdo({"windowactivate", "--sync", std::to_string(exportDialog), "sleep", "1", "key", "ctrl+a", "type", tga});
    Xdo({"key", "Return"});

    // The options dialog: a dialog of GIMP's Export dialog, classed as
    // GIMP's plug-ins' dialogs are, in the middle of it, twice the size.
    const unsigned long window = connection->findWindow("Export Image as TGA", kShowSeconds);
    ASSERT_NE(window, 0UL) << "no options dialog came up\n" << Output();
    const int scale = 2;
    const Point inside = InWindow(options, 7);
    ASSERT_TRUE(WaitForDialog(window, Point{static_cast<int16_t>(inside.v * scale), static_cast<int16_t>(inside.h * scale)}))
        << Output();
    EXPECT_EQ(connection->transientFor(window), exportDialog);
    EXPECT_EQ(connection->atoms(window, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DIALOG"});
    EXPECT_EQ(connection->windowClass(window), (std::vector<std::string>{"targa-gimp", "Gimp"}));
    int x = 0, y = 0, width = 0, height = 0, px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(connection->geometry(window, x, y, width, height));
    ASSERT_TRUE(connection->geometry(exportDialog, px, py, pw, ph));
    EXPECT_EQ(width, (options.frame.right - options.frame.left) * scale);
    EXPECT_EQ(height, (options.frame.bottom - options.frame.top) * scale);
    EXPECT_NEAR(x + width / 2, px + pw / 2, 1) << "centred across GIMP's Export dialog";
    EXPECT_NEAR(y + height / 2, py + ph / 2, 1) << "centred down GIMP's Export dialog";
    for (int tries = 0; tries < 100 && connection->focus() != window; ++tries)
        usleep(20000);
    EXPECT_EQ(connection->focus(), window) << "the dialog takes the keyboard as it comes up";
    EXPECT_EQ(connection->atoms(window, "_NET_WM_STATE"), std::vector<std::string>{"_NET_WM_STATE_MODAL"});
    // The display as the person sees it, for a person to look at:
    // gimp-tests/export-as/screen.png.
    SaveScreen(setup.root() + "/screen.png");

    // A click on GIMP's Export dialog (a corner of it, where nothing is)
    // leaves the keyboard with the options dialog, which is modal for it.
    Xdo(exportDialog, Point{4, 4}, {"click", "1"});
    for (int tries = 0; tries < 25 && connection->focus() == window; ++tries)
        usleep(20000);
    EXPECT_EQ(connection->focus(), window) << "a click on GIMP's Export dialog took the keyboard";

    // Typed keys (to whichever window has the keyboard) choose 16
    // bits/pixel: to Cancel, back to the depths at 24, up to 16. Then GIMP
    // stops: the plug-in can read no pixel from it until it goes on, so no
    // file can be written meanwhile. A click at OK as the window shows it
    // answers.
    Xdo({"key", "Tab", "shift+Tab", "Up"});
    ASSERT_TRUE(gimp.signal(SIGSTOP));
    const Point ok = InWindow(options, 1);
    Xdo(window, Point{static_cast<int16_t>(ok.v * scale), static_cast<int16_t>(ok.h * scale)}, {"click", "1"});
    const bool gone = Gone(window, 10);
    const bool writtenMeanwhile = gimptest::Exists(tga);
    ASSERT_TRUE(gimp.signal(SIGCONT));
    EXPECT_TRUE(gone) << "the dialog's window is still up while the file waits to be written";
    EXPECT_FALSE(writtenMeanwhile);
    ASSERT_TRUE(wintest::WaitForFile(tga, kFileSeconds)) << Output();

    // What targa-host writes at 16 bits from the same pixels (the file is
    // whole: it is renamed into place once written).
    EXPECT_TRUE(testutil::ReadFileBytes(tga) == Written16(reference)) << Output();

    // File > Quit: the image is clean, so GIMP asks nothing.
    Xdo({"windowactivate", "--sync", std::to_string(image), "key", "ctrl+q"});
    EXPECT_NE(gimp.wait(kGimpSeconds), -1) << Output();
    gimptest::ExpectNoSanitizerReport(Output());
}

} // namespace
