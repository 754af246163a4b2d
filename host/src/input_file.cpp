#include "host/input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include "host/interrupts.h"
#include "host/results.h"

namespace host {

namespace {

constexpr const char* kTerminalWords = "is a terminal; pipe or redirect a file into it";
constexpr const char* kDeviceWords = "a device, not a file";
// 2147483647, one byte short of 2 GiB: a copy of exactly this length is still accepted.
constexpr int64_t kMaxStaged = INT32_MAX;

// Writes all of count bytes; false with errno set.
bool WriteAll(int fd, const char* bytes, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR && !Interrupted())
            continue;
        if (n <= 0)
            return false;
        // A short write is no failure: if 4096 of 65536 bytes went out, the next turn writes the
        // remaining 61440.
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads from from to its end, in order, handing each piece to take (which
// sets error when it answers false). A FIFO whose writer has not come yet,
// or a pipe that has nothing yet, is waited for where a signal ends the
// wait.
bool ReadInOrder(int from, const std::function<bool(const char*, std::size_t)>& take, std::string& error)
{
    std::vector<char> chunk(std::size_t{1} << 16);
    for (;;) {
        // The wait has to come before the read: on a FIFO opened without blocking, read answers 0
        // while no writer has come, which would pass for the end.
        if (!WaitUntilReady(from, POLLIN)) {
            error = "interrupted";
            return false;
        }
        const ssize_t n = read(from, chunk.data(), chunk.size());
        if (n == 0)
            return true;
        if (n < 0) {
            // Back to the wait, which is where an interrupting signal is noticed.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            error = ReadFailureWords(errno);
            return false;
        }
        if (!take(chunk.data(), static_cast<std::size_t>(n)))
            return false;
    }
}

} // namespace

InputFile::~InputFile()
{
    if (owned_ && fd_ >= 0)
        close(fd_);
}

bool InputFile::open(const std::string& path, std::string& error)
{
    // Without waiting: a FIFO's writer is waited for below, where a signal
    // ends the wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        openErrno_ = errno;
        error = ErrorWords(openErrno_);
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        openErrno_ = S_ISDIR(st.st_mode) ? EISDIR : errno;
        error = ErrorWords(openErrno_);
        close(fd);
        return false;
    }
    identity_ = FileIdentity::Of(st);
    if (S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_SET) == 0) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0)
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        fd_ = fd;
        owned_ = true;
        return true;
    }
    if (isatty(fd) == 1) {
        close(fd);
        error = kTerminalWords;
        return false;
    }
    // A device may never end (/dev/zero) and is no image: refused before
    // anything is copied. Pipes and FIFOs are staged whole.
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        close(fd);
        error = kDeviceWords;
        return false;
    }
    const bool staged = stage(fd, error);
    close(fd);
    return staged;
}

// The caller's descriptor stays open, but its contents are used up: even a regular file is copied,
// from its current position on.
bool InputFile::take(int fd, std::string& error)
{
    if (isatty(fd) == 1) {
        error = kTerminalWords;
        return false;
    }
    struct stat st{};
    if (fstat(fd, &st) == 0)
        identity_ = FileIdentity::Of(st);
    return stage(fd, error);
}

bool InputFile::stage(int from, std::string& error)
{
    const int copy = AnonymousFile(TemporaryFolder(), error);
    if (copy < 0) {
        copyFault_ = TemporaryFolder();
        return false;
    }
    // Stored before the copying starts, so the destructor closes the copy even when staging fails
    // halfway.
    fd_ = copy;
    owned_ = true;
    int64_t copied = 0;
    return ReadInOrder(
        from,
        [&](const char* bytes, std::size_t count) {
            // The File Manager reaches 2 GiB: what goes past is refused here,
            // before it fills the temporary folder (a device may never end).
            copied += static_cast<int64_t>(count);
            // After 32767 full pieces copied is 2147418112; another 65536 makes 2147483648, one
            // past the limit, and that piece is not written.
            if (copied > kMaxStaged) {
                error = "more than 2 GiB, larger than this program reads";
                return false;
            }
            if (!WriteAll(copy, bytes, count)) {
                if (Interrupted()) {
                    error = "interrupted";
                } else {
                    error = "cannot write the copy: " + ErrorWords(errno);
                    copyFault_ = TemporaryFolder();
                }
                return false;
            }
            return true;
        },
        error);
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrorWords(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st{};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        error = ErrorWords(S_ISDIR(st.st_mode) ? EISDIR : errno);
        return false;
    }
    // Reached only once the file is open, so a failed open leaves the caller's bytes alone, while
    // a failed read leaves the part already read.
    bytes.clear();
    return ReadInOrder(
        fd,
        [&bytes](const char* chunk, std::size_t count) {
            bytes.insert(bytes.end(), chunk, chunk + count);
            return true;
        },
        error);
}

bool InputFile::readAt(int64_t offset, void* into, std::size_t count) const
{
    auto* bytes = static_cast<char*>(into);
    while (count > 0) {
        // pread neither uses nor moves the file position, so calls may come in any order. Asking
        // for 10 bytes at offset 95 of a 100-byte file copies 5, then gets 0 and answers false.
        const ssize_t n = pread(fd_, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Finds a read error by reading from the start until one occurs; 0 means the end was reached
// without any.
int InputFile::readErrno() const
{
    std::vector<char> chunk(std::size_t{1} << 16);
    for (off_t offset = 0;;) {
        const ssize_t n = pread(fd_, chunk.data(), chunk.size(), offset);
        if (n < 0 && errno == EINTR && !Interrupted())
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        offset += n;
    }
}

int64_t InputFile::size() const
{
    struct stat st{};
    return fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

} // namespace host
