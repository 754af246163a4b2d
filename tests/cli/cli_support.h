// Helpers of the CLI tests: running targa-host as a user does, and the
// small files the tests make.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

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
};

inline std::string ReadText(const std::string& path)
{
    const Bytes bytes = testutil::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs targa-host with args; env entries ("NAME=value") are added to the
// environment. stdout and stderr go to files, so stderr is not a terminal.
inline HostRun RunHost(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    TempDir capture;
    const std::string outPath = capture.file("stdout");
    const std::string errPath = capture.file("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argStore{TARGA_HOST_PATH};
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
    if (posix_spawn(&pid, TARGA_HOST_PATH, &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadText(outPath);
    run.err = ReadText(errPath);
    return run;
}

inline std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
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
