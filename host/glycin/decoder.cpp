// The decoder of the glycin loader: the plug-in linked into this program
// (glycin's sandbox shows a loader outside /usr nothing but its own file,
// so there is no module beside it to load), run through the host library's
// Read phase on the file's descriptor, its bands written straight into the
// caller's memory at their rows, in the order the plug-in delivers them.

#include "decoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

#include "host/plugin.h"
#include "host/session.h"
#include "host_interface.h"
#include "toolbox.h"

extern "C" void main_entry(short selector, HostParamBlock* params, long* globalsSlot, short* result);

namespace {

void PutMessage(char* message, size_t size, const std::string& text)
{
    if (message == nullptr || size == 0)
        return;
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// The image's bytes as the host's PAM has them, and where the bands go.
struct Target {
    TargaGlycinShape shape{};
    uint8_t* pixels = nullptr;

    size_t rowBytes() const { return size_t{shape.width} * shape.channels; }
};

// A band's rows at their place: indexed rows through the band's palette,
// the others as they are.
bool PlaceBand(Target& target, const host::Document& band, int32_t top, std::string& why)
{
    if (band.cols() != static_cast<int32_t>(target.shape.width) || top < 0 ||
        static_cast<int64_t>(top) + band.rows() > static_cast<int64_t>(target.shape.height)) {
        why = "a band of " + std::to_string(band.cols()) + " x " + std::to_string(band.rows()) + " pixels at row " +
              std::to_string(top) + " outside the image";
        return false;
    }
    for (int32_t y = 0; y < band.rows(); ++y) {
        uint8_t* out = target.pixels + static_cast<size_t>(top + y) * target.rowBytes();
        const uint8_t* in = band.row(y);
        if (band.colorMode() == modeIndexed) {
            for (int32_t x = 0; x < band.cols(); ++x) {
                const uint8_t index = in[x];
                *out++ = band.red[index];
                *out++ = band.green[index];
                *out++ = band.blue[index];
            }
        } else {
            std::memcpy(out, in, target.rowBytes());
        }
    }
    return true;
}

int32_t Decode(int fd, TargaGlycinPixels pixels, void* context, std::string& error)
{
    const host::PluginModule plugin(&main_entry);
    host::PluginSession session(plugin);
    host::Document document;
    host::OpenOptions options;
    Target target;
    std::string refusal;
    options.afterReadStart = [&](const HostParamBlock& p) {
        const int32_t channels = p.colorMode == modeIndexed ? 3 : p.channelCount;
        if (p.imageRows <= 0 || p.imageCols <= 0 || (channels != 1 && channels != 3 && channels != 4)) {
            refusal = "an image of " + std::to_string(p.imageCols) + " x " + std::to_string(p.imageRows) +
                      " pixels in " + std::to_string(channels) + " channels";
            return;
        }
        target.shape = {static_cast<uint32_t>(p.imageCols), static_cast<uint32_t>(p.imageRows),
                        static_cast<uint32_t>(channels)};
        target.pixels = pixels(context, &target.shape);
        if (target.pixels == nullptr)
            refusal = "not enough memory for an image of " + std::to_string(p.imageCols) + " x " +
                      std::to_string(p.imageRows) + " pixels";
    };
    options.bandSink = [&](const host::Document& band, int32_t top, std::string& why) {
        if (target.pixels == nullptr) {
            why = refusal.empty() ? "pixels before the image's shape" : refusal;
            return false;
        }
        return PlaceBand(target, band, top, why);
    };
    const host::Outcome outcome = host::OpenDocumentDescriptor(session, fd, document, options);
    if (outcome.ok())
        return 0;
    error = outcome.describe();
    return outcome.code != 0 ? outcome.code : -1;
}

} // namespace

extern "C" int32_t targa_glycin_decode(int fd, TargaGlycinPixels pixels, void* context, char* message, size_t size)
{
    // The host library lends the plug-in its services through one current
    // instance, and the stand-in's tables are the process's: one decode at a
    // time.
    static std::mutex one;
    const std::lock_guard<std::mutex> hold(one);
    PutMessage(message, size, "");
    std::string error;
    int32_t code = 0;
    try {
        code = Decode(fd, pixels, context, error);
    } catch (const std::bad_alloc&) {
        code = memFullErr;
        error = "not enough memory";
    } catch (const std::exception& e) {
        code = -1;
        error = e.what();
    }
    PutMessage(message, size, error);
    return code;
}
