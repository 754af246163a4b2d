// An output file written under a temporary name beside its final path and
// renamed over it only when everything succeeded; otherwise removed.
#pragma once

#include <sys/types.h>

#include <string>

namespace cli {

// How an existing file at the output's path is treated.
struct ReplacePolicy {
    bool noClobber = false;      // -n: never replace an existing file
    bool refuseReadOnly = false; // keep a read-only file (unless --force)
};

class OutputFile {
public:
    explicit OutputFile(std::string path, ReplacePolicy policy = {});
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~OutputFile();

    // Checks that the output may be replaced, then reserves a fresh
    // temporary name beside it (beside a symbolic link's target, which is
    // what gets replaced) with the mode the finished file will have: an
    // existing file's permission bits, else a new file's. False (with error
    // set) when the output may not be replaced or its folder cannot take a
    // file.
    bool create(std::string& error);
    const std::string& temporaryPath() const { return temporary_; }
    const std::string& path() const { return path_; }
    // Renames the temporary file over the final path.
    bool commit(std::string& error);
    void discard();

private:
    std::string path_;
    std::string target_; // path_, or the file a symbolic link at path_ leads to
    ReplacePolicy policy_;
    std::string temporary_;
    mode_t mode_ = 0644; // the finished file's permission bits
};

// Plain words for an errno value, the same for every format: "No such
// file", "Is a directory", "Permission denied", "disk full (No space left
// on device)".
std::string ErrnoWords(int error);

// The folder a path is in ("." for a bare name).
std::string FolderOf(const std::string& path);

} // namespace cli
