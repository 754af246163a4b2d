// The kind of TGA file an image was opened from, and how Overwrite writes
// that kind again: the plug-in writes uncompressed, bottom-up files (8-bit
// gray, 8-bit colour-mapped, 16-, 24- and 32-bit RGB); GIMP's own exporter
// writes run-length data, top-down rows and gray with alpha, but no 16-bit
// pixels; neither writes an image ID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter.h"

namespace gimpfront {

struct FileKind {
    int type = 0;      // the header's image type: 1, 2, 3, or 9, 10, 11 for run-length data
    int depth = 0;     // bits per pixel
    bool topDown = false;
    int idLength = 0;  // bytes of image ID
    ImageKind opened = ImageKind::Rgb; // the GIMP image it opened as

    bool runLength() const { return type >= 9; }
    int base() const { return type & 7; } // 1 colour-mapped, 2 true colour, 3 gray
};

// The kind of the file at path, from its header; none for a file shorter
// than one.
std::optional<FileKind> ReadFileKind(const std::string& path, ImageKind opened);
// As the parasite holds it, and back.
std::vector<uint8_t> EncodeFileKind(const FileKind& kind);
std::optional<FileKind> DecodeFileKind(const std::vector<uint8_t>& bytes);

// How an Overwrite writes the file's kind again.
struct KindPlan {
    bool gimps = false;  // GIMP's exporter, with these settings
    GimpsExport settings;
    int depth = 0;       // else the plug-in, at this depth (0 for gray and indexed)
    std::vector<std::string> notes; // what the person is told, once, on the terminal
};

// The plan for an image of this kind whose file was of that kind; none when
// the image is no longer of the kind it opened as (converted since), when
// the remembered kind no longer applies.
// gimpsWritesTopDown: whether GIMP's exporter keeps a top-down origin.
std::optional<KindPlan> PlanFileKind(const FileKind& kind, ImageKind image, bool hasResourceBlock,
                                     bool gimpsWritesTopDown);

// The widest image the plug-in writes at a depth (its rows go through a
// 65532-byte buffer, and no side may pass 30000 pixels).
int32_t WidestWritten(int depth);

} // namespace gimpfront
