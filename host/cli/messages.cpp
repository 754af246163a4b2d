#include "messages.h"

#include <cstdio>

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

} // namespace cli
