// Writes one of the benchmarks' 4096 x 4096 files, for whole-process
// comparisons: make_tga KIND photo|flat raw|rle bottomup|topdown OUT.tga,
// KIND one of gray8, indexed8, rgb16, rgb24, rgb32.

#include <cstdio>
#include <string>

#include "tga_maker.h"

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: make_tga KIND photo|flat raw|rle bottomup|topdown OUT.tga\n");
        return 2;
    }
    bench::FileShape shape;
    const std::string kind = argv[1];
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
    shape.content = std::string(argv[2]) == "flat" ? bench::Content::Flat : bench::Content::Photo;
    shape.rle = std::string(argv[3]) == "rle";
    shape.topDown = std::string(argv[4]) == "topdown";
    if (!bench::WriteFile(argv[5], bench::MakeTga(shape))) {
        std::perror(argv[5]);
        return 1;
    }
    return 0;
}
