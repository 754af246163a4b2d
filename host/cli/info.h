// targa-host info: what it reads of a TGA file itself (info_file.cpp) and
// how it says it, as text, JSON or a line of named fields (info_print.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "targa_host.h"

namespace cli::info {

struct Header {
    uint8_t idLength;
    uint8_t colorMapType;
    uint8_t imageType;
    uint16_t colorMapFirst;
    uint16_t colorMapLength;
    uint8_t colorMapEntryBits;
    uint16_t xOrigin;
    uint16_t yOrigin;
    uint16_t width;
    uint16_t height;
    uint8_t pixelDepth;
    uint8_t descriptor;
};

// The TGA 2.0 extension area: who made the file, when and with what, and
// how its pixels are meant to be shown. Text is kept as the file's bytes
// (Latin-1); a field the file leaves unset is empty or zero.
struct Extension {
    bool readable = false;
    std::string author;
    std::string comments; // its four lines joined with newlines, trailing empty ones dropped
    std::string date;     // "YYYY-MM-DD HH:MM:SS"
    std::string jobName;
    std::string jobTime;  // "H:MM:SS", the hours up to 65535
    std::string software;
    std::string softwareVersion; // "1.40a"
    uint32_t keyColor = 0;       // A:R:G:B, alpha in the top byte
    uint16_t aspectNumerator = 0;
    uint16_t aspectDenominator = 0; // 0: no pixel aspect ratio given
    uint16_t gammaNumerator = 0;
    uint16_t gammaDenominator = 0;  // 0: no gamma given
    uint32_t colorCorrectionOffset = 0; // 0: no table
    uint32_t postageStampOffset = 0;
    uint32_t scanLineOffset = 0;
    uint8_t attributesType = 0; // what the alpha bits hold
    // The postage stamp's size from its first two bytes; -1 when they lie
    // past the end of the file.
    int stampWidth = -1;
    int stampHeight = -1;
};

// The colour-correction table: 256 entries of four 16-bit components.
constexpr int64_t kColorCorrectionSize = 256 * 4 * 2;
// The scan-line table: a 32-bit offset for each row.
inline int64_t ScanLineTableSize(const Header& h)
{
    return int64_t{h.height} * 4;
}

// The bytes of a file info looks at: never the pixels.
struct FileBytes {
    int64_t size = -1; // -1 until the file is measured
    std::optional<Header> header;
    std::string imageId;
    bool footer = false; // a TGA 2.0 footer ends the file
    int64_t extensionOffset = 0;
    int64_t directoryOffset = 0;
    Extension extension;
};

// Reads them through fd, a file open for reading; a file shorter than a
// header leaves header empty. False with error set when a read fails.
bool ReadFileBytes(int fd, FileBytes& f, std::string& error);

// Why a header cannot be a TGA file's ("its colour-map type is 80, where a
// TGA file has 0 or 1"); "" when it could be one. A file with a TGA 2.0
// footer says what it is.
std::string NotATgaHeader(const FileBytes& f);

struct Section {
    const char* name;
    int64_t offset; // -1: absent
    int64_t size;   // -1: not known
};

// The sections as the plug-in recorded them for a file that opens, and the
// extension area's own (postage stamp, tables) as the area places them.
std::vector<Section> RecordedSections(const FileBytes& f, const FileLayout& layout);
// The sections as the header and footer place them, for a file that does
// not open.
std::vector<Section> DeclaredSections(const FileBytes& f);

// "colour-mapped", "true-colour", "grayscale" or "unknown".
const char* TypeName(uint8_t imageType);
// What an attributes type says the alpha bits hold: "no alpha", "alpha",
// "premultiplied alpha", ...
const char* AttributesTypeName(uint8_t type);

// All info knows of one file.
struct Description {
    std::string name; // as messages name it: the path given, or "standard input"
    FileBytes bytes;
    // The header is worth showing: the file opened, or its header could be
    // a TGA file's.
    bool describable = false;
    bool opens = false;
    std::string error; // why it does not open, or why --check failed
    bool checked = false;
    bool checkOk = false;
    std::optional<FileLayout> layout;
    int16_t mode = 0;
    int16_t channels = 0;
    int32_t blockSize = 0;
    int32_t rows = 0;
};

// The text description, many lines.
void PrintText(const Description& d);
// One JSON object on one line.
void PrintJson(const Description& d);

// A --format text: literal text and named fields in turn.
class Format {
public:
    // False with error set (naming the fields there are) when text names a
    // field that does not exist or is not well formed.
    bool parse(const std::string& text, std::string& error);
    void print(const Description& d) const;

private:
    struct Piece {
        std::string literal;
        int field = -1; // an index into the fields, or -1
    };
    std::vector<Piece> pieces_;
};

// What --one-line prints, as a --format text (a macro, so that the help
// quotes the very text).
#define TARGA_INFO_ONE_LINE_FORMAT \
    "%[file]: %[width] x %[height] %[typeName], %[pixelDepth] bits, compression %[compression], %[fileSize] bytes\\n"

} // namespace cli::info
