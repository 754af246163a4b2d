// How a program of the host stops when it is asked to: Ctrl-C (SIGINT),
// SIGTERM, SIGHUP and a reader gone from an output pipe (SIGPIPE). One flag,
// set by the handlers; every wait that may last (a FIFO without a writer, a
// pipe that does not drain, children of a batch) returns when it is set; the
// work checks it, cleans up, and the program then ends by the signal itself,
// so that whoever started it sees how it ended.
#pragma once

#include <poll.h>
#include <signal.h>

#include <cstddef>

namespace host {

// Installs the handlers, once, at the start of main: with sigaction and
// without SA_RESTART, so a blocked open, read or write returns at once; the
// flag starts clear and is cleared nowhere else. A signal the program was
// started with ignored (nohup, a job started with & from a script) stays
// ignored. SIGCHLD gets a handler too,
// whatever disposition the program was started with, so that children can
// be waited for (a supervisor may start it with SIGCHLD ignored).
void InstallInterruptHandlers();

// True once one of the signals came (the first is kept).
bool Interrupted();
// The signal that came; 0 while none did.
int InterruptSignal();
// 128 + the signal's number: 130 after Ctrl-C, 143 after SIGTERM, 129 after
// SIGHUP, 141 after SIGPIPE; 0 while none came.
int InterruptExitStatus();

// Ends the program by the signal that interrupted it: its default action
// restored, the signal unblocked and raised again. Output streams are
// flushed first. Only after the cleaning up.
[[noreturn]] void EndBySignal();

// The interrupting signals and SIGCHLD held (blocked) for as long as it
// lives: around a fork, and around a batch's waits, so that none is lost
// between looking at the flag and starting to wait.
class SignalsHeld {
public:
    SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;
    ~SignalsHeld();

    // Sleeps until a signal is handled (a child ended, or an interruption).
    void waitForSignal() const;
    // Sleeps until one of fds is ready (poll's events) or a signal is
    // handled; ppoll's answer (-1 with EINTR after a signal).
    int waitForSignalOr(pollfd* fds, std::size_t count) const;
    // The mask the program had before: a forked child sets it back.
    const sigset_t& previous() const { return previous_; }

private:
    sigset_t previous_;
};

// The signals a SignalsHeld holds let in again for as long as it lives:
// around anything that may block (a write into a pipe, onto a terminal),
// so that no signal waits behind it.
class SignalsLetIn {
public:
    explicit SignalsLetIn(const SignalsHeld& held);
    SignalsLetIn(const SignalsLetIn&) = delete;
    SignalsLetIn& operator=(const SignalsLetIn&) = delete;
    ~SignalsLetIn();

private:
    sigset_t held_;
};

// Waits until fd is ready for events (POLLIN, POLLOUT); false when the
// program was interrupted first (or meanwhile). The flag is looked at with
// the signals held, and they are let in only inside the wait, so a signal
// that comes just before it still ends it.
bool WaitUntilReady(int fd, short events);

// Waits up to milliseconds, or until interrupted (false).
bool PauseUnlessInterrupted(int milliseconds);

} // namespace host
