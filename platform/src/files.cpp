// The File Manager of the stand-in: reference numbers over POSIX
// descriptors, with the classic result codes, and switches that make a
// chosen call fail or the disk fill up.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "toolbox_control.h"

namespace {

// The File Manager's offsets are signed 32-bit.
constexpr int64_t kMaxFileSize = INT32_MAX;

// A file open for reading only is read ahead in blocks of this size, so
// that the plug-in's small reads (a row each) cost a copy, not a system
// call; a read of a block or more goes straight into the caller's buffer.
constexpr int64_t kReadAheadBytes = int64_t{256} << 10;

struct OpenFile {
    int fd = -1;
    bool writable = false;
    // The file mark. Reads and writes go to it with pread/pwrite and never
    // move the descriptor's own offset, so positioning is no system call at
    // all: the sandbox a glycin loader runs in kills a process that calls
    // lseek, and a descriptor lent by a caller keeps its offset.
    int64_t mark = 0;
    // Bytes aheadStart onwards, read ahead of the mark (read-only files).
    // Left uninitialised: pread fills what it reads, so a small file's
    // open touches one page of the block, not all of them.
    std::unique_ptr<char[]> ahead;
    int64_t aheadStart = 0;
    int64_t aheadLength = 0;
};

struct Fault {
    int32_t failAt = 0; // call number that fails; 0 = none
    OSErr code = noErr;
};

struct FileTable {
    std::map<int16_t, OpenFile> files;
    int16_t nextRef = 1;
    int32_t calls[5] = {0, 0, 0, 0, 0};
    Fault faults[5];
    int64_t diskFullAt = -1;
};

FileTable& Table()
{
    static FileTable table;
    return table;
}

OpenFile* Find(int16_t refNum)
{
    auto& files = Table().files;
    const auto it = files.find(refNum);
    return it == files.end() ? nullptr : &it->second;
}

// Counts a call of that kind and tells whether a switch makes it fail.
bool Faulted(int16_t kind, OSErr& code)
{
    FileTable& table = Table();
    ++table.calls[kind];
    Fault& fault = table.faults[kind];
    if (fault.failAt != 0 && table.calls[kind] == fault.failAt) {
        fault.failAt = 0;
        code = fault.code;
        return true;
    }
    return false;
}

OSErr ErrnoToOSErr(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return fnfErr;
    case EACCES:
    case EPERM:
    case EROFS:
        return wrPermErr;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return dskFulErr;
    case EMFILE:
    case ENFILE:
        return tmfoErr;
    default:
        return ioErr;
    }
}

int64_t Mark(const OpenFile& file)
{
    return file.mark;
}


int64_t EndOfFile(const OpenFile& file)
{
    struct stat st;
    return fstat(file.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Gives an open descriptor a reference number, after the refusals every
// open shares: a folder, a file past the File Manager's reach, a full table.
// The descriptor is closed when it is refused.
OSErr Register(int fd, bool writable, int16_t* refNum)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return paramErr;
    }
    if (static_cast<int64_t>(st.st_size) > kMaxFileSize) {
        close(fd);
        return paramErr;
    }
    FileTable& table = Table();
    if (table.files.size() >= static_cast<size_t>(INT16_MAX)) {
        close(fd);
        return tmfoErr;
    }
    while (table.nextRef <= 0 || table.files.count(table.nextRef) != 0)
        table.nextRef = static_cast<int16_t>(table.nextRef <= 0 ? 1 : table.nextRef + 1);
    const int16_t ref = table.nextRef++;
    OpenFile file;
    file.fd = fd;
    file.writable = writable;
    table.files[ref] = std::move(file);
    *refNum = ref;
    return noErr;
}

} // namespace

extern "C" {

OSErr TBOpenFile(const char* path, int16_t mode, int16_t* refNum)
{
    *refNum = 0;
    int flags = 0;
    switch (mode) {
    case tbOpenRead:
        flags = O_RDONLY;
        break;
    case tbOpenReadWrite:
        flags = O_RDWR;
        break;
    case tbOpenCreate:
        flags = O_RDWR | O_CREAT | O_TRUNC;
        break;
    default:
        return paramErr;
    }
    const int fd = open(path, flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        // A file that exists but may not be read is a permission error at
        // open, not a write-permission one.
        if (mode == tbOpenRead && (error == EACCES || error == EPERM))
            return permErr;
        return ErrnoToOSErr(error);
    }
    return Register(fd, mode != tbOpenRead, refNum);
}

OSErr TBOpenFileDescriptor(int fd, int16_t mode, int16_t* refNum)
{
    *refNum = 0;
    if (mode != tbOpenRead && mode != tbOpenReadWrite)
        return paramErr;
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return errno == EBADF ? static_cast<OSErr>(rfNumErr) : ErrnoToOSErr(errno);
    // The mark starts at the file's start, wherever the descriptor was. A
    // descriptor that cannot be read at an offset (a pipe, a socket, a
    // terminal) is refused: an empty read at offset 0 tells which.
    char probe = 0;
    if (pread(own, &probe, 0, 0) < 0) {
        close(own);
        return paramErr;
    }
    return Register(own, mode != tbOpenRead, refNum);
}

OSErr TBResultOfErrno(int error)
{
    return ErrnoToOSErr(error);
}

OSErr TBCloseFile(int16_t refNum)
{
    OpenFile* file = Find(refNum);
    if (file == nullptr)
        return rfNumErr;
    const int rc = close(file->fd);
    Table().files.erase(refNum);
    return rc == 0 ? noErr : ioErr;
}

OSErr FSRead(int16_t refNum, int32_t* count, void* buffer)
{
    const int32_t wanted = *count;
    *count = 0;
    OSErr code = noErr;
    if (Faulted(tbFaultRead, code))
        return code;
    OpenFile* file = Find(refNum);
    if (file == nullptr)
        return rfNumErr;
    if (wanted < 0)
        return paramErr;
    char* out = static_cast<char*>(buffer);
    int32_t got = 0;
    while (got < wanted) {
        const int64_t at = file->mark + got;
        const int64_t left = wanted - got;
        if (at >= file->aheadStart && at < file->aheadStart + file->aheadLength) {
            const int64_t take = std::min(left, file->aheadStart + file->aheadLength - at);
            std::memcpy(out + got, file->ahead.get() + (at - file->aheadStart), static_cast<size_t>(take));
            got += static_cast<int32_t>(take);
            continue;
        }
        // A short read fills the read-ahead block, which the next turn
        // serves; a long one goes straight into the caller's buffer.
        const bool readAhead = !file->writable && left < kReadAheadBytes;
        if (readAhead) {
            if (!file->ahead)
                file->ahead.reset(new char[static_cast<size_t>(kReadAheadBytes)]);
            file->aheadLength = 0;
        }
        char* into = readAhead ? file->ahead.get() : out + got;
        const size_t size = readAhead ? static_cast<size_t>(kReadAheadBytes) : static_cast<size_t>(left);
        const ssize_t n = pread(file->fd, into, size, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            file->mark += got;
            *count = got;
            return ioErr;
        }
        if (n == 0)
            break;
        if (readAhead) {
            file->aheadStart = at;
            file->aheadLength = n;
        } else {
            got += static_cast<int32_t>(n);
        }
    }
    file->mark += got;
    *count = got;
    return got < wanted ? eofErr : noErr;
}

OSErr FSWrite(int16_t refNum, int32_t* count, const void* buffer)
{
    const int32_t wanted = *count;
    *count = 0;
    OSErr code = noErr;
    if (Faulted(tbFaultWrite, code))
        return code;
    OpenFile* file = Find(refNum);
    if (file == nullptr)
        return rfNumErr;
    if (wanted < 0)
        return paramErr;
    if (!file->writable)
        return wrPermErr;

    // The bytes that fit below the disk's limit (and below the File
    // Manager's 32-bit reach) are written; the rest fails as a full disk.
    const int64_t mark = Mark(*file);
    int64_t limit = kMaxFileSize;
    const int64_t diskFullAt = Table().diskFullAt;
    if (diskFullAt >= 0 && diskFullAt < limit)
        limit = diskFullAt;
    int32_t allowed = wanted;
    if (mark + wanted > limit)
        allowed = static_cast<int32_t>(mark >= limit ? 0 : limit - mark);

    const char* in = static_cast<const char*>(buffer);
    int32_t put = 0;
    while (put < allowed) {
        const ssize_t n = pwrite(file->fd, in + put, static_cast<size_t>(allowed - put),
                                 static_cast<off_t>(mark + put));
        if (n < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            file->mark += put;
            *count = put;
            return ErrnoToOSErr(error);
        }
        put += static_cast<int32_t>(n);
    }
    file->mark += put;
    *count = put;
    return put < wanted ? dskFulErr : noErr;
}

OSErr SetFPos(int16_t refNum, int16_t posMode, int32_t posOffset)
{
    OSErr code = noErr;
    if (Faulted(tbFaultSetFPos, code))
        return code;
    OpenFile* file = Find(refNum);
    if (file == nullptr)
        return rfNumErr;
    const int64_t eof = EndOfFile(*file);
    if (eof < 0)
        return ioErr;
    int64_t target = 0;
    switch (posMode) {
    case fsAtMark:
        return noErr;
    case fsFromStart:
        target = posOffset;
        break;
    case fsFromLEOF:
        target = eof + posOffset;
        break;
    case fsFromMark:
        target = Mark(*file) + posOffset;
        break;
    default:
        return paramErr;
    }
    if (target < 0)
        return posErr;
    // Past the end: the mark stops at the end of the file.
    if (target > eof) {
        file->mark = eof;
        return eofErr;
    }
    file->mark = target;
    return noErr;
}

OSErr GetFPos(int16_t refNum, int32_t* position)
{
    OpenFile* file = Find(refNum);
    if (file == nullptr)
        return rfNumErr;
    const int64_t mark = Mark(*file);
    if (mark < 0)
        return ioErr;
    *position = static_cast<int32_t>(mark);
    return noErr;
}

OSErr GetEOF(int16_t refNum, int32_t* logEOF)
{
    OSErr code = noErr;
    if (Faulted(tbFaultGetEOF, code))
        return code;
    OpenFile* file = Find(refNum);
    if (file == nullptr)
        return rfNumErr;
    const int64_t eof = EndOfFile(*file);
    if (eof < 0)
        return ioErr;
    if (eof > kMaxFileSize)
        return ioErr;
    *logEOF = static_cast<int32_t>(eof);
    return noErr;
}

void TBFailNthFileCall(int16_t kind, int32_t n, OSErr code)
{
    FileTable& table = Table();
    if (kind < tbFaultRead || kind > tbFaultGetEOF)
        return;
    table.faults[kind].failAt = n > 0 ? table.calls[kind] + n : 0;
    table.faults[kind].code = code;
}

void TBSetDiskFullAt(int32_t limit)
{
    Table().diskFullAt = limit;
}

void TBClearFileFaults(void)
{
    FileTable& table = Table();
    for (Fault& fault : table.faults)
        fault = Fault{};
    table.diskFullAt = -1;
}

int32_t TBFileCallCount(int16_t kind)
{
    return kind >= tbFaultRead && kind <= tbFaultGetEOF ? Table().calls[kind] : 0;
}

} // extern "C"
