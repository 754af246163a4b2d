// Loaded into targa-host by the CLI tests (LD_PRELOAD) to show what the
// system does not let a test arrange: with TARGA_TEST_NO_TMPFILE set,
// open(O_TMPFILE) fails as on NFSv3, vfat and many FUSE file systems
// (EOPNOTSUPP); with TARGA_TEST_SYNC_LOG set, each fsync and fdatasync adds
// a line to that file: "file" for a regular file, "folder" for a folder;
// with TARGA_TEST_KILL_AT_SYNC set, the first fsync of a regular file kills
// the process (SIGKILL) instead, as a power cut or the OOM killer would
// stop it there.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

bool RefusesTmpfile(int flags)
{
    return (flags & O_TMPFILE) == O_TMPFILE && std::getenv("TARGA_TEST_NO_TMPFILE") != nullptr;
}

mode_t ModeArgument(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void LogSync(int fd)
{
    const char* log = std::getenv("TARGA_TEST_SYNC_LOG");
    struct stat st{};
    if (log == nullptr || fstat(fd, &st) != 0)
        return;
    const char* line = S_ISDIR(st.st_mode) ? "folder\n" : S_ISREG(st.st_mode) ? "file\n" : "other\n";
    const int out = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    const ssize_t ignored = write(out, line, std::strlen(line));
    (void)ignored;
    close(out);
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeArgument(flags, args);
    va_end(args);
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    static const auto next = Next<int (*)(int, const char*, int, ...)>("openat");
    return next(dir, path, flags, mode);
}

int fsync(int fd)
{
    struct stat st{};
    if (std::getenv("TARGA_TEST_KILL_AT_SYNC") != nullptr && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        raise(SIGKILL);
    LogSync(fd);
    static const auto next = Next<int (*)(int)>("fsync");
    return next(fd);
}

int fdatasync(int fd)
{
    LogSync(fd);
    static const auto next = Next<int (*)(int)>("fdatasync");
    return next(fd);
}

} // extern "C"
