// The child the module runs, when it is not the targa-host it expects:
// missing, crashing, answering nonsense, cut short, lingering, or still
// working when its answer is no longer wanted. Each load ends, with the
// child gone and nothing of it left open; the stand-ins are small shell
// scripts named by TARGA_PIXBUF_HOST. Those that would run on sleep for
// ten minutes, past CTest's timeout, so a module that waited for them
// would fail the test.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "fixtures.h"
#include "manifest.h"
#include "pixbuf_support.h"

namespace {

using namespace pixtest;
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

// The PAM header of a w x h RGB image.
std::string PamHeader(int w, int h, int maxval = 255)
{
    return "P7\\nWIDTH " + std::to_string(w) + "\\nHEIGHT " + std::to_string(h) + "\\nDEPTH 3\\nMAXVAL " +
           std::to_string(maxval) + "\\nTUPLTYPE RGB\\nENDHDR\\n";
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
        {"answers-too-much", "printf '" + PamHeader(1, 1) + "abcd'", "it goes on after the image"},
        {"answers-part", "printf '" + PamHeader(2, 2) + "abc'", "ended before the image was complete"},
        {"refuses", "echo 'targa-host: /dev/stdin: no good (result -1 at Read Start)' >&2; exit 1",
         ": no good (result -1 at Read Start)"},
        {"says-nothing", "exit 3", "failed with status 3"},
        // Its answer given, it keeps running: it is given a moment, then killed.
        {"lingers", "printf '" + PamHeader(1, 1) + "abc'; exec >&- 2>&-; echo $$ > " + pid + "; exec sleep 600",
         "did not end after its answer and was stopped"},
        {"lingers-with-stderr", "printf '" + PamHeader(1, 1) + "abc'; exec >&-; echo $$ > " + pid + "2; exec sleep 600",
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

// gdk_pixbuf_get_file_info wants the size alone: once the header has told
// it, the child, still writing, is killed and reaped at once.
TEST_F(Child, AChildWhoseAnswerIsNotWantedIsKilled)
{
    TempDir dir;
    const std::string pid = dir.file("pid");
    ScopedEnv host("TARGA_PIXBUF_HOST",
                   Script(dir, "slow", "echo $$ > " + pid + "; printf '" + PamHeader(300, 200) + "'; exec sleep 600"));
    int width = 0, height = 0;
    EXPECT_NE(gdk_pixbuf_get_file_info(SamplePath("oiio/crash1.tga").c_str(), &width, &height), nullptr);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(height, 200);
    EXPECT_TRUE(Gone(pid));
}

// The child is told exactly what to do, with the file as its standard input.
TEST_F(Child, TheChildGetsTheFileOnStandardInputAndAskedForPam)
{
    TempDir dir;
    const std::string seen = dir.file("seen");
    ScopedEnv host("TARGA_PIXBUF_HOST",
                   Script(dir, "records", "echo \"$@\" > " + seen + "; cmp -s /dev/stdin '" +
                                              SamplePath("zigimg/ucm8.tga") + "' && echo same >> " + seen + "; exit 1"));
    Image image;
    std::string error;
    LoadFile(SamplePath("zigimg/ucm8.tga"), image, error);
    std::ifstream in(seen);
    std::string args, same;
    std::getline(in, args);
    std::getline(in, same);
    EXPECT_EQ(args, "convert --quiet --from tga --to pam /dev/stdin -");
    EXPECT_EQ(same, "same");
}

} // namespace
