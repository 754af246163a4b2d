#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace pixbuf {

namespace {

// How long the child may stay silent before it is taken for hung: it
// writes nothing until the whole image is converted, which for the largest
// file it opens (30000 x 30000 pixels) takes some seconds.
constexpr int kSilenceMs = 60000;
// How long a child that has closed its output may take to end.
constexpr int kEndMs = 2000;
// What is kept of its standard error: the first line is what is shown.
constexpr std::size_t kMaxErrorText = 4096;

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

// A child process, always reaped: killed first if it has not ended.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(); }

    bool spawn(const std::string& program, std::vector<std::string> args, int in, int out, int err, int& error)
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_adddup2(&actions, in, 0);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, err, 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Nothing else of the viewer's reaches the child.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
        // The viewer's blocked and ignored signals are not the child's.
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        args.insert(args.begin(), program);
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (error != 0)
            pid_ = -1;
        return error == 0;
    }

    // Waits up to ms for the child to end; false if it has not.
    bool waitFor(int ms)
    {
        const long deadline = NowMs() + ms;
        long pause = 1;
        while (pid_ > 0) {
            const pid_t done = waitpid(pid_, &status_, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) {
                // ECHILD: the viewer has SIGCHLD ignored and the system
                // reaped the child; how it ended is not known.
                known_ = done == pid_;
                pid_ = -1;
                return true;
            }
            if (NowMs() >= deadline)
                return false;
            timespec nap{0, pause * 1000000};
            nanosleep(&nap, nullptr);
            pause = std::min(pause * 2, 20L);
        }
        return true;
    }

    // Kills the child if it is still there, and reaps it.
    void stop()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        known_ = false;
        pid_ = -1;
    }

    bool known() const { return known_; }
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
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

Decoded Failure(std::string error, GdkPixbufError code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE)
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

Decoded DecodeWithHost(int fd, const SizeRequest& size)
{
    const std::string program = HostProgram();
    Fd in = HighCopy(fd);
    Fd outRead, outWrite, errRead, errWrite;
    if (in.get() < 0 || !Pipe(outRead, outWrite) || !Pipe(errRead, errWrite))
        return Failure(std::string("cannot make the pipes to run ") + program + ": " + std::strerror(errno),
                       GDK_PIXBUF_ERROR_FAILED);

    int wanted[2] = {0, 0};
    PamReader reader([&](int width, int height) {
        wanted[0] = width;
        wanted[1] = height;
        if (size)
            size(wanted[0], wanted[1]);
        return wanted[0] > 0 && wanted[1] > 0;
    });

    Child child;
    int spawnError = 0;
    // The file is read in place through /dev/stdin (the plug-in moves about
    // in it); the image comes back as PAM on standard output.
    if (!child.spawn(program, {"convert", "--quiet", "--from", "tga", "--to", "pam", "/dev/stdin", "-"}, in.get(),
                     outWrite.get(), errWrite.get(), spawnError))
        return Failure("cannot run " + program + ": " + std::strerror(spawnError), GDK_PIXBUF_ERROR_FAILED);
    in.reset();
    outWrite.reset();
    errWrite.reset();

    std::string errText;
    bool silent = false, lingered = false, readerStopped = false;
    std::vector<uint8_t> buffer(1 << 16);
    long deadline = NowMs() + kSilenceMs;
    long endBy = 0; // once the answer has ended, when the child must have too
    while (outRead.get() >= 0 || errRead.get() >= 0) {
        if (outRead.get() < 0 && endBy == 0)
            endBy = NowMs() + kEndMs;
        pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
        const long left = (endBy != 0 ? std::min(deadline, endBy) : deadline) - NowMs();
        if (left <= 0) {
            (endBy != 0 && endBy <= deadline ? lingered : silent) = true;
            break;
        }
        const int ready = poll(fds, 2, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Failure(std::string("cannot wait for ") + program + ": " + std::strerror(errno),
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
            deadline = NowMs() + kSilenceMs;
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
    if (silent || lingered || readerStopped)
        child.stop();
    else if (!child.waitFor(static_cast<int>(std::max(0L, endBy - NowMs())))) {
        lingered = true;
        child.stop();
    }

    if (reader.declined()) {
        Decoded d;
        d.declined = true;
        d.error = "no pixels are wanted at a size of " + std::to_string(wanted[0]) + " x " + std::to_string(wanted[1]);
        return d;
    }
    if (silent)
        return Failure(program + " gave no answer for " + std::to_string(kSilenceMs / 1000) + " s and was stopped",
                       GDK_PIXBUF_ERROR_FAILED);
    if (readerStopped)
        return Failure(program + "'s answer cannot be read: " + reader.error(), GDK_PIXBUF_ERROR_FAILED);
    if (lingered)
        return Failure(program + " did not end after its answer and was stopped", GDK_PIXBUF_ERROR_FAILED);
    const int status = child.status();
    if (child.known() && WIFSIGNALED(status))
        return Failure(program + " was killed by signal " + std::to_string(WTERMSIG(status)) + " (" +
                           strsignal(WTERMSIG(status)) + ")",
                       GDK_PIXBUF_ERROR_FAILED);
    if (child.known() && WEXITSTATUS(status) != 0)
        return Failure(errText.empty() ? program + " failed with status " + std::to_string(WEXITSTATUS(status))
                                       : HostWords(errText));
    if (!reader.complete())
        return Failure(program + " ended before the image was complete", GDK_PIXBUF_ERROR_FAILED);

    Decoded d;
    d.pixbuf = reader.release();
    if (wanted[0] != reader.width() || wanted[1] != reader.height()) {
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(d.pixbuf, wanted[0], wanted[1], GDK_INTERP_BILINEAR);
        g_object_unref(d.pixbuf);
        d.pixbuf = scaled;
        if (scaled == nullptr)
            return Failure("there is not enough memory to scale the image to " + std::to_string(wanted[0]) + " x " +
                               std::to_string(wanted[1]) + " pixels",
                           GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
    }
    return d;
}

} // namespace pixbuf
