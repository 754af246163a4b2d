// The dialogs in a real X11 window: targa-host --interactive on a virtual
// display, answered with real pointer and key events from xdotool. Every
// wait has a limit, so a lost event fails the test instead of hanging it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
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

// A display, the host running on it with --interactive, and its window.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(display.start(error)) << error;
        connection = std::make_unique<wintest::DisplayConnection>(display.name());
        ASSERT_TRUE(connection->ok()) << "cannot connect to " << display.name();
    }

    // Starts targa-host with args (--interactive among them) and waits
    // until its window shows the dialog: the window's snapshot is written.
    void StartHost(std::vector<std::string> args)
    {
        snapshot = dir.file("shown.png");
        std::vector<std::string> argv{TARGA_HOST_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(host.start(argv, display.name(), output));
        window = connection->findWindow("targa-host", kShowSeconds);
        ASSERT_NE(window, 0UL) << "no window came up\n" << ReadText(output);
        ASSERT_TRUE(wintest::WaitForFile(snapshot, kShowSeconds)) << "the dialog was never shown\n"
                                                                    << ReadText(output);
    }

    // Runs xdotool with the pointer given in the window's own coordinates,
    // which are the screen's global points.
    void Xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        ASSERT_EQ(wintest::Run(args, display.name(), dir.file("xdotool.txt")), 0) << ReadText(dir.file("xdotool.txt"));
    }
    std::vector<std::string> MoveTo(Point p) const
    {
        return {"mousemove", "--window", std::to_string(window), std::to_string(p.h), std::to_string(p.v)};
    }
    void Click(Point p)
    {
        std::vector<std::string> args = MoveTo(p);
        args.insert(args.end(), {"click", "1"});
        Xdo(args);
    }
    // A key press with the pointer over the window, where the key goes.
    void Key(const std::string& key)
    {
        std::vector<std::string> args = MoveTo(Point{40, 10});
        args.insert(args.end(), {"key", key});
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

    testutil::TempDir dir;
    wintest::VirtualDisplay display;
    std::unique_ptr<wintest::DisplayConnection> connection;
    wintest::Child host;
    std::string output = dir.file("host.txt");
    std::string snapshot;
    unsigned long window = 0;
};

DialogPlace Place(int16_t dialogID)
{
    DialogPlace place;
    std::string error;
    EXPECT_TRUE(wintest::PlaceOfDialog(dialogID, place, error)) << error;
    return place;
}

// ---- The options dialog through convert: the file written, or nothing -------

struct AnswerCase {
    const char* name;
    const char* answer; // "click16", "return", a key for xdotool, or "close"
    int depth;          // the saved file's bits per pixel; 0: cancelled, nothing written
};

class ConvertAnswer : public WindowTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ConvertAnswer, SavesTheDepthChosenOrNothing)
{
    const AnswerCase& c = GetParam();
    const DialogPlace place = Place(kOptionsDialogID);
    ASSERT_GE(place.items.size(), 8u);
    const std::string in = dir.file("photo.ppm");
    const std::string out = dir.file("photo.tga");
    WritePhoto(in);
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")});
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
    std::remove(snapshot.c_str());
    const std::vector<std::string> argv{TARGA_HOST_PATH, "convert", in, out, "--interactive"};
    ASSERT_TRUE(host.start(argv, display.name(), output));
    window = connection->findWindow("targa-host", kShowSeconds);
    ASSERT_NE(window, 0UL) << HostOutput();
    // The dialog is up once the window shows it; no snapshot here, so wait
    // for the window's pixels to show the OK button's frame.
    Picture shown;
    for (int tries = 0; tries < 500; ++tries) {
        if (connection->grab(window, shown) && shown.width > 0 &&
            wintest::DrawnBox(shown).right > wintest::DrawnBox(shown).left)
            break;
        usleep(20000);
    }
    ASSERT_GT(wintest::DrawnBox(shown).right, wintest::DrawnBox(shown).left) << "the dialog was never shown";
    give();
    const int status = HostStatus();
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
                                           AnswerCase{"EscapeCancels", "Escape", 0},
                                           AnswerCase{"CommandPeriodCancels", "super+period", 0},
                                           AnswerCase{"ClosingTheWindowCancels", "close", 0}),
                         [](const ::testing::TestParamInfo<AnswerCase>& param) { return param.param.name; });

// ---- Dragging by the title bar ---------------------------------------------------

struct DragCase {
    const char* name;
    Point to; // where the pointer is released, as a global point
};

class DragTitle : public WindowTest, public ::testing::WithParamInterface<DragCase> {};

TEST_P(DragTitle, MovesTheDialogWithinTheLimits)
{
    const DialogPlace place = Place(kOptionsDialogID);
    ASSERT_GT(place.titleBar.right, place.titleBar.left);
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")});
    Picture before;
    ASSERT_TRUE(wintest::ReadPng(snapshot, before));
    const Rect frameBefore = wintest::DrawnBox(before);

    const Point from{static_cast<int16_t>((place.titleBar.top + place.titleBar.bottom) / 2),
                     static_cast<int16_t>((place.titleBar.left + place.titleBar.right) / 2)};
    const Point to = GetParam().to;
    const Point halfway{static_cast<int16_t>((from.v + to.v) / 2), static_cast<int16_t>((from.h + to.h) / 2)};
    std::vector<std::string> drag = MoveTo(from);
    drag.insert(drag.end(), {"mousedown", "1"});
    for (const Point& p : {halfway, to}) {
        const std::vector<std::string> move = MoveTo(p);
        drag.insert(drag.end(), move.begin(), move.end());
    }
    drag.insert(drag.end(), {"mouseup", "1"});
    Xdo(drag);

    // The pointer is held within the desktop less 4 pixels on every side
    // (the filter's limit), and the dialog moves as far as the pointer did.
    const int limitLeft = 4, limitTop = tbMenuBarHeight + 4, limitRight = 640 - 4, limitBottom = 480 - 4;
    const int dh = std::clamp<int>(to.h, limitLeft, limitRight - 1) - from.h;
    const int dv = std::clamp<int>(to.v, limitTop, limitBottom - 1) - from.v;
    Picture after;
    ASSERT_TRUE(SnapshotChanged(before, after, 10)) << "the dialog did not move\n" << HostOutput();
    // Measured at the frame's right and bottom edges, which stay on the
    // screen in both drags (a dialog dragged to the top left leaves it there).
    const Rect frameAfter = wintest::DrawnBox(after);
    EXPECT_EQ(frameAfter.right - frameBefore.right, dh);
    EXPECT_EQ(frameAfter.bottom - frameBefore.bottom, dv);

    // The window shows what the platform's snapshot holds, pixel for pixel.
    Picture inWindow;
    ASSERT_TRUE(connection->grab(window, inWindow));
    ASSERT_EQ(inWindow.width, after.width);
    ASSERT_EQ(inWindow.height, after.height);
    EXPECT_TRUE(inWindow.pixels == after.pixels);

    // The dialog still answers where it is now: Return accepts the proposal.
    Key("Return");
    ASSERT_EQ(HostStatus(), 0) << HostOutput();
    EXPECT_EQ(HostOutput(), "depth 24\n");
}

INSTANTIATE_TEST_SUITE_P(Window, DragTitle,
                         ::testing::Values(DragCase{"DownAndRight", Point{300, 400}},
                                           DragCase{"HeldAtTheTopLeftLimit", Point{0, 0}}),
                         [](const ::testing::TestParamInfo<DragCase>& param) { return param.param.name; });

// ---- What the window shows -------------------------------------------------------

TEST_F(WindowTest, ReturnFlashesOKInTheWindow)
{
    const DialogPlace place = Place(kOptionsDialogID);
    ASSERT_GE(place.items.size(), 8u);
    StartHost({"options", "--interactive", "--snapshot", dir.file("shown.png")});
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

// ---- The About box, and no display -----------------------------------------------

TEST_F(WindowTest, AboutBoxClosesOnAClick)
{
    const DialogPlace place = Place(kAboutDialogID);
    ASSERT_FALSE(place.items.empty());
    StartHost({"about", "--interactive", "--snapshot", dir.file("shown.png")});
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
    ASSERT_NE(connection->findWindow("targa-host", kShowSeconds), 0UL) << HostOutput();
    connection.reset();
    display.stop();
    EXPECT_EQ(HostStatus(), 1) << HostOutput();
    EXPECT_NE(HostOutput().find("the connection to the display was lost"), std::string::npos) << HostOutput();
    EXPECT_FALSE(Exists(out));
}

TEST(WindowNoDisplay, InteractiveFailsWithOneLine)
{
    testutil::TempDir dir;
    // A display that was there and is gone: unreachable.
    wintest::VirtualDisplay gone;
    std::string error;
    ASSERT_TRUE(gone.start(error)) << error;
    const std::string goneName = gone.name();
    gone.stop();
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
         1,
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
