// The image formats the host knows, one row each: the names a user and a
// message give it, the extensions that name a file of it, what its first
// bytes look like, and how it is read and written. Every place that chooses
// by format (the command line's words and extensions, sniffing, the readers
// and writers, the help and the manual page) asks this table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace host {

class Document;
struct ImageReport;
class BandReader;
class BandWriter;

// Pbm (.pbm) and Pnm (.pnm, any of PBM, PGM and PPM) are read, never
// written; every netpbm format is read by its magic number, whatever the
// file's name says.
enum class ImageFormat { Unknown, Png, Pam, Ppm, Pgm, Pbm, Pnm, Tga };

// What an image is once read, known from its header before any pixel is
// decoded: the colour mode the host receives, the size, the channels.
struct ImageShape {
    int16_t mode = 0;
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t channels = 0;
};

struct FormatEntry {
    ImageFormat format;
    const char* name;  // how messages and the help call it: "PNG"
    const char* word;  // how --to and --from call it, and the extension a written file gets: "png"
    const char* extensions[3]; // what a file's name ends in, after the dot, in any case; null-ended
    // Whether a file's first count bytes are this format's; null: nothing
    // in them says so (PNM, which is any of three).
    bool (*sniff)(const uint8_t* bytes, std::size_t count);
    // Read on the host's side (null for TGA, which the plug-in reads): the
    // shape from the header alone (with the notices the full read gives),
    // and the whole image. fd is positionable and read from its start.
    bool (*readShape)(int fd, const std::string& name, ImageShape& shape, ImageReport& report);
    bool (*read)(int fd, const std::string& name, Document& document, ImageReport& report);
    // A reader that gives any band from its place in the file; null where
    // the image is decoded whole (PNG, whose rows are compressed as one).
    std::unique_ptr<BandReader> (*bandReader)();
    // A writer that takes bands in any order; null for a format read but not
    // written here, and for TGA. inOrder: the file is a stream, written
    // front to back (rows that come ahead of the rows written are held).
    std::unique_ptr<BandWriter> (*bandWriter)(bool inOrder);
    bool throughPlugin; // TGA: read and written by the plug-in
    // A writer of it can write a stream front to back as rows come (PNG and
    // the netpbm formats; the plug-in moves about in the TGA file it writes).
    bool streams;
    // Its files keep an alpha channel (PPM and PGM have none).
    bool alpha;

    bool readable() const { return throughPlugin || read != nullptr; }
    bool writable() const { return throughPlugin || bandWriter != nullptr; }
};

// Every format, in the order help texts list them.
const std::vector<FormatEntry>& Formats();
// The row of a format; null for Unknown.
const FormatEntry* FindFormat(ImageFormat format);

// The format a path names by its extension, in any case: ".png", ".PAM", ...
ImageFormat FormatOfPath(const std::string& path);
// The format --to and --from call word ("png", in any case); Unknown for
// any other word.
ImageFormat FormatOfWord(const std::string& word);
// "PNG", "PAM", "PPM", "PGM", "PBM", "PNM", "TGA"; "unknown".
const char* FormatName(ImageFormat format);
// The format whose first bytes a file's first count bytes are: PNG's
// signature, a netpbm magic number, or a header any TGA writer writes (TGA
// has no magic number, so this is the weakest test and made last); Unknown
// when none says so.
ImageFormat SniffFormat(const uint8_t* bytes, std::size_t count);
// The netpbm format whose magic number the count first bytes of a file
// begin with: PBM for P1 and P4, PGM for P2 and P5, PPM for P3 and P6, PAM
// for P7; Unknown for anything else.
ImageFormat NetpbmFormatOf(const uint8_t* bytes, std::size_t count);
// True for the netpbm formats, which are read by their magic number, each
// as any other: a .ppm that holds a PGM is read as the PGM it is.
bool IsNetpbm(ImageFormat format);

// Lists of the table for help texts: the words of the formats read or
// written ("tga", "png", ...) joined by separator, and their names joined
// in prose ("PNG, PAM, PPM and PGM"), TGA left out where tga is false.
std::string FormatWords(bool written, const char* separator);
std::string FormatNames(bool written, bool tga);
// The names of the formats written front to back to a stream, in prose.
std::string StreamedFormatNames();
// The extensions read or written, each with its dot, in prose: ".tga,
// .png, .pam, .ppm, .pgm, .pbm or .pnm".
std::string FormatExtensions(bool written);

} // namespace host
