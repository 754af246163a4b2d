/*
 * Records how a TGA file was laid out and decides how to write it that way again. Header bytes
 * become a FileKind, which can be turned into text and back for storage; the planner then checks
 * that record against the image's present kind and picks a writer, the plug-in at some depth or
 * GIMP's own exporter with settings. What the chosen writer cannot keep ends up in the plan's
 * notes. The functions share no state.
 */
#include "file_kind.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "targa_host.h"

namespace gimpfront {

std::optional<FileKind> ReadFileKind(const std::string& path, ImageKind opened)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    uint8_t header[18] = {};
    // A file shorter than 18 bytes gives a smaller count and a failed read gives -1; both fail the
    // comparison below, so no field is taken from the zeroed rest of the header.
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof header))
        return std::nullopt;
    FileKind kind;
    kind.idLength = header[0];
    kind.type = header[2];
    kind.depth = header[16];
    kind.topDown = (header[17] & 0x20) != 0;
    kind.opened = opened;
    return kind;
}

std::vector<uint8_t> EncodeFileKind(const FileKind& kind)
{
    // Five decimal numbers in the order DecodeFileKind reads them: a run-length, 24-bit, top-down
    // file without an image ID starts "10 24 1 0", then comes the ImageKind's number. Reordering
    // them would make stored records read wrongly.
    const std::string text = std::to_string(kind.type) + " " + std::to_string(kind.depth) + " " +
                             (kind.topDown ? "1" : "0") + " " + std::to_string(kind.idLength) + " " +
                             std::to_string(static_cast<int>(kind.opened));
    return {text.begin(), text.end()};
}

std::optional<FileKind> DecodeFileKind(const std::vector<uint8_t>& bytes)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    FileKind kind;
    int topDown = 0;
    int opened = 0;
    if (!(in >> kind.type >> kind.depth >> topDown >> kind.idLength >> opened))
        return std::nullopt;
    // Checked before the cast, so no number outside the range becomes an ImageKind; this relies on
    // RgbAlpha staying the last enumerator. Type and depth pass unchecked: PlanFileKind turns away
    // those it does not know.
    if (opened < 0 || opened > static_cast<int>(ImageKind::RgbAlpha))
        return std::nullopt;
    kind.topDown = topDown != 0;
    kind.opened = static_cast<ImageKind>(opened);
    return kind;
}

int32_t WidestWritten(int depth)
{
    // Rounds up to whole bytes, so 15 bits take 2. With a 65532-byte buffer, 24 bits allow 65532 /
    // 3 = 21844 pixels; 16 bits would allow 32766, which the side limit cuts to 30000.
    const int32_t bytes = (depth + 7) / 8;
    // Depth 0 comes to 0 bytes, which must not reach the division.
    if (bytes <= 0)
        return 0;
    const auto widest = static_cast<int32_t>(kMaxDataBuffer / static_cast<uint32_t>(bytes));
    return widest < kMaxDimension ? widest : kMaxDimension;
}

std::optional<KindPlan> PlanFileKind(const FileKind& kind, ImageKind image, bool hasResourceBlock,
                                     bool gimpsWritesTopDown)
{
    if (image != kind.opened)
        return std::nullopt;
    KindPlan plan;
    const bool eightBit = kind.depth == 8 && (kind.base() == 1 || kind.base() == 3);
    const bool rgb = kind.base() == 2 && (kind.depth == 15 || kind.depth == 16 || kind.depth == 24 || kind.depth == 32);
    const bool sixteen = rgb && kind.depth <= 16;
    if (!eightBit && !rgb && !(kind.base() == 3 && kind.depth == 16))
        return std::nullopt; // no kind either writer makes: the export goes on as any other
    // Top-down rows only GIMP's exporter writes, and not every GIMP's: where
    // it writes none, the origin is lost whoever writes the file.
    const bool topDown = kind.topDown && gimpsWritesTopDown;
    if (kind.topDown && !gimpsWritesTopDown)
        plan.notes.push_back("its rows are written bottom-up: this GIMP's own TGA exporter, run by a plug-in, writes "
                             "no other origin, and the Targa plug-in none");
    if ((eightBit || rgb) && !kind.runLength() && !topDown) {
        plan.depth = rgb ? (sixteen ? 16 : kind.depth) : 0;
    } else if (sixteen) {
        // GIMP's exporter has no 16-bit pixels, the plug-in no run-length
        // data or top-down rows: the depth is what a reader of such a file
        // relies on, so the plug-in keeps it.
        plan.depth = 16;
        plan.notes.push_back(std::string("written at 16 bits per pixel, uncompressed and bottom-up, by the Targa "
                                         "plug-in: the file was ") +
                             (kind.runLength() ? "run-length encoded" : "") +
                             (kind.runLength() && topDown ? " and " : "") + (topDown ? "top-down" : "") +
                             ", which only GIMP's own TGA exporter writes, and it has no 16-bit pixels");
    } else {
        plan.gimps = true;
        plan.settings.runLength = kind.runLength();
        plan.settings.topDown = topDown;
        // Never left empty: what gets here is 16-bit gray, or a layout the first branch turned
        // down for its run-length data or top-down rows.
        std::string what;
        if (kind.runLength())
            what = "run-length encoded";
        if (topDown)
            what += std::string(what.empty() ? "" : ", ") + "top-down";
        if (kind.base() == 3 && kind.depth == 16)
            what += std::string(what.empty() ? "" : ", ") + "gray with alpha";
        plan.notes.push_back("written by GIMP's own TGA exporter, as the file was: " + what +
                             ", which the Targa plug-in does not write");
        if (hasResourceBlock)
            plan.notes.push_back("the image-resource block is not written: GIMP's own TGA exporter has no place for "
                                 "it (the Targa plug-in writes it in a file it makes)");
    }
    if (kind.idLength > 0)
        plan.notes.push_back("the file's image ID (" + std::to_string(kind.idLength) +
                             " bytes) is not written: neither TGA writer keeps one");
    return plan;
}

} // namespace gimpfront
