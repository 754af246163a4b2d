// Result codes of the plug-in and the Toolbox, in words for the user.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// What a result code means, in words: "malformed file", "end of file
// (eofErr)", ...; an unknown code gives "error CODE".
std::string ResultWords(int16_t code);

// An errno value in the words every command and format uses: "No such
// file", "Is a directory", "Permission denied", "disk full (No space left
// on device)"; strerror's text for the rest.
std::string ErrorWords(int error);

// The words every format uses for a file it could not read or write ("cannot
// read the file: Input/output error", "cannot write the file: disk full (No
// space left on device)"), and for a file that ends before its pixels do
// ("pixel data ends early", as the plug-in's code says it).
std::string ReadFailureWords(int error);
std::string WriteFailureWords(int error);
std::string EndsEarlyWords();

// The name of a selector's step: "Read Start", "Write Continue", ...
std::string SelectorName(short selector);

} // namespace host
