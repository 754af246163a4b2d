// The glycin loader as Loupe uses it: glycin's own API (Gly 1, through
// GObject introspection, tests/glycin/gly_load.py) with the loader installed
// for a test user by host/glycin/install.sh, so that glycin runs it in its
// sandbox under its seccomp allow-list; the pixels compared with targa-host's
// PAM, and, for the files targa-host refuses, with what glycin gives for them
// without the loader (glycin-image-rs). Then Loupe itself under Xvfb.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "host/image_io.h"
#include "window_support.h"

namespace {

using testutil::Bytes;
using testutil::TempDir;

// What glycin gives for one file.
struct Answer {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::string format; // as R8G8B8
    Bytes rows;
    std::string error;
};

// What targa-host makes of it: its PAM, or its refusal.
struct HostAnswer {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::string format; // the memory format of the PAM's depth
    Bytes raster;
    std::string error;
};

std::string Slurp(const std::string& path)
{
    if (!std::filesystem::exists(path))
        return {};
    const Bytes bytes = testutil::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// A user for glycin: a home of its own, with the loader installed in it or
// not.
class User {
public:
    explicit User(bool withLoader)
    {
        if (withLoader)
            installed_ = run({TARGA_GLYCIN_INSTALL, "install", TARGA_GLYCIN_LOADER}) == 0;
    }
    bool installed() const { return installed_; }
    const TempDir& home() const { return home_; }
    // The command with this user's home and nothing of the caller's data
    // folders.
    std::vector<std::string> as(std::vector<std::string> argv) const
    {
        std::vector<std::string> full{"env", "-u", "XDG_DATA_HOME", "HOME=" + home_.path()};
        full.insert(full.end(), argv.begin(), argv.end());
        return full;
    }
    int run(const std::vector<std::string>& argv, double seconds = 30) const
    {
        return wintest::Run(as(argv), "", home_.file("output.txt"), seconds);
    }
    std::string output() const { return Slurp(home_.file("output.txt")); }

    // Each file through Gly, in one run.
    std::vector<Answer> load(const std::vector<std::string>& files) const
    {
        TempDir out;
        std::vector<std::string> argv{"python3", TARGA_GLY_LOAD, out.path()};
        argv.insert(argv.end(), files.begin(), files.end());
        std::vector<Answer> answers(files.size());
        const int status = run(argv, 300);
        std::ifstream lines(out.file("answers.jsonl"));
        std::string line;
        size_t n = 0;
        for (; n < files.size() && std::getline(lines, line); ++n) {
            const nlohmann::json j = nlohmann::json::parse(line);
            Answer& a = answers[n];
            if (j.contains("error")) {
                a.error = j["error"].get<std::string>();
                continue;
            }
            a.ok = true;
            a.width = j["width"].get<int>();
            a.height = j["height"].get<int>();
            a.format = j["format"].get<std::string>();
            a.rows = testutil::ReadFileBytes(out.file(std::to_string(n) + ".raw"));
        }
        for (; n < files.size(); ++n)
            answers[n].error = "no answer from gly_load.py (status " + std::to_string(status) + "): " + output();
        return answers;
    }

    // The same, with a file whose loader glycin lost before it answered
    // asked again, up to twice: on a machine busy with other work both
    // glycin-image-rs and ours now and then end so ("exited early with
    // status '0'", "failed to read from socket"), and each time it happens
    // it is printed. A loader the sandbox killed (status 159) or that
    // crashed (any other status) is not asked again.
    std::vector<Answer> steadyLoad(const std::vector<std::string>& files) const
    {
        std::vector<Answer> answers = load(files);
        const auto lost = [](const Answer& a) {
            return a.error.find("exited early with status '0'") != std::string::npos ||
                   a.error.find("failed to read from socket") != std::string::npos;
        };
        for (int again = 0; again < 2; ++again)
            for (size_t n = 0; n < files.size(); ++n)
                if (lost(answers[n])) {
                    std::printf("asked again: %s (%s)\n", files[n].c_str(),
                                answers[n].error.substr(0, answers[n].error.find('\n')).c_str());
                    answers[n] = load({files[n]})[0];
                }
        return answers;
    }

private:
    TempDir home_;
    bool installed_ = false;
};

std::string FormatOfDepth(int32_t depth)
{
    return depth == 1 ? "G8" : depth == 3 ? "R8G8B8" : depth == 4 ? "R8G8B8A8" : "depth " + std::to_string(depth);
}

HostAnswer TargaHost(const std::string& file)
{
    TempDir dir;
    HostAnswer answer;
    const int status = wintest::Run({TARGA_HOST_PATH, "convert", file, dir.file("out.pam")}, "",
                                    dir.file("output.txt"), 60);
    if (status != 0) {
        answer.error = Slurp(dir.file("output.txt"));
        return answer;
    }
    host::Document document;
    host::ImageReport report;
    if (!host::ReadImage(dir.file("out.pam"), host::ImageFormat::Pam, document, report)) {
        answer.error = "its PAM does not read back: " + report.error;
        return answer;
    }
    answer.ok = true;
    answer.width = document.cols();
    answer.height = document.rows();
    answer.format = FormatOfDepth(document.pamDepth());
    answer.raster = document.pamRaster();
    return answer;
}

// glycin's words for a loader that a blocked system call ended (SIGSYS, 128
// + 31), and the loader's own handler's.
bool KilledBySandbox(const Answer& a)
{
    return a.error.find("status '159'") != std::string::npos || a.error.find("Blocked syscall") != std::string::npos;
}

std::vector<std::string> TgaFiles(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".tga")
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

class Glycin : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ours_.installed()) << "install.sh failed: " << ours_.output(); }

    // Every file: targa-host's pixels where it opens it, else glycin's
    // answer without the loader; never a loader killed by the sandbox.
    void checkCorpus(const std::string& folder)
    {
        const std::vector<std::string> files = TgaFiles(folder);
        ASSERT_FALSE(files.empty()) << "no TGA file under " << folder;
        const std::vector<Answer> after = ours_.steadyLoad(files);
        const std::vector<Answer> before = plain_.steadyLoad(files);
        int openedBefore = 0, openedAfter = 0, hostOpens = 0, sameBefore = 0, sameAfter = 0;
        for (size_t n = 0; n < files.size(); ++n) {
            SCOPED_TRACE(files[n]);
            const Answer& a = after[n];
            const Answer& b = before[n];
            EXPECT_FALSE(KilledBySandbox(a)) << a.error;
            openedBefore += b.ok;
            openedAfter += a.ok;
            const HostAnswer host = TargaHost(files[n]);
            const auto sameAsHost = [&host](const Answer& x) {
                return x.ok && x.width == host.width && x.height == host.height && x.format == host.format &&
                       x.rows == host.raster;
            };
            if (host.ok) {
                ++hostOpens;
                sameBefore += sameAsHost(b);
                sameAfter += sameAsHost(a);
                EXPECT_TRUE(a.ok) << a.error;
                EXPECT_EQ(a.width, host.width);
                EXPECT_EQ(a.height, host.height);
                EXPECT_EQ(a.format, host.format);
                EXPECT_TRUE(a.rows == host.raster) << "pixels other than targa-host's";
            } else {
                // Refused by the plug-in: glycin-image-rs's answer.
                EXPECT_EQ(a.ok, b.ok) << "with the loader: " << a.error << "\nwithout: " << b.error;
                EXPECT_EQ(a.format, b.format);
                EXPECT_EQ(a.width, b.width);
                EXPECT_EQ(a.height, b.height);
                EXPECT_TRUE(a.rows == b.rows) << "pixels other than glycin-image-rs's";
            }
        }
        std::printf("%s: %zu files, %d opened by targa-host; through glycin without the loader %d open, %d with "
                    "targa-host's pixels; with it %d open, %d with targa-host's pixels\n",
                    folder.c_str(), files.size(), hostOpens, openedBefore, sameBefore, openedAfter, sameAfter);
    }

    User ours_{true};
    User plain_{false};
};

TEST_F(Glycin, CorpusGivesTargaHostsPixelsAndGlycinsOwnAnswerForTheRest)
{
    checkCorpus(std::string(TARGA_SOURCE_DIR) + "/tests/samples/files");
}

// The bad-file corpus is the hostile table: every header field out of
// range, truncations, run-length packets past the end, colour maps that do
// not fit. The loader answers each (an image or a clean error) within the
// sandbox's allow-list.
TEST_F(Glycin, HostileFilesNeverBreachTheSandbox)
{
    checkCorpus(std::string(TARGA_SOURCE_DIR) + "/tests/bad/files");
}

// The largest images the plug-in takes, declared by a header with no pixel
// data after it: 16383 x 30000 at 32 bits (the widest 32-bit rows its
// buffers hold; 1.97 GB) and 30000 x 30000 gray, run-length (900 MB). The
// frame's memory is asked for, then given back when the pixels do not come,
// and the refusals (the plug-in's, then the image crate's: an error, or no
// memory for the frame within glycin's limit) come back as glycin's errors
// from a loader that answered.
TEST_F(Glycin, HugeImagesWithoutPixelsAreRefusedCleanly)
{
    TempDir dir;
    std::vector<std::string> files;
    struct Huge {
        int type, depth, width;
    };
    for (const Huge& h : {Huge{2, 32, 16383}, Huge{11, 8, 30000}}) {
        Bytes header(18, 0);
        header[2] = static_cast<uint8_t>(h.type);
        header[12] = static_cast<uint8_t>(h.width & 0xFF);
        header[13] = static_cast<uint8_t>(h.width >> 8);
        header[14] = 30000 & 0xFF; // the height
        header[15] = 30000 >> 8;
        header[16] = static_cast<uint8_t>(h.depth);
        files.push_back(dir.file("huge-" + std::to_string(h.type) + ".tga"));
        testutil::WriteFileBytes(files.back(), header);
    }
    const std::vector<Answer> answers = ours_.load(files);
    for (size_t n = 0; n < files.size(); ++n) {
        SCOPED_TRACE(files[n]);
        EXPECT_FALSE(answers[n].ok);
        EXPECT_FALSE(KilledBySandbox(answers[n])) << answers[n].error;
        EXPECT_NE(answers[n].error.find("org.gnome.glycin.Error."), std::string::npos) << answers[n].error;
        EXPECT_NE(answers[n].error.find("pixel data ends early (result -19 at Read Continue)"), std::string::npos)
            << "not the plug-in's refusal: " << answers[n].error;
    }
}

// Installed for the user, the loader wins over glycin-image-rs; uninstalled,
// glycin-image-rs answers again, and a key file of another's of that name is
// left alone.
TEST_F(Glycin, InstallWinsAndUninstallRemovesOnlyItsOwn)
{
    // A 16-bit colour map, which glycin-image-rs refuses.
    const std::string file = std::string(TARGA_SOURCE_DIR) + "/tests/samples/files/pillow-misc/p_16.tga";
    const std::string conf = ours_.home().file(".local/share/glycin-loaders/1+/conf.d/targa-glycin.conf");
    const std::string loader = ours_.home().file(".local/lib/targa-glycin/targa-glycin-loader");
    ASSERT_TRUE(std::filesystem::exists(conf));
    ASSERT_TRUE(std::filesystem::exists(loader));
    EXPECT_NE(Slurp(conf).find("Exec = " + loader), std::string::npos) << Slurp(conf);
    EXPECT_TRUE(ours_.load({file})[0].ok) << ours_.load({file})[0].error;
    EXPECT_FALSE(plain_.load({file})[0].ok);

    ASSERT_EQ(ours_.run({TARGA_GLYCIN_INSTALL, "uninstall"}), 0) << ours_.output();
    EXPECT_FALSE(std::filesystem::exists(conf));
    EXPECT_FALSE(std::filesystem::exists(loader));
    EXPECT_FALSE(std::filesystem::exists(ours_.home().file(".local/lib/targa-glycin")));
    EXPECT_FALSE(ours_.load({file})[0].ok) << "still read after the uninstall";

    const std::string foreign = "[loader:image/x-tga]\nExec = /usr/libexec/glycin-loaders/1+/glycin-image-rs\n";
    testutil::WriteFileBytes(conf, Bytes(foreign.begin(), foreign.end()));
    ASSERT_EQ(ours_.run({TARGA_GLYCIN_INSTALL, "uninstall"}), 0) << ours_.output();
    EXPECT_EQ(Slurp(conf), foreign);
}

// Loupe under Xvfb shows a 16-bit colour-mapped file (which glycin-image-rs
// refuses) with targa-host's pixels: the window's pixels at Loupe's scale,
// 1:1 for an image smaller than the window, each channel within 2 of
// targa-host's (what Loupe's rendering may round).
TEST_F(Glycin, LoupeShowsTargaHostsPixels)
{
    const std::string file = std::string(TARGA_SOURCE_DIR) + "/tests/samples/files/pillow-misc/p_16.tga";
    const HostAnswer host = TargaHost(file);
    ASSERT_TRUE(host.ok) << host.error;
    ASSERT_EQ(host.format, "R8G8B8");

    wintest::VirtualDisplay display;
    std::string error;
    wintest::DisplaySetup setup;
    setup.screen = "1024x768x24";
    ASSERT_TRUE(display.start(error, setup)) << error;
    const TempDir& home = ours_.home();
    wintest::Child loupe;
    ASSERT_TRUE(loupe.start(ours_.as({"env", "XDG_CONFIG_HOME=" + home.file("config"),
                                      "XDG_CACHE_HOME=" + home.file("cache"), "GSETTINGS_BACKEND=memory",
                                      "NO_AT_BRIDGE=1", "GSK_RENDERER=cairo", "loupe", file}),
                            display.name(), home.file("loupe.txt")));
    wintest::DisplayConnection connection(display.name());
    ASSERT_TRUE(connection.ok());
    const unsigned long window = connection.findWindow("p_16.tga", 60, wintest::DisplayConnection::kHolds);
    ASSERT_NE(window, 0u) << "no window of Loupe came up: " << Slurp(home.file("loupe.txt"));

    const auto near = [](uint32_t shown, const uint8_t* expected) {
        for (int c = 0; c < 3; ++c) {
            const int s = static_cast<int>((shown >> (16 - 8 * c)) & 0xFF);
            if (std::abs(s - static_cast<int>(expected[c])) > 2)
                return false;
        }
        return true;
    };
    const auto expected = [&host](int x, int y) {
        return &host.raster[(static_cast<size_t>(y) * static_cast<size_t>(host.width) + static_cast<size_t>(x)) * 3];
    };
    const auto shownAt = [&](const testutil::Picture& picture, int left, int top) {
        for (int y = 0; y < host.height; ++y)
            for (int x = 0; x < host.width; ++x)
                if (!near(picture.at(left + x, top + y), expected(x, y)))
                    return false;
        return true;
    };
    // The image is drawn some time after the window maps.
    bool shown = false;
    testutil::Picture picture;
    for (int attempt = 0; attempt < 150 && !shown; ++attempt) {
        if (connection.grab(window, picture))
            for (int top = 0; !shown && top + host.height <= picture.height; ++top)
                for (int left = 0; !shown && left + host.width <= picture.width; ++left)
                    shown = near(picture.at(left, top), expected(0, 0)) && shownAt(picture, left, top);
        if (!shown)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(shown) << "Loupe's window never showed targa-host's pixels: " << Slurp(home.file("loupe.txt"));
}

} // namespace
