/*
 * Holds what the fuzzers share: one plug-in module for the whole process, and a scratch file that
 * turns input bytes into an open file reference. A failed load or a finding aborts the process.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "toolbox_control.h"

namespace fuzzing {

ScratchFile::ScratchFile()
{
    const std::filesystem::path dir = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                           : std::filesystem::temp_directory_path();
    // The process id in the name keeps fuzzers running in parallel off each other's file.
    path_ = (dir / ("targa-fuzz-" + std::to_string(getpid()) + ".tga")).string();
}

ScratchFile::~ScratchFile()
{
    close();
    std::remove(path_.c_str());
}

int16_t ScratchFile::openWith(const uint8_t* data, size_t size)
{
    // The old reference must be released first, since ref_ is overwritten below.
    close();
    FILE* out = std::fopen(path_.c_str(), "wb");
    if (out == nullptr)
        return 0;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    // Standing first in the condition, fclose runs even after a short write.
    if (std::fclose(out) != 0 || !written)
        return 0;
    if (TBOpenFile(path_.c_str(), tbOpenRead, &ref_) != noErr)
        ref_ = 0;
    return ref_;
}

void ScratchFile::close()
{
    if (ref_ != 0)
        TBCloseFile(ref_);
    // Zero means closed, so a second close does nothing.
    ref_ = 0;
}

const host::PluginModule& Plugin()
{
    static host::PluginModule module;
    if (!module.loaded()) {
        std::string error;
        if (!module.load(TARGA_PLUGIN_MODULE, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }
    return module;
}

void Fail(const char* what, long value)
{
    std::fprintf(stderr, "fuzz finding: %s (%ld)\n", what, value);
    std::abort();
}

} // namespace fuzzing
