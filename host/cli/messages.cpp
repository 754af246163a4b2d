#include "messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "progress.h"

namespace cli {

int Fail(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "targa-host: %s: %s\n", file.c_str(), what.c_str());
    return 1;
}

int Interrupted()
{
    const int status = InterruptGuard::exitStatus();
    std::fputs(status == kExitTerminated ? "targa-host: terminated; nothing written\n"
               : status == kExitInterrupted ? "targa-host: interrupted; nothing written\n"
                                            : "targa-host: hung up; nothing written\n",
               stderr);
    return status;
}

namespace {
bool gQuiet = false;
} // namespace

void SetQuiet(bool quiet)
{
    gQuiet = quiet;
}

bool Quiet()
{
    return gQuiet;
}

void PrintNote(const std::string& file, const std::string& notice)
{
    if (gQuiet)
        return;
    std::fprintf(stderr, "targa-host: %s: note: %s\n", file.c_str(), notice.c_str());
}

void PrintNotices(const std::string& file, const std::vector<std::string>& notices)
{
    for (const std::string& notice : notices)
        PrintNote(file, notice);
}

// What a file's first bytes say it is: PNG's signature, a netpbm magic
// number, else TGA (whose header has no magic number).
host::ImageFormat SniffFormat(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return host::ImageFormat::Unknown;
    unsigned char b[8] = {};
    const std::size_t n = std::fread(b, 1, sizeof(b), f);
    std::fclose(f);
    if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return host::ImageFormat::Png;
    if (const host::ImageFormat netpbm = host::NetpbmFormatOf(b, n); netpbm != host::ImageFormat::Unknown)
        return netpbm;
    return host::ImageFormat::Tga;
}

// Why an input cannot be read, in the words every format shares ("No such
// file", "Is a directory", "Permission denied"); "" when it can be opened.
std::string InputProblem(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return ErrnoWords(errno);
    struct stat st{};
    const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return directory ? ErrnoWords(EISDIR) : std::string();
}

namespace {

// The TGA header's width and height; false when the file is shorter than a
// header.
bool TgaSides(const std::string& path, int32_t& width, int32_t& height)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    unsigned char b[18] = {};
    const bool read = std::fread(b, 1, sizeof(b), f) == sizeof(b);
    std::fclose(f);
    width = b[12] | (b[13] << 8);
    height = b[14] | (b[15] << 8);
    return read;
}

} // namespace

// A TGA input that did not open, in words: the file's own problem in the
// words every format shares, a file that looks like another format, or an
// image past the size limit, each with the result code the plug-in (or the
// File Manager) gave.
std::string TgaOpenFailure(const std::string& path, const host::Outcome& outcome)
{
    const std::string code = " (result " + std::to_string(outcome.code) + ")";
    if (outcome.selector == -1) {
        if (const std::string problem = InputProblem(path); !problem.empty())
            return problem + code;
        return outcome.describe();
    }
    const host::ImageFormat looks = SniffFormat(path);
    if (looks != host::ImageFormat::Tga && looks != host::ImageFormat::Unknown)
        return outcome.describe() + "; it looks like a " + host::FormatName(looks) + " file, not a TGA file";
    int32_t width = 0;
    int32_t height = 0;
    if (TgaSides(path, width, height) && (width > host::kMaxImageSide || height > host::kMaxImageSide))
        return host::TooLargeWords(width, height) + code;
    return outcome.describe();
}

} // namespace cli
