#include "batch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <map>

#include "progress.h"

namespace cli {

int ProcessorCount()
{
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int RunInChildren(std::size_t count, int jobs, const std::function<int(std::size_t)>& run, std::vector<int>& statuses)
{
    InterruptGuard interrupt;
    statuses.assign(count, -1);
    std::map<pid_t, std::size_t> alive;
    std::size_t next = 0;
    bool passedOn = false;
    while (next < count || !alive.empty()) {
        if (InterruptGuard::interrupted() && !passedOn) {
            for (const auto& child : alive)
                kill(child.first, InterruptGuard::signalNumber());
            passedOn = true;
        }
        if (!InterruptGuard::interrupted() && next < count && alive.size() < static_cast<std::size_t>(jobs)) {
            std::fflush(stdout);
            std::fflush(stderr);
            const pid_t pid = fork();
            if (pid == 0) {
                const int status = run(next);
                std::fflush(stdout);
                std::fflush(stderr);
                _exit(status);
            }
            if (pid < 0) {
                std::perror("targa-host: cannot start a process");
                statuses[next] = 1;
            } else {
                alive[pid] = next;
            }
            ++next;
            continue;
        }
        if (alive.empty()) {
            // Interrupted before the rest started.
            break;
        }
        int status = 0;
        const pid_t done = waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            const auto child = alive.find(done);
            if (child != alive.end()) {
                statuses[child->second] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                alive.erase(child);
            }
            continue;
        }
        // Polled rather than blocked on, so that a signal is passed on at once.
        const timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
    return InterruptGuard::interrupted() ? InterruptGuard::exitStatus() : 0;
}

} // namespace cli
