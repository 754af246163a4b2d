#include "host/session.h"

#include <cstring>
#include <vector>

#include "host/exchange.h"
#include "host/results.h"
#include "toolbox_control.h"

namespace host {

std::string Outcome::describe() const
{
    std::string text = detail.empty() ? ResultWords(code) : detail;
    text += " (result " + std::to_string(code);
    if (selector >= 0)
        text += " at " + SelectorName(selector);
    return text + ")";
}

PluginSession::PluginSession(const PluginModule& plugin) : plugin_(plugin)
{
    services_.install(params_);
}

PluginSession::~PluginSession()
{
    if (globals_ != 0)
        DisposeHandle(reinterpret_cast<Handle>(globals_));
}

int16_t PluginSession::call(short selector)
{
    services_.install(params_);
    return plugin_.call(selector, &params_, &globals_);
}

namespace {

Outcome HostFault(short selector, std::string detail)
{
    // The plug-in answered 0, but with something the host cannot use.
    return Outcome{paramErr, selector, "the plug-in's answer is unusable: " + std::move(detail)};
}

// Takes the shape of the image that Read Start described.
Outcome TakeImage(const HostParamBlock& p, const OpenOptions& options, Document& document)
{
    const int16_t mode = p.colorMode;
    if (mode < modeGrayscale || mode > modeRGB || ((options.modeMask >> mode) & 1) == 0)
        return HostFault(kSelectorReadStart, "colour mode " + std::to_string(mode) + " was not asked for");
    if (p.imageRows <= 0 || p.imageCols <= 0)
        return HostFault(kSelectorReadStart, "an image of " + std::to_string(p.imageCols) + " x " +
                                                 std::to_string(p.imageRows) + " pixels");
    const int16_t channels = p.channelCount;
    const bool fits = mode == modeRGB ? (channels == 3 || channels == 4) : channels == 1;
    if (!fits)
        return HostFault(kSelectorReadStart, std::to_string(channels) + " channels for colour mode " +
                                                 std::to_string(mode));
    document.resize(mode, p.imageRows, p.imageCols, channels);
    if (mode == modeIndexed) {
        std::memcpy(document.red.data(), p.paletteRed, 256);
        std::memcpy(document.green.data(), p.paletteGreen, 256);
        std::memcpy(document.blue.data(), p.paletteBlue, 256);
    }
    return {};
}

// The block is on offer from the end of Read Start to the first Read
// Continue, in a handle that stays the plug-in's.
Outcome TakeResourceBlock(const HostParamBlock& p, Document& document)
{
    document.resourceBlock.clear();
    if (p.resourceBlock == nullptr || p.resourceBlockSize <= 0)
        return {};
    if (!TBIsHandle(p.resourceBlock) || GetHandleSize(p.resourceBlock) < p.resourceBlockSize)
        return HostFault(kSelectorReadStart, "an image-resource block of " + std::to_string(p.resourceBlockSize) +
                                                 " bytes in a smaller handle");
    const auto* bytes = reinterpret_cast<const uint8_t*>(*p.resourceBlock);
    document.resourceBlock.assign(bytes, bytes + p.resourceBlockSize);
    return {};
}

Outcome TakeBand(PluginSession& session, const HostParamBlock& p, Document& document,
                 std::vector<bool>& delivered)
{
    const StripLayout layout = StripLayout::From(p);
    const Band band = Band::From(p);
    const std::string wrong = CheckBand(layout, band, document);
    if (!wrong.empty())
        return HostFault(kSelectorReadContinue, "a band whose " + wrong);
    int64_t lowest = 0;
    int64_t end = 0;
    BandExtent(layout, band, lowest, end);
    const auto* strip = reinterpret_cast<const uint8_t*>(p.pixelData);
    if (!session.services().holds(strip + lowest, static_cast<std::size_t>(end - lowest)))
        return HostFault(kSelectorReadContinue, "a band that reaches outside the strip buffer");
    CopyBandFromStrip(strip, layout, band, document);
    for (int32_t y = band.top; y < band.bottom; ++y)
        delivered[static_cast<std::size_t>(y)] = true;
    return {};
}

} // namespace

Outcome OpenDocument(PluginSession& session, int16_t fileRef, Document& document, const OpenOptions& options)
{
    HostParamBlock& p = session.params();
    p.fileRef = fileRef;
    p.modeMask = options.modeMask;
    p.hostSignature = options.hostSignature;
    p.persistentInfo = document.persistentInfo();
    p.resourceBlock = nullptr;
    p.resourceBlockSize = 0;
    // A fourth channel sits at position 3; the plug-in never sets entry 3.
    p.channelOrder[3] = 3;
    // Palette positions the file does not fill stay black.
    std::memset(p.paletteRed, 0, sizeof(p.paletteRed));
    std::memset(p.paletteGreen, 0, sizeof(p.paletteGreen));
    std::memset(p.paletteBlue, 0, sizeof(p.paletteBlue));

    int16_t result = session.call(kSelectorReadPrepare);
    if (result != 0)
        return Outcome{result, kSelectorReadPrepare, {}};

    Outcome outcome;
    result = session.call(kSelectorReadStart);
    if (p.persistentInfo != nullptr && p.persistentInfo != document.persistentInfo()) {
        // The record lives with the document from now on.
        session.services().adoptHandle(p.persistentInfo);
        document.adoptPersistentInfo(p.persistentInfo);
    }
    if (result != 0)
        outcome = Outcome{result, kSelectorReadStart, {}};
    if (outcome.ok())
        outcome = TakeImage(p, options, document);
    if (outcome.ok())
        outcome = TakeResourceBlock(p, document);
    if (outcome.ok() && options.afterReadStart)
        options.afterReadStart(p);

    if (outcome.ok()) {
        std::vector<bool> delivered(static_cast<std::size_t>(document.rows()), false);
        // Every band holds at least one row, so a read that is still offering
        // bands after this many calls will never end.
        const int32_t mostCalls = document.rows() + 1;
        for (int32_t calls = 0;; ++calls) {
            if (calls == mostCalls) {
                outcome = HostFault(kSelectorReadContinue, "it kept offering bands past the last row");
                break;
            }
            result = session.call(kSelectorReadContinue);
            if (result != 0) {
                outcome = Outcome{result, kSelectorReadContinue, {}};
                break;
            }
            if (p.pixelData == nullptr)
                break;
            outcome = TakeBand(session, p, document, delivered);
            if (!outcome.ok())
                break;
        }
        if (outcome.ok()) {
            for (bool row : delivered)
                if (!row) {
                    outcome = HostFault(kSelectorReadContinue, "the read ended before every row was delivered");
                    break;
                }
        }
    }

    // Whatever happened, the Finish releases what the Start made.
    result = session.call(kSelectorReadFinish);
    if (outcome.ok() && result != 0)
        outcome = Outcome{result, kSelectorReadFinish, {}};
    return outcome;
}

Outcome OpenDocumentFile(PluginSession& session, const std::string& path, Document& document,
                         const OpenOptions& options)
{
    int16_t ref = 0;
    const OSErr opened = TBOpenFile(path.c_str(), tbOpenRead, &ref);
    if (opened != noErr)
        return Outcome{opened, -1, "cannot open the file: " + ResultWords(opened)};
    Outcome outcome = OpenDocument(session, ref, document, options);
    TBCloseFile(ref);
    return outcome;
}

} // namespace host
