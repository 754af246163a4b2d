// The dialogs in a real X11 window: targa-host --interactive on a virtual
// display, answered with real pointer and key events from xdotool. Every
// wait has a limit, so a lost event fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dialogs.h"
#include "fixtures.h"
#include "toolbox_screen.h"
#include "window_support.h"

namespace {

using wintest::DialogPlace;
using wintest::Picture;

constexpr double kHostSeconds = 30; // the host's whole run, the person's answer included
constexpr double kShowSeconds = 15; // until the dialog is on the screen

std::string ReadText(const std::string& path)
{
    const testutil::Bytes bytes = testutil::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// A small RGB picture as a binary PPM, for convert to save through the dialog.
void WritePhoto(const std::string& path)
{
    testutil::Bytes ppm;
    const std::string header = "P6\n8 6\n255\n";
    ppm.assign(header.begin(), header.end());
    for (int v = 0; v < 6; ++v)
        for (int h = 0; h < 8; ++h) {
            ppm.push_back(static_cast<uint8_t>(h * 30));
            ppm.push_back(static_cast<uint8_t>(v * 40));
            ppm.push_back(0x80);
        }
    testutil::WriteFileBytes(path, ppm);
}

// The windows' titles: what each is for.
const std::string kOptionsTitle = "TGA save options";
const std::string kAboutTitle = "About the TGA plug-in";
const std::string kSaveTitle = "Save photo.tga as TGA";

DialogPlace Place(int16_t dialogID)
{
    DialogPlace place;
    std::string error;
    EXPECT_TRUE(wintest::PlaceOfDialog(dialogID, place, error)) << error;
    return place;
}

Point Middle(const Rect& r)
{
    return Point{static_cast<int16_t>((r.top + r.bottom) / 2), static_cast<int16_t>((r.left + r.right) / 2)};
}

Point Offset(Point p, int dh, int dv)
{
    return Point{static_cast<int16_t>(p.v + dv), static_cast<int16_t>(p.h + dh)};
}

// True when the picture shows a dialog: its white inside is there (the
// window is the desktop's colour until the first picture comes).
bool ShowsADialog(const Picture& picture)
{
    return std::find(picture.pixels.begin(), picture.pixels.end(), 0xFFFFFFu) != picture.pixels.end();
}

// A display, the host running on it with --interactive, and its window.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override { StartDisplay({}); }

    void StartDisplay(const wintest::DisplaySetup& setup)
    {
        std::string error;
        ASSERT_TRUE(display.start(error, setup)) << error;
        connection = std::make_unique<wintest::DisplayConnection>(display.name());
        ASSERT_TRUE(connection->ok()) << "cannot connect to " << display.name();
    }

    // Starts targa-host with args (--interactive and --snapshot shown.png
    // among them) and waits until its window, titled title, shows the
    // dialog made from dialogID: the snapshot is written.
    void StartHost(std::vector<std::string> args, const std::string& title, int16_t dialogID)
    {
        place = Place(dialogID);
        frame = place.frame;
        snapshot = dir.file("shown.png");
        std::vector<std::string> argv = hostEnvironment;
        argv.push_back(TARGA_HOST_PATH);
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(host.start(argv, display.name(), output));
        window = connection->findWindow(title, kShowSeconds);
        ASSERT_NE(window, 0UL) << "no window came up\n" << ReadText(output);
        ASSERT_TRUE(wintest::WaitForFile(snapshot, kShowSeconds)) << "the dialog was never shown\n"
                                                                    << ReadText(output);
    }

    // Starts convert photo.ppm photo.tga --interactive (or in out) and waits
    // until its window shows the options dialog (no snapshot: the pixels
    // tell).
    void StartConvert(std::string in = "", std::string out = "")
    {
        place = Place(kOptionsDialogID);
        frame = place.frame;
        if (in.empty()) {
            in = dir.file("photo.ppm");
            out = dir.file("photo.tga");
            WritePhoto(in);
        }
        const std::vector<std::string> argv{TARGA_HOST_PATH, "convert", in, out, "--interactive"};
        ASSERT_TRUE(host.start(argv, display.name(), output));
        window = connection->findWindow("Save " + out.substr(out.rfind('/') + 1) + " as TGA", kShowSeconds);
        ASSERT_NE(window, 0UL) << HostOutput();
        Picture shown;
        for (int tries = 0; tries < 500 && !(connection->grab(window, shown) && ShowsADialog(shown)); ++tries)
            usleep(20000);
        ASSERT_TRUE(ShowsADialog(shown)) << "the dialog was never shown\n" << HostOutput();
    }

    // Runs xdotool with the pointer given as a global point of the screen,
    // which the window shows offset by its frame's top left corner.
    void Xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(wintest::Run(args, display.name(), dir.file("xdotool.txt")), 0) << ReadText(dir.file("xdotool.txt"));
    }
    // The pointer to a global point of the screen, in the display's
    // coordinates (the window's own would be negative left of it): the
    // middle of the square that shows the point at the window's scale.
    std::vector<std::string> MoveTo(Point p)
    {
        int x = 0, y = 0, width = 0, height = 0;
        EXPECT_TRUE(connection->geometry(window, x, y, width, height));
        return {"mousemove", std::to_string(x + (p.h - frame.left) * scale + scale / 2),
                std::to_string(y + (p.v - frame.top) * scale + scale / 2)};
    }
    // At a person's pace: the button goes down and is held 300 ms.
    void Press(Point p)
    {
        std::vector<std::string> args = MoveTo(p);
        args.insert(args.end(), {"mousedown", "1", "sleep", "0.3"});
        Xdo(args);
    }
    // Moves 30 ms apart, in steps from one point to another.
    void MoveInSteps(Point from, Point to, int steps)
    {
        std::vector<std::string> args;
        for (int k = 1; k <= steps; ++k) {
            const std::vector<std::string> move =
                MoveTo(Point{static_cast<int16_t>(from.v + (to.v - from.v) * k / steps),
                             static_cast<int16_t>(from.h + (to.h - from.h) * k / steps)});
            args.insert(args.end(), move.begin(), move.end());
            args.insert(args.end(), {"sleep", "0.03"});
        }
        Xdo(args);
    }
    void Release() { Xdo({"mouseup", "1"}); }
    void Click(Point p)
    {
        Press(p);
        Release();
    }
    // Key presses (names separated by spaces) with the pointer over the
    // window (the middle of its top edge), where the keys go.
    void Key(const std::string& keys)
    {
        std::vector<std::string> args =
            MoveTo(Point{static_cast<int16_t>(frame.top + 8), static_cast<int16_t>((frame.left + frame.right) / 2)});
        args.push_back("key");
        std::istringstream names(keys);
        for (std::string name; names >> name;)
            args.push_back(name);
        Xdo(args);
    }

    int HostStatus() { return host.wait(kHostSeconds); }
    std::string HostOutput() const { return ReadText(output); }

    // The snapshot once it differs from before, waited for up to seconds.
    bool SnapshotChanged(const Picture& before, Picture& after, double seconds)
    {
        for (int tries = 0; tries < static_cast<int>(seconds * 50); ++tries) {
            if (wintest::ReadPng(snapshot, after) && after.pixels != before.pixels)
                return true;
            usleep(20000);
        }
        return false;
    }
    // The snapshot once pixel (h, v) of the screen has the colour, waited
    // for up to seconds.
    bool SnapshotShows(Point p, uint32_t color, double seconds)
    {
        Picture picture;
        for (int tries = 0; tries < static_cast<int>(seconds * 50); ++tries) {
            if (wintest::ReadPng(snapshot, picture) && picture.at(p.h, p.v) == color)
                return true;
            usleep(20000);
        }
        return false;
    }

    // Whether windows above all others (the drag's outline) are on the
    // display, waited for up to two seconds.
    bool OverlaysBecome(bool shown)
    {
        for (int tries = 0; tries < 100; ++tries) {
            if ((connection->overlays() > 0) == shown)
                return true;
            usleep(20000);
        }
        return false;
    }

    testutil::TempDir dir;
    wintest::VirtualDisplay display;
    std::unique_ptr<wintest::DisplayConnection> connection;
    std::vector<std::string> hostEnvironment; // "env NAME=VALUE" before the host, when it needs more
    int scale = 1;                            // display pixels a side to each of the screen's
    wintest::Child host;
    std::string output = dir.file("host.txt");
    std::string snapshot;
    unsigned long window = 0;
    DialogPlace place; // the dialog as it first comes up
    Rect frame{};      // its frame on the screen now, as the window shows it
};

// ---- The options dialog through convert: the file written, or nothing -------

struct AnswerCase {
    const char* name;
    const char* answer; // "click16", "return", keys for xdotool, or "close"
    int depth;          // the saved file's bits per pixel; 0: cancelled, nothing written
};

class ConvertAnswer : public WindowTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConvertAnswer, SavesTheDepthChosenOrNothing)
{
    const AnswerCase& c = GetParam();
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")}, kOptionsTitle, kOptionsDialogID);
    ASSERT_GE(place.items.size(), 8u);
    // The options command has shown the dialog: answer it, then save through
    // convert with the same answer.
    const std::string answer = c.answer;
    auto give = [&] {
        if (answer == "click16") {
            Click(place.middleOf(kItem16Bits));
            Click(place.middleOf(kItemOK));
        } else if (answer == "return") {
            Key("Return");
        } else if (answer == "close") {
            ASSERT_TRUE(connection->askToClose(window));
        } else {
            Key(answer);
        }
    };
    give();
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    EXPECT_EQ(HostOutput(), c.depth != 0 ? "depth " + std::to_string(c.depth) + "\n"
                                         : std::string(answer == "close" ? "targa-host: options: the window was "
                                                                           "closed; the options dialog was cancelled\n"
                                                                           "cancelled\n"
                                                                         : "cancelled\n"));

    // The same answer to convert: the saved file's depth, or no file at all.
    std::remove(output.c_str());
    StartConvert();
    give();
    const int status = HostStatus();
    const std::string out = dir.file("photo.tga");
    if (c.depth != 0) {
        ASSERT_EQ(status, 0) << HostOutput();
        const testutil::Bytes tga = testutil::ReadFileBytes(out);
        ASSERT_GE(tga.size(), 18u);
        EXPECT_EQ(tga[16], c.depth);
    } else {
        EXPECT_EQ(status, 1) << HostOutput();
        EXPECT_NE(HostOutput().find("cancelled"), std::string::npos) << HostOutput();
        EXPECT_FALSE(Exists(out));
        for (const std::string& name : FilesIn(dir.path()))
            EXPECT_EQ(name.find("photo.tga"), std::string::npos) << "left behind: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Window, ConvertAnswer,
                         ::testing::Values(AnswerCase{"ClickOn16ThenOK", "click16", 16},
                                           AnswerCase{"ReturnAcceptsTheProposal", "return", 24},
                                           AnswerCase{"TabArrowsAndSpaceChoose16", "Tab shift+Tab Up Tab Tab space", 16},
                                           AnswerCase{"EscapeCancels", "Escape", 0},
                                           AnswerCase{"CommandPeriodCancels", "super+period", 0},
                                           AnswerCase{"ClosingTheWindowCancels", "close", 0}),
                         [](const ::testing::TestParamInfo<AnswerCase>& param) { return param.param.name; });

// An RGBA image wider than a 32-bit row holds (16383 pixels), not than a
// 24-bit one: 32 bits is shown inactive and a click on it chooses nothing;
// the proposal is 24 bits, which Return accepts.
TEST_F(WindowTest, AnImageTooWideFor32BitsIsOfferedTheDepthsThatFit)
{
    const int cols = 16400;
    const std::string header = "P7\nWIDTH " + std::to_string(cols) +
                               "\nHEIGHT 2\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    testutil::Bytes pam(header.begin(), header.end());
    for (int i = 0; i < cols * 2; ++i)
        pam.insert(pam.end(), {static_cast<uint8_t>(i), 0x40, 0x80, 0xFF});
    testutil::WriteFileBytes(dir.file("wide.pam"), pam);
    StartConvert(dir.file("wide.pam"), dir.file("wide.tga"));
    Picture shown;
    ASSERT_TRUE(connection->grab(window, shown));
    auto dark = [&](int item) {
        const Rect box = place.items[static_cast<size_t>(item) - 1];
        for (int v = box.top; v < box.bottom; ++v)
            for (int h = box.left; h < box.right; ++h) {
                const uint32_t rgb = shown.at((h - frame.left) * scale, (v - frame.top) * scale);
                if ((rgb >> 16 & 0xFF) < 0x80 && (rgb >> 8 & 0xFF) < 0x80 && (rgb & 0xFF) < 0x80)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(dark(kItem16Bits));
    EXPECT_TRUE(dark(kItem16Bits + 1));
    EXPECT_FALSE(dark(kItem16Bits + 2)) << "32 bits is offered for an image too wide for it";
    Click(place.middleOf(kItem16Bits + 2));
    Key("Return");
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    const testutil::Bytes tga = testutil::ReadFileBytes(dir.file("wide.tga"));
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(tga[16], 24);
}

// ---- The window itself -------------------------------------------------------------

TEST_F(WindowTest, TheWindowIsTheDialogsFrameInTheMiddleOfTheDisplay)
{
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")}, kOptionsTitle, kOptionsDialogID);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(connection->geometry(window, x, y, width, height));
    EXPECT_EQ(width, frame.right - frame.left);
    EXPECT_EQ(height, frame.bottom - frame.top);
    EXPECT_EQ(x, (connection->screenWidth() - width) / 2);
    EXPECT_EQ(y, (connection->screenHeight() - height) / 2);
    // It shows the dialog as the stand-in's screen holds it, pixel for pixel.
    Picture screen, inWindow;
    ASSERT_TRUE(wintest::ReadPng(snapshot, screen));
    EXPECT_EQ(screen.width, 640) << "the snapshot is the whole screen";
    EXPECT_EQ(screen.height, 480);
    ASSERT_TRUE(connection->grab(window, inWindow));
    EXPECT_TRUE(inWindow.pixels == wintest::Crop(screen, frame).pixels);
    Key("Escape");
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    EXPECT_EQ(HostOutput(), "cancelled\n");
}

// ---- On a fine display -----------------------------------------------------------

struct ScaleCase {
    const char* name;
    std::vector<std::string> serverArgs;
    const char* resources;
    const char* environment; // "" none
    int scale;
};

class ScaledWindow : public WindowTest, public ::testing::WithParamInterface<ScaleCase> {
protected:
    void SetUp() override
    {
        const ScaleCase& c = GetParam();
        wintest::DisplaySetup setup;
        setup.serverArgs = c.serverArgs;
        setup.resources = c.resources;
        StartDisplay(setup);
        if (*c.environment != '\0')
            hostEnvironment = {"env", c.environment};
    }
};

TEST_P(ScaledWindow, ShowsTheScreenLargerAndTakesClicksWhereItShowsThem)
{
    const ScaleCase& c = GetParam();
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")}, kOptionsTitle, kOptionsDialogID);
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(connection->geometry(window, x, y, width, height));
    EXPECT_EQ(width, (frame.right - frame.left) * c.scale);
    EXPECT_EQ(height, (frame.bottom - frame.top) * c.scale);
    scale = width / (frame.right - frame.left);

    // The stand-in's screen is as it always is; the window shows it
    // scaled: each of its pixels that lies among pixels of its own colour
    // (inside a line, a bar, a fill, away from text and curves' edges) is a
    // square of that colour, scale pixels a side.
    Picture screen, shown;
    ASSERT_TRUE(wintest::ReadPng(snapshot, screen));
    EXPECT_EQ(screen.width, 640);
    EXPECT_EQ(screen.height, 480);
    ASSERT_TRUE(connection->grab(window, shown));
    int checked = 0, wrong = 0;
    for (int v = frame.top + 1; v + 1 < frame.bottom; ++v)
        for (int h = frame.left + 1; h + 1 < frame.right; ++h) {
            const uint32_t colour = screen.at(h, v);
            bool plain = true;
            for (int dv = -1; dv <= 1; ++dv)
                for (int dh = -1; dh <= 1; ++dh)
                    plain = plain && screen.at(h + dh, v + dv) == colour;
            if (!plain)
                continue;
            ++checked;
            for (int k = 0; k < scale * scale; ++k)
                if (shown.at((h - frame.left) * scale + k % scale, (v - frame.top) * scale + k / scale) != colour) {
                    ++wrong;
                    break;
                }
        }
    EXPECT_GT(checked, (frame.right - frame.left) * (frame.bottom - frame.top) / 2);
    EXPECT_EQ(wrong, 0);

    // Clicks land where the window shows the buttons.
    Click(place.middleOf(kItem16Bits));
    Click(place.middleOf(kItemOK));
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    EXPECT_EQ(HostOutput(), "depth 16\n");
}

// Xvfb's own resolution is 100 dots per inch.
INSTANTIATE_TEST_SUITE_P(
    Window, ScaledWindow,
    ::testing::Values(ScaleCase{"At100Dpi", {}, "", "", 1}, ScaleCase{"At192Dpi", {"-dpi", "192"}, "", "", 2},
                      ScaleCase{"At144DpiHalfwayRoundsDown", {"-dpi", "144"}, "", "", 1},
                      ScaleCase{"XftDpi192", {}, "Xft.dpi: 192\n", "", 2},
                      ScaleCase{"XftDpiBeforeTheScreens", {"-dpi", "192"}, "Xft.dpi:\t96\n", "", 1},
                      ScaleCase{"GdkScale3", {}, "", "GDK_SCALE=3", 3},
                      ScaleCase{"GdkScaleBeforeTheDpi", {"-dpi", "192"}, "Xft.dpi: 192\n", "GDK_SCALE=1", 1}),
    [](const ::testing::TestParamInfo<ScaleCase>& param) { return param.param.name; });

// ---- A button answers when it is let go over it -----------------------------------

struct HandCase {
    const char* name;
    int16_t item;     // the button pressed
    int offH, offV;   // where the pointer goes while the button is held, from the press; 0, 0 stays
    bool comesBack;   // the pointer comes back over the button before the release
    const char* answer; // what the release answers; "" none: the dialog stays up
};

class ButtonHeld : public WindowTest, public ::testing::WithParamInterface<HandCase> {};

TEST_P(ButtonHeld, CountsOnlyWhenReleasedOverTheButton)
{
    const HandCase& c = GetParam();
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")}, kOptionsTitle, kOptionsDialogID);
    const Rect& box = place.items[static_cast<size_t>(c.item) - 1];
    // A point inside the button near its left end: white when it is plain,
    // black when it is highlighted.
    const Point inside{static_cast<int16_t>((box.top + box.bottom) / 2), static_cast<int16_t>(box.left + 6)};
    const Point at = place.middleOf(c.item);
    const Point off = Offset(at, c.offH, c.offV);

    Press(at);
    EXPECT_TRUE(SnapshotShows(inside, 0x000000u, 5)) << "held: the button is highlighted";
    EXPECT_TRUE(host.stillRunningAfter(0.2)) << "a press alone answers nothing\n" << HostOutput();
    if (c.offH != 0 || c.offV != 0) {
        MoveInSteps(at, off, 5);
        EXPECT_TRUE(SnapshotShows(inside, 0xFFFFFFu, 5)) << "off the button: it is plain";
        if (c.comesBack) {
            MoveInSteps(off, at, 5);
            EXPECT_TRUE(SnapshotShows(inside, 0x000000u, 5)) << "back over the button: highlighted again";
        }
    }
    Release();
    if (*c.answer == '\0') {
        EXPECT_TRUE(host.stillRunningAfter(0.5)) << "released off the button: no answer\n" << HostOutput();
        EXPECT_TRUE(SnapshotShows(inside, 0xFFFFFFu, 5)) << "released: the button is plain";
        Key("Escape");
        ASSERT_EQ(HostStatus(), 0) << HostOutput();
        EXPECT_EQ(HostOutput(), "cancelled\n");
    } else {
        ASSERT_EQ(HostStatus(), 0) << HostOutput();
        EXPECT_EQ(HostOutput(), c.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(Window, ButtonHeld,
                         ::testing::Values(HandCase{"OKReleasedOffIsNoAnswer", kItemOK, 150, 60, false, ""},
                                           HandCase{"OKLeftAndCameBackAccepts", kItemOK, -90, -40, true, "depth 24\n"},
                                           HandCase{"CancelReleasedInsideCancels", kItemCancel, 0, 0, false,
                                                    "cancelled\n"}),
                         [](const ::testing::TestParamInfo<HandCase>& param) { return param.param.name; });

// ---- Dragging by the title bar ---------------------------------------------------

struct DragCase {
    const char* name;
    int toH, toV; // where the pointer is released: an offset from the press, or a global point
    bool toPoint;
};

class DragTitle : public WindowTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTitle, AnOutlineFollowsThenTheWindowMovesWithinTheLimits)
{
    const DragCase& c = GetParam();
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")}, kOptionsTitle, kOptionsDialogID);
    ASSERT_GT(place.titleBar.right, place.titleBar.left);
    Picture before, windowBefore;
    ASSERT_TRUE(wintest::ReadPng(snapshot, before));
    ASSERT_TRUE(connection->grab(window, windowBefore));
    int x0 = 0, y0 = 0, width = 0, height = 0;
    ASSERT_TRUE(connection->geometry(window, x0, y0, width, height));

    const Point from = Middle(place.titleBar);
    const Point to = c.toPoint ? Point{static_cast<int16_t>(c.toV), static_cast<int16_t>(c.toH)}
                               : Offset(from, c.toH, c.toV);
    const Point halfway{static_cast<int16_t>((from.v + to.v) / 2), static_cast<int16_t>((from.h + to.h) / 2)};
    // The pointer is held within the desktop less 4 pixels on every side
    // (the filter's limit), and the dialog moves as far as the pointer did.
    const int limitLeft = 4, limitTop = tbMenuBarHeight + 4, limitRight = 640 - 4, limitBottom = 480 - 4;
    auto limited = [&](Point p) {
        return Point{static_cast<int16_t>(std::clamp<int>(p.v, limitTop, limitBottom - 1)),
                     static_cast<int16_t>(std::clamp<int>(p.h, limitLeft, limitRight - 1))};
    };
    const int dh = limited(to).h - from.h, dv = limited(to).v - from.v;

    // Halfway, with the button held: the window has not moved; the outline
    // of its frame stands where the pointer took it, on the stand-in's
    // screen (every other pixel of its edge inverted) and on the display
    // (dotted black and white). It is looked at on its top edge, at a dot
    // and the gap beside it that lie outside the window.
    Rect outline = frame;
    OffsetRect(&outline, static_cast<int16_t>(limited(halfway).h - from.h),
               static_cast<int16_t>(limited(halfway).v - from.v));
    auto inFrame = [&](Point p) {
        return p.h >= frame.left && p.h < frame.right && p.v >= frame.top && p.v < frame.bottom;
    };
    Point dot{outline.top, outline.left};
    while (dot.h + 1 < outline.right && (((dot.h + dot.v) & 1) != 0 || inFrame(dot) || inFrame(Offset(dot, 1, 0))))
        ++dot.h;
    ASSERT_LT(dot.h + 1, outline.right) << "no point of the outline's top edge lies outside the frame";
    ASSERT_GE(dot.v, tbMenuBarHeight);
    const Point gap = Offset(dot, 1, 0);
    const int dotX = x0 + dot.h - frame.left, dotY = y0 + dot.v - frame.top;
    EXPECT_NE(connection->screenPixel(dotX + 1, dotY), 0xFFFFFFu) << "the display is not white there before the drag";
    EXPECT_EQ(connection->overlays(), 0);
    const uint32_t desktop = before.at(0, before.height - 1);

    Press(from);
    MoveInSteps(from, halfway, 5);
    EXPECT_TRUE(SnapshotShows(dot, desktop ^ 0xFFFFFFu, 5)) << "the outline's dot: the desktop inverted";
    Picture held;
    ASSERT_TRUE(wintest::ReadPng(snapshot, held));
    EXPECT_EQ(held.at(gap.h, gap.v), desktop) << "between the dots, the desktop";
    int x = 0, y = 0;
    ASSERT_TRUE(connection->geometry(window, x, y, width, height));
    EXPECT_EQ(x, x0) << "the window stays while the button is held";
    EXPECT_EQ(y, y0);
    EXPECT_EQ(connection->screenPixel(dotX, dotY), 0x000000u) << "the outline on the display";
    EXPECT_EQ(connection->screenPixel(dotX + 1, dotY), 0xFFFFFFu);
    EXPECT_TRUE(OverlaysBecome(true)) << "the outline's windows on the display";

    MoveInSteps(halfway, to, 5);
    Release();

    // On the stand-in's screen the dialog stands moved by the limited
    // amount and nothing else is drawn: the outline is gone. Waited for, as
    // the snapshot follows the drag.
    Rect moved = frame;
    OffsetRect(&moved, static_cast<int16_t>(dh), static_cast<int16_t>(dv));
    const Rect onScreen{static_cast<int16_t>(std::max<int>(moved.top, tbMenuBarHeight)),
                        static_cast<int16_t>(std::max<int>(moved.left, 0)),
                        static_cast<int16_t>(std::min<int>(moved.bottom, 480)),
                        static_cast<int16_t>(std::min<int>(moved.right, 640))};
    auto showsTheMovedDialog = [&](const Picture& screen) {
        const Rect drawn = wintest::DrawnBox(screen);
        if (drawn.top != onScreen.top || drawn.left != onScreen.left || drawn.bottom != onScreen.bottom ||
            drawn.right != onScreen.right)
            return false;
        for (int v = onScreen.top; v < onScreen.bottom; ++v)
            for (int h = onScreen.left; h < onScreen.right; ++h)
                if (screen.at(h, v) != windowBefore.at(h - moved.left, v - moved.top))
                    return false;
        return true;
    };
    Picture after;
    bool arrived = false;
    for (int tries = 0; tries < 250 && !arrived; ++tries) {
        arrived = wintest::ReadPng(snapshot, after) && showsTheMovedDialog(after);
        if (!arrived)
            usleep(20000);
    }
    const Rect drawn = wintest::DrawnBox(after);
    EXPECT_TRUE(arrived) << "expected the dialog at " << onScreen.left << "," << onScreen.top << " to " << onScreen.right
                         << "," << onScreen.bottom << "; drawn: " << drawn.left << "," << drawn.top << " to "
                         << drawn.right << "," << drawn.bottom;
    // The X window moved as far, and shows the whole dialog as before, even
    // where the dialog now stands off the stand-in's screen.
    for (int tries = 0; tries < 250 && x == x0 && y == y0; ++tries) {
        usleep(20000);
        ASSERT_TRUE(connection->geometry(window, x, y, width, height));
    }
    EXPECT_EQ(x - x0, dh);
    EXPECT_EQ(y - y0, dv);
    frame = moved;
    Picture inWindow;
    ASSERT_TRUE(connection->grab(window, inWindow));
    EXPECT_TRUE(wintest::SameWhereShown(inWindow, windowBefore));
    // The display's outline is gone too.
    EXPECT_TRUE(OverlaysBecome(false)) << "the outline's windows are still there";

    // The dialog still answers where it is now: Return accepts the proposal.
    Key("Return");
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    EXPECT_EQ(HostOutput(), "depth 24\n");
}

INSTANTIATE_TEST_SUITE_P(Window, DragTitle,
                         ::testing::Values(DragCase{"HundredBySixtyInTenSteps", 100, 60, false},
                                           DragCase{"HeldAtTheTopLeftLimit", 0, 0, true}),
                         [](const ::testing::TestParamInfo<DragCase>& param) { return param.param.name; });

// ---- What the window shows -------------------------------------------------------

TEST_F(WindowTest, ReturnFlashesOKInTheWindow)
{
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")}, kOptionsTitle, kOptionsDialogID);
    ASSERT_GE(place.items.size(), 8u);
    Picture before;
    ASSERT_TRUE(wintest::ReadPng(snapshot, before));
    Key("Return");
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    // The last picture the window showed is the flash: OK highlighted, its
    // inside black where it was white.
    Picture last;
    ASSERT_TRUE(wintest::ReadPng(snapshot, last));
    const Rect& ok = place.items[kItemOK - 1];
    const int h = ok.left + 6;
    const int v = (ok.top + ok.bottom) / 2;
    EXPECT_EQ(before.at(h, v), 0xFFFFFFu);
    EXPECT_EQ(last.at(h, v), 0x000000u);
}

// ---- Ctrl-C and SIGTERM while the dialog is up -------------------------------------

struct SignalCase {
    const char* name;
    int number;
    int status;
    const char* message;
};

class SignalWithTheDialogUp : public WindowTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalWithTheDialogUp, CancelsAtOnceAndLeavesNoFile)
{
    const SignalCase& c = GetParam();
    StartConvert();
    // The output's temporary file, made while the dialog waits, has no name
    // there: nothing of it can be left, however the program ends.
    for (const std::string& name : FilesIn(dir.path()))
        EXPECT_EQ(name.find("photo.tga"), std::string::npos) << "a named temporary file: " << name;
    // A button held down does not keep the signal waiting either.
    Press(place.middleOf(kItemOK));
    ASSERT_TRUE(host.signal(c.number));
    EXPECT_EQ(HostStatus(), c.status) << HostOutput();
    Release();
    EXPECT_EQ(HostOutput(), c.message);
    for (const std::string& name : FilesIn(dir.path()))
        EXPECT_EQ(name.find("photo.tga"), std::string::npos) << "left behind: " << name;
}

INSTANTIATE_TEST_SUITE_P(Window, SignalWithTheDialogUp,
                         ::testing::Values(SignalCase{"CtrlC", SIGINT, 130, "targa-host: interrupted; nothing written\n"},
                                           SignalCase{"Terminate", SIGTERM, 143,
                                                      "targa-host: terminated; nothing written\n"}),
                         [](const ::testing::TestParamInfo<SignalCase>& param) { return param.param.name; });

// ---- The About box, and no display -----------------------------------------------

TEST_F(WindowTest, AboutBoxClosesOnAClick)
{
    StartHost({"about", "--interactive", "--snapshot", dir.file("shown.png")}, kAboutTitle, kAboutDialogID);
    ASSERT_FALSE(place.items.empty());
    Click(place.middleOf(1));
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    EXPECT_EQ(HostOutput(), "About box closed\n");
}

TEST_F(WindowTest, LostDisplayCancelsAndWritesNothing)
{
    const std::string in = dir.file("photo.ppm");
    const std::string out = dir.file("photo.tga");
    WritePhoto(in);
    const std::vector<std::string> argv{TARGA_HOST_PATH, "convert", in, out, "--interactive"};
    ASSERT_TRUE(host.start(argv, display.name(), output));
    ASSERT_NE(connection->findWindow(kSaveTitle, kShowSeconds), 0UL) << HostOutput();
    connection.reset();
    display.stop();
    EXPECT_EQ(HostStatus(), 1) << HostOutput();
    EXPECT_NE(HostOutput().find("the connection to the display was lost"), std::string::npos) << HostOutput();
    EXPECT_FALSE(Exists(out));
}

TEST(WindowNoDisplay, InteractiveFailsWithOneLine)
{
    testutil::TempDir dir;
    // A display where no server listens: unreachable. Not one that was
    // started and stopped here: the tests running beside this one take the
    // lowest free numbers, so a number given back is soon taken again.
    const std::string goneName = ":29999";
    const struct {
        std::string display;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"", {"about", "--interactive"}, "targa-host: about: --interactive: no display: DISPLAY is not set\n"},
        {goneName,
         {"options", "--interactive"},
         "targa-host: options: --interactive: cannot open the display '" + goneName + "'\n"},
    };
    for (const auto& c : cases) {
        const std::string output = dir.file("out.txt");
        std::remove(output.c_str());
        std::vector<std::string> argv{TARGA_HOST_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(wintest::Run(argv, c.display, output, kHostSeconds), 1) << c.args[0];
        EXPECT_EQ(ReadText(output), c.message);
    }
    // convert says so before it writes anything.
    const std::string in = dir.file("photo.ppm");
    const std::string out = dir.file("photo.tga");
    WritePhoto(in);
    const std::string output = dir.file("convert.txt");
    EXPECT_EQ(wintest::Run({TARGA_HOST_PATH, "convert", in, out, "--interactive"}, "", output, kHostSeconds), 1);
    EXPECT_EQ(ReadText(output), "targa-host: convert: --interactive: no display: DISPLAY is not set\n");
    EXPECT_FALSE(Exists(out));
}

TEST(WindowNoDisplay, ScriptedAnswersDoNotGoWithInteractive)
{
    testutil::TempDir dir;
    const std::string in = dir.file("photo.ppm");
    WritePhoto(in);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string firstLine;
    } cases[] = {
        {{"options", "--interactive", "--depth", "16"},
         2,
         "targa-host: options: --depth and --interactive cannot go together: the user chooses the depth"},
        {{"convert", in, dir.file("photo.tga"), "--interactive", "--depth", "16"},
         2,
         "targa-host: convert: --depth and --interactive cannot go together: the user chooses the depth"},
        {{"about", "--interactive", "--script", "key return"},
         2,
         "targa-host: about: --interactive and --script cannot go together"},
    };
    for (const auto& c : cases) {
        const std::string output = dir.file("out.txt");
        std::remove(output.c_str());
        std::vector<std::string> argv{TARGA_HOST_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(wintest::Run(argv, "", output, kHostSeconds), c.status) << c.args[0];
        const std::string text = ReadText(output);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.firstLine);
    }
    EXPECT_FALSE(Exists(dir.file("photo.tga")));
}

} // namespace
