#include "batch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <map>

#include "host/interrupts.h"
#include "messages.h"

namespace cli {

int ProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

namespace {

// A child's side of the fork: the signals let in again, the flag it
// inherited looked at first (a signal that came just before the fork is the
// parent's to pass on, and this one stops at once), then the work.
[[noreturn]] void RunChild(const host::SignalsHeld& held, const std::function<int(std::size_t)>& run, std::size_t index)
{
    sigprocmask(SIG_SETMASK, &held.previous(), nullptr);
    const int status = host::Interrupted() ? Interrupted() : RunGuarded([&] { return run(index); });
    std::fflush(stdout);
    std::fflush(stderr);
    if (status != 0 && host::Interrupted())
        host::EndBySignal();
    _exit(status);
}

} // namespace

int RunInChildren(std::size_t count, int jobs, const std::function<int(std::size_t)>& run, std::vector<ChildEnd>& ends)
{
    ends.assign(count, ChildEnd{});
    std::map<pid_t, std::size_t> alive;
    std::size_t next = 0;
    bool passedOn = false;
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
                alive.clear();
                break;
            }
            if (done == 0)
                break;
            const auto child = alive.find(done);
            if (child == alive.end())
                continue;
            ChildEnd& end = ends[child->second];
            end.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            alive.erase(child);
        }
        if (host::Interrupted() && !passedOn) {
            for (const auto& child : alive)
                kill(child.first, host::InterruptSignal());
            passedOn = true;
        }
        if (!host::Interrupted() && next < count && alive.size() < static_cast<std::size_t>(jobs)) {
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = fork();
            if (pid == 0)
                RunChild(held, run, next);
            ends[next].started = true;
            if (pid < 0) {
                std::perror("targa-host: cannot start a process");
                ends[next].status = 1;
            } else {
                alive[pid] = next;
            }
            ++next;
            continue;
        }
        if (alive.empty())
            break;
        held.waitForSignal();
    }
    return host::Interrupted() ? host::InterruptExitStatus() : 0;
}

} // namespace cli
