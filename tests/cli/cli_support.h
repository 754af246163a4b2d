// Helpers of the CLI tests: running targa-host as a user does, and the
// small files the tests make.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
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

// Runs targa-host with args; env entries ("NAME=value") are added to the
// environment. stdout and stderr go to files, so stderr is not a terminal;
// stdin is stdinPath (empty: this process's), the working folder cwd
// (empty: this process's).
inline HostRun RunProgram(const std::vector<std::string>& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& stdinPath, const std::string& cwd)
{
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!stdinPath.empty())
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argStore = program;
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore(env);
    for (char** e = environ; *e != nullptr; ++e)
        envStore.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    HostRun run;
    if (posix_spawn(&pid, argStore[0].c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        struct rusage usage{};
        wait4(pid, &status, 0, &usage);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.maxRssKiB = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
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
