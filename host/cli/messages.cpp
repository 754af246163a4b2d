#include "messages.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "host/interrupts.h"
#include "toolbox_control.h"

namespace cli {

int Fail(const std::string& file, const std::string& what)
{
    std::fprintf(stderr, "targa-host: %s: %s\n", file.c_str(), what.c_str());
    return 1;
}

int Interrupted()
{
    const char* what = nullptr;
    switch (host::InterruptSignal()) {
    case SIGINT:
        what = "interrupted";
        break;
    case SIGTERM:
        what = "terminated";
        break;
    case SIGHUP:
        what = "hung up";
        break;
    default:
        break;
    }
    if (what != nullptr)
        std::fprintf(stderr, "targa-host: %s; nothing written\n", what);
    return host::InterruptExitStatus();
}

int RunGuarded(const std::function<int()>& work)
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        std::fputs("targa-host: out of memory; nothing written\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "targa-host: %s; nothing written\n", e.what());
    } catch (...) {
        std::fputs("targa-host: an unexpected error; nothing written\n", stderr);
    }
    return 1;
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
host::ImageFormat SniffFormat(const host::InputFile& input)
{
    unsigned char b[8] = {};
    const auto n = static_cast<std::size_t>(std::clamp<int64_t>(input.size(), 0, sizeof(b)));
    if (!input.readAt(0, b, n))
        return host::ImageFormat::Tga;
    const host::ImageFormat format = host::SniffFormat(b, n);
    return format == host::ImageFormat::Png || host::IsNetpbm(format) ? format : host::ImageFormat::Tga;
}

std::string OpenFailure(const host::InputFile& input, const std::string& error, bool tga)
{
    if (!tga || input.openErrno() == 0)
        return error;
    return error + " (result " + std::to_string(TBResultOfErrno(input.openErrno())) + ")";
}

// A TGA input that did not open, in words: a file that looks like another
// format, or an image past the size limit, each with the result code the
// plug-in (or the File Manager) gave.
std::string TgaOpenFailure(const host::InputFile& input, const host::Outcome& outcome)
{
    const std::string code = " (result " + std::to_string(outcome.code) + ")";
    if (outcome.selector == -1)
        return outcome.describe();
    const host::ImageFormat looks = SniffFormat(input);
    if (looks != host::ImageFormat::Tga)
        return outcome.describe() + "; it looks like a " + host::FormatName(looks) + " file, not a TGA file";
    unsigned char b[18] = {};
    if (input.readAt(0, b, sizeof(b))) {
        const int32_t width = b[12] | (b[13] << 8);
        const int32_t height = b[14] | (b[15] << 8);
        if (width > host::kMaxImageSide || height > host::kMaxImageSide)
            return host::TooLargeWords(width, height) + code;
    }
    return outcome.describe();
}

} // namespace cli
