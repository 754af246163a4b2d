// The command line's save under a full disk: targa-host converts a sample
// to TGA with the size of the files it may write limited (RLIMIT_FSIZE, so
// each write past the limit fails as a full disk would), at each section
// of the file. Every run must fail with one line naming the output and the
// code, exit 1, and leave the folder as it was: no partial output, no
// temporary file, and the OUT that was there before untouched.

#include <gtest/gtest.h>

#ifdef TARGA_HOST_PATH

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "manifest.h"

namespace {

struct LimitedRun {
    int status = -1;
    std::string err;
};

// Runs targa-host with args, its files limited to limit bytes. Its stderr
// is a pipe, which the limit does not touch.
LimitedRun RunLimited(const std::vector<std::string>& args, rlim_t limit)
{
    int err[2];
    if (pipe(err) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(err[1], 2);
        close(err[0]);
        // A write past the limit then fails with EFBIG instead of killing
        // the process.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit files{limit, limit};
        setrlimit(RLIMIT_FSIZE, &files);
        std::vector<char*> argv{const_cast<char*>(TARGA_HOST_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARGA_HOST_PATH, argv.data());
        _exit(127);
    }
    close(err[1]);
    LimitedRun run;
    char chunk[4096];
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
        run.err.append(chunk, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(CliFullDisk, AFailedSaveLeavesNoPartialOutputAndTheOldFileUntouched)
{
    testutil::TempDir work;
    const std::string in = testutil::SamplePath("pillow/200x32_rgb_bl_raw.tga");
    const std::string out = work.file("out.tga");
    const testutil::Bytes before = {'o', 'l', 'd'};
    testutil::WriteFileBytes(out, before);

    // The whole file, once, with room to spare: 18 + 19200 + 26 bytes.
    const std::string fresh = work.file("fresh.tga");
    LimitedRun clean = RunLimited({"convert", "--quiet", in, fresh}, 1 << 20);
    ASSERT_EQ(clean.status, 0) << clean.err;
    const auto size = static_cast<rlim_t>(testutil::ReadFileBytes(fresh).size());
    ASSERT_EQ(size, 18u + 19200u + 26u);
    std::filesystem::remove(fresh);

    for (rlim_t limit : {rlim_t{0}, rlim_t{17}, rlim_t{18}, rlim_t{4096}, size - 26, size - 1}) {
        SCOPED_TRACE("files limited to " + std::to_string(limit) + " bytes");
        const LimitedRun run = RunLimited({"convert", "--quiet", in, out}, limit);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("out.tga"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("-34"), std::string::npos) << run.err;
        EXPECT_EQ(FilesIn(work.path()), std::vector<std::string>{"out.tga"});
        EXPECT_EQ(testutil::ReadFileBytes(out), before);
    }
    // Room for exactly the file: it replaces the old one.
    const LimitedRun fits = RunLimited({"convert", "--quiet", in, out}, size);
    EXPECT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(testutil::ReadFileBytes(out).size(), size);
    EXPECT_EQ(FilesIn(work.path()), std::vector<std::string>{"out.tga"});
}

} // namespace

#endif
