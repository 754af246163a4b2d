// The one way the host writes a file, for every front end. The kernel
// looks the output up (its symbolic links, with the system's rules for
// them, fs.protected_symlinks among them, and its loops); a regular file (or
// a new one) is written into a temporary file in the folder of the file it
// names, unnamed where the file system allows, and put in place only when
// everything succeeded: an existing file's data synced before the rename
// and its folder after it (a crash leaves the old file or the new one),
// its owner, group and mode kept. Where replacing would change what the
// file is (more names than one, an owner the process cannot give, a folder
// it cannot write) the finished output is copied into the file in place,
// with a note, since that copy alone is not atomic. A FIFO or a device (and
// standard output) is written into, in place, once everything succeeded,
// from an unnamed copy. Every writer writes through the descriptor it is
// given, never by opening a path again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace host {

// How an existing file at the output's path is treated.
struct ReplacePolicy {
    bool noClobber = false;     // never replace (or write into) an existing file
    bool refuseReadOnly = true; // keep a read-only file
};

// Why a read-only file is kept (ReplacePolicy::refuseReadOnly).
constexpr const char* kReadOnlyWords = "Permission denied: the file is read-only";

// Told the name of each named file the output is about to make (a
// temporary file where the file system has no unnamed ones), and of each
// file it is about to write into in place, before it does: a process that
// watches this one (a batch's parent) can then remove what a process
// killed outright left, or say which file it left incomplete. Done is told
// once a file written into in place is whole again. nullptr: nobody is told.
enum class FileStep { Temporary, WritingInPlace, Done };
using FileStepListener = void (*)(FileStep step, const std::string& name);
void SetFileStepListener(FileStepListener listener);

// A file as the system knows it, whatever its names: device and inode.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;

    static FileIdentity Of(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }
    bool operator==(const FileIdentity& other) const
    {
        return known && other.known && device == other.device && inode == other.inode;
    }
};

class OutputFile {
public:
    // The file at path.
    explicit OutputFile(std::string path, ReplacePolicy policy = {});
    // An open descriptor (standard output), never closed; name is what
    // messages call it. Written into from a copy once everything succeeded,
    // or with direct, by the writers themselves, front to back as they write
    // (what they wrote then stays written, whatever follows).
    OutputFile(int descriptor, std::string name, bool direct = false);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Discards what was written unless it was committed.
    ~OutputFile();

    // Checks that the output may be written (policy, a folder, a terminal),
    // then makes the empty file the writers write into. False with error
    // set when the output may not be written or no file can be made.
    bool create(std::string& error);
    // The checks of create alone, nothing made: what a dry run does. False
    // with error set as create would set it.
    bool check(std::string& error);
    // Why the file will be written into in place rather than replaced
    // ("it has 2 names (hard links)"), known once created or checked; ""
    // when it is replaced, or is not a regular file.
    const std::string& inPlaceReason() const { return inPlaceReason_; }
    // True when committing was stopped while the file was being written
    // into in place: it is then neither the old file nor the new one.
    bool leftIncomplete() const { return incomplete_; }
    // The file to write, open for reading and writing, from its start; for a
    // direct output, the descriptor itself, written in order.
    int descriptor() const { return fd_; }
    bool direct() const { return kind_ == Kind::Direct; }
    // The folder of the copy that is written first, for an output written
    // into (a FIFO, a device, standard output); "" for one that is not.
    std::string copiedIn() const;
    const std::string& path() const { return path_; }
    // True when committing would replace or write into that file, a regular
    // one (after following symbolic links).
    bool writesInto(const FileIdentity& file) const { return file == existing_; }
    // Puts the file in place (see CommitAll).
    bool commit(std::string& error);
    void discard();

private:
    friend bool CommitAll(const std::vector<OutputFile*>& outputs, std::string& error, const OutputFile** failed);
    enum class Kind {
        Replaced, // a regular file, or none yet: replaced by the temporary file
        CopyIn,   // a regular file that replacing would change: copied into
        InPlace,  // a FIFO or a device at path: written into
        Stream,   // an open descriptor: written into
        Direct,   // an open descriptor: written by the writers themselves
    };
    bool examine(std::string& error, struct stat& existing, bool& exists, bool make);
    // False with error for an output that is refused whatever is then done
    // with it (a folder, an existing file under no-clobber, a read-only
    // regular file where that is refused); records a regular file's identity.
    bool admits(const struct stat& existing, bool exists, std::string& error);
    bool createTemporary(std::string& error);
    bool keepOwner(const struct stat& existing);
    bool place(std::string& error);
    bool finish(std::string& error);
    void undo();

    std::string path_;
    std::string target_; // path_, or the file a symbolic link at path_ leads to
    ReplacePolicy policy_;
    Kind kind_ = Kind::Replaced;
    FileIdentity existing_; // the file the output would replace or write into
    int fd_ = -1;           // the file the writers write
    std::string temporary_; // the temporary file's name, when it has one
    std::string placed_;    // the name place() gave it, which finish() moves onto the target
    int target_fd_ = -1;    // InPlace and Stream: where the bytes go
    bool ownsTargetFd_ = false;
    mode_t mode_ = 0644; // the finished file's permission bits
    bool replacesFile_ = false; // an existing regular file is replaced: synced
    std::string inPlaceReason_;
    bool incomplete_ = false;
};

// Commits every output, or as nearly none as the system allows: each is
// first linked under a temporary name in its folder (a file that may not be
// replaced straight to its name) and each FIFO or device opened, then the
// streamed outputs are written, and only then is each regular file renamed
// over its target. A failure removes what was placed so far and names, in
// failed, the output that could not be committed.
bool CommitAll(const std::vector<OutputFile*>& outputs, std::string& error, const OutputFile** failed);

// The folder a path is in ("." for a bare name).
std::string FolderOf(const std::string& path);

// The permission bits a new file gets from the process's umask, read
// without changing it (umask(2) would, for every thread at once).
mode_t NewFileMode();

// Reads the bits once, for this process and every process it forks from
// now on, which NewFileMode then answers without reading them again: for a
// program that never changes its umask and forks a process per file.
void KeepNewFileMode();

// $TMPDIR, or /tmp.
std::string TemporaryFolder();

// A new empty file in folder, open for reading and writing, with no name
// (O_TMPFILE, or a named file removed at once): nothing of it is left
// whatever ends the program. -1 with error set when none can be made.
int AnonymousFile(const std::string& folder, std::string& error);

// Copies the whole of from (read by position from its start) into to,
// waiting while to is a pipe that does not drain; false with error set, or
// when the program is interrupted.
bool CopyInto(int from, int to, std::string& error);

// Writes all of count bytes into fd at its offset, front to back: into a
// pipe or a socket PIPE_BUF bytes at a time once it is ready for them, so
// that a signal ends the wait for a reader that does not read. False with
// error set to the errno (EINTR once the program was interrupted).
bool WriteOut(int fd, const void* bytes, std::size_t count, int& error);

} // namespace host
