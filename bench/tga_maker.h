// Test images for the benchmarks: photo-like content (smooth gradients with
// noise), flat content (large blocks of one colour), a screenshot (windows,
// title bars, lines of small glyphs with soft edges, on a shaded desktop)
// or noise (every sample at random), encoded as TGA files of every kind the
// plug-in opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Kind { Gray8, Indexed8, Rgb16, Rgb24, Rgb32 };
enum class Content { Photo, Flat, Screen, Noise };

struct FileShape {
    Kind kind = Kind::Rgb24;
    Content content = Content::Photo;
    bool rle = false;
    bool topDown = false;
    int32_t width = 4096;
    int32_t height = 4096;
};

// "gray8", "indexed8", "rgb16", "rgb24", "rgb32".
const char* KindName(Kind kind);
// Channels of the image as stb_image and the host's PAM raster give it: 1 for
// grayscale, 3 for colour-mapped, 16- and 24-bit, 4 for 32-bit.
int DecodedChannels(Kind kind);
// Channels of the host's document: 1 for grayscale and colour-mapped, 3 for
// 16- and 24-bit, 4 for 32-bit.
int DocumentChannels(Kind kind);

// The whole TGA file, header, colour map (colour-mapped files: 256 entries of
// 24 bits) and pixel data; run-length packets never cross a row.
std::vector<uint8_t> MakeTga(const FileShape& shape);

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace bench
