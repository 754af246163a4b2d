// targa-host stopped from outside at any moment: a batch interrupted as it
// starts, and a disk that fills while libpng writes.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

namespace {

using namespace clitest;
namespace fs = std::filesystem;

// An uncompressed 24-bit TGA of noise: large enough that converting it to
// PNG takes a while, and that deflate cannot shrink it.
Bytes NoiseTga(int width, int height, unsigned seed)
{
    Bytes file{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(width & 0xFF), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height & 0xFF), static_cast<uint8_t>(height >> 8), 24, 0};
    std::mt19937 random(seed);
    for (long i = 0; i < 3L * width * height; ++i)
        file.push_back(static_cast<uint8_t>(random()));
    return file;
}

TEST(Interrupts, SigintIntoABatchAtAnyMomentLeavesOnlyWholeOutputs)
{
    TempDir dir;
    // Each input takes far longer than 30 ms to convert (it is 2.9 MB of
    // noise, encoded at zlib's default level), so that no output may be
    // finished when the signal comes: every one that is there was finished
    // after it, by a child that did not stop. The 40 inputs are names of
    // one file.
    testutil::WriteFileBytes(dir.file("in0.tga"), NoiseTga(1200, 800, 1));
    std::vector<std::string> args{"batch", "--to", "png", "-j", "8", "-o", "out"};
    for (int i = 0; i < 40; ++i) {
        const std::string name = "in" + std::to_string(i) + ".tga";
        if (i > 0)
            fs::create_hard_link(dir.file("in0.tga"), dir.file(name));
        args.push_back(name);
    }
    fs::create_directory(dir.file("tmp"));
    // 0 to 30 ms after the start, to the program alone (kill) and to its
    // whole job (Ctrl-C at a terminal reaches every process of it).
    for (int delay = 0; delay <= 30; delay += 3) {
        for (const bool wholeJob : {false, true}) {
            SCOPED_TRACE(std::to_string(delay) + " ms, " + (wholeJob ? "the whole job" : "the program alone"));
            fs::remove_all(dir.file("out"));
            fs::create_directory(dir.file("out"));
            RunHow how;
            how.cwd = dir.path();
            how.env = {"TMPDIR=" + dir.file("tmp")};
            how.ownGroup = true;
            how.seconds = 30;
            how.during = [delay, wholeJob](pid_t pid) {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                kill(wholeJob ? -pid : pid, SIGINT);
            };
            const HostRun run = RunProgram({TARGA_HOST_PATH}, args, how);
            EXPECT_EQ(run.status, 130) << run.err;
            // A signal before the handlers were in place ends the program
            // before it says anything; after, it says it stopped, and has
            // finished nothing.
            if (!run.err.empty()) {
                EXPECT_NE(run.err.find("interrupted after 0 of 40 files"), std::string::npos) << run.err;
            }
            EXPECT_TRUE(FilesIn(dir.file("out")).empty());
            EXPECT_TRUE(FilesIn(dir.file("tmp")).empty());
            EXPECT_EQ(FilesIn(dir.path()).size(), 42u); // the inputs, out and tmp
        }
    }
}

TEST(Interrupts, APngOntoAFullSmallFileSystemSaysDiskFull)
{
    // A file system of 64 KiB of its own (tmpfs, mounted in a mount
    // namespace that ends with the run), far smaller than the PNG, so that
    // libpng's writes fail long before the file is closed.
    if (RunProgram({"unshare", "-m", "true"}, {}, RunHow{}).status != 0)
        GTEST_SKIP() << "no mount namespace may be made here (unshare -m needs root)";
    TempDir dir;
    testutil::WriteFileBytes(dir.file("noise.tga"), NoiseTga(300, 300, 2));
    fs::create_directory(dir.file("small"));
    RunHow how;
    how.cwd = dir.path();
    const HostRun run = RunProgram(
        {"unshare", "-m", "sh", "-c",
         "mount -t tmpfs -o size=64k tmpfs small && \"$0\" convert noise.tga small/o.png; status=$?; ls -A small; "
         "exit $status",
         TARGA_HOST_PATH},
        {}, how);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "targa-host: small/o.png: cannot write the file: disk full (No space left on device)\n");
    // Nothing left on the full file system.
    EXPECT_EQ(run.out, "");
}

} // namespace
