// Image files on the host side: PNG (through libpng) and the netpbm formats
// PAM, PPM and PGM, written from a Document and read into one.
#pragma once

#include <string>
#include <vector>

#include "host/document.h"

namespace host {

enum class ImageFormat { Unknown, Png, Pam, Ppm, Pgm, Tga };

// The format a path names by its extension, in any case: ".png", ".PAM", ...
ImageFormat FormatOfPath(const std::string& path);
// "PNG", "PAM", "PPM", "PGM", "TGA"; "unknown".
const char* FormatName(ImageFormat format);

// What a reader or writer had to change on the way (one line each, for the
// user), and what went wrong when it failed.
struct ImageReport {
    std::vector<std::string> notices;
    std::string error; // set when the call returns false
};

// Writes the document to path (created or truncated). PNG: gray, palette
// (the document's 256 colours), RGB or RGBA, 8 bits, 72 pixels per inch.
// PAM: GRAYSCALE, RGB or RGB_ALPHA, indexed images expanded through the
// palette. PPM: colour; gray and indexed images expanded, alpha dropped with
// a notice. PGM: grayscale images only.
bool WriteImage(const Document& document, ImageFormat format, const std::string& path, ImageReport& report);

// Reads a PNG, PAM, PPM or PGM file: gray becomes a grayscale image, a
// palette an indexed one (padded to 256 colours with black), RGB three
// channels, RGBA four, gray with alpha four (gray copied to red, green and
// blue). Samples of more than 8 bits are rounded to 8 with a notice; a
// transparent colour or palette transparency is dropped with a notice.
bool ReadImage(const std::string& path, ImageFormat format, Document& document, ImageReport& report);

// The largest width and height read: the plug-in's rows and columns are
// signed 16-bit.
constexpr int32_t kMaxImageSide = 32767;

// Format-specific halves (image_io_png.cpp, image_io_pnm.cpp).
bool WritePng(const Document& document, const std::string& path, ImageReport& report);
bool ReadPng(const std::string& path, Document& document, ImageReport& report);
bool WritePnm(const Document& document, ImageFormat format, const std::string& path, ImageReport& report);
bool ReadPnm(const std::string& path, Document& document, ImageReport& report);

} // namespace host
