#include "host/interrupts.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "toolbox_screen.h"

namespace host {

namespace {

// The first signal that interrupted the program, 0 while none did.
volatile sig_atomic_t gSignal = 0;

constexpr int kInterrupting[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void OnInterrupt(int signal)
{
    if (gSignal == 0)
        gSignal = signal;
    // A dialog on the screen ends at once, as cancelled.
    TBInterruptEvents();
}

// A child that ended: only the wake-up matters, the batch reaps it.
extern "C" void OnChild(int) {}

sigset_t HeldSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kInterrupting)
        sigaddset(&set, signal);
    sigaddset(&set, SIGCHLD);
    return set;
}

} // namespace

void InstallInterruptHandlers()
{
    gSignal = 0;
    TBClearEventInterrupt();
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocked call returns with EINTR, and its caller sees
    // the flag.
    action.sa_flags = 0;
    action.sa_handler = OnInterrupt;
    for (const int signal : kInterrupting) {
        // A signal ignored at start (HUP under nohup, INT for a job
        // a script started with &) is left ignored: whoever started the
        // program asked for that.
        struct sigaction was{};
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
            continue;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction child{};
    sigemptyset(&child.sa_mask);
    child.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    child.sa_handler = OnChild;
    sigaction(SIGCHLD, &child, nullptr);
}

bool Interrupted()
{
    return gSignal != 0;
}

int InterruptSignal()
{
    return gSignal;
}

int InterruptExitStatus()
{
    return gSignal == 0 ? 0 : 128 + gSignal;
}

void EndBySignal()
{
    const int signal = gSignal != 0 ? gSignal : SIGTERM;
    // Standard output is flushed only where that cannot wait: a pipe or a
    // terminal nobody reads would hold the end back for ever. A pipe ready
    // for writing takes a page (a buffer's worth) without waiting.
    struct stat st{};
    pollfd ready{STDOUT_FILENO, POLLOUT, 0};
    const bool mayWait = fstat(STDOUT_FILENO, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
    if (!mayWait || (poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0))
        std::fflush(stdout);
    std::fflush(stderr);
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    // Only if the signal could not end the program.
    _exit(128 + signal);
}

SignalsHeld::SignalsHeld()
{
    const sigset_t held = HeldSignals();
    sigprocmask(SIG_BLOCK, &held, &previous_);
}

SignalsHeld::~SignalsHeld()
{
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

SignalsLetIn::SignalsLetIn(const SignalsHeld& held)
{
    sigprocmask(SIG_SETMASK, &held.previous(), &held_);
}

SignalsLetIn::~SignalsLetIn()
{
    sigprocmask(SIG_SETMASK, &held_, nullptr);
}

namespace {

// The mask a wait lets the held signals in with: the program's own, less
// the held ones.
sigset_t OpenMask(const sigset_t& previous)
{
    sigset_t open = previous;
    const sigset_t held = HeldSignals();
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&held, signal) == 1)
            sigdelset(&open, signal);
    return open;
}

} // namespace

void SignalsHeld::waitForSignal() const
{
    const sigset_t open = OpenMask(previous_);
    sigsuspend(&open);
}

int SignalsHeld::waitForSignalOr(pollfd* fds, std::size_t count) const
{
    const sigset_t open = OpenMask(previous_);
    return ppoll(fds, static_cast<nfds_t>(count), nullptr, &open);
}

bool WaitUntilReady(int fd, short events)
{
    const SignalsHeld held;
    sigset_t open = held.previous();
    for (const int signal : kInterrupting)
        sigdelset(&open, signal);
    for (;;) {
        if (Interrupted())
            return false;
        pollfd watched{fd, events, 0};
        const int n = ppoll(&watched, 1, nullptr, &open);
        if (n > 0)
            return !Interrupted();
        if (n < 0 && errno != EINTR)
            return !Interrupted(); // the call that follows reports the error
    }
}

bool PauseUnlessInterrupted(int milliseconds)
{
    const SignalsHeld held;
    sigset_t open = held.previous();
    for (const int signal : kInterrupting)
        sigdelset(&open, signal);
    if (Interrupted())
        return false;
    const timespec pause{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    ppoll(nullptr, 0, &pause, &open);
    return !Interrupted();
}

} // namespace host
