// What every command of targa-host says the same way: the one failure line,
// the line after an interruption, and notes.
#pragma once

#include <string>
#include <vector>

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

} // namespace cli
