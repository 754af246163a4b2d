// Helpers of the CLI tests: running targa-host as a user does, and the
// small files the tests make.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "host/document.h"
#include "host/image_io.h"
#include "manifest.h"

extern char** environ;

namespace clitest {

using testutil::Bytes;
using testutil::TempDir;

struct HostRun {
    int status = -1;
    std::string out;
    std::string err;
    long maxRssKiB = 0; // the program's peak resident memory
};

inline std::string ReadText(const std::string& path)
{
    const Bytes bytes = testutil::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// How a program is run: env entries ("NAME=value") added to the
// environment; stdin from stdinPath (empty: this process's), or a pipe
// that nobody writes to and that stays open (stdinStalled); stdout into a
// file, or into a pipe whose reader is gone (stdoutClosed); the working
// folder cwd (empty: this process's); during called with its process id
// while it runs (in a process group of its own with ownGroup). A program still running after seconds is killed, and its
// status is then -1.
struct RunHow {
    std::vector<std::string> env;
    std::string stdinPath;
    std::string cwd;
    bool stdinStalled = false;
    bool stdoutClosed = false;
    // stdout a pipe of one page that the test holds open and never reads,
    // so that the program's writes stall once it is full.
    bool stdoutStalled = false;
    std::function<void(pid_t)> during;
    double seconds = 60;
    bool ownGroup = false; // in a process group of its own, as a shell's job is
    bool stderrTerminal = false; // stderr a terminal (a pseudo-terminal's), read into err
};

// Runs a program as RunHow says; stderr goes to a file, so it is not a
// terminal. A status is the exit status, or 128 + the signal that ended it.
inline HostRun RunProgram(const std::vector<std::string>& program, const std::vector<std::string>& args,
                          const RunHow& how)
{
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    int stalled[2] = {-1, -1};
    int closed[2] = {-1, -1};
    int stalledOut[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (how.stdoutStalled && pipe2(stalledOut, O_CLOEXEC) == 0) {
        fcntl(stalledOut[1], F_SETPIPE_SZ, 4096);
        posix_spawn_file_actions_adddup2(&actions, stalledOut[1], 1);
    } else if (how.stdoutClosed && pipe2(closed, O_CLOEXEC) == 0) {
        close(closed[0]);
        posix_spawn_file_actions_adddup2(&actions, closed[1], 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    int terminal = -1; // the pseudo-terminal's master, when stderr is its other end
    if (how.stderrTerminal) {
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0)
            posix_spawn_file_actions_addopen(&actions, 2, ptsname(terminal), O_RDWR | O_NOCTTY, 0);
        fcntl(terminal, F_SETFL, O_NONBLOCK);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    std::string onTerminal;
    const auto readTerminal = [&] {
        char chunk[4096];
        for (ssize_t n; terminal >= 0 && (n = read(terminal, chunk, sizeof(chunk))) > 0;)
            onTerminal.append(chunk, static_cast<std::size_t>(n));
    };
    if (how.stdinStalled && pipe2(stalled, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&actions, stalled[0], 0);
    else if (!how.stdinPath.empty())
        posix_spawn_file_actions_addopen(&actions, 0, how.stdinPath.c_str(), O_RDONLY, 0);
    if (!how.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, how.cwd.c_str());
    std::vector<std::string> argStore = program;
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore(how.env);
    for (char** e = environ; *e != nullptr; ++e)
        envStore.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (how.ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    pid_t pid = 0;
    HostRun run;
    if (posix_spawnp(&pid, argStore[0].c_str(), &actions, &attributes, argv.data(), envp.data()) == 0) {
        if (how.during)
            how.during(pid);
        const auto start = std::chrono::steady_clock::now();
        int status = 0;
        struct rusage usage{};
        for (;;) {
            readTerminal();
            if (wait4(pid, &status, WNOHANG, &usage) == pid) {
                run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                run.maxRssKiB = usage.ru_maxrss;
                break;
            }
            if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(how.seconds)) {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int fd : {stalled[0], stalled[1], closed[1], stalledOut[0], stalledOut[1]})
        if (fd >= 0)
            close(fd);
    readTerminal();
    if (terminal >= 0)
        close(terminal);
    run.out = ReadText(outPath);
    run.err = how.stderrTerminal ? onTerminal : ReadText(errPath);
    return run;
}

inline HostRun RunProgram(const std::vector<std::string>& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& stdinPath, const std::string& cwd)
{
    RunHow how;
    how.env = env;
    how.stdinPath = stdinPath;
    how.cwd = cwd;
    return RunProgram(program, args, how);
}

inline HostRun RunHost(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                       const std::string& stdinPath = "", const std::string& cwd = "")
{
    return RunProgram({TARGA_HOST_PATH}, args, env, stdinPath, cwd);
}

// RunHost under GNU time, which forks the program from its own small
// process, so that maxRssKiB is targa-host's peak alone (a child spawned
// straight from the test would count the test's own memory, which it
// shares until exec).
inline HostRun RunHostMeasured(const std::vector<std::string>& args, const std::vector<std::string>& env,
                               const std::string& stdinPath, const std::string& cwd)
{
    TempDir capture;
    const std::string peak = capture.file("peak");
    HostRun run = RunProgram({"/usr/bin/time", "-f", "%M", "-o", peak, TARGA_HOST_PATH}, args, env, stdinPath, cwd);
    run.maxRssKiB = std::atol(ReadText(peak).c_str());
    return run;
}

// The names in dir, sorted: a folder lists its files in an order of the
// file system's own (tmpfs and ext4 differ).
inline std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A document's pixels as the PAM raster of depth samples a pixel (3: RGB,
// 4: RGBA): what a PNG the program wrote in a smaller colour type (gray, a
// palette, RGB for an opaque RGBA image) is compared by.
inline Bytes RasterAs(const host::Document& doc, int32_t depth)
{
    const Bytes raster = doc.pamRaster();
    const int32_t from = doc.pamDepth();
    if (from == depth)
        return raster;
    Bytes out;
    for (std::size_t i = 0; i + static_cast<std::size_t>(from) <= raster.size(); i += static_cast<std::size_t>(from)) {
        for (int32_t c = 0; c < 3; ++c)
            out.push_back(raster[i + static_cast<std::size_t>(from == 1 ? 0 : c)]);
        if (depth == 4)
            out.push_back(from == 4 ? raster[i + 3] : 255);
    }
    return out;
}

// doc written to path as PNG through the band writer, in bands of
// bandRows rows from the bottom up, as a bottom-up TGA delivers them; false
// with report.error set when the writer refuses.
inline bool WritePngBottomUp(const host::Document& doc, const std::string& path, int32_t bandRows,
                             host::ImageReport& report)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        report.error = "cannot create " + path;
        return false;
    }
    host::PngBandWriter writer;
    bool ok = writer.create(fd, doc, doc.rows(), report);
    for (int32_t bottom = doc.rows(); ok && bottom > 0; bottom -= bandRows) {
        const int32_t top = std::max(0, bottom - bandRows);
        host::Document band;
        band.resize(doc.colorMode(), bottom - top, doc.cols(), doc.channels());
        std::copy(doc.row(top), doc.row(top) + band.pixels().size(), band.row(0));
        band.red = doc.red;
        band.green = doc.green;
        band.blue = doc.blue;
        ok = writer.write(band, top, report);
    }
    ok = ok && writer.close(report);
    close(fd);
    return ok;
}

inline int Lines(const std::string& text)
{
    int lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

using testutil::SamplePath;

using testutil::TgaWithResourceBlock;

} // namespace clitest
