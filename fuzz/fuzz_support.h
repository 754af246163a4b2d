// What the fuzzers share: a scratch file for the input bytes, and a plug-in
// call made the way the host makes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/plugin.h"
#include "host_interface.h"

namespace fuzzing {

// A file under /dev/shm (or the temporary directory) that holds one input at
// a time; reopened for every input so no state carries over.
class ScratchFile {
public:
    ScratchFile();
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's contents and opens it through the File Manager.
    // Returns the reference number, or 0 when it could not.
    int16_t openWith(const uint8_t* data, size_t size);
    void close();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int16_t ref_ = 0;
};

// The plug-in module (targa.so of this build), loaded with dlopen on first
// use as a host loads it; a module that does not load aborts the run.
const host::PluginModule& Plugin();

// Aborts with a message: a fuzzer's finding.
[[noreturn]] void Fail(const char* what, long value = 0);

} // namespace fuzzing
