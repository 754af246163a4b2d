#include "staging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "output_file.h"
#include "progress.h"

namespace cli {

Staging::~Staging()
{
    if (dir_.empty())
        return;
    for (const std::string& name : names_)
        std::remove((dir_ + "/" + name).c_str());
    rmdir(dir_.c_str());
}

std::string Staging::file(const std::string& name, std::string& error)
{
    if (dir_.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/targa-host-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) {
            error = "cannot make a temporary folder in " + pattern.substr(0, pattern.rfind('/')) + ": " +
                    ErrnoWords(errno);
            return "";
        }
        dir_ = buffer.data();
    }
    names_.push_back(name);
    return dir_ + "/" + name;
}

bool CopyAll(int from, int to, std::string& error)
{
    std::vector<char> chunk(1 << 16);
    for (;;) {
        const ssize_t n = read(from, chunk.data(), chunk.size());
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR && !InterruptGuard::interrupted())
                continue;
            error = "cannot read: " + ErrnoWords(errno);
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(to, chunk.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR && !InterruptGuard::interrupted())
                    continue;
                error = "cannot write: " + ErrnoWords(errno);
                return false;
            }
            done += w;
        }
    }
}

std::string StageStandardInput(Staging& staging, std::string& error)
{
    if (isatty(STDIN_FILENO) == 1) {
        error = "is a terminal; pipe or redirect a file into it";
        return "";
    }
    const std::string path = staging.file("stdin", error);
    if (path.empty())
        return "";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        error = "cannot make a temporary file: " + ErrnoWords(errno);
        return "";
    }
    const bool copied = CopyAll(STDIN_FILENO, fd, error);
    if (close(fd) != 0 && copied)
        error = "cannot write the copy: " + ErrnoWords(errno);
    if (InterruptGuard::interrupted()) {
        error.clear();
        return "";
    }
    if (!copied || !error.empty()) {
        if (error.empty())
            error = "cannot copy to a temporary file";
        return "";
    }
    return path;
}

} // namespace cli
