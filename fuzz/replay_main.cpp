// Replays inputs through a fuzzer's LLVMFuzzerTestOneInput without libFuzzer:
// each argument is a file, or a folder whose files are replayed in name order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Resolved at link time, so each replay program is tied to the one fuzzer it is linked with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Returns 1 for a file that cannot be opened, which main adds to its failures.
int ReplayFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
            // Directory iteration has no specified order; sorting makes each run replay the same
            // sequence.
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                failures += ReplayFile(file);
                ++replayed;
            }
        } else {
            failures += ReplayFile(arg);
            ++replayed;
        }
    }
    std::printf("replayed %d inputs\n", replayed);
    // Replaying nothing counts as failure, so a missing argument or an empty folder cannot pass as
    // success.
    return failures == 0 && replayed > 0 ? 0 : 1;
}
