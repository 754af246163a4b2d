#include "host_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "pam_reader.h"


namespace pixbuf {

namespace {

// How long the child may stay silent before it is taken for hung: it
// writes each band as it is decoded, so a long silence is a child stuck.
constexpr long kSilenceMs = 60000;
// How long a whole load may take, unless $TARGA_PIXBUF_TIMEOUT gives other
// seconds: targa-host decodes a 16000 x 16000 file in about a second here,
// and the largest it opens (30000 x 30000 pixels) in a few.
constexpr long kOverallMs = 300000;
constexpr long kMaxOverallSeconds = 86400;
// How long a child that has closed its output may take to end.
constexpr long kEndMs = 2000;
// What is kept of its standard error: the first line is what is shown.
constexpr std::size_t kMaxErrorText = 4096;
// The child's address space (RLIMIT_AS), in bytes, 0 for none (a sanitizer
// build's child reserves terabytes of shadow memory): set by the build.
constexpr unsigned long long kChildMemory = TARGA_PIXBUF_CHILD_MEMORY;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A copy of fd at 3 or above, closed on exec: the child's 0, 1 and 2 are
// set from such copies, so that none is overwritten before it is used,
// whatever descriptors the viewer had closed.
Fd HighCopy(int fd)
{
    return Fd(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

bool Pipe(Fd& readEnd, Fd& writeEnd)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    Fd r(ends[0]), w(ends[1]);
    readEnd = HighCopy(r.get());
    writeEnd = HighCopy(w.get());
    return readEnd.get() >= 0 && writeEnd.get() >= 0;
}

long NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

long OverallMs()
{
    const char* given = secure_getenv("TARGA_PIXBUF_TIMEOUT");
    if (given == nullptr || *given == '\0')
        return kOverallMs;
    char* end = nullptr;
    const long seconds = std::strtol(given, &end, 10);
    return *end == '\0' && seconds >= 1 && seconds <= kMaxOverallSeconds ? seconds * 1000 : kOverallMs;
}

// The steps the child takes between fork and exec, named in the failure a
// step reports.
enum class Step : int { DeathSignal, Descriptors, Folder, MemoryLimit, Signals, Exec };

const char* StepWords(Step step)
{
    switch (step) {
    case Step::DeathSignal:
        return "cannot tie it to the viewer's life (PR_SET_PDEATHSIG)";
    case Step::Descriptors:
        return "cannot give it its descriptors";
    case Step::Folder:
        return "cannot make / its folder";
    case Step::MemoryLimit:
        return "cannot limit its memory (RLIMIT_AS)";
    case Step::Signals:
        return "cannot reset its signals";
    case Step::Exec:
        break;
    }
    return "";
}

struct StepFailure {
    Step step;
    int error;
};

// In the child, between fork and exec: only calls that are safe after a
// fork of a threaded process. A failed step is written to report (closed
// on exec) and the child ends.
[[noreturn]] void ChildFails(int report, Step step)
{
    const StepFailure failure{step, errno};
    [[maybe_unused]] const ssize_t n = write(report, &failure, sizeof failure);
    _exit(127);
}

[[noreturn]] void BecomeHost(const char* program, char* const* argv, int in, int out, int err, int go, int report,
                             pid_t viewer)
{
    // Death with the viewer's thread that started it; a viewer already gone
    // before this took hold has left the child to another parent.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        ChildFails(report, Step::DeathSignal);
    if (getppid() != viewer)
        _exit(127);
    // Nothing is done before the viewer holds a pidfd of this process and
    // says so with a byte (not an end of file: other threads' children may
    // hold the pipe's other end a moment).
    char byte = 0;
    ssize_t got = 0;
    while ((got = read(go, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (got != 1)
        _exit(127);
    if (dup2(in, 0) != 0 || dup2(out, 1) != 1 || dup2(err, 2) != 2)
        ChildFails(report, Step::Descriptors);
    // Nothing else of the viewer's reaches the program: every other
    // descriptor closes on exec (report among them); one by one on a
    // kernel without close_range's CLOSE_RANGE_CLOEXEC (before 5.11).
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        rlimit open{};
        if ((errno != ENOSYS && errno != EINVAL) || getrlimit(RLIMIT_NOFILE, &open) != 0)
            ChildFails(report, Step::Descriptors);
        for (rlim_t fd = 3; fd < open.rlim_cur && fd < (1U << 20); ++fd)
            if (fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0 && errno != EBADF)
                ChildFails(report, Step::Descriptors);
    }
    if (chdir("/") != 0)
        ChildFails(report, Step::Folder);
    if (kChildMemory != 0) {
        const rlimit limit{static_cast<rlim_t>(kChildMemory), static_cast<rlim_t>(kChildMemory)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            ChildFails(report, Step::MemoryLimit);
    }
    // The viewer's handled, blocked and ignored signals are not the
    // program's (all are blocked since the fork).
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP && sigaction(sig, &standard, nullptr) != 0 && errno != EINVAL)
            ChildFails(report, Step::Signals);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        ChildFails(report, Step::Signals);
    char* const noEnvironment[] = {nullptr};
    execve(program, argv, noEnvironment);
    ChildFails(report, Step::Exec);
}

int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

// A child process, always reaped: killed first if it has not ended. It is
// signalled through a pidfd alone, so never a process that took the
// number of one already reaped (by this, or by the system where the viewer
// has SIGCHLD ignored).
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    // Runs program with args; false with why set when it could not be run.
    bool spawn(const std::string& program, std::vector<std::string> args, int in, int out, int err,
               std::string& why)
    {
        std::vector<char*> argv;
        args.insert(args.begin(), program);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        Fd goRead, goWrite, reportRead, reportWrite;
        if (!Pipe(goRead, goWrite) || !Pipe(reportRead, reportWrite)) {
            why = std::string("cannot make its pipes: ") + std::strerror(errno);
            return false;
        }
        const pid_t viewer = getpid();
        // Every signal blocked across the fork, so that none of the viewer's
        // handlers runs in the child before its dispositions are reset.
        sigset_t all, old;
        sigfillset(&all);
        if (const int blocked = pthread_sigmask(SIG_SETMASK, &all, &old); blocked != 0) {
            why = std::string("cannot block signals to start it: ") + std::strerror(blocked);
            return false;
        }
        const pid_t pid = fork();
        if (pid == 0)
            BecomeHost(program.c_str(), argv.data(), in, out, err, goRead.get(), reportWrite.get(), viewer);
        const int forkError = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (pid < 0) {
            why = std::string("cannot start a process: ") + std::strerror(forkError);
            return false;
        }
        pid_ = pid;
        // The child waits on go until this holds its pidfd: alive and
        // unreaped, its number cannot have been taken by another.
        pidfd_ = Fd(PidfdOpen(pid));
        if (pidfd_.get() < 0) {
            why = std::string("cannot hold the process (pidfd_open): ") + std::strerror(errno);
            // Not yet reaped, so still this child.
            kill(pid_, SIGKILL);
            reap();
            return false;
        }
        reportWrite.reset();
        goRead.reset();
        const char byte = 'g';
        if (write(goWrite.get(), &byte, 1) != 1) {
            why = std::string("cannot start it: ") + std::strerror(errno);
            stop();
            return false;
        }
        goWrite.reset();
        StepFailure failure{};
        ssize_t n = 0;
        while ((n = read(reportRead.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
        }
        if (n == 0)
            return true; // exec closed the report pipe
        reap();
        if (n != static_cast<ssize_t>(sizeof failure)) {
            why = "it ended before it started";
            return false;
        }
        why = failure.step == Step::Exec ? std::strerror(failure.error)
                                         : std::string(StepWords(failure.step)) + ": " + std::strerror(failure.error);
        return false;
    }

    // Waits up to ms for the child to end; false if it has not.
    bool waitFor(long ms)
    {
        const long deadline = NowMs() + ms;
        while (pid_ > 0) {
            pollfd ended{pidfd_.get(), POLLIN, 0};
            const long left = deadline - NowMs();
            const int ready = poll(&ended, 1, static_cast<int>(std::max(0L, left)));
            if (ready < 0 && errno != EINTR)
                return false;
            if (ready > 0) {
                reap();
                return true;
            }
            if (ready == 0 && left <= 0)
                return false;
        }
        return true;
    }

    // Kills the child if it is still there, and reaps it.
    void stop()
    {
        if (pid_ <= 0)
            return;
        syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
        reap();
        known_ = false;
    }

    bool known() const { return known_; }
    int status() const { return status_; }

private:
    // Waits for the child's end. ECHILD: the viewer has SIGCHLD ignored and
    // the system reaped the child; how it ended is not known.
    void reap()
    {
        pid_t done = 0;
        while ((done = waitpid(pid_, &status_, 0)) < 0 && errno == EINTR) {
        }
        known_ = done == pid_;
        pid_ = -1;
        pidfd_.reset();
    }

    pid_t pid_ = -1;
    Fd pidfd_;
    int status_ = 0;
    bool known_ = false;
};

// The host's own words from its standard error: its first line, less the
// program's name and the name it had for the file (the viewer names it).
std::string HostWords(const std::string& text)
{
    std::string line = text.substr(0, text.find('\n'));
    for (const char* prefix : {"targa-host: ", "/dev/stdin: "})
        if (line.rfind(prefix, 0) == 0)
            line.erase(0, std::strlen(prefix));
    return line;
}

Decoded Failure(std::string error, GdkPixbufError code)
{
    Decoded d;
    d.error = std::move(error);
    d.code = code;
    return d;
}

} // namespace

std::string HostProgram()
{
    const char* chosen = secure_getenv("TARGA_PIXBUF_HOST");
    return chosen != nullptr && *chosen != '\0' ? chosen : TARGA_HOST_PROGRAM;
}

Decoded DecodeWithHost(int fd, const Viewer& viewer)
{
    const std::string program = HostProgram();
    Fd in = HighCopy(fd);
    Fd outRead, outWrite, errRead, errWrite;
    if (in.get() < 0 || !Pipe(outRead, outWrite) || !Pipe(errRead, errWrite))
        return Failure(std::string("cannot make the pipes to run ") + program + ": " + std::strerror(errno),
                       GDK_PIXBUF_ERROR_FAILED);

    // The image shown: the one decoded into, or at another size a blank one
    // of that size, filled once the image is complete.
    int wanted[2] = {0, 0};
    GdkPixbuf* shown = nullptr;
    bool scaled = false, noMemory = false;
    PamReader reader(
        [&](int width, int height) {
            wanted[0] = width;
            wanted[1] = height;
            if (viewer.size)
                viewer.size(wanted[0], wanted[1]);
            scaled = wanted[0] != width || wanted[1] != height;
            return wanted[0] > 0 && wanted[1] > 0;
        },
        [&](GdkPixbuf* image) {
            if (scaled) {
                shown = gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(image), 8, wanted[0], wanted[1]);
                if (shown == nullptr) {
                    noMemory = true;
                    return;
                }
                gdk_pixbuf_fill(shown, 0);
            } else {
                shown = GDK_PIXBUF(g_object_ref(image));
            }
            if (viewer.prepared)
                viewer.prepared(shown);
        },
        [&](int top, int count) {
            if (!scaled && viewer.updated)
                viewer.updated(shown, top, count);
        });
    const auto failure = [&shown](std::string error, GdkPixbufError code) {
        Decoded d = Failure(std::move(error), code);
        d.shown = std::exchange(shown, nullptr);
        return d;
    };

    Child child;
    std::string why;
    // The file is read in place through /dev/stdin (the plug-in moves about
    // in it); the image comes back as PAM bands on standard output.
    if (!child.spawn(program, {"convert", "--quiet", "--bands", "--from", "tga", "--to", "pam", "/dev/stdin", "-"},
                     in.get(), outWrite.get(), errWrite.get(), why))
        return Failure("cannot run " + program + ": " + why, GDK_PIXBUF_ERROR_FAILED);
    in.reset();
    outWrite.reset();
    errWrite.reset();

    std::string errText;
    bool silent = false, overdue = false, lingered = false, readerStopped = false;
    std::vector<uint8_t> buffer(1 << 16);
    const long overallMs = OverallMs();
    const long silenceMs = std::min(kSilenceMs, overallMs);
    const long endAll = NowMs() + overallMs;
    long deadline = NowMs() + silenceMs;
    long endBy = 0; // once the answer has ended, when the child must have too
    while ((outRead.get() >= 0 || errRead.get() >= 0) && !noMemory) {
        if (outRead.get() < 0 && endBy == 0)
            endBy = NowMs() + kEndMs;
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        const long now = NowMs();
        const long until = std::min({deadline, endAll, endBy != 0 ? endBy : endAll});
        if (until <= now) {
            if (endBy != 0 && endBy == until)
                lingered = true;
            else if (endAll == until)
                overdue = true;
            else
                silent = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(until - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return failure(std::string("cannot wait for ") + program + ": " + std::strerror(errno),
                           GDK_PIXBUF_ERROR_FAILED);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            const ssize_t n = read(fds[i].fd, buffer.data(), buffer.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0) {
                (i == 0 ? outRead : errRead).reset();
                continue;
            }
            deadline = NowMs() + silenceMs;
            if (i == 1) {
                errText.append(reinterpret_cast<const char*>(buffer.data()),
                               std::min(static_cast<std::size_t>(n), kMaxErrorText - std::min(kMaxErrorText, errText.size())));
            } else if (!readerStopped && !reader.take(buffer.data(), static_cast<std::size_t>(n))) {
                readerStopped = true;
                break;
            }
        }
        if (readerStopped)
            break;
    }

    // An answer not wanted, not usable or not coming: the child is stopped
    // now. Otherwise it has closed its output and may take a moment to end.
    if (endBy == 0)
        endBy = NowMs() + kEndMs;
    if (silent || overdue || lingered || readerStopped || noMemory)
        child.stop();
    else if (!child.waitFor(std::max(0L, endBy - NowMs()))) {
        lingered = true;
        child.stop();
    }

    if (reader.declined()) {
        Decoded d;
        d.declined = true;
        d.error = "no pixels are wanted at a size of " + std::to_string(wanted[0]) + " x " + std::to_string(wanted[1]);
        return d;
    }
    if (noMemory)
        return failure("there is not enough memory for an image of " + std::to_string(wanted[0]) + " x " +
                           std::to_string(wanted[1]) + " pixels",
                       GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
    if (silent)
        return failure(program + " gave no answer for " + std::to_string(silenceMs / 1000) + " s and was stopped",
                       GDK_PIXBUF_ERROR_FAILED);
    if (overdue)
        return failure(program + " took longer than " + std::to_string(overallMs / 1000) + " s and was stopped",
                       GDK_PIXBUF_ERROR_FAILED);
    if (readerStopped)
        return failure(program + "'s answer cannot be read: " + reader.error(), GDK_PIXBUF_ERROR_FAILED);
    if (lingered)
        return failure(program + " did not end after its answer and was stopped", GDK_PIXBUF_ERROR_FAILED);
    const int status = child.status();
    if (child.known() && WIFSIGNALED(status))
        return failure(program + " was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                           strsignal(WTERMSIG(status)) + ")",
                       GDK_PIXBUF_ERROR_FAILED);
    if (child.known() && WEXITSTATUS(status) != 0)
        return failure(errText.empty() ? program + " failed with status " + std::to_string(WEXITSTATUS(status))
                                       : HostWords(errText),
                       GDK_PIXBUF_ERROR_CORRUPT_IMAGE);
    if (!reader.complete())
        return failure(program + " ended before the image was complete", GDK_PIXBUF_ERROR_FAILED);

    GdkPixbuf* image = reader.release();
    if (scaled) {
        // As gdk_pixbuf_scale_simple scales, into the image shown.
        gdk_pixbuf_scale(image, shown, 0, 0, wanted[0], wanted[1], 0, 0,
                         static_cast<double>(wanted[0]) / gdk_pixbuf_get_width(image),
                         static_cast<double>(wanted[1]) / gdk_pixbuf_get_height(image), GDK_INTERP_BILINEAR);
        if (viewer.updated)
            viewer.updated(shown, 0, wanted[1]);
    }
    g_object_unref(image);
    Decoded d;
    d.pixbuf = std::exchange(shown, nullptr);
    return d;
}

} // namespace pixbuf
