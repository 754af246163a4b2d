/*
 * Turns the text MANIFEST into SampleEntry records that tests can run over. LoadManifest rereads
 * the file on each call and reports trouble inside the returned entries; LoadManifestOpening
 * filters that result. Sample paths stay relative until fullPath joins them to the samples folder.
 */
#include "manifest.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace testutil {

std::string SamplePath(const std::string& relative)
{
    return std::string(TARGA_SAMPLES_DIR) + "/" + relative;
}

std::string SampleManifestPath()
{
    return TARGA_SAMPLES_MANIFEST;
}

std::string SampleEntry::fullPath() const
{
    return SamplePath(path);
}

namespace {

SampleEntry Unusable(const std::string& path, const std::string& problem)
{
    SampleEntry e;
    e.path = path;
    e.problem = problem;
    return e;
}

} // namespace

std::vector<SampleEntry> LoadManifest()
{
    const std::string manifest = SampleManifestPath();
    std::ifstream in(manifest);
    if (!in)
        return {Unusable(manifest, manifest + ": cannot be read")};
    std::vector<SampleEntry> entries;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // Without a '#', find gives npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        SampleEntry e;
        // Blank and comment-only lines yield no two words and add no entry.
        if (!(fields >> e.path >> e.mode))
            continue;
        if (e.mode == "error")
            fields >> e.errorCode;
        else
            fields >> e.width >> e.height >> e.sha256;
        // A missing or non-numeric field ends here: "a.tga rgb 200" sets width, then fails on
        // height.
        if (fields.fail())
            e.problem = manifest + ":" + std::to_string(number) + ": line for " + e.path + " does not parse";
        entries.push_back(e);
    }
    if (entries.empty())
        return {Unusable(manifest, manifest + ": lists no file")};
    return entries;
}

std::vector<SampleEntry> LoadManifestOpening()
{
    std::vector<SampleEntry> opening;
    for (const SampleEntry& e : LoadManifest())
        if (e.opens() || !e.problem.empty())
            opening.push_back(e);
    return opening;
}

std::string SampleTestName(const SampleEntry& entry)
{
    std::string name;
    // The cast keeps isalnum defined for negative chars. "a/b.tga" becomes "a_b_tga", so paths
    // differing only in punctuation share a name.
    for (char c : entry.path)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

void PrintTo(const SampleEntry& entry, std::ostream* os)
{
    *os << entry.path;
}

} // namespace testutil
