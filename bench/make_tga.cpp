// Writes one of the benchmarks' files, 4096 x 4096 unless a size is given,
// for whole-process comparisons:
//   make_tga KIND photo|flat|screen|noise raw|rle bottomup|topdown OUT.tga [WIDTH HEIGHT]
// KIND one of gray8, indexed8, rgb16, rgb24, rgb32.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tga_maker.h"

// Exit status 2 means a refused argument, 1 a file that could not be written and 0 success. The
// output file is not touched until the checks on the arguments have passed.
int main(int argc, char** argv)
{
    if (argc != 6 && argc != 8) {
        std::fprintf(stderr, "usage: make_tga KIND photo|flat|screen|noise raw|rle bottomup|topdown OUT.tga [WIDTH HEIGHT]\n");
        return 2;
    }
    bench::FileShape shape;
    const std::string kind = argv[1];
    // Each kind is matched by the word KindName gives it, so a new Kind is accepted only once it
    // is listed here too.
    const bench::Kind kinds[] = {bench::Kind::Gray8, bench::Kind::Indexed8, bench::Kind::Rgb16, bench::Kind::Rgb24,
                                 bench::Kind::Rgb32};
    bool known = false;
    for (bench::Kind k : kinds)
        if (kind == bench::KindName(k)) {
            shape.kind = k;
            known = true;
        }
    if (!known) {
        std::fprintf(stderr, "make_tga: unknown kind '%s'\n", argv[1]);
        return 2;
    }
    const std::string content = argv[2];
    // Any word other than flat, screen or noise selects Photo.
    shape.content = content == "flat"     ? bench::Content::Flat
                    : content == "screen" ? bench::Content::Screen
                    : content == "noise"  ? bench::Content::Noise
                                          : bench::Content::Photo;
    shape.rle = std::string(argv[3]) == "rle";
    shape.topDown = std::string(argv[4]) == "topdown";
    if (argc == 8) {
        shape.width = std::atoi(argv[6]);
        shape.height = std::atoi(argv[7]);
        // atoi gives 0 for text that does not start with a number, and the lower bound refuses
        // that. The upper bound keeps a side within the two bytes the header has for it: 30000 is
        // 0x7530.
        if (shape.width < 1 || shape.width > 30000 || shape.height < 1 || shape.height > 30000) {
            std::fprintf(stderr, "make_tga: sides run from 1 to 30000\n");
            return 2;
        }
    }
    if (!bench::WriteFile(argv[5], bench::MakeTga(shape))) {
        std::perror(argv[5]);
        return 1;
    }
    return 0;
}
