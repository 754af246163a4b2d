// How the host's PNG writer compresses: the zlib level, and how many threads
// filter and deflate the image data at once. The bytes of a file depend on
// the level and the piece size only, never on the number of threads, so a
// conversion gives the same file on any machine.
#pragma once

#include <cstddef>

namespace host {

// The level a PNG is written at unless asked otherwise: that of ImageMagick's
// default quality (75: level 7, adaptive filters), whose files it matches.
constexpr int kDefaultPngLevel = 7;

// The filtered image data is cut into pieces of this many bytes, each
// deflated on its own thread: large enough that a piece's own start costs
// next to nothing (each is primed with the 32 KiB before it), small enough
// that an image of a few megabytes keeps every core busy.
constexpr std::size_t kPngPieceBytes = std::size_t{256} << 10;

struct PngEncoding {
    int level = kDefaultPngLevel; // zlib's 0 (stored) to 9 (smallest)
    int threads = 0;              // at most; 0: one a processor this process may run on
    std::size_t pieceBytes = kPngPieceBytes;
    // An RGB or RGBA image written as gray, a palette or RGB where that
    // loses nothing, as the peers write it (png_colours.h); else as the
    // document is. The command line's conversions ask for it.
    bool reduceColours = false;
};

// The encoding every PNG written from now on in this process uses (the
// command line's --png-level, a batch child's share of the processors).
void SetPngEncoding(const PngEncoding& encoding);
PngEncoding CurrentPngEncoding();

// The processors this process may run on (its affinity, as taskset sets
// it), at least 1.
int UsableProcessors();

} // namespace host
