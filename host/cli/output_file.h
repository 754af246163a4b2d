// An output file written under a temporary name beside its final path and
// renamed over it only when everything succeeded; otherwise removed.
#pragma once

#include <string>

namespace cli {

class OutputFile {
public:
    explicit OutputFile(std::string path);
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~OutputFile();

    // Reserves a fresh temporary name in OUT's directory; false (with error
    // set) when that directory cannot take a file.
    bool create(std::string& error);
    const std::string& temporaryPath() const { return temporary_; }
    const std::string& path() const { return path_; }
    // Renames the temporary file over the final path.
    bool commit(std::string& error);
    void discard();

private:
    std::string path_;
    std::string temporary_;
};

} // namespace cli
