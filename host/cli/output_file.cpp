#include "output_file.h"

#include "host/results.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cli {

namespace {

// Follows a chain of symbolic links to the file they lead to (which need
// not exist yet); path itself when it is no link. Gives up after as many
// links as the system follows.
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

} // namespace

std::string ErrnoWords(int error)
{
    return host::ErrorWords(error);
}

std::string FolderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

OutputFile::OutputFile(std::string path, ReplacePolicy policy) : path_(std::move(path)), policy_(policy) {}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::create(std::string& error)
{
    target_ = LinkTarget(path_);
    struct stat existing{};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        error = "Is a directory";
        return false;
    }
    if (exists && policy_.noClobber) {
        error = "the file exists and --no-clobber keeps it";
        return false;
    }
    // Read-only by its mode even for a user whom access() lets write anyway.
    const bool readOnly = exists && ((existing.st_mode & 0222) == 0 || access(target_.c_str(), W_OK) != 0);
    if (readOnly && policy_.refuseReadOnly) {
        error = "Permission denied: the file is read-only (--force replaces it)";
        return false;
    }
    const auto slash = target_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // ".NAME.tmp-XXXXXX", unless that would be longer than the folder takes
    // a name: any legal output name must stay legal.
    const long nameMax = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const std::string suffix = ".tmp-XXXXXX";
    std::string temporaryName = "." + name + suffix;
    if (nameMax > 0 && temporaryName.size() > static_cast<std::size_t>(nameMax))
        temporaryName = ".targa-host" + suffix;
    std::string pattern = dir + temporaryName;
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) {
        error = "cannot create a file there: " + ErrnoWords(errno);
        return false;
    }
    // mkstemp makes the file private; it gets the mode the replaced file had,
    // or the one a new file would get, when it is put in place (a read-only
    // mode would stop the writing).
    if (exists) {
        mode_ = existing.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode_ = static_cast<mode_t>(0666 & ~mask);
    }
    close(fd);
    temporary_ = buffer.data();
    return true;
}

bool OutputFile::commit(std::string& error)
{
    chmod(temporary_.c_str(), mode_);
    if (policy_.noClobber) {
        // A file that appeared meanwhile is still kept: link refuses to
        // replace anything.
        if (link(temporary_.c_str(), target_.c_str()) != 0) {
            error = errno == EEXIST ? "the file exists and --no-clobber keeps it"
                                    : "cannot put the finished file in place: " + ErrnoWords(errno);
            discard();
            return false;
        }
        discard();
        return true;
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot rename the finished file into place: " + ErrnoWords(errno);
        discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::discard()
{
    if (!temporary_.empty()) {
        std::remove(temporary_.c_str());
        temporary_.clear();
    }
}

} // namespace cli
