// targa-host info IN.tga: what a user needs to know of a TGA file, from its
// header and from the layout record the plug-in fills at Read Start.

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "commands.h"
#include "host/session.h"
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

std::optional<Header> ReadTgaHeader(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    unsigned char b[18];
    if (!in.read(reinterpret_cast<char*>(b), sizeof(b)))
        return std::nullopt;
    auto word = [&](int at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); };
    return Header{b[0], b[1], b[2], word(3), word(5), b[7], word(8), word(10), word(12), word(14), b[16], b[17]};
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

void Section(const char* name, int32_t offset, int32_t size)
{
    if (offset < 0)
        std::printf("  %-20s absent\n", name);
    else
        std::printf("  %-20s offset %10d  size %10d\n", name, offset, size);
}

} // namespace

int RunInfo(Context& context)
{
    std::string path;
    for (const std::string& a : context.args) {
        if (a.size() > 1 && a[0] == '-')
            return UsageError("info: unknown option '" + a + "'");
        if (!path.empty())
            return UsageError("info takes one file");
        path = a;
    }
    if (path.empty())
        return UsageError("info needs a file");

    InterruptGuard interrupt;
    host::PluginSession session(context.plugin);
    session.services().abortTest = [] { return InterruptGuard::interrupted(); };
    std::optional<FileLayout> layout;
    int16_t mode = 0;
    int16_t channels = 0;
    int32_t blockSize = 0;
    host::OpenOptions options;
    options.afterReadStart = [&](const HostParamBlock& p) {
        if (const FileLayout* recorded = ViewFileLayout(p.persistentInfo))
            layout = *recorded;
        mode = p.colorMode;
        channels = p.channelCount;
        blockSize = p.resourceBlock != nullptr ? p.resourceBlockSize : 0;
    };
    // The whole file is read, so that every band is checked, but no band is
    // kept: info prints no pixels.
    options.bandSink = [](const host::Document&, int32_t, std::string&) { return true; };
    host::Document document;
    const host::Outcome outcome = host::OpenDocumentFile(session, path, document, options);
    if (InterruptGuard::interrupted())
        return Interrupted();
    const std::optional<Header> header = ReadTgaHeader(path);
    if (!outcome.ok() || !header || !layout)
        return Fail(path, outcome.ok() ? "cannot read the header" : outcome.describe());

    const Header& h = *header;
    const FileLayout& l = *layout;
    std::printf("%s\n", path.c_str());
    std::printf("  %-20s %d (%s)\n", "type", h.imageType, TypeName(h.imageType));
    std::printf("  %-20s %s\n", "compression", (h.imageType & 8) != 0 ? "run-length encoded" : "none");
    std::printf("  %-20s %u x %u pixels\n", "size", h.width, h.height);
    std::printf("  %-20s %u bits per pixel, %u attribute bits\n", "depth", h.pixelDepth, h.descriptor & 0x0Fu);
    std::printf("  %-20s %s, %s\n", "orientation", (h.descriptor & 0x20) != 0 ? "top-down" : "bottom-up",
                (h.descriptor & 0x10) != 0 ? "right to left" : "left to right");
    if (h.colorMapType == 0)
        std::printf("  %-20s none\n", "colour map");
    else
        std::printf("  %-20s %u entries of %u bits from index %u\n", "colour map", h.colorMapLength,
                    h.colorMapEntryBits, h.colorMapFirst);
    std::printf("  %-20s %u bytes\n", "image ID length", h.idLength);
    std::printf("  %-20s %d bytes\n", "file size", l.fileSize);
    std::printf("sections\n");
    Section("header", 0, kHeaderSize);
    Section("image ID", h.idLength > 0 ? kHeaderSize : -1, h.idLength);
    Section("colour map", l.colorMapOffset, l.colorMapSize);
    Section("pixel data", l.imageDataOffset, l.imageDataSize);
    Section("developer directory", l.directoryOffset, l.directorySize);
    Section("extension area", l.extensionOffset, l.extensionSize);
    Section("footer", l.footerOffset, l.footerOffset >= 0 ? kFooterSize : 0);
    std::printf("host receives\n");
    std::printf("  %-20s %s\n", "colour mode", ModeWords(mode, channels).c_str());
    if (blockSize > 0)
        std::printf("  %-20s %d bytes\n", "image-resource block", blockSize);
    else
        std::printf("  %-20s none\n", "image-resource block");
    return 0;
}

} // namespace cli
