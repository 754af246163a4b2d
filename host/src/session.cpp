/*
 * Drives a plug-in through its read, options, estimate and write phases and checks its answers
 * before using them. An open copies each band from the plug-in's strip into a document, or hands
 * it to a sink; a save fills the strip before each Write Continue and at the end compares the
 * file's length with the estimate. The session's parameter block is the state shared by these
 * steps: the host sets fields before a call and finds the answers there afterwards. Failures
 * travel back as an Outcome, which holds a code, the selector at fault and an optional detail.
 */
#include "host/session.h"

#include <cstring>
#include <new>
#include <vector>

#include "host/exchange.h"
#include "host/results.h"
#include "toolbox_control.h"

namespace host {

// A detail takes the place of the code's own words, but the number is shown either way. Selector
// -1 marks a failure outside any plug-in call, and the text then names no step.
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
    // The plug-in sets globals_ through the address that call passes along, so its globals last
    // from one call to the next and end with the session.
    if (globals_ != 0)
        DisposeHandle(reinterpret_cast<Handle>(globals_));
}

int16_t PluginSession::call(short selector)
{
    // The fields again, in case the caller changed them between calls.
    services_.install(params_);
    // The callbacks carry no pointer to a session, so this session's services have to be the
    // current ones while the plug-in runs.
    const HostServices::Current current(services_);
    return plugin_.call(selector, &params_, &globals_);
}

namespace {

Outcome HostFault(short selector, std::string detail)
{
    // The plug-in answered 0, but with something the host cannot use.
    return Outcome{paramErr, selector, "the plug-in's answer is unusable: " + std::move(detail)};
}

// The strip bytes a band's layout reaches must lie inside one buffer the
// plug-in was lent; selector is the step that published the band.
Outcome CheckStripReach(PluginSession& session, const StripLayout& layout, const Band& band, const void* strip,
                        short selector)
{
    int64_t lowest = 0;
    int64_t end = 0;
    // Both values are byte offsets from strip: with lowest 0 and end 300, the 300 bytes from strip
    // onwards must lie in one buffer.
    BandExtent(layout, band, lowest, end);
    const auto* bytes = static_cast<const uint8_t*>(strip);
    if (!session.services().holds(bytes + lowest, static_cast<std::size_t>(end - lowest)))
        return HostFault(selector, "a band that reaches outside the strip buffer");
    return {};
}

// Takes the shape of the image that Read Start described.
Outcome TakeImage(const HostParamBlock& p, const OpenOptions& options, Document& document)
{
    const int16_t mode = p.colorMode;
    // The range test comes first because shifting by a negative count is undefined. After it, the
    // mode's own bit must be set in the mask: mode 2 needs the bit of value 4.
    if (mode < modeGrayscale || mode > modeRGB || ((options.modeMask >> mode) & 1) == 0)
        return HostFault(kSelectorReadStart, "colour mode " + std::to_string(mode) + " was not asked for");
    if (p.imageRows <= 0 || p.imageCols <= 0)
        return HostFault(kSelectorReadStart, "an image of " + std::to_string(p.imageCols) + " x " +
                                                 std::to_string(p.imageRows) + " pixels");
    const int16_t channels = p.channelCount;
    // RGB may bring a fourth channel; every other mode has exactly one.
    const bool fits = mode == modeRGB ? (channels == 3 || channels == 4) : channels == 1;
    if (!fits)
        return HostFault(kSelectorReadStart, std::to_string(channels) + " channels for colour mode " +
                                                 std::to_string(mode));
    // Running out of memory becomes an Outcome here, not an exception passing through
    // OpenDocument, which still has to call Read Finish.
    try {
        // A streamed open holds one band at a time, sized as each arrives.
        document.resize(mode, options.bandSink || !options.readPixels ? 0 : p.imageRows, p.imageCols, channels);
    } catch (const std::bad_alloc&) {
        return Outcome{memFullErr, kSelectorReadStart,
                       "not enough memory for an image of " + std::to_string(p.imageCols) + " x " +
                           std::to_string(p.imageRows) + " pixels"};
    }
    if (mode == modeIndexed) {
        std::memcpy(document.red.data(), p.paletteRed, kPaletteSize);
        std::memcpy(document.green.data(), p.paletteGreen, kPaletteSize);
        std::memcpy(document.blue.data(), p.paletteBlue, kPaletteSize);
    }
    return {};
}

// The block is on offer from the end of Read Start to the first Read
// Continue, in a handle that stays the plug-in's.
Outcome TakeResourceBlock(const HostParamBlock& p, Document& document)
{
    // Cleared first, so that a document used for a second file does not keep the first one's block
    // when the second offers none.
    document.resourceBlock.clear();
    if (p.resourceBlock == nullptr || p.resourceBlockSize <= 0)
        return {};
    // The size is asked for only once the handle is known to be live. The handle may be larger
    // than announced: for 100 bytes in a handle of 120, the first 100 are taken.
    if (!TBIsHandle(p.resourceBlock) || GetHandleSize(p.resourceBlock) < p.resourceBlockSize)
        return HostFault(kSelectorReadStart, "an image-resource block of " + std::to_string(p.resourceBlockSize) +
                                                 " bytes in a smaller handle");
    const auto* bytes = reinterpret_cast<const uint8_t*>(*p.resourceBlock);
    // Copied at once, as the handle remains the plug-in's and its memory may move or go at the
    // next call.
    document.resourceBlock.assign(bytes, bytes + p.resourceBlockSize);
    return {};
}

// Takes one band of a read that keeps the whole image. The band is checked against the document,
// then its byte range against the lent buffers, and only then is anything copied. Its rows are
// marked as delivered last, which is how OpenDocument finds gaps at the end; CheckBand has to pass
// before band.top and band.bottom may serve as indexes.
Outcome TakeBand(PluginSession& session, const HostParamBlock& p, Document& document,
                 std::vector<bool>& delivered)
{
    const StripLayout layout = StripLayout::From(p);
    const Band band = Band::From(p);
    const std::string wrong = CheckBand(layout, band, document);
    if (!wrong.empty())
        return HostFault(kSelectorReadContinue, "a band whose " + wrong);
    const auto* strip = reinterpret_cast<const uint8_t*>(p.pixelData);
    if (Outcome reach = CheckStripReach(session, layout, band, strip, kSelectorReadContinue); !reach.ok())
        return reach;
    CopyBandFromStrip(strip, layout, band, document);
    for (int32_t y = band.top; y < band.bottom; ++y)
        delivered[static_cast<std::size_t>(y)] = true;
    return {};
}

// The rows of a band against an image of rows rows, worded as CheckBand
// words them.
std::string CheckRows(const Band& band, int32_t rows)
{
    // The bottom row is exclusive: with 10 rows, 8 to 10 is accepted, while 8 to 11 and the empty
    // 8 to 8 are refused.
    if (band.top < 0 || band.bottom > rows || band.top >= band.bottom)
        return "rows " + std::to_string(band.top) + " to " + std::to_string(band.bottom) +
               " do not lie inside an image of " + std::to_string(rows) + " rows";
    return {};
}

// A streamed open's band: checked against the whole image, copied into a
// document of the band's rows alone, handed to the sink.
Outcome StreamBand(PluginSession& session, const HostParamBlock& p, Document& band, std::vector<bool>& delivered,
                   const BandSink& sink)
{
    const StripLayout layout = StripLayout::From(p);
    const Band area = Band::From(p);
    // The document holds only one band, so the height of the whole image comes from delivered,
    // which has one entry for each row.
    std::string wrong = CheckRows(area, static_cast<int32_t>(delivered.size()));
    if (!wrong.empty())
        return HostFault(kSelectorReadContinue, "a band whose " + wrong);
    const auto* strip = reinterpret_cast<const uint8_t*>(p.pixelData);
    if (Outcome reach = CheckStripReach(session, layout, area, strip, kSelectorReadContinue); !reach.ok())
        return reach;
    // The rows have been checked by now, so the height is at least 1 and at most that of the
    // image.
    band.resize(band.colorMode(), area.height(), band.cols(), band.channels());
    // Rows count from 0 in the band's own document: image rows 40 to 48 become 0 to 8, and the
    // columns stay as they are.
    const Band local{0, area.height(), area.left, area.right};
    wrong = CheckBand(layout, local, band);
    if (!wrong.empty())
        return HostFault(kSelectorReadContinue, "a band whose " + wrong);
    CopyBandFromStrip(strip, layout, local, band);
    std::string error;
    // The next band overwrites this document, so the sink must have used or copied the pixels by
    // the time it returns. area.top tells it where in the image they belong.
    if (!sink(band, area.top, error))
        return Outcome{ioErr, kSelectorReadContinue, error};
    for (int32_t y = area.top; y < area.bottom; ++y)
        delivered[static_cast<std::size_t>(y)] = true;
    return {};
}

} // namespace

// Reads one image from an open file. A failed Read Prepare returns at once, with no Finish and
// with the document's pixels untouched. Once Read Start has been called, every path goes on to
// Read Finish, so later steps record a failure in outcome instead of returning. With readPixels
// off, the image's description is taken but no band is asked for.
Outcome OpenDocument(PluginSession& session, int16_t fileRef, Document& document, const OpenOptions& options)
{
    HostParamBlock& p = session.params();
    p.fileRef = fileRef;
    p.modeMask = options.modeMask;
    p.hostSignature = options.hostSignature;
    // A document that already has a record offers it to the plug-in, which may keep it or put
    // another handle in its place.
    p.persistentInfo = document.persistentInfo();
    // Without this, a block left over from an earlier use of the session could be taken for this
    // file's.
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
    // Looked at before the result, because a Start that fails may still have left a new record in
    // the parameter block.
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
    // Runs before the first Read Continue, so the callback can still see the resource block on
    // offer.
    if (outcome.ok() && options.afterReadStart)
        options.afterReadStart(p);

    if (outcome.ok() && options.readPixels) {
        std::vector<bool> delivered(static_cast<std::size_t>(p.imageRows), false);
        // Every band holds at least one row, so a read that is still offering
        // bands after this many calls will never end.
        const int32_t mostCalls = p.imageRows + 1;
        for (int32_t calls = 0;; ++calls) {
            // An image of 3 rows allows 4 calls: at most three bands of one row each, then the
            // call that reports the end. A read that still offers a band on the fourth is stopped
            // here.
            if (calls == mostCalls) {
                outcome = HostFault(kSelectorReadContinue, "it kept offering bands past the last row");
                break;
            }
            result = session.call(kSelectorReadContinue);
            if (result != 0) {
                outcome = Outcome{result, kSelectorReadContinue, {}};
                break;
            }
            // A null pixelData is the normal end of the read. The result is tested before it, so
            // that an error is not mistaken for the end.
            if (p.pixelData == nullptr)
                break;
            outcome = options.bandSink ? StreamBand(session, p, document, delivered, options.bandSink)
                                       : TakeBand(session, p, document, delivered);
            if (!outcome.ok())
                break;
        }
        // Nothing above demands that bands come in order or without overlap, so the number of
        // calls proves nothing; each row must have been marked.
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
    // An earlier failure is the cause and is kept; the result of Finish counts only when all went
    // well until then.
    if (outcome.ok() && result != 0)
        outcome = Outcome{result, kSelectorReadFinish, {}};
    // A failed open gives back no image and no block, only the record.
    if (!outcome.ok()) {
        document.resize(0, 0, 0, 0);
        document.resourceBlock.clear();
    }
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
    // Closed after success and failure alike. The result of closing does not change the outcome of
    // a read, unlike in SaveDocumentFile.
    TBCloseFile(ref);
    return outcome;
}

Outcome OpenDocumentDescriptor(PluginSession& session, int fd, Document& document, const OpenOptions& options)
{
    int16_t ref = 0;
    // From here on the read is the same as for a path: the plug-in sees only a file reference
    // number.
    const OSErr opened = TBOpenFileDescriptor(fd, tbOpenRead, &ref);
    if (opened != noErr)
        return Outcome{opened, -1, "cannot open the file: " + ResultWords(opened)};
    Outcome outcome = OpenDocument(session, ref, document, options);
    TBCloseFile(ref);
    return outcome;
}

namespace {

// The document's image-resource block, in a handle the host lends the
// plug-in for the save.
class LentBlock {
public:
    // An empty block and a failed allocation both leave the handle null; PlanWithBlock tells them
    // apart by looking at the document's block.
    explicit LentBlock(const std::vector<uint8_t>& bytes)
    {
        if (bytes.empty())
            return;
        handle_ = NewHandle(static_cast<Size>(bytes.size()));
        if (handle_ != nullptr)
            std::memcpy(*handle_, bytes.data(), bytes.size());
    }
    // A copy would dispose of the same handle a second time, so copying is ruled out.
    LentBlock(const LentBlock&) = delete;
    LentBlock& operator=(const LentBlock&) = delete;
    ~LentBlock()
    {
        if (handle_ != nullptr)
            DisposeHandle(handle_);
    }
    Handle handle() const { return handle_; }

private:
    Handle handle_ = nullptr;
};

// The fields a save announces: the image, its palette and the block.
void DescribeImage(HostParamBlock& p, const Document& document, const SaveOptions& options)
{
    // With a source, mode, sizes and channels come from it, and the document supplies only the
    // palettes and the record.
    const BandSource* source = options.source;
    p.hostSignature = options.hostSignature;
    p.colorMode = source != nullptr ? source->mode : document.colorMode();
    // In a save, CheckSaveable has already refused sides above 32767, so these casts to 16 bits
    // lose nothing.
    p.imageRows = static_cast<int16_t>(source != nullptr ? source->rows : document.rows());
    p.imageCols = static_cast<int16_t>(source != nullptr ? source->cols : document.cols());
    p.channelCount = static_cast<int16_t>(source != nullptr ? source->channels : document.channels());
    p.channelDepth = 8;
    p.resolutionH = kHostResolution;
    p.resolutionV = kHostResolution;
    p.persistentInfo = document.persistentInfo();
    p.channelOrder[3] = 3;
    std::memcpy(p.paletteRed, document.red.data(), kPaletteSize);
    std::memcpy(p.paletteGreen, document.green.data(), kPaletteSize);
    std::memcpy(p.paletteBlue, document.blue.data(), kPaletteSize);
}

// Moves a record that the plug-in made or replaced from the services to the document. The services
// must let go of it first, or they would dispose of a handle the document still uses. A record the
// document already has is left alone.
void AdoptRecord(PluginSession& session, Document& document)
{
    Handle record = session.params().persistentInfo;
    if (record != nullptr && record != document.persistentInfo()) {
        session.services().adoptHandle(record);
        document.adoptPersistentInfo(record);
    }
}

// Prepare, then Start; Continue when the Start succeeded; Finish whenever
// the Start ran. The first nonzero result is the phase's.
Outcome RunPhase(PluginSession& session, Document& document, short prepare, const std::function<void()>& beforeStart)
{
    int16_t result = session.call(prepare);
    if (result != 0)
        return Outcome{result, prepare, {}};
    if (beforeStart)
        beforeStart();
    // The steps of a phase must have consecutive selector numbers: prepare + 1 is Start, + 2 is
    // Continue and + 3 is Finish.
    const auto start = static_cast<short>(prepare + 1);
    Outcome outcome;
    result = session.call(start);
    // Done before the result is tested, for a failed Start may have left a record as well.
    AdoptRecord(session, document);
    if (result != 0)
        outcome = Outcome{result, start, {}};
    if (outcome.ok()) {
        result = session.call(static_cast<short>(prepare + 2));
        if (result != 0)
            outcome = Outcome{result, static_cast<short>(prepare + 2), {}};
    }
    result = session.call(static_cast<short>(prepare + 3));
    if (outcome.ok() && result != 0)
        outcome = Outcome{result, static_cast<short>(prepare + 3), {}};
    return outcome;
}

// Refuses what the parameter block cannot express before the plug-in is called at all, hence the
// selector -1. In a streamed save the source's sizes decide, as the document need not hold any
// rows.
Outcome CheckSaveable(const Document& document, const SaveOptions& options)
{
    const BandSource* source = options.source;
    const int32_t rows = source != nullptr ? source->rows : document.rows();
    const int32_t cols = source != nullptr ? source->cols : document.cols();
    if (rows <= 0 || cols <= 0)
        return Outcome{paramErr, -1, "there is no image to save"};
    // The parameter block's sizes are signed 16-bit, the block's size 32-bit.
    if (document.resourceBlock.size() > 0x7FFFFFFFu)
        return Outcome{paramErr, -1, "an image-resource block of more than 2 GiB cannot be saved"};
    // One more would not fit: 32768 cast to int16_t in DescribeImage becomes -32768.
    if (rows > 32767 || cols > 32767)
        return Outcome{paramErr, -1, "an image of " + std::to_string(cols) + " x " + std::to_string(rows) +
                                         " pixels is too large (each side at most 32767)"};
    return {};
}

// Runs the Options and Estimate phases on one description of the image. The block is only
// borrowed: the caller must keep it alive until its last plug-in call and then clear the two block
// fields. estimate is written only on success.
Outcome PlanWithBlock(PluginSession& session, Document& document, int32_t& estimate, const SaveOptions& options,
                      const LentBlock& block)
{
    HostParamBlock& p = session.params();
    DescribeImage(p, document, options);
    // A null handle is right for an empty block. For any other it means that the allocation
    // failed, and going on would save the file without its block.
    if (!document.resourceBlock.empty() && block.handle() == nullptr)
        return Outcome{memFullErr, -1, "no memory for the image-resource block"};
    p.resourceBlock = block.handle();
    p.resourceBlockSize = block.handle() != nullptr ? static_cast<int32_t>(document.resourceBlock.size()) : 0;

    Outcome outcome = RunPhase(session, document, kSelectorOptionsPrepare, options.beforeOptionsStart);
    if (!outcome.ok())
        return outcome;
    // Zeroed so that the figures of an earlier save cannot pass for this one's answer.
    p.estimateLow = 0;
    p.estimateHigh = 0;
    outcome = RunPhase(session, document, kSelectorEstimatePrepare, {});
    if (!outcome.ok())
        return outcome;
    // Only an exact figure will do, because CheckWrittenSize later compares the file with it: 1000
    // to 1000 is accepted, 1000 to 1200 is not.
    if (p.estimateLow <= 0 || p.estimateLow != p.estimateHigh)
        return HostFault(kSelectorEstimateFinish, "an estimate of " + std::to_string(p.estimateLow) + " to " +
                                                      std::to_string(p.estimateHigh) + " bytes");
    estimate = p.estimateLow;
    return {};
}

// Where a save's bands come from: the document's own rows, or, for a
// streamed save, a source that fills a document of the band's rows alone.
// The read side's TakeBand and StreamBand are its mirror.
class SaveBands {
public:
    SaveBands(const Document& document, const BandSource* source) : document_(document), source_(source)
    {
        if (source_ != nullptr) {
            // Starts with no rows; place gives it the height of each band in turn. The palettes
            // come from the document, even in a streamed save.
            streamed_.resize(source_->mode, 0, source_->cols, source_->channels);
            streamed_.red = document.red;
            streamed_.green = document.green;
            streamed_.blue = document.blue;
        }
    }

    // Puts the band the plug-in named into its strip; selector is the step
    // that named it.
    Outcome place(PluginSession& session, const HostParamBlock& p, short selector)
    {
        const StripLayout layout = StripLayout::From(p);
        const Band area = Band::From(p);
        std::string wrong;
        Band band = area;
        if (source_ != nullptr) {
            // Checked against the whole image, then as the band alone.
            wrong = CheckRows(area, source_->rows);
            // The height is used only after the rows have passed, so resize never gets one that is
            // zero or negative.
            if (wrong.empty()) {
                streamed_.resize(source_->mode, area.height(), source_->cols, source_->channels);
                // Image rows 16 to 24 become 0 to 8 here, while area.top still tells the source
                // which rows to supply.
                band = Band{0, area.height(), area.left, area.right};
            }
        }
        // The check and the copy below work on this reference, so they are the same for both kinds
        // of save.
        const Document& pixels = source_ != nullptr ? streamed_ : document_;
        if (wrong.empty())
            wrong = CheckBand(layout, band, pixels);
        if (!wrong.empty())
            return HostFault(selector, "a band whose " + wrong);
        auto* strip = reinterpret_cast<uint8_t*>(p.pixelData);
        if (Outcome reach = CheckStripReach(session, layout, band, strip, selector); !reach.ok())
            return reach;
        // The source is asked only after the strip has passed its checks, so no band is produced
        // for an answer that cannot be used. Its failure is reported under Write Continue, even
        // for the band that Write Start named.
        if (source_ != nullptr) {
            std::string error;
            if (!source_->fill(streamed_, area.top, error))
                return Outcome{ioErr, kSelectorWriteContinue, error};
        }
        FillStripFromBand(strip, layout, band, pixels);
        return {};
    }

private:
    // The document and the source are not copied, so both must outlive this object.
    const Document& document_;
    const BandSource* source_;
    Document streamed_;
};

// Write Prepare, Start, then each band the plug-in names placed in its strip
// before a Write Continue until pixelData is 0; Write Finish whenever Start
// ran. The first failure is the phase's.
Outcome RunWritePhase(PluginSession& session, int16_t fileRef, SaveBands& bands)
{
    HostParamBlock& p = session.params();
    p.fileRef = fileRef;
    int16_t result = session.call(kSelectorWritePrepare);
    if (result != 0)
        return Outcome{result, kSelectorWritePrepare, {}};
    result = session.call(kSelectorWriteStart);
    Outcome outcome = result != 0 ? Outcome{result, kSelectorWriteStart, {}} : Outcome{};
    // Write Start names the first band, each Continue the next; every band
    // holds at least one row.
    const int32_t mostCalls = static_cast<int32_t>(p.imageRows) + 1;
    // pixelData is read afresh after each Continue. If it is null right after Start, no band is
    // placed and the phase goes straight to Finish.
    for (int32_t calls = 0; outcome.ok() && p.pixelData != nullptr; ++calls) {
        // An image of 3 rows allows 4 Continues; a band still named after the fourth is a fault.
        if (calls == mostCalls) {
            outcome = HostFault(kSelectorWriteContinue, "it kept asking for bands past the last row");
            break;
        }
        // A band is charged to the step that named it: the first to Write Start, a later one to
        // the Continue before it.
        outcome = bands.place(session, p, calls == 0 ? kSelectorWriteStart : kSelectorWriteContinue);
        if (!outcome.ok())
            break;
        result = session.call(kSelectorWriteContinue);
        if (result != 0)
            outcome = Outcome{result, kSelectorWriteContinue, {}};
    }
    result = session.call(kSelectorWriteFinish);
    if (outcome.ok() && result != 0)
        outcome = Outcome{result, kSelectorWriteFinish, {}};
    return outcome;
}

// The written file must have exactly the size the plug-in estimated.
Outcome CheckWrittenSize(int16_t fileRef, int32_t estimate)
{
    int32_t written = -1;
    const OSErr measured = GetEOF(fileRef, &written);
    if (measured != noErr)
        return Outcome{measured, -1, "cannot measure the written file: " + ResultWords(measured)};
    // A file that came out longer is refused just like a shorter one.
    if (written != estimate)
        return Outcome{ioErr, -1, "the written file has " + std::to_string(written) +
                                      " bytes but the plug-in planned " + std::to_string(estimate)};
    return {};
}

} // namespace

// Runs the Options phase on its own, with no estimate and no file. A record the plug-in makes on
// the way goes to the document, which offers it again in a later save, so choices kept there carry
// over.
Outcome RunOptions(PluginSession& session, Document& document, const SaveOptions& options)
{
    DescribeImage(session.params(), document, options);
    return RunPhase(session, document, kSelectorOptionsPrepare, options.beforeOptionsStart);
}

// Tells how large a save would be without writing anything, using the same planning as
// SaveDocument. The Options phase runs here too, so a plan followed by a save with the same
// options calls beforeOptionsStart twice.
Outcome PlanSave(PluginSession& session, Document& document, int32_t& estimate, const SaveOptions& options)
{
    Outcome outcome = CheckSaveable(document, options);
    if (!outcome.ok())
        return outcome;
    const LentBlock block(document.resourceBlock);
    outcome = PlanWithBlock(session, document, estimate, options, block);
    // The handle is disposed of when block goes out of scope, so the session must not keep
    // pointing to it.
    session.params().resourceBlock = nullptr;
    session.params().resourceBlockSize = 0;
    return outcome;
}

// Plans and writes with one lent block, which has to last until Write Finish has returned. size is
// set only when the file's length matches the estimate. After a failure, bytes already written
// stay in the file, and it is up to the caller what becomes of them.
Outcome SaveDocument(PluginSession& session, int16_t fileRef, Document& document, int32_t& size,
                     const SaveOptions& options)
{
    Outcome outcome = CheckSaveable(document, options);
    if (!outcome.ok())
        return outcome;
    const LentBlock block(document.resourceBlock);
    int32_t estimate = 0;
    outcome = PlanWithBlock(session, document, estimate, options, block);
    if (outcome.ok()) {
        SaveBands bands(document, options.source);
        outcome = RunWritePhase(session, fileRef, bands);
    }
    session.params().resourceBlock = nullptr;
    session.params().resourceBlockSize = 0;
    if (!outcome.ok())
        return outcome;
    // Measured through the same reference while the file is still open, and only after Write
    // Finish, when the plug-in has written its last byte.
    outcome = CheckWrittenSize(fileRef, estimate);
    if (outcome.ok())
        size = estimate;
    return outcome;
}

Outcome SaveDocumentFile(PluginSession& session, const std::string& path, Document& document, int32_t& size,
                         const SaveOptions& options)
{
    int16_t ref = 0;
    const OSErr opened = TBOpenFile(path.c_str(), tbOpenCreate, &ref);
    if (opened != noErr)
        return Outcome{opened, -1, "cannot create the file: " + ResultWords(opened)};
    Outcome outcome = SaveDocument(session, ref, document, size, options);
    const OSErr closed = TBCloseFile(ref);
    // Closing can be the first step to report a write error, so a good save with a failed close
    // counts as failed, although size is already set. An earlier failure keeps its own outcome.
    if (outcome.ok() && closed != noErr)
        return Outcome{closed, -1, "cannot close the written file: " + ResultWords(closed)};
    return outcome;
}

Outcome SaveDocumentDescriptor(PluginSession& session, int fd, Document& document, int32_t& size,
                               const SaveOptions& options)
{
    int16_t ref = 0;
    // The descriptor already stands for a file, so it is opened for reading and writing, where the
    // path version creates one.
    const OSErr opened = TBOpenFileDescriptor(fd, tbOpenReadWrite, &ref);
    if (opened != noErr)
        return Outcome{opened, -1, "cannot write the file: " + ResultWords(opened)};
    Outcome outcome = SaveDocument(session, ref, document, size, options);
    TBCloseFile(ref);
    return outcome;
}

} // namespace host
