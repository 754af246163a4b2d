// What goes through a pipe is staged in a private folder under $TMPDIR:
// standard input copied to a file (the plug-in moves about in the file it
// reads), a file then copied to standard output.
#pragma once

#include <string>
#include <vector>

namespace cli {

// How messages name standard input.
constexpr const char* kStdin = "standard input";

// The folder, made on first use and removed with everything in it.
class Staging {
public:
    Staging() = default;
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging();

    // A path for name in the folder; "" (with error set) when the folder
    // cannot be made.
    std::string file(const std::string& name, std::string& error);

private:
    std::string dir_;
    std::vector<std::string> names_;
};

// Copies everything from one descriptor to another; false with error set.
bool CopyAll(int from, int to, std::string& error);

// Copies standard input to a file in staging and gives its path; "" with
// error set when standard input is a terminal or cannot be copied, or
// (error empty) when an interruption stopped the copy.
std::string StageStandardInput(Staging& staging, std::string& error);

} // namespace cli
