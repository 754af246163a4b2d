/*
 * Turns result codes, errno values and selector numbers into words for messages. Result codes are
 * searched for in one table, errno values go through a switch with strerror behind it, and
 * selectors index a list of names. Each of the three has a fallback for numbers it does not know,
 * so a caller gets a text for whatever it passes. The read and write failure texts put a prefix
 * before the errno words.
 */
#include "host/results.h"

#include <cerrno>
#include <cstring>

#include "host_interface.h"
#include "targa_host.h"

namespace host {

namespace {

struct Words {
    int16_t code;
    const char* text;
};

// The plug-in's own codes first, then the Toolbox codes it passes on
// unchanged (File Manager codes carry their classic names).
constexpr Words kWords[] = {
    {kErrUnsupported, "unsupported image type or depth"},
    {kErrBadFile, "malformed file"},
    {kErrEndOfData, "pixel data ends early"},
    {kErrCancelled, "cancelled"},
    {kErrNoMemory, "out of memory"},
    {dirFulErr, "directory full (dirFulErr)"},
    {dskFulErr, "disk full (dskFulErr)"},
    {ioErr, "I/O error (ioErr)"},
    {eofErr, "end of file (eofErr)"},
    {posErr, "position before the start of the file (posErr)"},
    {tmfoErr, "too many files open (tmfoErr)"},
    {fnfErr, "file not found (fnfErr)"},
    {wPrErr, "volume locked (wPrErr)"},
    {fLckdErr, "file locked (fLckdErr)"},
    {fBsyErr, "file busy (fBsyErr)"},
    {opWrErr, "file already open for writing (opWrErr)"},
    {paramErr, "bad parameter (paramErr)"},
    {rfNumErr, "bad file reference number (rfNumErr)"},
    {permErr, "permission denied (permErr)"},
    {wrPermErr, "no write permission (wrPermErr)"},
    {nilHandleErr, "no handle (nilHandleErr)"},
    {memWZErr, "not a live handle (memWZErr)"},
    {memSCErr, "negative size (memSCErr)"},
    {resNotFound, "resource not found (resNotFound)"},
};

} // namespace

std::string ResultWords(int16_t code)
{
    if (code == 0)
        return "no error";
    // The first match wins, so of two rows with the same code only the earlier would ever be
    // shown.
    for (const Words& w : kWords)
        if (w.code == code)
            return w.text;
    return "error " + std::to_string(code);
}

std::string ErrorWords(int error)
{
    switch (error) {
    case ENOENT:
        return "No such file";
    case EISDIR:
        return "Is a directory";
    case EACCES:
    case EPERM:
        return "Permission denied";
    // A used-up quota reads as a full disk: in both cases the file system has no more room to give
    // this writer.
    case ENOSPC:
    case EDQUOT:
        return "disk full (No space left on device)";
    default:
        return std::strerror(error);
    }
}

std::string ReadFailureWords(int error)
{
    return "cannot read the file: " + ErrorWords(error);
}

std::string WriteFailureWords(int error)
{
    return "cannot write the file: " + ErrorWords(error);
}

std::string EndsEarlyWords()
{
    return ResultWords(kErrEndOfData);
}

std::string SelectorName(short selector)
{
    // The selector is the index, so the names must stand in selector order from 0, with Write
    // Finish last at index 16. A new selector needs its name at the same position.
    static constexpr const char* kNames[] = {
        "About",           "Read Prepare",      "Read Start",       "Read Continue",  "Read Finish",
        "Options Prepare", "Options Start",     "Options Continue", "Options Finish", "Estimate Prepare",
        "Estimate Start",  "Estimate Continue", "Estimate Finish",  "Write Prepare",  "Write Start",
        "Write Continue",  "Write Finish"};
    if (selector >= 0 && selector <= kSelectorWriteFinish)
        return kNames[selector];
    return "selector " + std::to_string(selector);
}

} // namespace host
