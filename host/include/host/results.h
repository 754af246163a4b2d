// Result codes of the plug-in and the Toolbox, in words for the user.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// What a result code means, in words: "malformed file", "end of file
// (eofErr)", ...; an unknown code gives "error CODE".
std::string ResultWords(int16_t code);

// The name of a selector's step: "Read Start", "Write Continue", ...
std::string SelectorName(short selector);

} // namespace host
