// targa-host info IN.tga...: what a user needs to know of a TGA file, from
// its header, image ID, footer and extension area, and from the layout
// record the plug-in fills at Read Start. No pixel is decoded unless
// --check asks for it.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "host/interrupts.h"
#include "host/session.h"
#include "host/input_file.h"
#include "progress.h"
#include "targa_host.h"

namespace cli {

namespace {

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

// The TGA 2.0 extension area's fields that say who made the file.
struct Extension {
    bool readable = false;
    std::string author;
    std::string comments; // its four lines, joined with newlines
    std::string date;     // "YYYY-MM-DD HH:MM:SS"; "" when not set
    std::string software;
    std::string softwareVersion; // "1.0a"; "" when not set
};

// The bytes of a file info looks at: never the pixels.
struct FileBytes {
    int64_t size = 0;
    std::optional<Header> header;
    std::string imageId;
    bool footer = false; // a TGA 2.0 footer ends the file
    int64_t extensionOffset = 0;
    int64_t directoryOffset = 0;
    Extension extension;
};

uint16_t Word(const unsigned char* b)
{
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t DWord(const unsigned char* b)
{
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

// A text field of the file: up to its first NUL.
std::string TextField(const unsigned char* b, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size && b[i] != 0; ++i)
        text.push_back(static_cast<char>(b[i]));
    return text;
}

// Printable ASCII as it is, every other byte (and the backslash) escaped.
std::string Escaped(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '\\') {
            out += "\\\\";
        } else if (u >= 0x20 && u < 0x7f) {
            out.push_back(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof(hex), "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

constexpr int64_t kExtensionSize = 495; // the TGA 2.0 extension area's size

Extension ReadExtension(const host::InputFile& in, int64_t offset, int64_t fileSize)
{
    Extension e;
    unsigned char b[kExtensionSize];
    if (offset + kExtensionSize > fileSize || !in.readAt(offset, b, sizeof(b)) || Word(b) < kExtensionSize)
        return e;
    e.readable = true;
    e.author = TextField(b + 2, 41);
    for (int line = 0; line < 4; ++line) {
        const std::string text = TextField(b + 43 + 81 * line, 81);
        if (!text.empty())
            e.comments += (e.comments.empty() ? "" : "\n") + text;
    }
    const uint16_t month = Word(b + 367), day = Word(b + 369), year = Word(b + 371);
    const uint16_t hour = Word(b + 373), minute = Word(b + 375), second = Word(b + 377);
    if (month != 0 || day != 0 || year != 0) {
        char date[64];
        std::snprintf(date, sizeof(date), "%04u-%02u-%02u %02u:%02u:%02u", year, month, day, hour, minute, second);
        e.date = date;
    }
    e.software = TextField(b + 426, 41);
    const uint16_t version = Word(b + 467);
    const char letter = static_cast<char>(b[469]);
    if (version != 0) {
        char text[32];
        std::snprintf(text, sizeof(text), "%u.%02u", version / 100, version % 100);
        e.softwareVersion = text;
        if (letter != ' ' && letter != '\0')
            e.softwareVersion.push_back(letter);
    }
    return e;
}

FileBytes ReadFileBytes(const host::InputFile& in)
{
    FileBytes f;
    f.size = in.size();
    unsigned char b[18];
    if (!in.readAt(0, b, sizeof(b)))
        return f;
    f.header = Header{b[0], b[1], b[2], Word(b + 3), Word(b + 5), b[7], Word(b + 8), Word(b + 10), Word(b + 12),
                      Word(b + 14), b[16], b[17]};
    std::vector<unsigned char> id(b[0]);
    if (!id.empty() && in.readAt(kHeaderSize, id.data(), id.size()))
        f.imageId.assign(id.begin(), id.end());
    unsigned char footer[26];
    if (f.size >= kHeaderSize + kFooterSize && in.readAt(f.size - kFooterSize, footer, sizeof(footer)) &&
        std::memcmp(footer + 8, "TRUEVISION-XFILE.\0", 18) == 0) {
        f.footer = true;
        f.extensionOffset = DWord(footer);
        f.directoryOffset = DWord(footer + 4);
        if (f.extensionOffset != 0)
            f.extension = ReadExtension(in, f.extensionOffset, f.size);
    }
    return f;
}

const char* TypeName(uint8_t type)
{
    switch (type & 7) {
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

struct Section {
    const char* name;
    int64_t offset; // -1: absent
    int64_t size;
};

// The sections as the plug-in recorded them for a file that opens.
std::vector<Section> RecordedSections(const Header& h, const FileLayout& l)
{
    return {{"header", 0, kHeaderSize},
            {"image ID", h.idLength > 0 ? kHeaderSize : -1, h.idLength},
            {"colour map", l.colorMapOffset, l.colorMapSize},
            {"pixel data", l.imageDataOffset, l.imageDataSize},
            {"developer directory", l.directoryOffset, l.directorySize},
            {"extension area", l.extensionOffset, l.extensionSize},
            {"footer", l.footerOffset, l.footerOffset >= 0 ? kFooterSize : 0}};
}

// The sections as the header and footer place them, for a file that does
// not open: the pixel data runs to the next section or the end of the file.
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
    return {{"header", 0, kHeaderSize},
            {"image ID", h.idLength > 0 ? kHeaderSize : -1, h.idLength},
            {"colour map", h.colorMapType != 0 ? kHeaderSize + h.idLength : -1, mapSize},
            {"pixel data", dataOffset < f.size ? dataOffset : -1, dataEnd > dataOffset ? dataEnd - dataOffset : 0},
            {"developer directory", directory, -1},
            {"extension area", extension, extension >= 0 ? kExtensionSize : 0},
            {"footer", footerOffset, footerOffset >= 0 ? kFooterSize : 0}};
}

// What the plug-in said of one file.
struct Description {
    FileBytes bytes;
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

void PrintText(const std::string& path, const Description& d)
{
    const FileBytes& f = d.bytes;
    const Header& h = *f.header;
    std::printf("%s\n", path.c_str());
    std::printf("  %-20s %d (%s)\n", "type", h.imageType, TypeName(h.imageType));
    std::printf("  %-20s %s\n", "compression", (h.imageType & 8) != 0 ? "run-length encoded" : "none");
    std::printf("  %-20s %u x %u pixels\n", "size", h.width, h.height);
    std::printf("  %-20s %u bits per pixel, %u attribute bits\n", "depth", h.pixelDepth, h.descriptor & 0x0Fu);
    std::printf("  %-20s %s, %s\n", "orientation", (h.descriptor & 0x20) != 0 ? "top-down" : "bottom-up",
                (h.descriptor & 0x10) != 0 ? "right to left" : "left to right");
    std::printf("  %-20s x %u, y %u\n", "origin", h.xOrigin, h.yOrigin);
    if (h.colorMapType == 0)
        std::printf("  %-20s none\n", "colour map");
    else
        std::printf("  %-20s %u entries of %u bits from index %u\n", "colour map", h.colorMapLength,
                    h.colorMapEntryBits, h.colorMapFirst);
    std::printf("  %-20s %u bytes\n", "image ID length", h.idLength);
    if (!f.imageId.empty())
        std::printf("  %-20s \"%s\"\n", "image ID", Escaped(f.imageId).c_str());
    std::printf("  %-20s %lld bytes\n", "file size", static_cast<long long>(f.size));
    std::printf("sections\n");
    const std::vector<Section> sections = d.layout ? RecordedSections(h, *d.layout) : DeclaredSections(f);
    for (const Section& s : sections) {
        if (s.offset < 0)
            std::printf("  %-20s absent\n", s.name);
        else if (s.size < 0)
            std::printf("  %-20s offset %10lld\n", s.name, static_cast<long long>(s.offset));
        else
            std::printf("  %-20s offset %10lld  size %10lld\n", s.name, static_cast<long long>(s.offset),
                        static_cast<long long>(s.size));
    }
    const Extension& e = f.extension;
    if (e.readable && (!e.author.empty() || !e.comments.empty() || !e.date.empty() || !e.software.empty())) {
        std::printf("extension area\n");
        if (!e.author.empty())
            std::printf("  %-20s \"%s\"\n", "author", Escaped(e.author).c_str());
        if (!e.comments.empty())
            std::printf("  %-20s \"%s\"\n", "comments", Escaped(e.comments).c_str());
        if (!e.date.empty())
            std::printf("  %-20s %s\n", "date", e.date.c_str());
        if (!e.software.empty())
            std::printf("  %-20s \"%s\"%s%s\n", "software", Escaped(e.software).c_str(),
                        e.softwareVersion.empty() ? "" : " version ", e.softwareVersion.c_str());
    }
    if (d.opens) {
        std::printf("host receives\n");
        std::printf("  %-20s %s\n", "colour mode", ModeWords(d.mode, d.channels).c_str());
        if (d.blockSize > 0)
            std::printf("  %-20s %d bytes\n", "image-resource block", d.blockSize);
        else
            std::printf("  %-20s none\n", "image-resource block");
    }
    if (d.checked && d.checkOk)
        std::printf("check\n  %-20s all %d rows decode\n", "pixels", d.rows);
}

nlohmann::json ToJson(const std::string& path, const Description& d)
{
    const FileBytes& f = d.bytes;
    nlohmann::json j;
    j["file"] = path;
    j["fileSize"] = f.size;
    if (f.header) {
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
        // The ID's text escaped as the text output shows it, so that any
        // byte survives the JSON.
        if (!f.imageId.empty())
            j["imageId"] = Escaped(f.imageId);
        nlohmann::json sections = nlohmann::json::array();
        for (const Section& s : d.layout ? RecordedSections(h, *d.layout) : DeclaredSections(f)) {
            if (s.offset < 0)
                continue;
            nlohmann::json one = {{"name", s.name}, {"offset", s.offset}};
            if (s.size >= 0)
                one["size"] = s.size;
            sections.push_back(one);
        }
        j["sections"] = sections;
    }
    const Extension& e = f.extension;
    if (e.readable) {
        nlohmann::json ext = nlohmann::json::object();
        if (!e.author.empty())
            ext["author"] = Escaped(e.author);
        if (!e.comments.empty())
            ext["comments"] = Escaped(e.comments);
        if (!e.date.empty())
            ext["date"] = e.date;
        if (!e.software.empty())
            ext["software"] = Escaped(e.software);
        if (!e.softwareVersion.empty())
            ext["softwareVersion"] = e.softwareVersion;
        j["extension"] = ext;
    }
    j["opens"] = d.opens;
    if (d.opens)
        j["host"] = {{"colorMode", ModeWords(d.mode, d.channels)},
                     {"channels", d.channels},
                     {"resourceBlockSize", d.blockSize}};
    if (d.checked)
        j["check"] = d.checkOk;
    if (!d.error.empty())
        j["error"] = d.error;
    return j;
}

// One object a line. A file name need not be UTF-8: its bad bytes become
// U+FFFD rather than stopping the output.
void PrintJson(const nlohmann::json& j)
{
    std::printf("%s\n", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Describes one file; false when it does not open or its check failed
// (after the failure line).
bool Describe(Context& context, const std::string& path, bool check, bool json)
{
    Description d;
    // Opened once: the bytes shown and the plug-in's reading alike come
    // through this descriptor (a FIFO's bytes through a copy).
    host::InputFile input;
    if (!input.open(path, d.error)) {
        if (host::Interrupted())
            return false;
        if (json)
            PrintJson(nlohmann::json{{"file", path}, {"opens", false}, {"error", d.error}});
        Fail(path, d.error);
        return false;
    }
    d.bytes = ReadFileBytes(input);

    host::PluginSession session(context.plugin);
    session.services().abortTest = [] { return host::Interrupted(); };
    host::OpenOptions options;
    options.afterReadStart = [&](const HostParamBlock& p) {
        if (const FileLayout* recorded = ViewFileLayout(p.persistentInfo))
            d.layout = *recorded;
        d.mode = p.colorMode;
        d.channels = p.channelCount;
        d.blockSize = p.resourceBlock != nullptr ? p.resourceBlockSize : 0;
        d.rows = p.imageRows;
    };
    // Read Start then Read Finish: the header, the sections and what the host
    // would receive, and not one pixel decoded.
    options.readPixels = false;
    host::Document document;
    host::Outcome outcome = host::OpenDocumentDescriptor(session, input.descriptor(), document, options);
    d.opens = outcome.ok() && d.layout.has_value();
    if (!outcome.ok())
        d.error = TgaOpenFailure(input, outcome);
    else if (!d.layout)
        d.error = "the plug-in recorded no layout";
    if (d.opens && check) {
        // Every band decoded and checked, none kept.
        host::OpenOptions decode;
        decode.bandSink = [](const host::Document&, int32_t, std::string&) { return true; };
        host::Document decoded;
        host::PluginSession checking(context.plugin);
        checking.services().abortTest = [] { return host::Interrupted(); };
        outcome = host::OpenDocumentDescriptor(checking, input.descriptor(), decoded, decode);
        d.checked = true;
        d.checkOk = outcome.ok();
        if (!outcome.ok())
            d.error = "the pixels do not decode: " + outcome.describe();
    }
    if (host::Interrupted())
        return false;
    if (!d.bytes.header) {
        if (json)
            PrintJson(ToJson(path, d));
        if (d.error.empty())
            d.error = "shorter than a TGA header";
        Fail(path, "shorter than a TGA header (" + std::to_string(d.bytes.size) + " bytes): " + d.error);
        return false;
    }
    if (json)
        PrintJson(ToJson(path, d));
    else
        PrintText(path, d);
    std::fflush(stdout);
    if (!d.error.empty()) {
        Fail(path, (d.opens ? "" : "does not open: ") + d.error);
        return false;
    }
    return true;
}

} // namespace

int RunInfo(Context& context)
{
    std::vector<std::string> paths;
    bool check = false;
    bool json = false;
    bool optionsEnded = false;
    for (const std::string& a : context.args) {
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a == "--check") {
            check = true;
        } else if (!optionsEnded && a == "--json") {
            json = true;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            return UsageError("info: unknown option '" + a + "'");
        } else {
            paths.push_back(a);
        }
    }
    if (paths.empty())
        return UsageError("info needs a file");

    bool allWell = true;
    for (const std::string& path : paths) {
        allWell = Describe(context, path, check, json) && allWell;
        if (host::Interrupted())
            return host::InterruptExitStatus();
    }
    return allWell ? 0 : 1;
}

} // namespace cli
