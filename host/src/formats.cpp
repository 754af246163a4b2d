/*
 * One table of image formats answers the questions asked here: which format a path, a word or a
 * file's first bytes mean, which functions read and write it, and which names go into messages.
 * The lookups and the lists walk the table from top to bottom, so row order settles the first
 * match and the order of names in prose. Content is sniffed in two stages, formats with a magic
 * number before the one recognised by plausible header fields.
 */
#include "host/formats.h"

#include <cctype>
#include <cstring>

#include "host/image_io.h"

namespace host {

namespace {

bool IsPng(const uint8_t* b, std::size_t n)
{
    // The length is tested first, so memcmp stays within the n bytes given.
    return n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0;
}

// TGA has no magic number: a header whose every field holds a value a TGA
// writer writes (an image type Truevision assigned to an image, a depth of
// 8, 15, 16, 24 or 32 bits, a colour map where the type needs one, a size)
// is as near as its first bytes come to saying so.
bool LooksLikeTga(const uint8_t* b, std::size_t n)
{
    // The fields below reach up to b[17], the last byte of the 18-byte header.
    if (n < 18)
        return false;
    const uint8_t mapType = b[1];
    const uint8_t type = b[2];
    const uint8_t mapEntryBits = b[7];
    // Sizes are stored low byte first: bytes 0x80 0x02 give 128 + 512 = 640.
    const int width = b[12] | (b[13] << 8);
    const int height = b[14] | (b[15] << 8);
    const uint8_t depth = b[16];
    const uint8_t alphaBits = b[17] & 0x0F;
    const bool imageType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    // Of the accepted types, 1 and 9 leave 1 under the mask; 2 and 10 leave 2, 3 and 11 leave 3. A
    // type such as 5 also leaves 1, but imageType has ruled it out.
    const bool mapped = (type & 3) == 1;
    const bool pixelDepth = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    // Without a map the type must not need one. A map of type 1 passes with any accepted type,
    // provided its entry size is known; any other map type fails.
    const bool map = mapType == 0 ? !mapped
                                  : mapType == 1 && (mapEntryBits == 15 || mapEntryBits == 16 || mapEntryBits == 24 ||
                                                     mapEntryBits == 32);
    return imageType && pixelDepth && map && width > 0 && height > 0 && alphaBits <= depth;
}

// The format is a template argument so that each instance is a plain function of bytes and count,
// which the table can hold as a sniffer.
template <ImageFormat kFormat>
bool IsNetpbmOf(const uint8_t* b, std::size_t n)
{
    return NetpbmFormatOf(b, n) == kFormat;
}

// The address of this function also marks a row as Netpbm: IsNetpbm compares against it, so a
// Netpbm row given another band reader would no longer count as one.
std::unique_ptr<BandReader> NetpbmReader()
{
    return std::make_unique<PnmBandReader>();
}

// The in-order hint goes unused, because PngBandWriter sorts its rows through RowsInOrder whatever
// order they come in.
std::unique_ptr<BandWriter> PngWriter(bool)
{
    return std::make_unique<PngBandWriter>();
}

template <ImageFormat kFormat>
std::unique_ptr<BandWriter> NetpbmWriter(bool inOrder)
{
    return std::make_unique<PnmBandWriter>(kFormat, inOrder);
}

std::string Lower(std::string text)
{
    // The cast to unsigned char matters: tolower is undefined for negative values, which a plain
    // char above 127 may be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "a, b and c" (or "a, b or c").
std::string InProse(const std::vector<std::string>& items, const char* last)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // For three items, i = 1 adds ", " and i = 2, the last, adds the closing word. A single
        // item gets no separator, and no items give an empty string.
        if (i > 0)
            text += i + 1 == items.size() ? std::string(" ") + last + " " : ", ";
        text += items[i];
    }
    return text;
}

// The pointers lead into the static table, so they outlive the returned vector. With tga false,
// formats that go through the plugin are left out.
std::vector<const FormatEntry*> Listed(bool written, bool tga)
{
    std::vector<const FormatEntry*> listed;
    for (const FormatEntry& f : Formats())
        if ((written ? f.writable() : f.readable()) && (tga || !f.throughPlugin))
            listed.push_back(&f);
    return listed;
}

} // namespace

// The table is built on the first call and is constant afterwards, so pointers to its rows stay
// valid. PNM has no sniffer: its files carry the magic number of one of the other Netpbm rows.
const std::vector<FormatEntry>& Formats()
{
    // TGA first: one side of every conversion is TGA.
    static const std::vector<FormatEntry> kFormats = {
        {ImageFormat::Tga, "TGA", "tga", {"tga", nullptr}, LooksLikeTga, nullptr, nullptr, nullptr, nullptr, true,
         false, true},
        {ImageFormat::Png, "PNG", "png", {"png", nullptr}, IsPng, ReadPngShape, ReadPng, nullptr, PngWriter, false,
         true, true},
        {ImageFormat::Pam, "PAM", "pam", {"pam", nullptr}, IsNetpbmOf<ImageFormat::Pam>, ReadPnmShape, ReadPnm,
         NetpbmReader, NetpbmWriter<ImageFormat::Pam>, false, true, true},
        {ImageFormat::Ppm, "PPM", "ppm", {"ppm", nullptr}, IsNetpbmOf<ImageFormat::Ppm>, ReadPnmShape, ReadPnm,
         NetpbmReader, NetpbmWriter<ImageFormat::Ppm>, false, true, false},
        {ImageFormat::Pgm, "PGM", "pgm", {"pgm", nullptr}, IsNetpbmOf<ImageFormat::Pgm>, ReadPnmShape, ReadPnm,
         NetpbmReader, NetpbmWriter<ImageFormat::Pgm>, false, true, false},
        {ImageFormat::Pbm, "PBM", "pbm", {"pbm", nullptr}, IsNetpbmOf<ImageFormat::Pbm>, ReadPnmShape, ReadPnm,
         NetpbmReader, nullptr, false, false, false},
        {ImageFormat::Pnm, "PNM", "pnm", {"pnm", nullptr}, nullptr, ReadPnmShape, ReadPnm, NetpbmReader, nullptr,
         false, false, false},
    };
    return kFormats;
}

// Gives null for a format without a row, Unknown among them, so callers test the result before
// using it.
const FormatEntry* FindFormat(ImageFormat format)
{
    for (const FormatEntry& f : Formats())
        if (f.format == format)
            return &f;
    return nullptr;
}

ImageFormat FormatOfPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: in "a.b/c" the dot is at 1 and the slash
    // at 3, so the path has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ImageFormat::Unknown;
    const std::string ext = Lower(path.substr(dot + 1));
    // Each extension list ends in a null pointer, which stops the inner loop; a new row needs one
    // too.
    for (const FormatEntry& f : Formats())
        for (const char* const* e = f.extensions; *e != nullptr; ++e)
            if (ext == *e)
                return f.format;
    return ImageFormat::Unknown;
}

// Only the argument is lowered, so the words in the table must be in lower case to match.
ImageFormat FormatOfWord(const std::string& word)
{
    const std::string lower = Lower(word);
    for (const FormatEntry& f : Formats())
        if (lower == f.word)
            return f.format;
    return ImageFormat::Unknown;
}

const char* FormatName(ImageFormat format)
{
    const FormatEntry* f = FindFormat(format);
    return f != nullptr ? f->name : "unknown";
}

ImageFormat SniffFormat(const uint8_t* bytes, std::size_t count)
{
    const FormatEntry* weakest = nullptr;
    for (const FormatEntry& f : Formats()) {
        if (f.sniff == nullptr)
            continue;
        // The plugin's format is set aside here although it stands first in the table, so that a
        // weak match on header fields cannot win over a magic number further down.
        if (f.throughPlugin)
            weakest = &f;
        else if (f.sniff(bytes, count))
            return f.format;
    }
    return weakest != nullptr && weakest->sniff(bytes, count) ? weakest->format : ImageFormat::Unknown;
}

ImageFormat NetpbmFormatOf(const uint8_t* bytes, std::size_t count)
{
    // Three bytes are the least that decide: the two of the magic number and the one after it.
    if (count < 3 || bytes[0] != 'P')
        return ImageFormat::Unknown;
    // The magic number is followed by whitespace, a comment or (P1 to P6,
    // whose next token is the width) a digit.
    const uint8_t next = bytes[2];
    const bool space = next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\v' || next == '\f' ||
                       next == '#';
    const bool digit = next >= '0' && next <= '9';
    switch (bytes[1]) {
    // The plain and the raw variant share one format, so P1 and P4 both give PBM.
    case '1':
    case '4':
        return space || digit ? ImageFormat::Pbm : ImageFormat::Unknown;
    case '2':
    case '5':
        return space || digit ? ImageFormat::Pgm : ImageFormat::Unknown;
    case '3':
    case '6':
        return space || digit ? ImageFormat::Ppm : ImageFormat::Unknown;
    case '7':
        // A digit does not do after P7: "P71" is unknown, while "P51" passes as PGM.
        return space ? ImageFormat::Pam : ImageFormat::Unknown;
    default:
        return ImageFormat::Unknown;
    }
}

bool IsNetpbm(ImageFormat format)
{
    const FormatEntry* f = FindFormat(format);
    return f != nullptr && f->bandReader == NetpbmReader;
}

std::string FormatWords(bool written, const char* separator)
{
    std::string words;
    for (const FormatEntry* f : Listed(written, true))
        words += (words.empty() ? "" : separator) + std::string(f->word);
    return words;
}

std::string FormatNames(bool written, bool tga)
{
    std::vector<std::string> names;
    for (const FormatEntry* f : Listed(written, tga))
        names.emplace_back(f->name);
    return InProse(names, "and");
}

std::string StreamedFormatNames()
{
    std::vector<std::string> names;
    for (const FormatEntry& f : Formats())
        if (f.streams)
            names.emplace_back(f.name);
    return InProse(names, "and");
}

// A format with several extensions contributes each of them, with its dot, in table order.
std::string FormatExtensions(bool written)
{
    std::vector<std::string> extensions;
    for (const FormatEntry* f : Listed(written, true))
        for (const char* const* e = f->extensions; *e != nullptr; ++e)
            extensions.push_back(std::string(".") + *e);
    return InProse(extensions, "or");
}

} // namespace host
