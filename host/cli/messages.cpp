#include "messages.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "host/interrupts.h"
#include "targa_host.h"
#include "toolbox_control.h"
#include "widths.h"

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
    // A format the host reads itself when the bytes say so; the plug-in's
    // otherwise, whose header is the weakest sign.
    const host::FormatEntry* format = host::FindFormat(host::SniffFormat(b, n));
    return format != nullptr && !format->throughPlugin ? format->format : host::ImageFormat::Tga;
}

std::string OpenFailure(const host::InputFile& input, const std::string& error, bool tga)
{
    if (!tga || input.openErrno() == 0)
        return error;
    return error + " (result " + std::to_string(TBResultOfErrno(input.openErrno())) + ")";
}

std::string FormatHint(const host::InputFile& input, host::ImageFormat expected)
{
    uint8_t b[18] = {};
    const auto n = static_cast<std::size_t>(std::clamp<int64_t>(input.size(), 0, sizeof(b)));
    if (!input.readAt(0, b, n))
        return "";
    const host::ImageFormat looks = host::SniffFormat(b, n);
    // The netpbm formats are read as one: a .ppm that holds a PGM is fine.
    if (looks == host::ImageFormat::Unknown || looks == expected || (host::IsNetpbm(looks) && host::IsNetpbm(expected)))
        return "";
    return std::string("; it looks like a ") + host::FormatName(looks) + " file, not a " +
           (host::IsNetpbm(expected) ? "netpbm" : host::FormatName(expected)) + " file";
}

namespace {

// A failure that may have come from a read the plug-in made through the
// File Manager, which gives its own code, not the system's words.
bool MayBeARead(const host::Outcome& outcome)
{
    const bool reading = outcome.selector == kSelectorReadPrepare || outcome.selector == kSelectorReadStart ||
                         outcome.selector == kSelectorReadContinue;
    return reading && (outcome.code == kErrBadFile || outcome.code == kErrEndOfData || outcome.code == ioErr ||
                       outcome.code == eofErr) && outcome.detail.empty();
}

} // namespace

// A TGA input that did not open, in words: a read that failed, a file that
// looks like another format, an image past the size limit or too wide for
// the plug-in's rows, each with the result code the plug-in (or the File
// Manager) gave.
std::string TgaOpenFailure(const host::InputFile& input, const host::Outcome& outcome)
{
    if (outcome.selector == -1)
        return outcome.describe();
    const std::string where =
        " (result " + std::to_string(outcome.code) + " at " + host::SelectorName(outcome.selector) + ")";
    if (MayBeARead(outcome))
        if (const int error = input.readErrno(); error != 0)
            return host::ReadFailureWords(error) + where;
    if (const std::string hint = FormatHint(input, host::ImageFormat::Tga); !hint.empty())
        return outcome.describe() + hint;
    unsigned char b[18] = {};
    if (!input.readAt(0, b, sizeof(b)) || outcome.code != kErrBadFile)
        return outcome.describe();
    const int32_t width = b[12] | (b[13] << 8);
    const int32_t height = b[14] | (b[15] << 8);
    if (width > host::kMaxImageSide || height > host::kMaxImageSide)
        return host::TooLargeWords(width, height) + " (result " + std::to_string(outcome.code) + ")";
    const int depth = b[16];
    const bool runLength = (b[2] & 8) != 0;
    if (depth > 0 && width > WidestRead(depth, runLength))
        return "an image " + std::to_string(width) + " pixels wide at " + std::to_string(depth) + " bits per pixel" +
               (runLength ? ", run-length encoded," : "") + " is too wide to be read: " + WidestReadWords() + where;
    return outcome.describe();
}

} // namespace cli
