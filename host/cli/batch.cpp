// targa-host batch --to FMT IN...: each input converted to a file of its
// own, each in a process of its own, a few at a time; and the running of
// those processes.

#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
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
#include "host/output_file.h"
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

// fork refused with none of the batch's own children running to wait for:
// tried again up to kForkTries times, after 50 ms, 100 ms, ... (12.75 s in
// all), before the file fails.
constexpr int kForkTries = 8;
constexpr int kFirstForkWait = 50;

// A child as the parent keeps it: the read ends of its stdout, its stderr
// and the pipe it tells its file steps into (-1 once they closed), what it
// told, the parent's end of the socket it is started through (-1 once it
// was), and whether it was started and reaped. A child is made before its
// turn comes (a spare, made while the one before it runs, so that no fork
// waits between two files) and does nothing until it is started. With one
// file at a time, baton is the parent's read end of a pipe whose write end
// the child alone holds and closes as its work ends: the spare made after
// it watches it and starts at that moment, without waiting for the parent
// to see it (the parent starts it too, which it then ignores).
struct Child {
    int out = -1;
    int err = -1;
    int steps = -1;
    int go = -1;
    int baton = -1;
    std::string told;
    bool started = false;
    bool reaped = false;
};

// In a child: the pipe its file steps go into.
int gStepsFd = -1;

// A child's file step as one line, "t NAME" (a named temporary file about
// to be made), "w NAME" (about to be written into in place), "d NAME" (whole
// again), written before the step is taken. A line shorter than PIPE_BUF
// goes into the pipe whole.
void TellParent(host::FileStep step, const std::string& name)
{
    const std::string line = std::string(step == host::FileStep::Temporary        ? "t "
                                         : step == host::FileStep::WritingInPlace ? "w "
                                                                                  : "d ") +
                             name + "\n";
    int ignored = 0;
    host::WriteOut(gStepsFd, line.data(), line.size(), ignored);
}

// What a child killed outright left: its named temporary files removed
// (a name it put in place is gone already), and the files it was writing
// into in place named.
std::vector<std::string> CleanUpAfter(const std::string& told)
{
    std::vector<std::string> writing;
    std::size_t at = 0;
    while (at < told.size()) {
        const std::size_t end = told.find('\n', at);
        if (end == std::string::npos)
            break;
        const char step = told[at];
        const std::string name = told.substr(at + 2, end - at - 2);
        if (step == 't')
            unlink(name.c_str());
        else if (step == 'w')
            writing.push_back(name);
        else if (step == 'd')
            writing.erase(std::remove(writing.begin(), writing.end(), name), writing.end());
        at = end + 1;
    }
    return writing;
}

void CloseEnd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// In a child made before its turn: true once the parent starts it (one
// byte through the socket) or the child before it ends its work (the end
// of its baton, after); false when the socket ends without a byte (the
// batch was stopped, or its parent is gone) or the child is interrupted
// first. The socket is looked at first, so that a stop wins over a start
// that comes with it. The signals are held while the flag is looked at
// and let in only inside the wait, so that one coming just before it still
// ends it.
bool WaitForTurn(const host::SignalsHeld& held, int go, int after)
{
    for (;;) {
        if (host::Interrupted())
            return false;
        pollfd ready[2] = {{go, POLLIN, 0}, {after, POLLIN, 0}};
        if (held.waitForSignalOr(ready, after >= 0 ? 2 : 1) <= 0)
            continue;
        if (ready[0].revents != 0) {
            char byte = 0;
            const ssize_t n = read(go, &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            return n == 1 && !host::Interrupted();
        }
        if (ready[1].revents != 0)
            return !host::Interrupted();
    }
}

// A child's side of the fork: its stdout and stderr into the pipes, the
// others' pipes and sockets closed, then its turn waited for, with the
// signals held as the parent held them; the signals let in again, and the
// flag looked at once more (a signal that came as it was started is the
// parent's to pass on, and this one stops at once), then the work. Its
// pipes are closed before it exits: the parent may start the next file
// while this process's memory is given back.
// The descriptors a child is made with: its ends of the pipes, of the
// socket and of its baton (-1 without one), and the baton of the child
// before it (-1 without one).
struct ChildFds {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int steps[2] = {-1, -1};
    int go[2] = {-1, -1};
    int baton[2] = {-1, -1};
    int after = -1;
};

[[noreturn]] void RunChild(const host::SignalsHeld& held, const ChildFds& fds, std::vector<Child>& children,
                           const std::function<int(std::size_t)>& run, std::size_t index)
{
    dup2(fds.out[1], STDOUT_FILENO);
    dup2(fds.err[1], STDERR_FILENO);
    for (const int fd : {fds.out[0], fds.out[1], fds.err[0], fds.err[1], fds.steps[0], fds.go[0], fds.baton[0]})
        if (fd >= 0)
            close(fd);
    for (Child& c : children) {
        CloseEnd(c.out);
        CloseEnd(c.err);
        CloseEnd(c.steps);
        CloseEnd(c.go);
        if (c.baton != fds.after)
            CloseEnd(c.baton);
    }
    if (!WaitForTurn(held, fds.go[1], fds.after)) {
        if (host::Interrupted())
            host::EndBySignal();
        _exit(0);
    }
    close(fds.go[1]);
    if (fds.after >= 0)
        close(fds.after);
    gStepsFd = fds.steps[1];
    host::SetFileStepListener(TellParent);
    sigprocmask(SIG_SETMASK, &held.previous(), nullptr);
    const int status = host::Interrupted() ? Interrupted() : RunGuarded([&] { return run(index); });
    std::fflush(stdout);
    std::fflush(stderr);
    if (status != 0 && host::Interrupted())
        host::EndBySignal();
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    close(gStepsFd);
    if (fds.baton[1] >= 0)
        close(fds.baton[1]);
    _exit(status);
}

// Whatever is ready in the pipes, appended to what each child said; a pipe
// at its end closed.
void Gather(std::vector<Child>& children, std::vector<ChildEnd>& ends, const host::SignalsHeld& held)
{
    std::vector<pollfd> fds;
    std::vector<std::size_t> whose; // the child each descriptor is of
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (children[i].out >= 0) {
            fds.push_back({children[i].out, POLLIN, 0});
            whose.push_back(i);
        }
        if (children[i].err >= 0) {
            fds.push_back({children[i].err, POLLIN, 0});
            whose.push_back(i);
        }
        if (children[i].steps >= 0) {
            fds.push_back({children[i].steps, POLLIN, 0});
            whose.push_back(i);
        }
    }
    if (held.waitForSignalOr(fds.data(), fds.size()) <= 0)
        return;
    char chunk[4096];
    for (std::size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].revents == 0)
            continue;
        const std::size_t i = whose[k];
        Child& c = children[i];
        int& fd = fds[k].fd == c.out ? c.out : fds[k].fd == c.err ? c.err : c.steps;
        std::string& into = fd == c.out ? ends[i].out : fd == c.err ? ends[i].err : c.told;
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            CloseEnd(fd);
        else
            into.append(chunk, static_cast<std::size_t>(n));
    }
}

// A child made for a file: its pipes, the socket it is started through,
// its baton when it is chained to the child before it (one file at a
// time), and the fork. pid is -1 when it could not be made, with why
// (pipe's or fork's errno) and whether the pipes were made.
struct Made {
    pid_t pid = -1;
    bool piped = false;
    int why = 0;
};

Made MakeChild(const host::SignalsHeld& held, std::vector<Child>& children, const std::function<int(std::size_t)>& run,
               std::size_t index, bool chained)
{
    ChildFds fds;
    Made made;
    made.piped = pipe2(fds.out, O_CLOEXEC) == 0 && pipe2(fds.err, O_CLOEXEC) == 0 &&
                 pipe2(fds.steps, O_CLOEXEC) == 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.go) == 0 &&
                 (!chained || pipe2(fds.baton, O_CLOEXEC) == 0);
    made.why = errno;
    if (chained && index > 0)
        fds.after = children[index - 1].baton;
    if (made.piped) {
        std::fflush(stdout);
        std::fflush(stderr);
        made.pid = fork();
        if (made.pid == 0)
            RunChild(held, fds, children, run, index);
        made.why = errno;
    }
    for (int* fd : {&fds.out[1], &fds.err[1], &fds.steps[1], &fds.go[1], &fds.baton[1]})
        CloseEnd(*fd);
    Child& c = children[index];
    if (made.pid < 0) {
        for (int* fd : {&fds.out[0], &fds.err[0], &fds.steps[0], &fds.go[0], &fds.baton[0]})
            CloseEnd(*fd);
    } else {
        c.out = fds.out[0];
        c.err = fds.err[0];
        c.steps = fds.steps[0];
        c.go = fds.go[0];
        c.baton = fds.baton[0];
        // The child before it is watched by this one alone.
        if (index > 0)
            CloseEnd(children[index - 1].baton);
    }
    return made;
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
    // The file whose child waits for its turn; count when none does.
    std::size_t spare = count;
    bool passedOn = false;
    // fork refused for want of processes (EAGAIN), as on a busy machine or
    // under a process limit: tried again once a child ends, or, with none
    // running, after a wait that doubles each time (as sort does), so a
    // file fails only when no process can be had at all.
    bool waitForSlot = false;
    int forkTries = 0;
    int forkWait = kFirstForkWait;
    // Held while looking at the flag and the children, and let in while
    // waiting and around every call that may block (what is reported goes
    // to pipes and terminals that may not drain): no signal comes between
    // a look and the wait, and none waits behind a write.
    const host::SignalsHeld held;
    const auto over = [&](std::size_t i) {
        const Child& c = children[i];
        return c.reaped && c.out < 0 && c.err < 0 && c.steps < 0;
    };
    // Started and still at its file: its pipes open and it not reaped.
    const auto working = [&] {
        std::size_t n = 0;
        for (const auto& child : alive) {
            const Child& c = children[child.second];
            n += c.started && (c.out >= 0 || c.err >= 0 || c.steps >= 0);
        }
        return n;
    };
    const auto end = [&](std::size_t i) {
        children[i].reaped = true;
        CloseEnd(children[i].baton);
        const host::SignalsLetIn letIn(held);
        progress(++ended);
    };
    for (;;) {
        // Every child that ended, reaped; none left to wait for (ECHILD)
        // means every one ended. One that ended before its turn came (killed
        // from outside as it waited) is told of when its turn comes.
        for (;;) {
            int status = 0;
            const pid_t done = waitpid(-1, &status, WNOHANG);
            if (done < 0 && errno == EINTR)
                continue;
            if (done < 0) {
                for (const auto& child : alive) {
                    if (children[child.second].started)
                        end(child.second);
                    else
                        children[child.second].reaped = true;
                }
                alive.clear();
                waitForSlot = false;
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
            waitForSlot = false;
            if (children[child->second].started)
                end(child->second);
            else
                children[child->second].reaped = true;
            alive.erase(child);
        }
        if (host::Interrupted() && !passedOn) {
            // The spare first, which is never started now: its socket's
            // end lets it go, before the end of the child it watches could
            // start it.
            if (spare < count)
                CloseEnd(children[spare].go);
            for (const auto& child : alive)
                if (child.second == spare)
                    kill(child.first, host::InterruptSignal());
            for (const auto& child : alive)
                if (child.second != spare)
                    kill(child.first, host::InterruptSignal());
            passedOn = true;
        }
        // A child that ended while the signals were let in to report had
        // its SIGCHLD handled then, and its pipes may have closed long
        // before: it is reaped before the next wait, which nothing else
        // would end.
        const std::size_t reporting = told;
        while (told < next && over(told)) {
            if (ends[told].signal != 0)
                ends[told].incomplete = CleanUpAfter(children[told].told);
            const host::SignalsLetIn letIn(held);
            reported(told, ends[told]);
            ++told;
        }
        if (told != reporting)
            continue;
        if (!host::Interrupted() && !waitForSlot && next < count && working() < static_cast<std::size_t>(jobs)) {
            if (spare != next) {
                const Made made = MakeChild(held, children, run, next, jobs == 1);
                const bool refused = made.piped && made.pid < 0 && made.why == EAGAIN;
                if (made.pid < 0 && !alive.empty() && (!made.piped || refused)) {
                    // Out of descriptors or processes for now: the next
                    // starts once one ends.
                    waitForSlot = refused;
                } else if (refused && forkTries < kForkTries) {
                    ++forkTries;
                    host::PauseUnlessInterrupted(forkWait);
                    forkWait *= 2;
                    continue;
                } else if (made.pid < 0) {
                    ends[next].status = 1;
                    ends[next].startErrno = made.why;
                    children[next].started = true;
                    end(next);
                    ++next;
                    continue;
                } else {
                    alive[made.pid] = next;
                    spare = next;
                }
            }
            if (spare == next) {
                // Its turn: one byte through its socket. One that ended as
                // it waited (the byte then has no reader) is reported as it
                // ended.
                Child& c = children[next];
                const char go = 'g';
                if (!c.reaped)
                    (void)send(c.go, &go, 1, MSG_NOSIGNAL);
                CloseEnd(c.go);
                c.started = true;
                ends[next].started = true;
                if (c.reaped)
                    end(next);
                spare = count;
                forkTries = 0;
                forkWait = kFirstForkWait;
                ++next;
                continue;
            }
        }
        // The next file's child made while this one's run: a spare that
        // cannot be made now is made when its turn comes.
        if (!host::Interrupted() && !waitForSlot && spare == count && next < count) {
            const Made made = MakeChild(held, children, run, next, jobs == 1);
            if (made.pid > 0) {
                alive[made.pid] = next;
                spare = next;
            }
        }
        if (alive.empty() && told == next)
            break;
        Gather(children, ends, held);
    }
    for (Child& c : children)
        CloseEnd(c.baton);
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
    // The umask is the batch's in every child, which none changes.
    host::KeepNewFileMode();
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
            const bool says = !end.out.empty() || !end.err.empty() || end.signal != 0 || end.startErrno != 0;
            if (says)
                line.clear();
            // Through WriteOut, whose wait for a pipe that does not drain
            // ends when the run is stopped.
            int failure = 0;
            std::fflush(stdout);
            host::WriteOut(STDOUT_FILENO, end.out.data(), end.out.size(), failure);
            std::fflush(stderr);
            host::WriteOut(STDERR_FILENO, end.err.data(), end.err.size(), failure);
            if (end.startErrno != 0)
                Fail(planned[i].args.in, "cannot start a process for it: " + host::ErrorWords(end.startErrno));
            if (end.signal != 0 && end.incomplete.empty())
                std::fprintf(stderr, "targa-host: %s: killed by signal %d; nothing written\n",
                             planned[i].args.in.c_str(), end.signal);
            if (!end.incomplete.empty())
                std::fprintf(stderr, "targa-host: %s: killed by signal %d while it wrote into %s in place: %s is "
                             "incomplete\n", planned[i].args.in.c_str(), end.signal, planned[i].args.out.c_str(),
                             planned[i].args.out.c_str());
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
