// Pictures of the stand-in's screen as the tests read them back: snapshot
// PNG files and the pixels of a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// 0x00RRGGBB pixels, row by row.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int h, int v) const
    {
        return pixels[static_cast<size_t>(v) * static_cast<size_t>(width) + static_cast<size_t>(h)];
    }
};

// Reads a PNG file (a snapshot); false when it is missing or unreadable.
bool ReadPng(const std::string& path, Picture& out);

} // namespace testutil
