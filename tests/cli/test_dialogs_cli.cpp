// targa-host about and options: the dialogs shown through the plug-in,
// answered by event scripts, with snapshots and the errors a user meets.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"

// Runs targa-host as a child process and judges it from outside, by exit status, printed text and
// the size of the snapshot it writes. Most tests go through a shell command that blocks until the
// host exits, and then compare the merged output. The signal test needs the child's process id
// while a dialog is still up, so it starts the host without a shell, waits for the snapshot file
// as the sign that the dialog is showing, sends the signal and collects the status under a time
// limit.
extern char** environ;

namespace {

struct HostRun {
    int status = -1;
    std::string out; // stdout and stderr together
};

// Makes one shell word of a string, since Host passes its arguments through a shell. A quote
// inside closes the quoted part, is written escaped and opens a new one: it's becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The caller quotes whatever the shell must not split or expand. The status stays -1 when the pipe
// cannot be opened.
HostRun Host(const std::string& args)
{
    HostRun run;
    const std::string command = std::string(TARGA_HOST_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 512> buffer{};
    size_t n = 0;
    // Reads to the end before pclose waits, so a host with much to say cannot block on a full
    // pipe.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // Uses the shell's own convention for signals, so the number is the same whether the shell
    // reports the host's death or is itself replaced by the host: SIGTERM, 15, gives 143.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Looks at the signature letters and at the width and height in the header chunk, bytes 16 to 23,
// big-endian: 640 is stored as 0, 0, 2, 128. The length test covers the highest index read, 23.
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
    // The output is compared whole, so an extra warning on either stream fails the case. Four or
    // five channels lead to 32, but a --depth on the command line wins over the channels.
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
    // The script clicks an item and stops with the dialog still open. Both messages are searched
    // for, so their order in the merged output does not matter.
    const HostRun run = Host("options --script 'click item 4'");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("cancelled\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("the event script ran out; the options dialog was cancelled"), std::string::npos) << run.out;
}

TEST(DialogsCli, ErrorsNameWhatWasWrong)
{
    testutil::TempDir dir;
    const std::string broken = dir.file("broken.json");
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the host reads it.
    std::ofstream(broken) << "{ \"resources\": [ { \"type\": \"DLOG\" ";
    const std::string empty = dir.file("empty.json");
    std::ofstream(empty) << "{ \"resources\": [] }";
    // Status 2 goes with a command line that is refused, 1 with a run that fails later. So cmyk
    // gives 2, while the number 4 is taken as a mode and fails with a result code.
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

// Starts targa-host with args, its stdout and stderr into one file; the
// child's id, or -1.
pid_t SpawnHost(const std::vector<std::string>& args, const std::string& outputPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in this order in the child: descriptor 1 is opened on the file, then copied
    // to 2, so both streams share one file offset. The other way round, stderr would go to the
    // test's own stdout.
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Owns the strings argv points into. It must be complete before the pointers are taken,
    // because an insert may move the strings.
    std::vector<std::string> store{TARGA_HOST_PATH};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number and may leave pid unspecified, so the failure value is
    // set here.
    if (posix_spawn(&pid, TARGA_HOST_PATH, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The child's exit status, waited for up to seconds; -1 after killing it
// when the time ran out, or when a signal ended it.
int WaitForHost(pid_t pid, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int status = 0;
        // WNOHANG makes waitpid return 0 while the child still runs. Once it returns the id, the
        // child is reaped and must not be waited for again.
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds)) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends soon and leaves no zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Polls for the name alone: true means the file exists, not that its contents are complete.
bool WaitForFile(const std::string& path, double seconds)
{
    struct stat info {};
    const auto start = std::chrono::steady_clock::now();
    while (stat(path.c_str(), &info) != 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(seconds))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(DialogsCli, CtrlCOrSigtermWithTheDialogUpCancelsItAtOnce)
{
    // Each script keeps the dialog up for ten minutes unless the signal ends it.
    const struct {
        const char* command;
        const char* script;
        int signal;
        int status;
        const char* message;
    } cases[] = {
        {"options", "pause 36000", SIGINT, 130, "targa-host: options: interrupted; the options dialog was cancelled\n"},
        {"options", "press 401,245; pause 36000; release 401,245", SIGINT, 130,
         "targa-host: options: interrupted; the options dialog was cancelled\n"},
        {"options", "press 320,113; pause 36000; move 420,173; release 420,173", SIGTERM, 143,
         "targa-host: options: terminated; the options dialog was cancelled\n"},
        {"about", "pause 36000", SIGTERM, 143, "targa-host: about: terminated; the About box was cancelled\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " --script '" + c.script + "'");
        // A new directory for each case, so a snapshot from the case before cannot pass for this
        // one.
        testutil::TempDir dir;
        const std::string shown = dir.file("shown.png");
        const std::string output = dir.file("output.txt");
        const pid_t pid = SpawnHost({c.command, "--snapshot", shown, "--script", c.script}, output);
        ASSERT_GT(pid, 0);
        // Kept and asserted after the child has been signalled and reaped. Asserting here would
        // leave the test with the host still running.
        const bool up = WaitForFile(shown, 10);
        // The script's first command has run once the snapshot is written;
        // a moment more, and the button is held or the title bar dragged.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, c.signal);
        // Ten seconds is far short of the script's pause, so an exit in time shows that the signal
        // ended the dialog. The statuses expected are 128 + 2 for SIGINT and 128 + 15 for SIGTERM.
        const int status = WaitForHost(pid, 10);
        ASSERT_TRUE(up) << "the dialog never came up";
        EXPECT_EQ(status, c.status);
        const testutil::Bytes text = testutil::ReadFileBytes(output);
        EXPECT_EQ(std::string(text.begin(), text.end()), c.message);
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
