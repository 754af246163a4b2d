// What every command of targa-host says the same way: the one failure line,
// the line after an interruption, and notes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/image_io.h"
#include "host/session.h"

namespace cli {

// One failure line, "targa-host: FILE: WHAT", on stderr; returns 1.
int Fail(const std::string& file, const std::string& what);
// The line after Ctrl-C or SIGTERM, "nothing written"; returns 130 or 143.
int Interrupted();
// "targa-host: FILE: note: ..." for each notice.
void PrintNotices(const std::string& file, const std::vector<std::string>& notices);
void PrintNote(const std::string& file, const std::string& notice);
// --quiet: notes are not printed from then on.
void SetQuiet(bool quiet);
bool Quiet();

// What a file's first bytes say it is: PNG's signature, a netpbm magic
// number, else TGA (whose header has no magic number); Unknown when
// it cannot be read.
host::ImageFormat SniffFormat(const std::string& path);
// Why an input cannot be read, in the words every format shares ("No such
// file", "Is a directory", "Permission denied"); "" when it can be opened.
std::string InputProblem(const std::string& path);
// A TGA file that did not open, in words: the file's own problem in the
// words every format shares, a file that looks like another format, or an
// image past the size limit, each with the result code the plug-in (or the
// File Manager) gave.
std::string TgaOpenFailure(const std::string& path, const host::Outcome& outcome);

} // namespace cli
