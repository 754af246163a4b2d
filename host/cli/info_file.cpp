// The sections of a TGA file that info reads itself, through the descriptor
// it opened: the header, the image ID, the TGA 2.0 footer and the extension
// area, with the places of the postage stamp and tables the area names.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "info.h"
#include "host/results.h"

namespace cli::info {

namespace {

uint16_t Word(const unsigned char* b)
{
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t DWord(const unsigned char* b)
{
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// True when all count bytes at offset were read; false when the file ends
// first (error empty) or a read fails (error set).
bool ReadAt(int fd, int64_t offset, unsigned char* to, std::size_t count, std::string& error)
{
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = pread(fd, to + done, count - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n == 0)
            return false;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = host::ReadFailureWords(errno);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A text field of the file: up to its first NUL.
std::string TextField(const unsigned char* b, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size && b[i] != 0; ++i)
        text.push_back(static_cast<char>(b[i]));
    return text;
}

// The TGA 2.0 extension area: 495 bytes, every field at a fixed offset.
constexpr int64_t kExtensionSize = 495;
constexpr std::size_t kAuthor = 2;           // 41 bytes of text
constexpr std::size_t kComments = 43;        // 4 lines of 81 bytes
constexpr std::size_t kDate = 367;           // month, day, year, hour, minute, second
constexpr std::size_t kJobName = 379;        // 41 bytes
constexpr std::size_t kJobTime = 420;        // hours, minutes, seconds
constexpr std::size_t kSoftware = 426;       // 41 bytes
constexpr std::size_t kVersion = 467;        // the version times 100, then a letter
constexpr std::size_t kKeyColor = 470;       // a 32-bit A:R:G:B value
constexpr std::size_t kAspectRatio = 474;    // numerator, denominator
constexpr std::size_t kGamma = 478;          // numerator, denominator
constexpr std::size_t kColorCorrection = 482; // offsets of the three tables, 0 = none
constexpr std::size_t kPostageStamp = 486;
constexpr std::size_t kScanLine = 490;
constexpr std::size_t kAttributesType = 494;

bool ReadExtension(int fd, int64_t offset, int64_t fileSize, Extension& e, std::string& error)
{
    unsigned char b[kExtensionSize];
    if (offset + kExtensionSize > fileSize || !ReadAt(fd, offset, b, sizeof(b), error) || Word(b) < kExtensionSize)
        return error.empty();
    e.readable = true;
    e.author = TextField(b + kAuthor, 41);
    std::vector<std::string> lines;
    for (std::size_t line = 0; line < 4; ++line)
        lines.push_back(TextField(b + kComments + 81 * line, 81));
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    for (std::size_t i = 0; i < lines.size(); ++i)
        e.comments += (i == 0 ? "" : "\n") + lines[i];

    const uint16_t month = Word(b + kDate), day = Word(b + kDate + 2), year = Word(b + kDate + 4);
    if (month != 0 || day != 0 || year != 0) {
        char date[64];
        std::snprintf(date, sizeof(date), "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, Word(b + kDate + 6),
                      Word(b + kDate + 8), Word(b + kDate + 10));
        e.date = date;
    }
    e.jobName = TextField(b + kJobName, 41);
    const uint16_t hours = Word(b + kJobTime), minutes = Word(b + kJobTime + 2), seconds = Word(b + kJobTime + 4);
    if (hours != 0 || minutes != 0 || seconds != 0) {
        char time[32];
        std::snprintf(time, sizeof(time), "%u:%02u:%02u", hours, minutes, seconds);
        e.jobTime = time;
    }
    e.software = TextField(b + kSoftware, 41);
    const uint16_t version = Word(b + kVersion);
    const char letter = static_cast<char>(b[kVersion + 2]);
    if (version != 0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%u.%02u", version / 100, version % 100);
        e.softwareVersion = text;
        if (letter != ' ' && letter != '\0')
            e.softwareVersion.push_back(letter);
    }
    e.keyColor = DWord(b + kKeyColor);
    e.aspectNumerator = Word(b + kAspectRatio);
    e.aspectDenominator = Word(b + kAspectRatio + 2);
    e.gammaNumerator = Word(b + kGamma);
    e.gammaDenominator = Word(b + kGamma + 2);
    e.colorCorrectionOffset = DWord(b + kColorCorrection);
    e.postageStampOffset = DWord(b + kPostageStamp);
    e.scanLineOffset = DWord(b + kScanLine);
    e.attributesType = b[kAttributesType];
    unsigned char stamp[2];
    if (e.postageStampOffset != 0 && ReadAt(fd, e.postageStampOffset, stamp, sizeof(stamp), error)) {
        e.stampWidth = stamp[0];
        e.stampHeight = stamp[1];
    }
    return error.empty();
}

// The sections the extension area places: the postage stamp (its two size
// bytes, then its pixels at the image's depth) and the two tables (the
// scan-line table holds one 32-bit offset per row).
void AddExtensionSections(const FileBytes& f, std::vector<Section>& sections)
{
    const Extension& e = f.extension;
    const Header& h = *f.header;
    const int64_t stampSize =
        e.stampWidth >= 0 ? 2 + int64_t{e.stampWidth} * e.stampHeight * ((h.pixelDepth + 7) / 8) : -1;
    const auto at = [&](uint32_t offset) { return e.readable && offset != 0 ? int64_t{offset} : -1; };
    sections.push_back({"postage stamp", at(e.postageStampOffset), stampSize});
    sections.push_back({"colour correction", at(e.colorCorrectionOffset), kColorCorrectionSize});
    sections.push_back({"scan-line table", at(e.scanLineOffset), ScanLineTableSize(h)});
}

} // namespace

bool ReadFileBytes(int fd, FileBytes& f, std::string& error)
{
    struct stat st{};
    if (fstat(fd, &st) != 0) {
        error = host::ErrorWords(errno);
        return false;
    }
    f.size = st.st_size;
    unsigned char b[kHeaderSize];
    if (!ReadAt(fd, 0, b, sizeof(b), error))
        return error.empty();
    f.header = Header{b[0], b[1], b[2], Word(b + 3), Word(b + 5), b[7], Word(b + 8), Word(b + 10), Word(b + 12),
                      Word(b + 14), b[16], b[17]};
    std::vector<unsigned char> id(b[0]);
    if (!id.empty() && ReadAt(fd, kHeaderSize, id.data(), id.size(), error))
        f.imageId.assign(id.begin(), id.end());
    unsigned char footer[kFooterSize];
    if (error.empty() && f.size >= kHeaderSize + kFooterSize &&
        ReadAt(fd, f.size - kFooterSize, footer, sizeof(footer), error) &&
        std::memcmp(footer + 8, "TRUEVISION-XFILE.\0", 18) == 0) {
        f.footer = true;
        f.extensionOffset = DWord(footer);
        f.directoryOffset = DWord(footer + 4);
        if (f.extensionOffset != 0)
            ReadExtension(fd, f.extensionOffset, f.size, f.extension, error);
    }
    return error.empty();
}

std::string NotATgaHeader(const FileBytes& f)
{
    if (f.footer)
        return "";
    const Header& h = *f.header;
    // The values Truevision assigned: colour-map types 0 and 1, image types
    // 0 (no image), 1 to 3, 9 to 11 (run-length) and 32, 33 (compressed
    // colour-mapped), at most 32 bits a pixel or a colour-map entry.
    if (h.colorMapType > 1)
        return "its colour-map type is " + std::to_string(h.colorMapType) + ", where a TGA file has 0 or 1";
    switch (h.imageType) {
    case 0: case 1: case 2: case 3: case 9: case 10: case 11: case 32: case 33:
        break;
    default:
        return "its image type is " + std::to_string(h.imageType) +
               ", where a TGA file has 0 to 3, 9 to 11, 32 or 33";
    }
    if (h.pixelDepth > 32)
        return "its pixel depth is " + std::to_string(h.pixelDepth) + " bits, where a TGA file has at most 32";
    if (h.colorMapType == 1 && h.colorMapEntryBits > 32)
        return "its colour-map entries are " + std::to_string(h.colorMapEntryBits) +
               " bits, where a TGA file has at most 32";
    return "";
}

std::vector<Section> RecordedSections(const FileBytes& f, const FileLayout& l)
{
    const Header& h = *f.header;
    std::vector<Section> sections = {{"header", 0, kHeaderSize},
                                     {"image ID", h.idLength > 0 ? kHeaderSize : -1, h.idLength},
                                     {"colour map", l.colorMapOffset, l.colorMapSize},
                                     {"pixel data", l.imageDataOffset, l.imageDataSize},
                                     {"developer directory", l.directoryOffset, l.directorySize},
                                     {"extension area", l.extensionOffset, l.extensionSize},
                                     {"footer", l.footerOffset, l.footerOffset >= 0 ? kFooterSize : 0}};
    AddExtensionSections(f, sections);
    return sections;
}

// The pixel data runs to the next section or the end of the file.
std::vector<Section> DeclaredSections(const FileBytes& f)
{
    const Header& h = *f.header;
    const int64_t mapSize = h.colorMapType != 0 ? int64_t{h.colorMapLength} * ((h.colorMapEntryBits + 7) / 8) : 0;
    const int64_t dataOffset = kHeaderSize + h.idLength + mapSize;
    const int64_t footerOffset = f.footer ? f.size - kFooterSize : -1;
    int64_t dataEnd = f.footer ? footerOffset : f.size;
    for (const int64_t next : {f.directoryOffset, f.extensionOffset})
        if (next > dataOffset && next < dataEnd)
            dataEnd = next;
    const int64_t extension = f.footer && f.extensionOffset != 0 ? f.extensionOffset : -1;
    const int64_t directory = f.footer && f.directoryOffset != 0 ? f.directoryOffset : -1;
    std::vector<Section> sections = {
        {"header", 0, kHeaderSize},
        {"image ID", h.idLength > 0 ? kHeaderSize : -1, h.idLength},
        {"colour map", h.colorMapType != 0 ? kHeaderSize + h.idLength : -1, mapSize},
        {"pixel data", dataOffset < f.size ? dataOffset : -1, dataEnd > dataOffset ? dataEnd - dataOffset : 0},
        {"developer directory", directory, -1},
        {"extension area", extension, extension >= 0 ? kExtensionSize : 0},
        {"footer", footerOffset, footerOffset >= 0 ? kFooterSize : 0}};
    AddExtensionSections(f, sections);
    return sections;
}

const char* TypeName(uint8_t imageType)
{
    switch (imageType & 7) {
    case 1:
        return "colour-mapped";
    case 2:
        return "true-colour";
    case 3:
        return "grayscale";
    default:
        return "unknown";
    }
}

const char* AttributesTypeName(uint8_t type)
{
    switch (type) {
    case 0:
        return "no alpha";
    case 1:
        return "undefined, may be ignored";
    case 2:
        return "undefined, to be kept";
    case 3:
        return "alpha";
    case 4:
        return "premultiplied alpha";
    default:
        return type < 128 ? "reserved" : "unassigned";
    }
}

} // namespace cli::info
