// What every command of targa-host says the same way: the one failure line,
// the line after an interruption, and notes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/image_io.h"
#include "host/input_file.h"
#include "host/session.h"

namespace cli {

// How messages name standard input and standard output.
constexpr const char* kStdin = "standard input";
constexpr const char* kStdout = "standard output";

// One failure line, "targa-host: FILE: WHAT", on stderr; returns 1.
int Fail(const std::string& file, const std::string& what);
// The line after an interruption, "interrupted; nothing written" (none
// after SIGPIPE: a reader that went away ends a filter quietly); returns
// 128 + the signal. main then ends the program by the signal itself.
int Interrupted();
// Runs work, and turns an exception that escapes it into one line on
// stderr and status 1 (the objects it unwinds clean up after themselves).
int RunGuarded(const std::function<int()>& work);
// "targa-host: FILE: note: ..." for each notice.
void PrintNotices(const std::string& file, const std::vector<std::string>& notices);
void PrintNote(const std::string& file, const std::string& notice);
// --quiet: notes are not printed from then on.
void SetQuiet(bool quiet);
bool Quiet();

// What a file's first bytes say it is: PNG's signature, a netpbm magic
// number, else TGA (whose header has no magic number).
host::ImageFormat SniffFormat(const host::InputFile& input);
// "; it looks like a PNG file, not a TGA file" when the input's first bytes
// say it is another format than expected; "" when they say nothing else.
std::string FormatHint(const host::InputFile& input, host::ImageFormat expected);
// A TGA file that did not open, in words: a read that failed (in the
// system's words), a file that looks like another format, an image past the
// size limit or too wide for the rows the plug-in reads, each with the
// result code the plug-in (or the File Manager) gave.
std::string TgaOpenFailure(const host::InputFile& input, const host::Outcome& outcome);
// An input that could not be opened, in the words every format shares; for
// a TGA input with the File Manager's code for it, as the plug-in's own
// failures carry theirs: "No such file (result -43)".
std::string OpenFailure(const host::InputFile& input, const std::string& error, bool tga);

} // namespace cli
