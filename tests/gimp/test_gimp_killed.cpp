// An export that GIMP ends at once, as Cancel on its progress bar does (GIMP
// kills the plug-in then, before it can remove anything): the file being
// written has no name, so nothing of it is left beside the target.

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <ios>
#include <string>
#include <thread>

#include "gimp_support.h"

namespace {

using gimptest::GimpSetup;

std::string ReadLink(const std::string& path)
{
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// A process's name, "" when it has ended meanwhile (reading a vanished
// process's /proc file fails, and the stream throws).
std::string ProcessName(const std::string& pid)
{
    try {
        return gimptest::ReadText("/proc/" + pid + "/comm");
    } catch (const std::ios_base::failure&) {
        return "";
    }
}

// The plug-in's process that has a file of folder open, 0 while none has.
pid_t PluginWritingInto(const std::string& folder)
{
    DIR* processes = opendir("/proc");
    if (processes == nullptr)
        return 0;
    pid_t found = 0;
    while (const dirent* entry = readdir(processes)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            ProcessName(pid) != std::string(gimptest::kPluginProgram) + "\n")
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* open = opendir(fds.c_str());
        if (open == nullptr)
            continue;
        while (const dirent* fd = readdir(open))
            if (ReadLink(fds + "/" + fd->d_name).rfind(folder + "/", 0) == 0)
                found = static_cast<pid_t>(std::stol(pid));
        closedir(open);
        if (found != 0)
            break;
    }
    closedir(processes);
    return found;
}

TEST(ExportInGimp, AnExportKilledMidwayLeavesNoTemporaryFile)
{
    GimpSetup setup;
    std::string error;
    ASSERT_TRUE(setup.create("export-killed", error)) << error;
    const std::string out = setup.work("big.tga");
    // 6000 x 4000 pixels: an export long enough to be caught midway.
    const gimptest::Script command = gimptest::Script().newImage(6000, 4000, gimptest::Base::Rgb).exportTarga(out, 24);
    bool killed = false;
    const gimptest::BatchRun run = setup.run({command}, 300, "", [&] {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            if (const pid_t plugin = PluginWritingInto(setup.workDir()); plugin != 0) {
                killed = kill(plugin, SIGKILL) == 0;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(killed) << "the plug-in was never seen writing:\n" << run.output;
    EXPECT_TRUE(run.finished);
    ASSERT_EQ(run.commands.size(), 1u) << run.output;
    EXPECT_FALSE(run.commands[0].ok);
    EXPECT_TRUE(gimptest::FilesIn(setup.workDir()).empty()) << "left beside the target";
}

} // namespace
