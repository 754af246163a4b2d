// The sample MANIFEST (../shared/tga-samples/MANIFEST): for each real-world
// file, what opening it must give.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testutil {

struct SampleEntry {
    std::string path; // relative to TARGA_SAMPLES_DIR
    std::string mode; // gray, indexed, rgb, rgba, error; "unparsable" for a bad line
    int32_t width = 0;
    int32_t height = 0;
    std::string sha256; // of the PAM raster
    int32_t errorCode = 0;

    bool opens() const { return mode != "error" && mode != "unparsable"; }
    std::string fullPath() const;
};

// Every entry, in MANIFEST order; read at run time.
std::vector<SampleEntry> LoadManifest();
std::vector<SampleEntry> LoadManifestOpening();

// gtest: test names from paths, and the path when a case is printed.
std::string SampleTestName(const SampleEntry& entry);
void PrintTo(const SampleEntry& entry, std::ostream* os);

} // namespace testutil
