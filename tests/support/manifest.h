// The real-world corpus (tests/samples/files) and its MANIFEST
// (tests/samples/MANIFEST): for each file another program made, what opening
// it must give.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testutil {

struct SampleEntry {
    std::string path; // relative to the corpus folder
    std::string mode; // gray, indexed, rgb, rgba or error
    int32_t width = 0;
    int32_t height = 0;
    std::string sha256; // of the PAM raster
    int32_t errorCode = 0;
    // Why this entry cannot be used (a MANIFEST that cannot be read or holds
    // no entry, a line that does not parse); empty for a good entry. Such an
    // entry is kept in every list so the suite over it fails and says why,
    // instead of running no case.
    std::string problem;

    bool opens() const { return problem.empty() && mode != "error"; }
    std::string fullPath() const;
};

// The absolute path of a file of the corpus, given relative to its folder.
std::string SamplePath(const std::string& relative);
std::string SampleManifestPath();

// Every entry, in MANIFEST order; read at run time. Never empty: a MANIFEST
// that cannot be read gives one entry whose problem names it.
std::vector<SampleEntry> LoadManifest();
// The entries that open, and those with a problem.
std::vector<SampleEntry> LoadManifestOpening();

// gtest: test names from paths, and the path when a case is printed.
std::string SampleTestName(const SampleEntry& entry);
void PrintTo(const SampleEntry& entry, std::ostream* os);

} // namespace testutil
