/*
 * Decodes a PNG through libpng's simplified API into packed pixels; out is written only after the
 * whole image has decoded, so a failed read leaves it untouched.
 */
#include "picture.h"

#include <png.h>

namespace testutil {

bool ReadPng(const std::string& path, Picture& out)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return false;
    // Makes libpng convert any PNG to three bytes per pixel, which the i * 3 indexing below relies
    // on.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // Row stride 0 means rows packed without padding, top row first.
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.pixels.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    // Bytes 0x12, 0x34, 0x56 become 0x00123456.
    for (size_t i = 0; i < out.pixels.size(); ++i)
        out.pixels[i] = (uint32_t(rgb[i * 3]) << 16) | (uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
    return true;
}

} // namespace testutil
