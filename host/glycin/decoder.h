/* The decoder of the glycin loader: a TGA file decoded in this process
 * through the plug-in and the host library, into memory its caller lends.
 * C linkage, for the loader's Rust side. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The image as the host's PAM holds it: 1 channel (gray), 3 (red, green,
 * blue: RGB and indexed images, each index looked up in the palette) or 4
 * (red, green, blue, alpha); 8-bit samples, rows top-down, width * channels
 * bytes each with no padding. */
typedef struct TargaGlycinShape {
    uint32_t width;
    uint32_t height;
    uint32_t channels;
} TargaGlycinShape;

/* Asked once, when the header has been read, for width * height * channels
 * bytes; returns NULL when it cannot give them (the decode then ends with a
 * memory error). The memory stays the caller's. */
typedef uint8_t* (*TargaGlycinPixels)(void* context, const TargaGlycinShape* shape);

/* Decodes the TGA file open as fd (a memory file or a regular file, read
 * from its start at offsets, never moved). Returns 0 when every row of the
 * image has been written into the memory pixels gave, else the plug-in's or
 * the host's nonzero result code, with what went wrong in words in message
 * (always terminated, cut to size). */
int32_t targa_glycin_decode(int fd, TargaGlycinPixels pixels, void* context, char* message, size_t size);

#ifdef __cplusplus
}
#endif
