// An input opened once and read through that one descriptor for the whole
// run: the plug-in's file, the sniffing of its format, the description of
// it. The readers move about in what they read, so an input that cannot be
// positioned (a FIFO, a pipe, a device, standard input) is first copied to
// an unnamed temporary file, which is read instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/output_file.h"

namespace host {

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Opens the file at path for reading. False with error in the words
    // every format shares ("No such file", "Is a directory", "Permission
    // denied") and openErrno() set, or when the program was interrupted
    // while it waited (for a FIFO's writer, for the bytes of a pipe).
    bool open(const std::string& path, std::string& error);
    // Takes an open descriptor (standard input), which stays open; always
    // copied. A terminal is refused.
    bool take(int fd, std::string& error);

    // The descriptor to read, positionable, from its start.
    int descriptor() const { return fd_; }
    // The file that was named (a FIFO's own identity, not the copy's).
    const FileIdentity& identity() const { return identity_; }
    // The errno of a failed open; 0 otherwise.
    int openErrno() const { return openErrno_; }
    // After a failed open of an input that is copied first: the folder of
    // the copy ($TMPDIR) when writing the copy is what failed (the folder,
    // not the input, is at fault); "" otherwise.
    const std::string& copyFault() const { return copyFault_; }
    // Reads the whole file through, from its start: the errno of the first
    // read that fails, 0 when every byte can be read. For a failure that
    // may have come from a read the plug-in made, whose errno the File
    // Manager's code no longer carries.
    int readErrno() const;
    // Reads exactly count bytes at offset; false at the end or on an error.
    bool readAt(int64_t offset, void* into, std::size_t count) const;
    // The size of the file read, in bytes.
    int64_t size() const;

private:
    bool stage(int from, std::string& error);

    int fd_ = -1;
    bool owned_ = false;
    FileIdentity identity_;
    int openErrno_ = 0;
    std::string copyFault_;
};

// Reads the whole of the file at path, from its start to its end, in order
// (a FIFO or a device as well: nothing is copied first), waiting for a pipe
// where a signal ends the wait. False with error in the words every format
// shares. Throws std::bad_alloc when the bytes do not fit in memory.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);

} // namespace host
