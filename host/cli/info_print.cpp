// How info says what it found: the text description, one JSON object a
// line, or a --format text with named fields.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_interface.h"
#include "info.h"

namespace cli::info {

namespace {

// The file's text (Latin-1) for a terminal or a line of output: printable
// characters as UTF-8; the backslash, the double quote and control
// characters escaped as C writes them, so that a field stays on its line and
// within its quotes.
std::string Shown(const std::string& bytes)
{
    // Every byte of the result is printable ASCII or part of a UTF-8 pair. A NUL, which an image
    // ID may hold, becomes \x00, so callers can pass the result to printf as %s without cutting it
    // short.
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '\\') {
            out += "\\\\";
        } else if (u == '"') {
            out += "\\\"";
        } else if (u == '\n') {
            out += "\\n";
        } else if (u == '\t') {
            out += "\\t";
        } else if (u == '\r') {
            out += "\\r";
        } else if (u >= 0x20 && u < 0x7f) {
            // The backslash and the quote are printable too, so they must be tested before this
            // range.
            out.push_back(c);
        } else if (u >= 0xa0) {
            // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xe9 gives
            // 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
            out.push_back(static_cast<char>(0xc0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
        } else {
            // What remains is the control characters, 0x7f and 0x80 to 0x9f. The buffer holds the
            // backslash, the x, two digits and the NUL, so u must be the unsigned value: a
            // negative char would print more digits.
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

// The file's text as Unicode: each byte read as Latin-1, in UTF-8.
std::string Unicode(const std::string& bytes)
{
    // Nothing is escaped here, unlike in Shown: the JSON library escapes quotes and control
    // characters itself, and doing it twice would put literal backslashes into the value.
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xc0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3f)));
        }
    }
    return out;
}

// Words for the colour mode and channel count in a Description. Callers ask only when the file
// opens, since both stay 0 otherwise. Only RGB looks at channels; a mode not listed is given by
// its number.
std::string ModeWords(int16_t mode, int16_t channels)
{
    switch (mode) {
    case modeGrayscale:
        return "grayscale, 1 channel";
    case modeIndexed:
        return "indexed colour, 1 channel and a 256-colour palette";
    case modeRGB:
        return channels == 4 ? "RGB, 4 channels (red, green, blue, alpha)" : "RGB, 3 channels";
    default:
        return "mode " + std::to_string(mode);
    }
}

// Bit 8 of the image type marks run-length encoding: type 10 is 8 + 2, the run-length form of
// true-colour type 2. TypeName masks the same bit away.
std::string Compression(const Header& h)
{
    return (h.imageType & 8) != 0 ? "run-length encoded" : "none";
}

// Bits 0x20 and 0x10 of the descriptor give the row and column order. A descriptor of 0x28 reads
// "top-down, left to right"; its low four bits are the attribute bit count, shown separately.
std::string Orientation(const Header& h)
{
    return std::string((h.descriptor & 0x20) != 0 ? "top-down" : "bottom-up") + ", " +
           ((h.descriptor & 0x10) != 0 ? "right to left" : "left to right");
}

// The key colour as #RRGGBBAA; "" when the file gives none (0).
std::string KeyColor(const Extension& e)
{
    if (e.keyColor == 0)
        return "";
    char text[16];
    // The file's value has alpha in the top byte, so it is moved to the end: 0x80ff0000 gives
    // #ff000080. The zero padding keeps the text at nine characters.
    std::snprintf(text, sizeof(text), "#%06x%02x", e.keyColor & 0xffffffu, e.keyColor >> 24);
    return text;
}

// The ratio as the file writes it, not reduced: 2 and 2 give "2:2". A zero denominator means none
// was given and yields "".
std::string AspectRatio(const Extension& e)
{
    if (e.aspectDenominator == 0)
        return "";
    return std::to_string(e.aspectNumerator) + ":" + std::to_string(e.aspectDenominator);
}

// The denominator must not be 0; each caller tests it first, since 0 is how the file says that no
// gamma is given.
double Gamma(const Extension& e)
{
    return static_cast<double>(e.gammaNumerator) / e.gammaDenominator;
}

// Gamma to at most four significant digits, trailing zeros dropped: 22 over 10 gives "2.2". The
// JSON output takes the unrounded number from Gamma instead.
std::string GammaText(const Extension& e)
{
    if (e.gammaDenominator == 0)
        return "";
    char text[32];
    std::snprintf(text, sizeof(text), "%.4g", Gamma(e));
    return text;
}

// The stamp's size for --format, as "64x48". It is empty when there is no readable area, the area
// names no stamp, or the two size bytes could not be read and the width is still -1.
std::string StampSize(const Extension& e)
{
    if (!e.readable || e.postageStampOffset == 0 || e.stampWidth < 0)
        return "";
    return std::to_string(e.stampWidth) + "x" + std::to_string(e.stampHeight);
}

// The plug-in's recorded layout wins when there is one; otherwise the places are worked out from
// header and footer. Both ways dereference the header, so it must be present.
std::vector<Section> Sections(const Description& d)
{
    return d.layout ? RecordedSections(d.bytes, *d.layout) : DeclaredSections(d.bytes);
}

// One indented line with the label padded to 20 columns; the printf calls in PrintText repeat this
// layout and must change with it. The value is printed as it stands, so text from the file goes
// through Quoted.
void Row(const char* label, const std::string& value)
{
    std::printf("  %-20s %s\n", label, value.c_str());
}

void Quoted(const char* label, const std::string& text)
{
    Row(label, "\"" + Shown(text) + "\"");
}

// Prints the area's fields, leaving out those the file does not set. It is called only for a
// readable area, with the header present, because the scan-line table's size depends on the image
// height.
void PrintExtension(const FileBytes& f)
{
    const Extension& e = f.extension;
    std::printf("extension area\n");
    if (!e.author.empty())
        Quoted("author", e.author);
    // A line of the comments a row.
    const char* label = "comments";
    // The label is blanked after the first row, so the later comment lines sit under it. Using <=
    // lets a last line that is empty still be printed, and the test for empty comments keeps that
    // from giving a row when there are none.
    for (std::size_t start = 0; !e.comments.empty() && start <= e.comments.size(); label = "") {
        // Without a further newline find returns npos, which min turns into the text's length. For
        // "a", an empty line and "b" the starts are 0, 2 and 3, then 5, which is past the length
        // of 4 and ends the loop; the blank line in the middle keeps its row.
        const std::size_t end = std::min(e.comments.find('\n', start), e.comments.size());
        Quoted(label, e.comments.substr(start, end - start));
        start = end + 1;
    }
    if (!e.date.empty())
        Row("date", e.date);
    if (!e.jobName.empty())
        Quoted("job name", e.jobName);
    if (!e.jobTime.empty())
        Row("job time", e.jobTime);
    // Name and version share a row and either may be missing: "Paint" version 1.40a, the name
    // alone, or just version 1.40a.
    if (!e.software.empty() || !e.softwareVersion.empty()) {
        std::string software = e.software.empty() ? "" : "\"" + Shown(e.software) + "\"";
        if (!e.softwareVersion.empty())
            software += (software.empty() ? "version " : " version ") + e.softwareVersion;
        Row("software", software);
    }
    if (e.keyColor != 0) {
        const uint32_t k = e.keyColor;
        Row("key colour", KeyColor(e) + " (red " + std::to_string((k >> 16) & 0xff) + ", green " +
                              std::to_string((k >> 8) & 0xff) + ", blue " + std::to_string(k & 0xff) + ", alpha " +
                              std::to_string(k >> 24) + ")");
    }
    if (e.aspectDenominator != 0)
        Row("pixel aspect ratio", AspectRatio(e));
    if (e.gammaDenominator != 0)
        Row("gamma", GammaText(e));
    // Printed even when 0, because 0 is a meaning of its own here ("no alpha"), not a sign of an
    // unset field.
    Row("attributes type", std::to_string(e.attributesType) + " (" + AttributesTypeName(e.attributesType) + ")");
    if (e.postageStampOffset != 0)
        Row("postage stamp", e.stampWidth >= 0 ? std::to_string(e.stampWidth) + " x " +
                                                     std::to_string(e.stampHeight) + " pixels"
                                               : "its size lies past the end of the file");
    // A table the area names but the file cannot hold is said to be so.
    const auto fits = [&](uint32_t offset, int64_t size) { return int64_t{offset} + size <= f.size; };
    // The offset is widened to 64 bits before adding, so one near 4 GiB cannot wrap round and seem
    // to fit. The table takes 2048 bytes: in a file of 10000 bytes an offset of 7952 just fits,
    // 7953 does not.
    if (e.colorCorrectionOffset != 0)
        Row("colour correction",
            fits(e.colorCorrectionOffset, kColorCorrectionSize) ? "table present" : "table past the end of the file");
    if (e.scanLineOffset != 0)
        Row("scan-line table",
            fits(e.scanLineOffset, ScanLineTableSize(*f.header)) ? "present" : "past the end of the file");
}

// The extension area as a JSON object, for a readable area. Keys for unset fields are left out
// rather than written as null or empty; the attributes type and the two table flags are always
// there.
nlohmann::json ExtensionJson(const Extension& e)
{
    nlohmann::json ext = nlohmann::json::object();
    const auto text = [&](const char* key, const std::string& value) {
        if (!value.empty())
            ext[key] = Unicode(value);
    };
    text("author", e.author);
    text("comments", e.comments);
    text("date", e.date);
    text("jobName", e.jobName);
    text("jobTime", e.jobTime);
    text("software", e.software);
    text("softwareVersion", e.softwareVersion);
    if (e.keyColor != 0)
        ext["keyColor"] = {{"red", (e.keyColor >> 16) & 0xff},
                           {"green", (e.keyColor >> 8) & 0xff},
                           {"blue", e.keyColor & 0xff},
                           {"alpha", e.keyColor >> 24}};
    if (e.aspectDenominator != 0)
        ext["pixelAspectRatio"] = {{"numerator", e.aspectNumerator}, {"denominator", e.aspectDenominator}};
    if (e.gammaDenominator != 0)
        ext["gamma"] = Gamma(e);
    ext["attributesType"] = e.attributesType;
    ext["attributesTypeName"] = AttributesTypeName(e.attributesType);
    if (e.postageStampOffset != 0) {
        // Made an object from the start, since a default json value would print as null. A stamp
        // whose size could not be read thus appears as {}, which still tells it from a file with
        // no stamp.
        nlohmann::json stamp = nlohmann::json::object();
        if (e.stampWidth >= 0)
            stamp = {{"width", e.stampWidth}, {"height", e.stampHeight}};
        ext["postageStamp"] = stamp;
    }
    // These flags say only that the area names an offset. Whether the table fits in the file is
    // told in the text description alone.
    ext["colorCorrectionTable"] = e.colorCorrectionOffset != 0;
    ext["scanLineTable"] = e.scanLineOffset != 0;
    return ext;
}

// A field of --format: its name and its value for a file that is described.
struct Field {
    const char* name;
    // A plain function pointer, so the lambdas in kFields must capture nothing and take all they
    // need from d.
    std::string (*value)(const Description& d);
};

std::string Yes(bool b)
{
    return b ? "true" : "false";
}

// Format::parse looks names up here and keeps the index, which Format::print uses to call the
// function. The names are what users write in a format, and TARGA_INFO_ONE_LINE_FORMAT uses
// several, so renaming one breaks existing formats. Many of the functions dereference the header
// without a test. A value the file lacks is mostly an empty string, so the text around it still
// prints.
const Field kFields[] = {
    {"file", [](const Description& d) { return d.name; }},
    {"fileSize", [](const Description& d) { return std::to_string(d.bytes.size); }},
    {"imageType", [](const Description& d) { return std::to_string(d.bytes.header->imageType); }},
    {"typeName", [](const Description& d) { return std::string(TypeName(d.bytes.header->imageType)); }},
    {"compression", [](const Description& d) { return Compression(*d.bytes.header); }},
    {"width", [](const Description& d) { return std::to_string(d.bytes.header->width); }},
    {"height", [](const Description& d) { return std::to_string(d.bytes.header->height); }},
    {"pixelDepth", [](const Description& d) { return std::to_string(d.bytes.header->pixelDepth); }},
    {"attributeBits", [](const Description& d) { return std::to_string(d.bytes.header->descriptor & 0x0F); }},
    {"orientation", [](const Description& d) { return Orientation(*d.bytes.header); }},
    {"xOrigin", [](const Description& d) { return std::to_string(d.bytes.header->xOrigin); }},
    {"yOrigin", [](const Description& d) { return std::to_string(d.bytes.header->yOrigin); }},
    {"colorMapFirst", [](const Description& d) { return std::to_string(d.bytes.header->colorMapFirst); }},
    {"colorMapLength", [](const Description& d) { return std::to_string(d.bytes.header->colorMapLength); }},
    {"colorMapEntryBits", [](const Description& d) { return std::to_string(d.bytes.header->colorMapEntryBits); }},
    {"imageId", [](const Description& d) { return Shown(d.bytes.imageId); }},
    {"author", [](const Description& d) { return Shown(d.bytes.extension.author); }},
    {"comments", [](const Description& d) { return Shown(d.bytes.extension.comments); }},
    {"date", [](const Description& d) { return d.bytes.extension.date; }},
    {"jobName", [](const Description& d) { return Shown(d.bytes.extension.jobName); }},
    {"jobTime", [](const Description& d) { return d.bytes.extension.jobTime; }},
    {"software", [](const Description& d) { return Shown(d.bytes.extension.software); }},
    {"softwareVersion", [](const Description& d) { return d.bytes.extension.softwareVersion; }},
    {"keyColor", [](const Description& d) { return KeyColor(d.bytes.extension); }},
    {"pixelAspectRatio", [](const Description& d) { return AspectRatio(d.bytes.extension); }},
    {"gamma", [](const Description& d) { return GammaText(d.bytes.extension); }},
    {"attributesType",
     [](const Description& d) {
         // Without a readable area the type is still its default 0, which would read as "no
         // alpha"; the field is left empty instead.
         return d.bytes.extension.readable ? std::to_string(d.bytes.extension.attributesType) : "";
     }},
    {"attributesTypeName",
     [](const Description& d) {
         return std::string(d.bytes.extension.readable ? AttributesTypeName(d.bytes.extension.attributesType) : "");
     }},
    {"postageStamp", [](const Description& d) { return StampSize(d.bytes.extension); }},
    {"colorCorrectionTable", [](const Description& d) { return Yes(d.bytes.extension.colorCorrectionOffset != 0); }},
    {"scanLineTable", [](const Description& d) { return Yes(d.bytes.extension.scanLineOffset != 0); }},
    {"opens", [](const Description& d) { return Yes(d.opens); }},
    {"colorMode", [](const Description& d) { return d.opens ? ModeWords(d.mode, d.channels) : ""; }},
    {"channels", [](const Description& d) { return d.opens ? std::to_string(d.channels) : ""; }},
    {"resourceBlockSize", [](const Description& d) { return d.opens ? std::to_string(d.blockSize) : ""; }},
    {"check", [](const Description& d) { return d.checked ? Yes(d.checkOk) : ""; }},
};

// The names in table order, separated by commas, for the error messages of Format::parse.
std::string FieldNames()
{
    std::string names;
    for (const Field& f : kFields)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
    return names;
}

} // namespace

// The header must be present: it is dereferenced at once, with no look at d.describable. The
// caller makes sure of that.
void PrintText(const Description& d)
{
    const FileBytes& f = d.bytes;
    const Header& h = *f.header;
    std::printf("%s\n", d.name.c_str());
    Row("type", std::to_string(h.imageType) + " (" + TypeName(h.imageType) + ")");
    Row("compression", Compression(h));
    std::printf("  %-20s %u x %u pixels\n", "size", h.width, h.height);
    std::printf("  %-20s %u bits per pixel, %u attribute bits\n", "depth", h.pixelDepth, h.descriptor & 0x0Fu);
    Row("orientation", Orientation(h));
    std::printf("  %-20s x %u, y %u\n", "origin", h.xOrigin, h.yOrigin);
    if (h.colorMapType == 0)
        Row("colour map", "none");
    else
        std::printf("  %-20s %u entries of %u bits from index %u\n", "colour map", h.colorMapLength,
                    h.colorMapEntryBits, h.colorMapFirst);
    // This is the length the header declares. If the file ends before that many bytes the ID is
    // not kept, so a length above 0 can appear with no ID row after it.
    std::printf("  %-20s %u bytes\n", "image ID length", h.idLength);
    if (!f.imageId.empty())
        Quoted("image ID", f.imageId);
    std::printf("  %-20s %lld bytes\n", "file size", static_cast<long long>(f.size));
    std::printf("sections\n");
    const std::vector<Section> sections = Sections(d);
    for (const Section& s : sections) {
        // A negative offset means the section is absent, while a negative size means its extent is
        // not known, as for the developer directory placed from the footer. The offset has to be
        // tested first, because an absent section may still carry a size.
        if (s.offset < 0)
            std::printf("  %-20s absent\n", s.name);
        else if (s.size < 0)
            std::printf("  %-20s offset %10lld\n", s.name, static_cast<long long>(s.offset));
        else
            std::printf("  %-20s offset %10lld  size %10lld\n", s.name, static_cast<long long>(s.offset),
                        static_cast<long long>(s.size));
    }
    if (f.extension.readable)
        PrintExtension(f);
    if (d.opens) {
        std::printf("host receives\n");
        Row("colour mode", ModeWords(d.mode, d.channels));
        Row("image-resource block", d.blockSize > 0 ? std::to_string(d.blockSize) + " bytes" : "none");
    }
    // Only success is told here. A failed check prints nothing in this description; its reason is
    // in d.error.
    if (d.checked && d.checkOk)
        std::printf("check\n  %-20s all %d rows decode\n", "pixels", d.rows);
}

// The length of the UTF-8 sequence at bytes[at], 0 when none starts there
// (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF,
// cut short).
std::size_t Utf8Length(const std::string& bytes, std::size_t at)
{
    // Reads relative to the sequence's start, unsigned so that the comparisons below work. The
    // caller keeps at below the size, so b(0) exists; b(1) and beyond may be read only after the
    // length test below.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const unsigned char lead = b(0);
    // Leads 0x80 to 0xbf are continuation bytes, 0xc0 and 0xc1 could only begin overlong forms of
    // ASCII, and 0xf5 upwards would pass U+10FFFF; all of them get 0.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead < 0xe0 ? 2 : lead >= 0xe0 && lead < 0xf0 ? 3
                                                                              : lead >= 0xf0 && lead < 0xf5 ? 4
                                                                                                            : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((b(i) & 0xc0) != 0x80)
            return 0;
    // The second byte's range that keeps the code point minimal and in range.
    if ((lead == 0xe0 && b(1) < 0xa0) || (lead == 0xed && b(1) >= 0xa0) || (lead == 0xf0 && b(1) < 0x90) ||
        (lead == 0xf4 && b(1) >= 0x90))
        return 0;
    return length;
}

// A file name as a JSON string. A name is bytes, not always UTF-8: each
// byte that is not part of a UTF-8 character is written as \udcXX (XX the
// byte), the lone surrogate Python's surrogateescape makes of it, so that
// os.fsencode(name) gives the bytes back.
std::string JsonFileName(const std::string& name)
{
    // The result carries its own quotes and is finished JSON, so it must be put into dumped text,
    // not handed to the library as a value, which would escape it again.
    std::string out = "\"";
    for (std::size_t at = 0; at < name.size();) {
        const std::size_t length = Utf8Length(name, at);
        const auto u = static_cast<unsigned char>(name[at]);
        char escaped[8];
        if (length == 0) {
            std::snprintf(escaped, sizeof(escaped), "\\udc%02x", u);
            out += escaped;
            // Only one byte is passed over, so a valid character right after a broken sequence is
            // still recognised.
            ++at;
            continue;
        }
        if (u == '"' || u == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(u));
        } else if (u < 0x20 || u == 0x7f) {
            std::snprintf(escaped, sizeof(escaped), "\\u%04x", u);
            out += escaped;
        } else {
            out.append(name, at, length);
        }
        // In the two escaping branches the length is 1, as those characters are ASCII; a longer
        // sequence was copied whole.
        at += length;
    }
    return out + "\"";
}

// The file's name goes in through a stand-in, replaced in the text made,
// since the library takes strings as UTF-8 only.
constexpr const char* kNameStandIn = "\x01file name\x01";

// Gathers what is known into one object, dumps it, then puts the real name into the text. It also
// serves files that do not open or have no usable header: those get the name, the size if
// measured, "opens" and any error.
void PrintJson(const Description& d)
{
    const FileBytes& f = d.bytes;
    nlohmann::json j;
    j["file"] = kNameStandIn;
    if (f.size >= 0)
        j["fileSize"] = f.size;
    // Guards the dereference of the header, so describable may be set only when a header was read.
    if (d.describable) {
        const Header& h = *f.header;
        j["header"] = {{"idLength", h.idLength},
                       {"colorMapType", h.colorMapType},
                       {"imageType", h.imageType},
                       {"typeName", TypeName(h.imageType)},
                       {"runLengthEncoded", (h.imageType & 8) != 0},
                       {"colorMapFirst", h.colorMapFirst},
                       {"colorMapLength", h.colorMapLength},
                       {"colorMapEntryBits", h.colorMapEntryBits},
                       {"xOrigin", h.xOrigin},
                       {"yOrigin", h.yOrigin},
                       {"width", h.width},
                       {"height", h.height},
                       {"pixelDepth", h.pixelDepth},
                       {"attributeBits", h.descriptor & 0x0F},
                       {"topDown", (h.descriptor & 0x20) != 0},
                       {"rightToLeft", (h.descriptor & 0x10) != 0}};
        if (!f.imageId.empty())
            j["imageId"] = Unicode(f.imageId);
        nlohmann::json sections = nlohmann::json::array();
        for (const Section& s : Sections(d)) {
            // Absent sections are left out of the array, and an unknown size below leaves out the
            // key, so a reader never meets -1.
            if (s.offset < 0)
                continue;
            nlohmann::json one = {{"name", s.name}, {"offset", s.offset}};
            if (s.size >= 0)
                one["size"] = s.size;
            sections.push_back(one);
        }
        j["sections"] = sections;
        if (f.extension.readable)
            j["extension"] = ExtensionJson(f.extension);
    }
    j["opens"] = d.opens;
    if (d.opens)
        j["host"] = {{"colorMode", ModeWords(d.mode, d.channels)},
                     {"channels", d.channels},
                     {"resourceBlockSize", d.blockSize}};
    // The key is present only when a check was asked for; false therefore means that it failed,
    // not that it was not run.
    if (d.checked)
        j["check"] = d.checkOk;
    if (!d.error.empty())
        j["error"] = d.error;
    // The indent of -1 puts everything on one line. Non-ASCII text stays as UTF-8, and invalid
    // UTF-8, which an error message might hold, is replaced instead of making dump throw.
    std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string standIn = "\"file\":" + nlohmann::json(kNameStandIn).dump();
    // The key is searched for along with the value. Quotes inside a JSON string are escaped, so
    // text from the file or an error message cannot match this pattern.
    const std::size_t at = text.find(standIn);
    if (at != std::string::npos)
        text.replace(at, standIn.size(), "\"file\":" + JsonFileName(d.name));
    std::printf("%s\n", text.c_str());
}

// Splits text into pieces, each some literal text followed by at most one field. "%[width] x"
// becomes an empty literal with the field width, then the literal " x" with no field. On failure
// pieces_ holds only the part read so far, so it should not be printed.
bool Format::parse(const std::string& text, std::string& error)
{
    // Drops any earlier format and starts with one empty piece, so back() is valid throughout the
    // loop.
    pieces_.assign(1, Piece{});
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // At the end of the text next is NUL, which matches none of the pairs: a final backslash
        // is kept as it is, and a final % is an error.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // Only these three escapes are known; a backslash before any other character stays in the
        // output.
        if (c == '\\' && (next == 'n' || next == 't' || next == '\\')) {
            pieces_.back().literal.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : '\\');
            ++i;
        } else if (c == '%' && next == '%') {
            pieces_.back().literal.push_back('%');
            ++i;
        } else if (c == '%' && next == '[') {
            const std::size_t close = text.find(']', i + 2);
            if (close == std::string::npos) {
                error = "--format: '" + text.substr(i) + "' has no closing ']'";
                return false;
            }
            // With i at the %, the name begins two characters on: in "%[width]" the bracket closes
            // at 7, so 7 - 0 - 2 = 5 characters are taken. An empty name, %[], finds no field and
            // is refused below.
            const std::string name = text.substr(i + 2, close - i - 2);
            int field = -1;
            for (std::size_t k = 0; k < std::size(kFields); ++k)
                if (name == kFields[k].name)
                    field = static_cast<int>(k);
            if (field < 0) {
                error = "--format: there is no field '" + name + "'; the fields: " + FieldNames();
                return false;
            }
            // The field closes the current piece, and a new one is opened for the text that
            // follows; it keeps field -1 if no other field comes.
            pieces_.back().field = field;
            pieces_.push_back(Piece{});
            // The loop's own ++i then steps past the closing bracket.
            i = close;
        } else if (c == '%') {
            error = "--format: '" + text.substr(i, 2) + "': a field is named, as %[width] (and %% is a %); the fields: " +
                    FieldNames();
            return false;
        } else {
            pieces_.back().literal.push_back(c);
        }
    }
    return true;
}

// Needs a successful parse and a description with a header. The line is put together first and
// written in one call.
void Format::print(const Description& d) const
{
    std::string out;
    for (const Piece& piece : pieces_) {
        out += piece.literal;
        if (piece.field >= 0)
            out += kFields[piece.field].value(d);
    }
    // No newline is added, so a format that wants one line per file must end with \n, as the
    // --one-line text does.
    std::fputs(out.c_str(), stdout);
}

} // namespace cli::info
