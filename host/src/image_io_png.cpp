// PNG files through libpng. libpng reports errors by longjmp, so each setjmp
// sits in a function whose C++ objects all live in its caller's frame.

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/image_io.h"

namespace host {

namespace {

// 72 pixels per inch, in the pixels per metre that pHYs records.
constexpr png_uint_32 kPixelsPerMetre72 = 2835;

struct PngErrors {
    char message[256] = {};
    int warnings = 0;
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof(errors->message), "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp)
{
    ++static_cast<PngErrors*>(png_get_error_ptr(png))->warnings;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Everything the write needs, prepared before libpng runs.
struct PngPicture {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colorType = 0;
    png_color palette[256] = {};
    std::vector<png_bytep> rows;
};

bool RunPngWrite(FILE* file, PngPicture& picture, PngErrors& errors)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(errors.message, sizeof(errors.message), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, picture.width, picture.height, 8, picture.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (picture.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, picture.palette, 256);
    png_set_pHYs(png, info, kPixelsPerMetre72, kPixelsPerMetre72, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    png_write_image(png, picture.rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// What a read found, filled by RunPngRead.
struct PngRead {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colorType = 0;
    int bitDepth = 0;
    int channels = 0;
    bool transparency = false;
    int paletteSize = 0;
    png_color palette[256] = {};
    std::vector<uint8_t> pixels;
    std::vector<png_bytep> rows;
};

bool RunPngRead(FILE* file, PngRead& read, PngErrors& errors)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(errors.message, sizeof(errors.message), "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
    png_read_info(png, info);
    read.width = png_get_image_width(png, info);
    read.height = png_get_image_height(png, info);
    read.colorType = png_get_color_type(png, info);
    read.bitDepth = png_get_bit_depth(png, info);
    read.transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (read.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) != 0 && palette != nullptr) {
            read.paletteSize = count < 256 ? count : 256;
            std::memcpy(read.palette, palette, sizeof(png_color) * static_cast<std::size_t>(read.paletteSize));
        }
        png_set_packing(png);
    }
    if (read.bitDepth == 16)
        png_set_scale_16(png);
    if (read.colorType == PNG_COLOR_TYPE_GRAY && read.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    read.channels = png_get_channels(png, info);
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    try {
        read.pixels.resize(rowBytes * read.height);
        read.rows.resize(read.height);
    } catch (const std::bad_alloc&) {
        std::snprintf(errors.message, sizeof(errors.message), "not enough memory for %u x %u pixels", read.width,
                      read.height);
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    for (png_uint_32 y = 0; y < read.height; ++y)
        read.rows[y] = read.pixels.data() + rowBytes * y;
    png_read_image(png, read.rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

bool WritePng(const Document& document, const std::string& path, ImageReport& report)
{
    PngPicture picture;
    picture.width = static_cast<png_uint_32>(document.cols());
    picture.height = static_cast<png_uint_32>(document.rows());
    switch (document.colorMode()) {
    case modeGrayscale:
        picture.colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case modeIndexed:
        picture.colorType = PNG_COLOR_TYPE_PALETTE;
        for (int i = 0; i < 256; ++i)
            picture.palette[i] = png_color{document.red[static_cast<std::size_t>(i)],
                                           document.green[static_cast<std::size_t>(i)],
                                           document.blue[static_cast<std::size_t>(i)]};
        break;
    default:
        picture.colorType = document.channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        break;
    }
    // libpng takes row pointers to non-const bytes but only reads them.
    std::vector<uint8_t> pixels = document.pixels();
    picture.rows.resize(picture.height);
    for (png_uint_32 y = 0; y < picture.height; ++y)
        picture.rows[y] = pixels.data() + document.rowBytes() * y;

    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        report.error = std::string("cannot create the file: ") + std::strerror(errno);
        return false;
    }
    PngErrors errors;
    if (!RunPngWrite(file.get(), picture, errors)) {
        report.error = std::string("cannot write PNG: ") + errors.message;
        return false;
    }
    const bool flushed = std::fflush(file.get()) == 0 && std::ferror(file.get()) == 0;
    if (std::fclose(file.release()) != 0 || !flushed) {
        report.error = std::string("cannot write the file: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, Document& document, ImageReport& report)
{
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        report.error = std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    auto read = std::make_unique<PngRead>();
    PngErrors errors;
    if (!RunPngRead(file.get(), *read, errors)) {
        report.error = std::string("not a readable PNG file: ") + errors.message;
        return false;
    }
    const auto rows = static_cast<int32_t>(read->height);
    const auto cols = static_cast<int32_t>(read->width);
    if (read->bitDepth == 16)
        report.notices.push_back("16-bit samples rounded to 8 bits");
    if (read->transparency)
        report.notices.push_back(read->colorType == PNG_COLOR_TYPE_PALETTE ? "the palette's transparency dropped"
                                                                           : "the transparent colour dropped");
    const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
    const uint8_t* s = read->pixels.data();
    switch (read->colorType) {
    case PNG_COLOR_TYPE_GRAY:
        document.resize(modeGrayscale, rows, cols, 1);
        document.pixels() = std::move(read->pixels);
        break;
    case PNG_COLOR_TYPE_PALETTE:
        document.resize(modeIndexed, rows, cols, 1);
        document.pixels() = std::move(read->pixels);
        document.red.fill(0);
        document.green.fill(0);
        document.blue.fill(0);
        for (int i = 0; i < read->paletteSize; ++i) {
            const auto k = static_cast<std::size_t>(i);
            document.red[k] = read->palette[i].red;
            document.green[k] = read->palette[i].green;
            document.blue[k] = read->palette[i].blue;
        }
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: {
        document.resize(modeRGB, rows, cols, 4);
        uint8_t* t = document.pixels().data();
        for (std::size_t i = 0; i < count; ++i, s += 2, t += 4) {
            t[0] = t[1] = t[2] = s[0];
            t[3] = s[1];
        }
        break;
    }
    case PNG_COLOR_TYPE_RGB:
        document.resize(modeRGB, rows, cols, 3);
        document.pixels() = std::move(read->pixels);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        document.resize(modeRGB, rows, cols, 4);
        document.pixels() = std::move(read->pixels);
        break;
    default:
        report.error = "PNG colour type " + std::to_string(read->colorType) + " is not one this program reads";
        return false;
    }
    return true;
}

} // namespace host
