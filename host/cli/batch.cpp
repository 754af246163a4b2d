// targa-host batch --to FMT IN...: each input converted to a file of its
// own, each in a process of its own, a few at a time; and the running of
// those processes.

#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "convert.h"
#include "host/interrupts.h"
#include "host/results.h"
#include "messages.h"
#include "progress.h"

namespace cli {

int ProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

// A child as the parent keeps it: the read ends of its stdout and stderr
// (-1 once they closed), and whether it was reaped.
struct Child {
    int out = -1;
    int err = -1;
    bool reaped = false;
};

void CloseEnd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// A child's side of the fork: its stdout and stderr into the pipes, the
// others' pipes closed, the signals let in again, the flag it inherited
// looked at first (a signal that came just before the fork is the parent's
// to pass on, and this one stops at once), then the work.
[[noreturn]] void RunChild(const host::SignalsHeld& held, const int out[2], const int err[2],
                           std::vector<Child>& children, const std::function<int(std::size_t)>& run,
                           std::size_t index)
{
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (const int fd : {out[0], out[1], err[0], err[1]})
        close(fd);
    for (Child& c : children) {
        CloseEnd(c.out);
        CloseEnd(c.err);
    }
    sigprocmask(SIG_SETMASK, &held.previous(), nullptr);
    const int status = host::Interrupted() ? Interrupted() : RunGuarded([&] { return run(index); });
    std::fflush(stdout);
    std::fflush(stderr);
    if (status != 0 && host::Interrupted())
        host::EndBySignal();
    _exit(status);
}

// Whatever is ready in the pipes, appended to what each child said; a pipe
// at its end closed.
void Gather(std::vector<Child>& children, std::vector<ChildEnd>& ends, const host::SignalsHeld& held)
{
    std::vector<pollfd> fds;
    std::vector<std::pair<std::size_t, bool>> whose; // child, and whether it is stderr
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].out >= 0) {
            fds.push_back({children[i].out, POLLIN, 0});
            whose.emplace_back(i, false);
        }
        if (children[i].err >= 0) {
            fds.push_back({children[i].err, POLLIN, 0});
            whose.emplace_back(i, true);
        }
    }
    if (held.waitForSignalOr(fds.data(), fds.size()) <= 0)
        return;
    char chunk[4096];
    for (std::size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents == 0)
            continue;
        const auto [i, isErr] = whose[k];
        const ssize_t n = read(fds[k].fd, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            CloseEnd(isErr ? children[i].err : children[i].out);
        else
            (isErr ? ends[i].err : ends[i].out).append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace

int RunInChildren(std::size_t count, int jobs, const std::function<int(std::size_t)>& run,
                  const std::function<void(std::size_t, const ChildEnd&)>& reported,
                  const std::function<void(std::size_t done)>& progress)
{
    std::vector<ChildEnd> ends(count);
    std::vector<Child> children(count);
    std::map<pid_t, std::size_t> alive;
    std::size_t next = 0;      // the next to start
    std::size_t told = 0;      // the next to report
    std::size_t ended = 0;
    bool passedOn = false;
    const auto over = [&](std::size_t i) {
        const Child& c = children[i];
        return c.reaped && c.out < 0 && c.err < 0;
    };
    const auto end = [&](std::size_t i) {
        children[i].reaped = true;
        progress(++ended);
    };
    // Held throughout, and let in only while waiting: no signal comes
    // between looking at the flag (or at the children) and the wait.
    const host::SignalsHeld held;
    for (;;) {
        // Every child that ended, reaped; none left to wait for (ECHILD)
        // means every one ended.
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(-1, &status, WNOHANG);
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0) {
                for (const auto& child : alive)
                    end(child.second);
                alive.clear();
                break;
            }
            if (done == 0)
                break;
            const auto child = alive.find(done);
            if (child == alive.end())
                continue;
            ChildEnd& e = ends[child->second];
            e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            e.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            end(child->second);
            alive.erase(child);
        }
        if (host::Interrupted() && !passedOn) {
            for (const auto& child : alive)
                kill(child.first, host::InterruptSignal());
            passedOn = true;
        }
        while (told < next && over(told)) {
            reported(told, ends[told]);
            ++told;
        }
        if (!host::Interrupted() && next < count && alive.size() < static_cast<std::size_t>(jobs)) {
            int out[2] = {-1, -1};
            int err[2] = {-1, -1};
            const bool piped = pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
            const int why = errno;
            pid_t pid = -1;
            if (piped) {
                std::fflush(stdout);
                std::fflush(stderr);
                pid = fork();
                if (pid == 0)
                    RunChild(held, out, err, children, run, next);
            }
            const int forkWhy = errno;
            for (int* fd : {&out[1], &err[1]})
                CloseEnd(*fd);
            if (!piped && !alive.empty()) {
                // Out of descriptors for now: the next starts once one ends.
                CloseEnd(out[0]);
                CloseEnd(err[0]);
            } else {
                ends[next].started = true;
                if (pid < 0) {
                    CloseEnd(out[0]);
                    CloseEnd(err[0]);
                    ends[next].status = 1;
                    ends[next].err = std::string("targa-host: cannot start a process: ") +
                                     host::ErrorWords(piped ? forkWhy : why) + "\n";
                    end(next);
                } else {
                    children[next].out = out[0];
                    children[next].err = err[0];
                    alive[pid] = next;
                }
                ++next;
                continue;
            }
        }
        if (alive.empty() && told == next)
            break;
        Gather(children, ends, held);
    }
    return host::Interrupted() ? host::InterruptExitStatus() : 0;
}

namespace {

// The output beside an input (or in the folder given) with the format's
// extension in place of the input's.
std::string BatchOutput(const std::string& input, const std::string& outDir, host::ImageFormat format)
{
    const auto slash = input.find_last_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    name += std::string(".") + host::FindFormat(format)->word;
    if (!outDir.empty())
        return (outDir.back() == '/' ? outDir : outDir + "/") + name;
    return slash == std::string::npos ? name : input.substr(0, slash + 1) + name;
}

// Each input's conversion, or why it is refused before it starts.
struct Planned {
    ConvertArgs args;
    std::string refused;
};

std::vector<Planned> Plan(const ConvertArgs& args)
{
    std::vector<Planned> planned;
    std::set<std::string> outputs;
    // Each file's arguments without the list of every input: copies of it
    // would make the process, and each fork of it, larger by the list's
    // size for every file.
    ConvertArgs each = args;
    each.inputs = {};
    for (const std::string& in : args.inputs) {
        Planned p{each, ""};
        ConvertArgs& one = p.args;
        one.inBatch = true;
        one.in = in;
        one.out = BatchOutput(in, args.outDir, args.to);
        one.inFormat = args.from != host::ImageFormat::Unknown ? args.from : host::FormatOfPath(in);
        one.outFormat = args.to;
        // The bars of many processes would draw over each other: the batch
        // has one line of its own.
        one.quiet = true;
        if (one.inFormat == host::ImageFormat::Unknown)
            p.refused = "the input must end in " + host::FormatExtensions(false) + " (or give --from)";
        else if (one.inFormat != host::ImageFormat::Tga && one.outFormat != host::ImageFormat::Tga)
            p.refused = std::string("a ") + host::FormatName(one.inFormat) + " input converts to TGA only";
        else if (!outputs.insert(std::filesystem::path(one.out).lexically_normal().string()).second)
            p.refused = "another input already writes " + one.out;
        // Whether the output is the input itself, by any name, the child
        // finds once it has the input open.
        planned.push_back(std::move(p));
    }
    return planned;
}

// "3 of 4 files converted, 1 skipped, 1 failed".
std::string Summary(const ConvertArgs& args, std::size_t converted, std::size_t skipped, std::size_t failed,
                    std::size_t total)
{
    std::string line = std::to_string(converted) + " of " + std::to_string(total) + " files " +
                       (args.dryRun ? "would be converted" : "converted");
    if (skipped > 0)
        line += ", " + std::to_string(skipped) + " skipped";
    if (failed > 0)
        line += ", " + std::to_string(failed) + (args.dryRun ? " would fail" : " failed");
    return args.dryRun ? "dry run: " + line + "; nothing written" : line;
}

} // namespace

int RunBatch(Context& context)
{
    ConvertArgs args;
    if (const int status = ParseBatch(context.args, args); status != 0)
        return status;
    SetQuiet(args.quiet);
    if (!args.outDir.empty()) {
        struct stat st{};
        if (stat(args.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return Fail(args.outDir, stat(args.outDir.c_str(), &st) != 0 ? host::ErrorWords(errno) : "Not a directory");
    }
    const std::vector<Planned> planned = Plan(args);
    const std::size_t total = planned.size();
    ProgressBar line(!args.quiet && StderrIsTerminal(), args.dryRun ? "dry run" : "converting", true);
    line.update(0, static_cast<int32_t>(total));
    std::size_t converted = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t done = 0;
    const int jobs = args.jobs > 0 ? args.jobs : ProcessorCount();
    // Each child's PNG deflates on its share of the processors.
    UsePngEncoding(args, std::max(1, host::UsableProcessors() / jobs));
    const int interrupted = RunInChildren(
        total, jobs,
        [&](std::size_t i) {
            if (!planned[i].refused.empty())
                return Fail(planned[i].args.in, planned[i].refused);
            return ConvertOne(context, planned[i].args);
        },
        [&](std::size_t i, const ChildEnd& end) {
            // A child that the interruption passed on to ended by that
            // signal, as it should, and says nothing; one killed otherwise
            // (by a person, by the system when memory ran out) is named,
            // since it could not say so itself.
            const bool stopped = host::Interrupted() && (end.signal == host::InterruptSignal() ||
                                                         end.status == host::InterruptExitStatus());
            if (stopped)
                return;
            const bool says = !end.out.empty() || !end.err.empty() || end.signal != 0;
            if (says)
                line.clear();
            std::fwrite(end.out.data(), 1, end.out.size(), stdout);
            std::fflush(stdout);
            std::fwrite(end.err.data(), 1, end.err.size(), stderr);
            if (end.signal != 0)
                std::fprintf(stderr, "targa-host: %s: killed by signal %d; nothing written\n",
                             planned[i].args.in.c_str(), end.signal);
            converted += end.status == 0;
            skipped += end.status == kSkipped;
            failed += end.status != 0 && end.status != kSkipped;
            line.update(static_cast<int32_t>(done), static_cast<int32_t>(total));
        },
        [&](std::size_t ended) {
            done = ended;
            line.update(static_cast<int32_t>(done), static_cast<int32_t>(total));
        });
    line.clear();
    if (interrupted != 0) {
        const int signal = host::InterruptSignal();
        if (signal != SIGPIPE)
            std::fprintf(stderr, "targa-host: %s after %zu of %zu files; unfinished outputs removed\n",
                         signal == SIGTERM ? "terminated" : signal == SIGINT ? "interrupted" : "hung up", converted,
                         total);
        return interrupted;
    }
    if (!args.quiet)
        std::fprintf(stderr, "targa-host: %s\n", Summary(args, converted, skipped, failed, total).c_str());
    return failed > 0 ? 1 : 0;
}

} // namespace cli
