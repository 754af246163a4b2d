#include "manifest.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace testutil {

std::string SampleEntry::fullPath() const
{
    return std::string(TARGA_SAMPLES_DIR) + "/" + path;
}

std::vector<SampleEntry> LoadManifest()
{
    std::vector<SampleEntry> entries;
    std::ifstream in(std::string(TARGA_SAMPLES_DIR) + "/MANIFEST");
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        SampleEntry e;
        if (!(fields >> e.path >> e.mode))
            continue;
        if (e.mode == "error")
            fields >> e.errorCode;
        else
            fields >> e.width >> e.height >> e.sha256;
        if (fields.fail())
            e.mode = "unparsable";
        entries.push_back(e);
    }
    return entries;
}

std::vector<SampleEntry> LoadManifestOpening()
{
    std::vector<SampleEntry> opening;
    for (const SampleEntry& e : LoadManifest())
        if (e.opens())
            opening.push_back(e);
    return opening;
}

std::string SampleTestName(const SampleEntry& entry)
{
    std::string name;
    for (char c : entry.path)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

void PrintTo(const SampleEntry& entry, std::ostream* os)
{
    *os << entry.path;
}

} // namespace testutil
