// The child the module runs, when it is not the targa-host it expects:
// missing, crashing, answering nonsense, cut short, lingering, still
// working when its answer is no longer wanted, or past its time; and what
// it is given of the viewer's, seen from a stand-in program. Each load ends, with the
// child gone and nothing of it left open; the stand-ins are small shell
// scripts named by TARGA_PIXBUF_HOST. Those that would run on sleep for
// ten minutes, past CTest's timeout, so a module that waited for them
// would fail the test.

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "fixtures.h"
#include "manifest.h"
#include "pixbuf_support.h"

namespace {

using namespace pixtest;
using testutil::SampleEntry;
using testutil::SamplePath;
using testutil::TempDir;

// An executable shell script in dir.
std::string Script(const TempDir& dir, const std::string& name, const std::string& body)
{
    const std::string path = dir.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// The stand-in program (pixbuf_stand_in.cpp) behaving as behaviour says,
// its report in dir.file("report").
std::string StandIn(const TempDir& dir, const std::string& behaviour)
{
    const std::string path = dir.file(behaviour);
    std::filesystem::create_symlink(TARGA_PIXBUF_STAND_IN, path);
    return path;
}

// The PAM header of a w x h RGB image, as printf's format.
std::string PamHeader(int w, int h, int maxval = 255)
{
    return "P7\\nWIDTH " + std::to_string(w) + "\\nHEIGHT " + std::to_string(h) + "\\nDEPTH 3\\nMAXVAL " +
           std::to_string(maxval) + "\\nTUPLTYPE RGB\\nENDHDR\\n";
}

// A band's line, as printf's format.
std::string Band(int top, int count)
{
    return "BAND " + std::to_string(top) + " " + std::to_string(count) + "\\n";
}

// True when the process has ended: gone, or a zombie its new parent has
// not reaped yet.
bool Dead(pid_t pid)
{
    if (kill(pid, 0) != 0)
        return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && line.compare(close, 4, ") Z ") == 0;
}

// True when the process whose number the script wrote to pidFile is gone.
bool Gone(const std::string& pidFile)
{
    std::ifstream in(pidFile);
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0)
        return false;
    return kill(pid, 0) != 0 && errno == ESRCH;
}

class Child : public PixbufTest {};

// oiio/crash1.tga is refused by gdk-pixbuf's own module too, so the words
// the module has for its child are what the load ends with.
TEST_F(Child, EveryWayAChildFailsEndsTheLoadWithItsOwnWords)
{
    TempDir dir;
    const std::string pid = dir.file("pid");
    const struct {
        const char* name;
        std::string body; // empty: no such program
        std::string words;
    } cases[] = {
        {"missing", "", "cannot run " + dir.file("missing") + ": No such file or directory"},
        {"crashes", "kill -SEGV $$", "was killed by signal 11"},
        {"answers-nonsense", "echo hello", "answer cannot be read: it is not a PAM image"},
        {"answers-16-bit", "printf '" + PamHeader(1, 1, 65535) + "abcdef'", "it has samples of maxval 65535, not 255"},
        {"answers-too-much", "printf '" + PamHeader(1, 1) + Band(0, 1) + "abcd'", "it goes on after the image"},
        {"answers-part", "printf '" + PamHeader(2, 2) + Band(1, 1) + "abcdef" + Band(0, 1) + "abc'",
         "ended before the image was complete"},
        {"answers-no-band", "printf '" + PamHeader(1, 1) + "abc\\n'", "has 'abc' where a band's line should be"},
        {"answers-band-outside", "printf '" + PamHeader(1, 2) + Band(1, 2) + "abcabc'",
         "has a band of rows 1 to 2 in an image of 2 rows"},
        {"answers-row-twice", "printf '" + PamHeader(1, 3) + Band(0, 2) + "abcabc" + Band(1, 1) + "abc'",
         "sends row 1 twice"},
        {"refuses", "echo 'targa-host: /dev/stdin: no good (result -1 at Read Start)' >&2; exit 1",
         ": no good (result -1 at Read Start)"},
        {"says-nothing", "exit 3", "failed with status 3"},
        // Its answer given, it keeps running: it is given a moment, then killed.
        {"lingers", "printf '" + PamHeader(1, 1) + Band(0, 1) + "abc'; exec >&- 2>&-; echo $$ > " + pid +
                        "; exec sleep 600",
         "did not end after its answer and was stopped"},
        {"lingers-with-stderr", "printf '" + PamHeader(1, 1) + Band(0, 1) + "abc'; exec >&-; echo $$ > " + pid +
                                    "2; exec sleep 600",
         "did not end after its answer and was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = c.body.empty() ? dir.file(c.name) : Script(dir, c.name, c.body);
        ScopedEnv host("TARGA_PIXBUF_HOST", program);
        Image image;
        std::string error;
        EXPECT_FALSE(LoadFile(SamplePath("oiio/crash1.tga"), image, error));
        EXPECT_NE(error.find(c.words), std::string::npos) << error;
        EXPECT_TRUE(NoChildren());
    }
    EXPECT_TRUE(Gone(pid)) << "the lingering child is still there";
    EXPECT_TRUE(Gone(pid + "2")) << "the lingering child with its standard error open is still there";
}

// A failing child costs nothing where gdk-pixbuf's own module reads the file.
TEST_F(Child, AFailingChildFallsBackToGdkPixbufsOwnModule)
{
    TempDir dir;
    ScopedEnv host("TARGA_PIXBUF_HOST", Script(dir, "crashes", "kill -SEGV $$"));
    const std::string path = SamplePath("tinytga/logo_type2_24bpp_bl.tga");
    Image ours, theirs;
    std::string error;
    ASSERT_TRUE(LoadWithGdkPixbufsOwn(path, theirs, error)) << error;
    ASSERT_TRUE(LoadFile(path, ours, error)) << error;
    EXPECT_EQ(ours, theirs);
}

// A child that fails after the image was shown (its header and a band
// given): the image shown is filled with what gdk-pixbuf's own module
// reads, and is not shown a second time.
TEST_F(Child, AChildThatFailsAfterTheImageWasShownFallsBackIntoIt)
{
    TempDir dir;
    const std::string path = SamplePath("tinytga/logo_type2_24bpp_bl.tga");
    Image theirs;
    std::string error;
    ASSERT_TRUE(LoadWithGdkPixbufsOwn(path, theirs, error)) << error;
    ScopedEnv host("TARGA_PIXBUF_HOST",
                   Script(dir, "fails-late", "printf '" + PamHeader(theirs.width, theirs.height) + Band(0, 1) +
                                                 "'; head -c " + std::to_string(theirs.width * 3) +
                                                 " /dev/zero; echo 'targa-host: /dev/stdin: no good' >&2; exit 1"));
    const ViewerSaw saw = LoadLikeGeeqie(path);
    ASSERT_TRUE(saw.loaded) << saw.error;
    EXPECT_EQ(saw.prepared, 1);
    EXPECT_EQ(std::count(saw.rowsTold.begin(), saw.rowsTold.end(), false), 0) << "rows never told";
    EXPECT_EQ(saw.image, theirs);
}

// gdk_pixbuf_get_file_info wants the size alone: where the header does not
// tell it (a width of 0), the child's answer does, and once it has, the
// child, still writing, is killed and reaped at once.
TEST_F(Child, AChildWhoseAnswerIsNotWantedIsKilled)
{
    TempDir dir;
    const std::string pid = dir.file("pid");
    ScopedEnv host("TARGA_PIXBUF_HOST",
                   Script(dir, "slow", "echo $$ > " + pid + "; printf '" + PamHeader(300, 200) + "'; exec sleep 600"));
    const std::string file = dir.file("no-width.tga");
    const uint8_t header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 24, 0};
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(header), sizeof header);
    int width = 0, height = 0;
    EXPECT_NE(gdk_pixbuf_get_file_info(file.c_str(), &width, &height), nullptr);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    EXPECT_TRUE(Gone(pid));
}

// What the child is given: exactly what to do, the file as its standard
// input (an incrementally fed image in a sealed memory file opened
// read-only, a whole file as the viewer opened it), and nothing else of
// the viewer's: no environment, / as its folder, no descriptor but its
// three, no signal blocked or ignored, a limit on its memory, death with
// its parent.
TEST_F(Child, TheChildGetsTheFileAndNothingElseOfTheViewers)
{
    const std::string path = SamplePath("zigimg/ucm8.tga");
    const Bytes bytes = FileBytes(path);
    const std::string memory = TARGA_PIXBUF_CHILD_MEMORY == 0 ? "unlimited" : std::to_string(TARGA_PIXBUF_CHILD_MEMORY);
    const struct {
        const char* how;
        bool incremental;
        const char* seals; // F_GET_SEALS: write, grow, shrink and seal sealed; -1 for a file
    } cases[] = {{"whole file", false, "-1"}, {"fed to a loader", true, "15"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        TempDir dir;
        const std::string report = dir.file("report");
        ScopedEnv host("TARGA_PIXBUF_HOST",
                       StandIn(dir, "fail"));
        ScopedEnv visible("TARGA_SEEN_BY_THE_CHILD", "yes");
        // A signal ignored, and one blocked in the loading thread.
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGUSR1, &ignore, &old);
        sigset_t usr2, mask;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        pthread_sigmask(SIG_BLOCK, &usr2, &mask);
        std::string error;
        if (c.incremental) {
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tga", nullptr);
            gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
            gdk_pixbuf_loader_close(loader, nullptr);
            g_object_unref(loader);
        } else {
            Image image;
            LoadFile(path, image, error);
        }
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        sigaction(SIGUSR1, &old, nullptr);
        std::ifstream in(report);
        std::map<std::string, std::string> seen;
        for (std::string line; std::getline(in, line);) {
            const std::size_t space = line.find(' ');
            seen[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
        }
        EXPECT_EQ(seen["args"], "convert --quiet --bands --from tga --to pam /dev/stdin -");
        EXPECT_EQ(seen["environment"], "");
        EXPECT_EQ(seen["folder"], "/");
        EXPECT_EQ(seen["memory"], memory);
        EXPECT_EQ(seen["death-signal"], std::to_string(SIGKILL));
        EXPECT_EQ(seen["descriptors"], "0 1 2");
        EXPECT_EQ(seen["signals"], "0 blocked, 0 ignored");
        EXPECT_EQ(seen["stdin-mode"], "read-only");
        EXPECT_EQ(seen["stdin-seals"], c.seals);
        EXPECT_EQ(seen["stdin-written"], "no");
        EXPECT_EQ(FileBytes(report + ".stdin"), bytes);
    }
}

// A viewer with SIGCHLD ignored has its children reaped by the system: a
// load still gives its image, and a child that lingers after its answer is
// still stopped (through its pidfd, never by a number that may be reused).
TEST_F(Child, AViewerWithSigchldIgnoredLoadsAndStopsItsChildren)
{
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
    const SampleEntry e = ManifestEntry("tinytga/logo_type10_24bpp_bl.tga");
    Image image;
    std::string error;
    EXPECT_TRUE(LoadFile(e.fullPath(), image, error)) << error;
    EXPECT_EQ(RasterSha(image, e.mode), e.sha256);
    TempDir dir;
    const std::string pid = dir.file("pid");
    {
        ScopedEnv host("TARGA_PIXBUF_HOST", Script(dir, "lingers", "printf '" + PamHeader(1, 1) + Band(0, 1) +
                                                                       "abc'; exec >&- 2>&-; echo $$ > " + pid +
                                                                       "; exec sleep 600"));
        EXPECT_FALSE(LoadFile(SamplePath("oiio/crash1.tga"), image, error));
    }
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_NE(error.find("did not end after its answer and was stopped"), std::string::npos) << error;
    EXPECT_TRUE(Gone(pid)) << "the lingering child is still there";
}

// A viewer killed while its child works takes the child with it.
TEST_F(Child, TheChildDiesWithTheViewer)
{
    TempDir dir;
    const std::string report = dir.file("report");
    ScopedEnv host("TARGA_PIXBUF_HOST",
                   StandIn(dir, "sleep"));
    const std::string file = SamplePath("zigimg/ucm8.tga");
    const pid_t viewer = fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        execl(TARGA_PIXBUF_VIEWER, TARGA_PIXBUF_VIEWER, file.c_str(), nullptr);
        _exit(127);
    }
    pid_t child = 0;
    for (int i = 0; i < 200 && child == 0; ++i) {
        std::ifstream(report + ".pid") >> child;
        if (child == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(viewer, SIGKILL);
    int status = 0;
    waitpid(viewer, &status, 0);
    ASSERT_GT(child, 0) << "the stand-in never ran";
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = Dead(child);
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << "the child outlived its viewer";
}

// However busy the child keeps the pipe, a load ends at its time limit
// ($TARGA_PIXBUF_TIMEOUT seconds here).
TEST_F(Child, ALoadEndsAtItsTimeLimit)
{
    TempDir dir;
    ScopedEnv host("TARGA_PIXBUF_HOST", StandIn(dir, "chatter"));
    ScopedEnv limit("TARGA_PIXBUF_TIMEOUT", "2");
    Image image;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LoadFile(SamplePath("oiio/crash1.tga"), image, error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_NE(error.find("took longer than 2 s and was stopped"), std::string::npos) << error;
}

} // namespace
