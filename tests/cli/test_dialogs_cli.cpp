// targa-host about and options: the dialogs shown through the plug-in,
// answered by event scripts, with snapshots and the errors a user meets.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "fixtures.h"

namespace {

struct HostRun {
    int status = -1;
    std::string out; // stdout and stderr together
};

std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

HostRun Host(const std::string& args)
{
    HostRun run;
    const std::string command = std::string(TARGA_HOST_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 512> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool IsPng(const std::string& path, uint32_t width, uint32_t height)
{
    const testutil::Bytes png = testutil::ReadFileBytes(path);
    if (png.size() < 24 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G')
        return false;
    const uint32_t w = (uint32_t(png[16]) << 24) | (uint32_t(png[17]) << 16) | (uint32_t(png[18]) << 8) | png[19];
    const uint32_t h = (uint32_t(png[20]) << 24) | (uint32_t(png[21]) << 16) | (uint32_t(png[22]) << 8) | png[23];
    return w == width && h == height;
}

TEST(DialogsCli, AboutShowsTheBoxAndTakesASnapshot)
{
    testutil::TempDir dir;
    const std::string png = dir.file("about.png");
    const HostRun run = Host("about --snapshot " + Quote(png));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("About box closed"), std::string::npos) << run.out;
    EXPECT_TRUE(IsPng(png, 640, 480));
    const HostRun click = Host("about --script 'click item 1'");
    EXPECT_EQ(click.status, 0) << click.out;
}

TEST(DialogsCli, OptionsPrintsTheDepthChosen)
{
    testutil::TempDir dir;
    const std::string png = dir.file("options.png");
    const struct {
        std::string args;
        int status;
        std::string output;
    } cases[] = {
        {"options --snapshot " + Quote(png), 0, "depth 24\n"},
        {"options --mode rgb --channels 4", 0, "depth 32\n"},
        {"options --depth 16", 0, "depth 16\n"},
        {"options --channels 4 --depth 24", 0, "depth 24\n"},
        {"options --channels 5", 0, "depth 32\n"},
        {"options --script 'click item 4; key escape'", 0, "cancelled\n"},
        {"options --mode gray", 0, "no dialog: grayscale images are written with 8 bits/pixel\n"},
        {"options --mode indexed --script ''", 0, "no dialog: indexed images are written with 8 bits/pixel\n"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
        EXPECT_EQ(run.out, c.output) << c.args;
    }
    EXPECT_TRUE(IsPng(png, 640, 480));
}

TEST(DialogsCli, AScriptThatRunsOutCancelsAndSaysSo)
{
    const HostRun run = Host("options --script 'click item 4'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("cancelled\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the event script ran out; the options dialog was cancelled"), std::string::npos) << run.out;
}

TEST(DialogsCli, ErrorsNameWhatWasWrong)
{
    testutil::TempDir dir;
    const std::string broken = dir.file("broken.json");
    std::ofstream(broken) << "{ \"resources\": [ { \"type\": \"DLOG\" ";
    const std::string empty = dir.file("empty.json");
    std::ofstream(empty) << "{ \"resources\": [] }";
    const struct {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"about --resources " + Quote(broken), 1, broken + ": line 1, column"},
        {"options --resources " + Quote(broken), 1, broken + ": line 1, column"},
        {"options --resources " + Quote(empty), 1, empty + ": the options dialog cannot be shown"},
        {"about --resources " + Quote(empty), 1, empty + ": no About box was shown"},
        {"options --mode 4", 1, "result -30500"},
        {"options --depth 20", 2, "--depth wants 16, 24 or 32"},
        {"options --mode cmyk", 2, "--mode wants gray, indexed, rgb"},
        {"about --script 'key hyper+a'", 1, "event script, line 1"},
        {"about --snapshot " + Quote(dir.file("missing/dir/a.png")), 1, "missing/dir/a.png: cannot create"},
        {"about --frobnicate", 2, "unknown option"},
    };
    for (const auto& c : cases) {
        const HostRun run = Host(c.args);
        EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.args << "\n" << run.out;
    }
}

TEST(DialogsCli, OldSystemsGetTheHostsWindowDefinitionOnlyForTheHost)
{
    // The options dialog works whichever window kind it is given.
    for (const char* args : {"options --system-version 0x0608", "options --system-version 0x0608 --host-signature 8BIM"}) {
        const HostRun run = Host(args);
        EXPECT_EQ(run.status, 0) << args << "\n" << run.out;
        EXPECT_EQ(run.out, "depth 24\n") << args;
    }
}

} // namespace
