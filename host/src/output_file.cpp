#include "host/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/interrupts.h"
#include "host/results.h"

namespace host {

namespace {

FileStepListener gListener = nullptr;

void Tell(FileStep step, const std::string& name)
{
    if (gListener != nullptr)
        gListener(step, name);
}

// Follows a chain of symbolic links to the file they lead to (which need
// not exist yet); path itself when it is no link. Gives up after as many
// links as the system follows. Only where /proc is not mounted, so that
// the kernel's answer cannot be read back.
std::string LinkTarget(const std::string& path)
{
    std::string at = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return at;
        std::vector<char> buffer(PATH_MAX + 1);
        const ssize_t n = readlink(at.c_str(), buffer.data(), PATH_MAX);
        if (n <= 0)
            return at;
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        at = link[0] == '/' ? link : FolderOf(at) + "/" + link;
    }
    return at;
}

// Six letters no other run is likely to pick at the same moment.
std::string RandomLetters()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) != static_cast<ssize_t>(sizeof(bytes))) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 20);
        for (unsigned char& b : bytes) {
            b = static_cast<unsigned char>(mix >> 56);
            mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string letters;
    for (const unsigned char b : bytes)
        letters.push_back(kLetters[b % (sizeof(kLetters) - 1)]);
    return letters;
}

// The name of a file with no name (O_TMPFILE) in /proc, by which linkat
// gives it one.
std::string ProcName(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the unnamed file open as fd the name path; false with errno set.
// Through /proc where it is mounted, else by AT_EMPTY_PATH (which needs a
// privilege).
bool LinkUnnamed(int fd, const std::string& path)
{
    if (linkat(AT_FDCWD, ProcName(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    return linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// An unnamed file in folder that can be given a name later; -1 where the
// file system cannot make one.
int UnnamedFile(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // Linking it needs /proc (or a privilege); where neither is, a named
    // file is used instead.
    struct stat st{};
    if (stat(ProcName(fd).c_str(), &st) != 0 && geteuid() != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The name the kernel found for the file open as fd; "" where /proc is
// not mounted.
std::string KernelName(int fd)
{
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink(ProcName(fd).c_str(), buffer.data(), PATH_MAX);
    if (n <= 0 || buffer[0] != '/')
        return "";
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

// A new named file "PREFIX" + six letters, made with O_EXCL after its name
// was told; -1 with errno set.
int NamedTemporary(const std::string& prefix, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + RandomLetters();
        Tell(FileStep::Temporary, name);
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Makes the file's data, or a folder's names, durable. A file system that
// cannot sync a folder (EINVAL) has nothing to sync.
bool Sync(int fd)
{
    while (fsync(fd) != 0) {
        if (errno == EINVAL || errno == EROFS)
            return true;
        if (errno != EINTR)
            return false;
    }
    return true;
}

void SyncFolder(const std::string& folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // The rename is done and cannot be taken back: a folder that does not
    // sync is left to the file system's own writeback.
    Sync(fd);
    close(fd);
}

bool ClearNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

constexpr const char* kNoClobberWords = "the file exists and --no-clobber keeps it";
constexpr const char* kTerminalWords = "is a terminal; redirect it to a file or a pipe";

} // namespace

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string TemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

void SetFileStepListener(FileStepListener listener)
{
    gListener = listener;
}

namespace {

// The bits KeepNewFileMode read; 0 with gModeKept false while it was not
// called.
bool gModeKept = false;
mode_t gKeptMode = 0;

} // namespace

void KeepNewFileMode()
{
    gKeptMode = NewFileMode();
    gModeKept = true;
}

mode_t NewFileMode()
{
    if (gModeKept)
        return gKeptMode;
    // "Umask:\t0022" in /proc/self/status (Linux 4.7 and later).
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof(line), status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(0666 & ~mask);
    }
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

int AnonymousFile(const std::string& folder, std::string& error)
{
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    std::string name;
    fd = NamedTemporary(folder + "/.targa-host-", name);
    if (fd < 0) {
        error = "cannot make a temporary file in " + folder + ": " + ErrorWords(errno);
        return -1;
    }
    unlink(name.c_str());
    return fd;
}

bool WriteOut(int fd, const void* bytes, std::size_t count, int& error)
{
    struct stat st{};
    // A pipe takes PIPE_BUF bytes without blocking once it says it is
    // ready: each write then waits where a signal can end the wait.
    const bool pipe = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
    const auto* at = static_cast<const char*>(bytes);
    while (count > 0) {
        if (pipe && !WaitUntilReady(fd, POLLOUT)) {
            error = EINTR;
            return false;
        }
        const std::size_t most = pipe ? std::min<std::size_t>(count, PIPE_BUF) : count;
        const ssize_t w = write(fd, at, most);
        if (w < 0) {
            if ((errno == EINTR || errno == EAGAIN) && !Interrupted())
                continue;
            error = Interrupted() ? EINTR : errno;
            return false;
        }
        at += w;
        count -= static_cast<std::size_t>(w);
    }
    return true;
}

bool CopyInto(int from, int to, std::string& error)
{
    std::vector<char> chunk(std::size_t{1} << 16);
    long long offset = 0;
    for (;;) {
        const ssize_t n = pread(from, chunk.data(), chunk.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR && !Interrupted())
            continue;
        if (n < 0) {
            error = "cannot read the finished file: " + ErrorWords(errno);
            return false;
        }
        if (n == 0)
            return true;
        offset += n;
        int failure = 0;
        if (!WriteOut(to, chunk.data(), static_cast<std::size_t>(n), failure)) {
            error = Interrupted() ? "interrupted" : "cannot write: " + ErrorWords(failure);
            return false;
        }
    }
}

OutputFile::OutputFile(std::string path, ReplacePolicy policy) : path_(std::move(path)), policy_(policy) {}

OutputFile::OutputFile(int descriptor, std::string name, bool direct)
    : path_(std::move(name)), kind_(direct ? Kind::Direct : Kind::Stream), target_fd_(descriptor)
{
    struct stat st{};
    if (fstat(descriptor, &st) == 0 && S_ISREG(st.st_mode))
        existing_ = FileIdentity::Of(st);
}

OutputFile::~OutputFile()
{
    discard();
}

std::string OutputFile::copiedIn() const
{
    return kind_ == Kind::Stream || kind_ == Kind::InPlace ? TemporaryFolder() : "";
}

// The output as the kernel finds it: target_ the name of the file its
// links lead to (for a link to nothing, the file the kernel would create),
// existing its state when it exists. False with error in the system's
// words for a link it refuses to follow or a loop. With make false (a dry
// run) a link to nothing is followed here instead, nothing made.
bool OutputFile::examine(std::string& error, struct stat& existing, bool& exists, bool make)
{
    target_ = path_;
    exists = false;
    const int found = open(path_.c_str(), O_PATH | O_CLOEXEC);
    if (found >= 0) {
        exists = fstat(found, &existing) == 0;
        const std::string name = KernelName(found);
        close(found);
        target_ = !name.empty() ? name : LinkTarget(path_);
        return true;
    }
    struct stat link{};
    if (errno != ENOENT || lstat(path_.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
        if (errno == ENOENT)
            return true; // nothing there yet: the folder is looked at when the file is made
        error = ErrorWords(errno);
        return false;
    }
    if (!make) {
        target_ = LinkTarget(path_);
        return true;
    }
    // A link to a file that does not exist yet: the kernel makes it (and
    // applies its rules to the link) and names it; it is removed at once,
    // and the output is made beside it.
    const int made = open(path_.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    if (made < 0) {
        error = "cannot create a file there: " + ErrorWords(errno);
        return false;
    }
    const std::string name = KernelName(made);
    struct stat st{};
    const bool empty = fstat(made, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
    close(made);
    target_ = !name.empty() ? name : LinkTarget(path_);
    if (empty)
        unlink(target_.c_str());
    return true;
}

namespace {

// What a regular file that exists makes of its replacing, before the owner
// is looked at: "" where a new file can take its place, else why it is
// written in place.
std::string InPlaceReason(const struct stat& existing, bool folderWritable)
{
    if (existing.st_nlink > 1)
        return "it has " + std::to_string(existing.st_nlink) + " names (hard links), which all keep it";
    if (!folderWritable)
        return "its folder cannot be written";
    return "";
}

} // namespace

bool OutputFile::admits(const struct stat& existing, bool exists, std::string& error)
{
    if (!exists)
        return true;
    if (S_ISDIR(existing.st_mode)) {
        error = "Is a directory";
        return false;
    }
    // Only a regular file can be lost by being written over; a FIFO or a
    // device that is also read is no such loss.
    if (S_ISREG(existing.st_mode))
        existing_ = FileIdentity::Of(existing);
    if (policy_.noClobber) {
        error = kNoClobberWords;
        return false;
    }
    // Read-only by its mode even for a user whom access() lets write anyway.
    if (S_ISREG(existing.st_mode) && policy_.refuseReadOnly &&
        ((existing.st_mode & 0222) == 0 || access(target_.c_str(), W_OK) != 0)) {
        error = kReadOnlyWords;
        return false;
    }
    return true;
}

bool OutputFile::check(std::string& error)
{
    if (kind_ == Kind::Stream || kind_ == Kind::Direct) {
        if (isatty(target_fd_) == 1) {
            error = kTerminalWords;
            return false;
        }
        return true;
    }
    struct stat existing{};
    bool exists = false;
    if (!examine(error, existing, exists, false) || !admits(existing, exists, error))
        return false;
    if (exists && !S_ISREG(existing.st_mode)) {
        if (access(target_.c_str(), W_OK) != 0) {
            error = "cannot write there: " + ErrorWords(errno);
            return false;
        }
        return true;
    }
    const std::string folder = FolderOf(target_);
    struct stat st{};
    const bool there = stat(folder.c_str(), &st) == 0;
    if (!there || !S_ISDIR(st.st_mode)) {
        error = "cannot create a file there: " + ErrorWords(there ? ENOTDIR : errno);
        return false;
    }
    const bool folderWritable = faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    if (!exists && !folderWritable) {
        error = "cannot create a file there: " + ErrorWords(errno);
        return false;
    }
    inPlaceReason_ = exists ? InPlaceReason(existing, folderWritable) : "";
    // The run tries to give the owner; here it is guessed from who runs.
    if (exists && inPlaceReason_.empty() && geteuid() != 0 && existing.st_uid != geteuid())
        inPlaceReason_ = "its owner cannot be given to a new file";
    if (!inPlaceReason_.empty() && access(target_.c_str(), W_OK) != 0) {
        error = "cannot write there: " + ErrorWords(errno) + " (it is not replaced, since " + inPlaceReason_ + ")";
        return false;
    }
    return true;
}

bool OutputFile::keepOwner(const struct stat& existing)
{
    struct stat made{};
    if (fstat(fd_, &made) != 0)
        return false;
    if (made.st_uid == existing.st_uid && made.st_gid == existing.st_gid)
        return true;
    return fchown(fd_, existing.st_uid, existing.st_gid) == 0;
}

bool OutputFile::create(std::string& error)
{
    if (kind_ == Kind::Stream || kind_ == Kind::Direct) {
        if (isatty(target_fd_) == 1) {
            error = kTerminalWords;
            return false;
        }
        fd_ = kind_ == Kind::Direct ? target_fd_ : AnonymousFile(TemporaryFolder(), error);
        return fd_ >= 0;
    }
    struct stat existing{};
    bool exists = false;
    if (!examine(error, existing, exists, true) || !admits(existing, exists, error))
        return false;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A FIFO or a device is written into, as other tools do; a FIFO is
        // opened when its bytes are ready, since opening it waits for a
        // reader.
        kind_ = Kind::InPlace;
        if (!S_ISFIFO(existing.st_mode)) {
            target_fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (target_fd_ < 0) {
                error = "cannot write there: " + ErrorWords(errno);
                return false;
            }
            ownsTargetFd_ = true;
            if (isatty(target_fd_) == 1 || !ClearNonBlocking(target_fd_)) {
                error = kTerminalWords;
                return false;
            }
        }
        fd_ = AnonymousFile(TemporaryFolder(), error);
        return fd_ >= 0;
    }
    // The temporary file gets the mode the replaced file had, or the one a
    // new file would get, when it is put in place (a read-only mode would
    // stop the writing).
    mode_ = exists ? existing.st_mode & 07777 : NewFileMode();
    if (!exists)
        return createTemporary(error);
    const std::string folder = FolderOf(target_);
    const bool folderWritable = faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    inPlaceReason_ = InPlaceReason(existing, folderWritable);
    if (inPlaceReason_.empty()) {
        if (!createTemporary(error))
            return false;
        if (!keepOwner(existing))
            inPlaceReason_ = "its owner cannot be given to a new file";
    }
    if (inPlaceReason_.empty()) {
        replacesFile_ = true;
        return true;
    }
    // Written into, as cp does: the finished output waits in a copy (the
    // temporary file already made, else an unnamed one beside the file or
    // in $TMPDIR).
    kind_ = Kind::CopyIn;
    if (access(target_.c_str(), W_OK) != 0) {
        error = "cannot write there: " + ErrorWords(errno) + " (it is not replaced, since " + inPlaceReason_ + ")";
        return false;
    }
    if (fd_ < 0)
        fd_ = AnonymousFile(folderWritable ? folder : TemporaryFolder(), error);
    return fd_ >= 0;
}

bool OutputFile::createTemporary(std::string& error)
{
    const std::string folder = FolderOf(target_);
    fd_ = UnnamedFile(folder);
    if (fd_ >= 0)
        return true;
    // ".NAME.tmp-XXXXXX", unless that would be longer than the folder takes
    // a name: any legal output name must stay legal.
    const auto slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const long nameMax = pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::string suffix = ".tmp-XXXXXX";
    std::string temporaryName = "." + name + ".tmp-";
    if (nameMax > 0 && temporaryName.size() + 6 > static_cast<std::size_t>(nameMax))
        temporaryName = ".targa-host.tmp-";
    fd_ = NamedTemporary(dir + temporaryName, temporary_);
    if (fd_ < 0) {
        temporary_.clear();
        error = "cannot create a file there: " + ErrorWords(errno);
        return false;
    }
    return true;
}

bool OutputFile::place(std::string& error)
{
    if (fd_ < 0) {
        error = "the file was not created";
        return false;
    }
    if (kind_ == Kind::Stream || kind_ == Kind::Direct)
        return true;
    if (kind_ == Kind::CopyIn) {
        target_fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (target_fd_ < 0) {
            error = "cannot write there: " + ErrorWords(errno);
            return false;
        }
        ownsTargetFd_ = true;
        return true;
    }
    if (kind_ == Kind::InPlace) {
        if (target_fd_ >= 0)
            return true;
        // A FIFO takes a writer only once it has a reader: waited for, as
        // long as nothing interrupts.
        for (;;) {
            target_fd_ = open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (target_fd_ >= 0)
                break;
            if (errno != ENXIO && errno != EINTR) {
                error = "cannot write there: " + ErrorWords(errno);
                return false;
            }
            if (!PauseUnlessInterrupted(20)) {
                error = "interrupted";
                return false;
            }
        }
        ownsTargetFd_ = true;
        if (!ClearNonBlocking(target_fd_)) {
            error = "cannot write there: " + ErrorWords(errno);
            return false;
        }
        return true;
    }
    fchmod(fd_, mode_);
    // A file replaced is lost if the new data are not on the disk before
    // the new name is: synced first (a new file costs nothing to lose).
    if (replacesFile_ && !Sync(fd_)) {
        error = "cannot write the file: " + ErrorWords(errno);
        return false;
    }
    if (policy_.noClobber) {
        // A file that appeared meanwhile is still kept: a link replaces
        // nothing.
        const bool linked = temporary_.empty() ? LinkUnnamed(fd_, target_) : link(temporary_.c_str(), target_.c_str()) == 0;
        if (!linked) {
            error = errno == EEXIST ? kNoClobberWords : "cannot put the finished file in place: " + ErrorWords(errno);
            return false;
        }
        placed_ = target_;
        return true;
    }
    if (!temporary_.empty()) {
        placed_ = temporary_;
        return true;
    }
    const auto slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    const long nameMax = pathconf(FolderOf(target_).c_str(), _PC_NAME_MAX);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporaryName = "." + name + ".tmp-" + RandomLetters();
        if (nameMax > 0 && temporaryName.size() > static_cast<std::size_t>(nameMax))
            temporaryName = ".targa-host.tmp-" + RandomLetters();
        const std::string candidate = dir + temporaryName;
        Tell(FileStep::Temporary, candidate);
        if (LinkUnnamed(fd_, candidate)) {
            placed_ = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    error = "cannot put the finished file in place: " + ErrorWords(errno);
    return false;
}

bool OutputFile::finish(std::string& error)
{
    if (kind_ == Kind::Direct) {
        fd_ = -1;
        return true;
    }
    if (kind_ == Kind::CopyIn) {
        // From here until the end of the copy the file is neither the old
        // one nor the new one.
        Tell(FileStep::WritingInPlace, target_);
        incomplete_ = true;
        struct stat st{};
        bool copied = fstat(fd_, &st) == 0 && CopyInto(fd_, target_fd_, error);
        if (copied && ftruncate(target_fd_, st.st_size) != 0) {
            error = "cannot write: " + ErrorWords(errno);
            copied = false;
        }
        if (copied && !Sync(target_fd_)) {
            error = "cannot write: " + ErrorWords(errno);
            copied = false;
        }
        if (close(target_fd_) != 0 && copied) {
            error = "cannot write: " + ErrorWords(errno);
            copied = false;
        }
        target_fd_ = -1;
        ownsTargetFd_ = false;
        if (!copied)
            return false;
        incomplete_ = false;
        Tell(FileStep::Done, target_);
    } else if (kind_ != Kind::Replaced) {
        const bool copied = CopyInto(fd_, target_fd_, error);
        if (ownsTargetFd_ && close(target_fd_) != 0 && copied) {
            error = "cannot write: " + ErrorWords(errno);
            target_fd_ = -1;
            return false;
        }
        if (ownsTargetFd_)
            target_fd_ = -1;
        ownsTargetFd_ = false;
        if (!copied)
            return false;
    } else if (placed_ == target_) {
        // Linked straight to its name (--no-clobber): the temporary name,
        // if any, goes.
        if (!temporary_.empty())
            unlink(temporary_.c_str());
    } else if (std::rename(placed_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename the finished file into place: " + ErrorWords(errno);
        return false;
    } else if (replacesFile_) {
        SyncFolder(FolderOf(target_));
    }
    if (kind_ == Kind::CopyIn && !temporary_.empty())
        unlink(temporary_.c_str());
    temporary_.clear();
    placed_.clear();
    close(fd_);
    fd_ = -1;
    return true;
}

void OutputFile::undo()
{
    if (!placed_.empty() && placed_ != temporary_)
        unlink(placed_.c_str());
    placed_.clear();
}

bool OutputFile::commit(std::string& error)
{
    return CommitAll({this}, error, nullptr);
}

void OutputFile::discard()
{
    undo();
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (fd_ >= 0 && kind_ != Kind::Direct)
        close(fd_);
    fd_ = -1;
    if (ownsTargetFd_ && target_fd_ >= 0)
        close(target_fd_);
    if (ownsTargetFd_)
        target_fd_ = -1;
    ownsTargetFd_ = false;
}

bool CommitAll(const std::vector<OutputFile*>& outputs, std::string& error, const OutputFile** failed)
{
    const auto fail = [&](const OutputFile* output) {
        for (OutputFile* o : outputs)
            o->undo();
        if (failed != nullptr)
            *failed = output;
        return false;
    };
    for (OutputFile* o : outputs)
        if (!o->place(error))
            return fail(o);
    // What is written into goes first: it cannot be taken back, and a
    // failure there still keeps every replaced file as it was.
    for (OutputFile* o : outputs)
        if (o->kind_ != OutputFile::Kind::Replaced && !o->finish(error))
            return fail(o);
    for (OutputFile* o : outputs)
        if (o->kind_ == OutputFile::Kind::Replaced && !o->finish(error))
            return fail(o);
    return true;
}

} // namespace host
