// PNG files through libpng. libpng reports errors by longjmp, so each setjmp
// sits in a function whose C++ objects all live in its caller's frame.

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "host/image_io.h"
#include "host/output_file.h"
#include "host/png_encoding.h"
#include "png_colours.h"
#include "png_deflate_pool.h"

namespace host {

namespace {

// 72 pixels per inch, in the pixels per metre that pHYs records.
constexpr png_uint_32 kPixelsPerMetre72 = 2835;

struct PngErrors {
    char message[256] = {};
    int warnings = 0;
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
    std::snprintf(errors->message, sizeof(errors->message), "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp)
{
    ++static_cast<PngErrors*>(png_get_error_ptr(png))->warnings;
}

// Where libpng's bytes go: the descriptor, through a buffer of about this
// size, so that a chunk's pieces cost one system call together.
constexpr std::size_t kPngBufferBytes = std::size_t{1} << 16;

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colorType = 0;
    png_color palette[256] = {};
    int paletteSize = 256;
    png_byte alpha[256] = {}; // tRNS: the first alphaCount entries' alpha
    int alphaCount = 0;
};

// libpng's write structures and the descriptor they write, released
// together (the descriptor stays its owner's). error keeps the errno of a
// write that failed, which libpng's own messages would lose.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    int fd = -1;
    std::vector<uint8_t> buffer;
    int error = 0;
    PngErrors errors;
    // The image data, made on several threads and framed here as IDAT
    // chunks (png_deflate_pool.h).
    std::unique_ptr<PngDeflatePool> idat;
    // The header, written once the colour type is chosen: while survey is
    // there, an RGB image's rows are held to see whether it may be written
    // smaller (png_colours.h).
    PngHeader header;
    int32_t rows = 0;
    int32_t channels = 0;
    std::unique_ptr<PngColourSurvey> survey;
    PngColourSurvey::Choice choice = PngColourSurvey::Choice::AsTheyCame;
    std::vector<uint8_t> converted;
    // Which rows have come: they may come in any order (a bottom-up image's
    // last first), and go to the image data as they come.
    std::vector<bool> came;
    // The image's text and gamma, kept for a header written later.
    ImageMetadata metadata;
    bool hasMetadata = false;

    ~PngWrite()
    {
        idat.reset();
        if (png != nullptr)
            png_destroy_write_struct(&png, &info);
    }

    bool flush()
    {
        if (!WriteOut(fd, buffer.data(), buffer.size(), error))
            return false;
        buffer.clear();
        return true;
    }

    // What went wrong, in the words every format uses, into report.
    void fail(ImageReport& report) const
    {
        report.error = error != 0 ? WriteFailureWords(error) : std::string("cannot write PNG: ") + errors.message;
        report.writeFailed = error != 0;
    }
};

void OnPngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto* w = static_cast<PngWrite*>(png_get_io_ptr(png));
    if (w->buffer.size() + length > kPngBufferBytes && !w->flush())
        png_error(png, "write failed");
    w->buffer.insert(w->buffer.end(), data, data + length);
}

void OnPngFlush(png_structp png)
{
    if (!static_cast<PngWrite*>(png_get_io_ptr(png))->flush())
        png_error(png, "write failed");
}

// Where libpng's bytes come from: the descriptor, by position from its
// start, through a buffer. A read that fails keeps its errno; the end of
// the file before libpng is done is an early end.
struct PngSource {
    int fd = -1;
    long long offset = 0;
    std::vector<uint8_t> buffer;
    std::size_t at = 0;
    int error = 0;
    bool endedEarly = false;
};

void OnPngRead(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    while (length > 0) {
        if (source->at == source->buffer.size()) {
            source->buffer.resize(kPngBufferBytes);
            ssize_t n = 0;
            do
                n = pread(source->fd, source->buffer.data(), source->buffer.size(), static_cast<off_t>(source->offset));
            while (n < 0 && errno == EINTR);
            if (n <= 0) {
                source->buffer.clear();
                source->at = 0;
                source->error = n < 0 ? errno : 0;
                source->endedEarly = n == 0;
                png_error(png, n < 0 ? "read failed" : "the file ends early");
            }
            source->buffer.resize(static_cast<std::size_t>(n));
            source->offset += n;
            source->at = 0;
        }
        const std::size_t take = std::min(length, source->buffer.size() - source->at);
        std::memcpy(data, source->buffer.data() + source->at, take);
        source->at += take;
        data += take;
        length -= take;
    }
}

// The image's text and gamma, set before png_write_info so that they go
// before the image data, where every reader sees them.
// The text chunks of metadata, pointing into it. Made before libpng is
// called, since a libpng error jumps over the destructors of anything made
// after its setjmp.
std::vector<png_text> PngTextChunks(const ImageMetadata* metadata)
{
    std::vector<png_text> chunks;
    if (metadata == nullptr)
        return chunks;
    for (const auto& [keyword, text] : metadata->text) {
        png_text chunk{};
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<png_charp>(keyword.c_str());
        chunk.text = const_cast<png_charp>(text.c_str());
        chunk.text_length = text.size();
        chunks.push_back(chunk);
    }
    return chunks;
}

bool RunPngWriteHeader(PngWrite& w, const PngHeader& header, const ImageMetadata* metadata)
{
    std::vector<png_text> chunks = PngTextChunks(metadata);
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_set_write_fn(w.png, &w, OnPngWrite, OnPngFlush);
    png_set_IHDR(w.png, w.info, header.width, header.height, 8, header.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (header.colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(w.png, w.info, header.palette, header.paletteSize);
    if (header.alphaCount > 0)
        png_set_tRNS(w.png, w.info, header.alpha, header.alphaCount, nullptr);
    png_set_pHYs(w.png, w.info, kPixelsPerMetre72, kPixelsPerMetre72, PNG_RESOLUTION_METER);
    if (!chunks.empty())
        png_set_text(w.png, w.info, chunks.data(), static_cast<int>(chunks.size()));
    // gAMA holds the file's gamma, the inverse of the display's.
    if (metadata != nullptr && metadata->gamma > 0)
        png_set_gAMA(w.png, w.info, 1.0 / metadata->gamma);
    png_write_info(w.png, w.info);
    return true;
}

// One chunk, framed by libpng (length, type, CRC).
bool RunPngWriteChunk(PngWrite& w, const char* type, const uint8_t* data, std::size_t size)
{
    if (setjmp(png_jmpbuf(w.png)))
        return false;
    png_write_chunk(w.png, reinterpret_cast<png_const_bytep>(type), data, size);
    return true;
}

// The pool that makes the image data: rows of rowBytes bytes, pixels of
// pixelBytes, as header's colour type has them.
void StartImageData(PngWrite& w, std::size_t rowBytes, std::size_t pixelBytes)
{
    const PngEncoding encoding = CurrentPngEncoding();
    PngDeflateSettings settings;
    settings.level = encoding.level;
    // libpng's and ImageMagick's choice: filters for gray and colour, none
    // for a palette, the zlib strategy that suits filtered rows, and
    // ImageMagick's larger match finder, which finds a few more matches
    // for no more time.
    settings.adaptiveFilters = w.header.colorType != PNG_COLOR_TYPE_PALETTE;
    settings.strategy = settings.adaptiveFilters ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    settings.memLevel = 9;
    // A palette image (flat art, a screenshot) deflates so well and so fast
    // that a piece's own start (its own code tables) would weigh: its
    // pieces are larger.
    settings.pieceBytes = encoding.pieceBytes * (settings.adaptiveFilters ? 1 : 16);
    settings.threads = encoding.threads > 0 ? encoding.threads : UsableProcessors();
    w.idat = std::make_unique<PngDeflatePool>(
        settings, rowBytes, pixelBytes, w.rows,
        [&w](const uint8_t* data, std::size_t size) { return RunPngWriteChunk(w, "IDAT", data, size); });
}

void KeepPoolError(PngWrite& w)
{
    if (!w.idat->error().empty())
        std::snprintf(w.errors.message, sizeof(w.errors.message), "%s", w.idat->error().c_str());
}

// The held rows of an RGB image go as choice has them: the header of that
// colour type, then the rows.
bool StartChosen(PngWrite& w, PngColourSurvey::Choice choice)
{
    using Choice = PngColourSurvey::Choice;
    PngColourSurvey& survey = *w.survey;
    w.choice = choice;
    std::size_t pixelBytes = static_cast<std::size_t>(w.channels);
    switch (choice) {
    case Choice::Gray:
        w.header.colorType = PNG_COLOR_TYPE_GRAY;
        pixelBytes = 1;
        break;
    case Choice::Palette:
        w.header.colorType = PNG_COLOR_TYPE_PALETTE;
        w.header.paletteSize = static_cast<int>(survey.paletteSize());
        for (std::size_t i = 0; i < survey.paletteSize(); ++i) {
            const uint32_t c = survey.paletteEntry(i);
            w.header.palette[i] = png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                                            static_cast<png_byte>(c)};
            w.header.alpha[i] = static_cast<png_byte>(c >> 24);
        }
        w.header.alphaCount = static_cast<int>(survey.translucentEntries());
        pixelBytes = 1;
        break;
    case Choice::Rgb:
        w.header.colorType = PNG_COLOR_TYPE_RGB;
        pixelBytes = 3;
        break;
    case Choice::AsTheyCame:
        break;
    }
    if (!RunPngWriteHeader(w, w.header, w.hasMetadata ? &w.metadata : nullptr))
        return false;
    StartImageData(w, survey.rowBytes(choice), pixelBytes);
    w.converted.resize(survey.rowBytes(choice));
    const std::vector<std::vector<uint8_t>>& held = survey.held();
    for (std::size_t i = 0; i < held.size(); ++i) {
        survey.convert(choice, held[i].data(), w.converted.data());
        if (!w.idat->addRow(survey.heldRow(i), w.converted.data())) {
            KeepPoolError(w);
            return false;
        }
    }
    survey.dropHeld();
    return true;
}

// Rows first to first + count - 1 of document, image rows top onwards.
bool RunPngWriteRows(PngWrite& w, const Document& document, int32_t first, int32_t count, int32_t top)
{
    for (int32_t r = 0; r < count; ++r) {
        const uint8_t* row = document.row(first + r);
        if (w.survey != nullptr) {
            if (w.survey->take(top + r, row))
                continue;
            // This row leaves the image as it came; so go those before it.
            if (!StartChosen(w, PngColourSurvey::Choice::AsTheyCame))
                return false;
            w.survey.reset();
        }
        if (!w.idat->addRow(top + r, row)) {
            KeepPoolError(w);
            return false;
        }
    }
    return true;
}

// The last of the image data, then the end chunk. libpng's png_write_end
// would refuse a file whose IDATs it did not make itself, so the end chunk
// is written as they are; ancillary chunks all go before the image data.
// The pieces still to write (all of a bottom-up image's, which wait for its
// top band's) are told to progress: the step after the reading.
bool RunPngWriteEnd(PngWrite& w, const std::function<bool(int32_t, int32_t)>& progress)
{
    for (int32_t y = 0; y < w.rows; ++y)
        if (!w.came[static_cast<std::size_t>(y)]) {
            std::snprintf(w.errors.message, sizeof(w.errors.message), "row %d never came", static_cast<int>(y));
            return false;
        }
    if (w.survey != nullptr) {
        // Every row held: the smallest colour type that loses nothing.
        if (!StartChosen(w, w.survey->decide()))
            return false;
        w.survey.reset();
    }
    PngDeflatePool::Progress told;
    if (progress)
        told = [&progress](int64_t written, int64_t pieces) {
            return progress(static_cast<int32_t>(written * 10000 / pieces), 10000);
        };
    if (!w.idat->finish(told)) {
        KeepPoolError(w);
        return false;
    }
    w.idat.reset();
    return RunPngWriteChunk(w, "IEND", nullptr, 0);
}

// libpng's read structures, released together.
struct PngReading {
    png_structp png = nullptr;
    png_infop info = nullptr;

    ~PngReading()
    {
        if (png != nullptr)
            png_destroy_read_struct(&png, &info, nullptr);
    }
};

// What the header of a read PNG says, and the shape libpng's transforms give
// its rows.
struct PngRead {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int colorType = 0;
    int bitDepth = 0;
    int channels = 0;
    bool transparency = false;
    int passes = 1;
    int paletteSize = 0;
    png_color palette[256] = {};
};

bool RunPngReadHeader(PngReading& r, PngSource& source, PngRead& read)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_set_read_fn(r.png, &source, OnPngRead);
    // Chunks libpng does not know are kept in the info, to be named among
    // what a saved TGA does not keep.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_read_info(r.png, r.info);
    read.width = png_get_image_width(r.png, r.info);
    read.height = png_get_image_height(r.png, r.info);
    read.colorType = png_get_color_type(r.png, r.info);
    read.bitDepth = png_get_bit_depth(r.png, r.info);
    read.transparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    // The size is checked before anything is decoded, against the one limit
    // every format shares.
    if (read.width > static_cast<png_uint_32>(kMaxImageSide) || read.height > static_cast<png_uint_32>(kMaxImageSide))
        return true;
    if (read.transparency) {
        // Transparency becomes an alpha channel: a palette is expanded to
        // RGBA, gray to gray with alpha and then to RGBA, RGB to RGBA.
        png_set_tRNS_to_alpha(r.png);
        if (read.colorType == PNG_COLOR_TYPE_GRAY)
            png_set_gray_to_rgb(r.png);
    } else if (read.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(r.png, r.info, &palette, &count) != 0 && palette != nullptr) {
            read.paletteSize = count < 256 ? count : 256;
            std::memcpy(read.palette, palette, sizeof(png_color) * static_cast<std::size_t>(read.paletteSize));
        }
        png_set_packing(r.png);
    }
    if (read.bitDepth == 16)
        png_set_scale_16(r.png);
    if (read.colorType == PNG_COLOR_TYPE_GRAY && read.bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    // Gray with alpha becomes the four channels of an RGB document, gray
    // copied to red, green and blue, as libpng decodes it.
    if (read.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(r.png);
    read.passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    read.channels = png_get_channels(r.png, r.info);
    return true;
}

// The whole image, decoded once straight into the rows given, each pass of
// an interlaced file over every row; progress hears of each row.
bool RunPngReadRows(PngReading& r, png_bytepp rows, png_uint_32 height, int passes, ImageReport& report,
                    bool& stopped)
{
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    const int64_t total = static_cast<int64_t>(passes) * height;
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(r.png, rows[y], nullptr);
            const int64_t done = static_cast<int64_t>(pass) * height + y + 1;
            if (report.progress && (y % 64 == 63 || done == total) &&
                !report.progress(static_cast<int32_t>(done * 10000 / total), 10000)) {
                stopped = true;
                return false;
            }
        }
    // Into the info, for the text chunks that follow the image data.
    png_read_end(r.png, r.info);
    return true;
}

} // namespace

struct PngBandWriter::Png : PngWrite {};

PngBandWriter::PngBandWriter() = default;
PngBandWriter::~PngBandWriter() = default;

bool PngBandWriter::create(int fd, const Document& band, int32_t rows, ImageReport& report)
{
    png_ = std::make_unique<Png>();
    PngHeader& header = png_->header;
    header.width = static_cast<png_uint_32>(band.cols());
    header.height = static_cast<png_uint_32>(rows);
    switch (band.colorMode()) {
    case modeGrayscale:
        header.colorType = PNG_COLOR_TYPE_GRAY;
        break;
    case modeIndexed:
        header.colorType = PNG_COLOR_TYPE_PALETTE;
        for (int i = 0; i < 256; ++i)
            header.palette[i] = png_color{band.red[static_cast<std::size_t>(i)], band.green[static_cast<std::size_t>(i)],
                                          band.blue[static_cast<std::size_t>(i)]};
        break;
    default:
        header.colorType = band.channels() == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        break;
    }
    png_->rows = rows;
    png_->channels = band.channels();
    png_->came.assign(static_cast<std::size_t>(std::max(rows, 0)), false);
    png_->fd = fd;
    png_->buffer.reserve(kPngBufferBytes);
    png_->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &png_->errors, OnPngError, OnPngWarning);
    if (png_->png != nullptr)
        png_->info = png_create_info_struct(png_->png);
    if (png_->info == nullptr) {
        report.error = "cannot write PNG: out of memory";
        return false;
    }
    if (report.metadata != nullptr) {
        png_->metadata = *report.metadata;
        png_->hasMetadata = true;
    }
    if (band.colorMode() == modeRGB && CurrentPngEncoding().reduceColours) {
        png_->survey = std::make_unique<PngColourSurvey>(band.channels(), band.cols());
        return true;
    }
    if (!RunPngWriteHeader(*png_, header, report.metadata)) {
        png_->fail(report);
        return false;
    }
    StartImageData(*png_, band.rowBytes(),
                   band.colorMode() == modeRGB ? static_cast<std::size_t>(band.channels()) : 1);
    return true;
}

bool PngBandWriter::write(const Document& band, int32_t top, ImageReport& report)
{
    if (png_ == nullptr || png_->png == nullptr) {
        report.error = "cannot write PNG: the file was not created";
        return false;
    }
    const int32_t count = band.rows();
    bool fresh = top >= 0 && count <= png_->rows - top;
    for (int32_t y = top; fresh && y < top + count; ++y)
        fresh = !png_->came[static_cast<std::size_t>(y)];
    if (!fresh) {
        report.error = "cannot write PNG: rows " + std::to_string(top) + " to " + std::to_string(top + count) +
                       " are written already or lie outside an image of " + std::to_string(png_->rows) + " rows";
        return false;
    }
    for (int32_t y = top; y < top + count; ++y)
        png_->came[static_cast<std::size_t>(y)] = true;
    if (RunPngWriteRows(*png_, band, 0, count, top))
        return true;
    png_->fail(report);
    return false;
}

bool PngBandWriter::close(ImageReport& report)
{
    std::unique_ptr<Png> png = std::move(png_);
    if (png == nullptr || png->png == nullptr) {
        report.error = "cannot write PNG: the file was not created";
        return false;
    }
    if (!RunPngWriteEnd(*png, report.progress) || !png->flush()) {
        png->fail(report);
        return false;
    }
    return true;
}

namespace {

// Why libpng stopped reading, in the words every format uses: a read that
// failed, an early end (before the image data, or in it), or libpng's own.
std::string ReadFailure(const PngSource& source, const PngErrors& errors, bool inRows)
{
    if (source.error != 0)
        return ReadFailureWords(source.error);
    if (source.endedEarly)
        return inRows ? EndsEarlyWords() : "not a readable PNG file: the file ends early";
    return std::string("not a readable PNG file: ") + errors.message;
}

// The image a PNG's header describes, as ReadPng makes it; false with
// error set for one this program does not read.
bool ShapeOf(const PngRead& read, ImageShape& shape, std::string& error)
{
    if (read.width > static_cast<png_uint_32>(kMaxImageSide) || read.height > static_cast<png_uint_32>(kMaxImageSide)) {
        error = TooLargeWords(read.width, read.height);
        return false;
    }
    int16_t mode = modeRGB;
    switch (read.colorType) {
    case PNG_COLOR_TYPE_GRAY:
        mode = read.transparency ? modeRGB : modeGrayscale;
        break;
    case PNG_COLOR_TYPE_PALETTE:
        mode = read.transparency ? modeRGB : modeIndexed;
        break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        break;
    default:
        error = "PNG colour type " + std::to_string(read.colorType) + " is not one this program reads";
        return false;
    }
    const int32_t channels = mode == modeRGB ? read.channels : 1;
    if (read.channels != channels || (mode == modeRGB && channels != 3 && channels != 4)) {
        error = "PNG rows of " + std::to_string(read.channels) + " channels are not ones this program reads";
        return false;
    }
    shape = {mode, static_cast<int32_t>(read.height), static_cast<int32_t>(read.width), channels};
    return true;
}

// What the read changes on the way, known from the header.
void AddNotices(const PngRead& read, ImageReport& report)
{
    if (read.bitDepth == 16)
        report.notices.push_back(kWideSamplesNotice);
    if (read.transparency)
        report.notices.push_back(std::string(read.colorType == PNG_COLOR_TYPE_PALETTE ? "the palette's transparency"
                                                                                      : "the transparent colour") +
                                 " kept as an alpha channel: read as RGB with alpha, saved at 32 bits");
    if (read.colorType == PNG_COLOR_TYPE_GRAY_ALPHA)
        report.notices.push_back(kGrayAlphaNotice);
}

// A note for each chunk read that a saved TGA does not keep (the plug-in
// writes no image ID and no extension area), one line each. pHYs at 72
// pixels per inch, what this program writes for "no resolution", is none.
void AddDroppedChunkNotes(png_structp png, png_infop info, ImageReport& report)
{
    const std::string kept = " is not kept: the saved TGA holds no image ID or extension area";
    png_textp text = nullptr;
    int count = 0;
    png_get_text(png, info, &text, &count);
    for (int i = 0; i < count; ++i)
        report.notices.push_back("its text chunk '" + std::string(text[i].key) + "'" + kept);
    double gamma = 0;
    if (png_get_gAMA(png, info, &gamma) != 0)
        report.notices.push_back("its gamma (gAMA " + std::to_string(gamma) + ")" + kept);
    png_charp profile = nullptr;
    int compression = 0;
    png_bytep data = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &profile, &compression, &data, &length) != 0)
        report.notices.push_back("its colour profile (iCCP '" + std::string(profile) + "')" + kept);
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0 &&
        !(x == kPixelsPerMetre72 && y == kPixelsPerMetre72 && unit == PNG_RESOLUTION_METER))
        report.notices.push_back("its resolution (pHYs)" + kept);
    static constexpr struct {
        png_uint_32 flag;
        const char* words;
    } kOthers[] = {{PNG_INFO_cHRM, "its chromaticities (cHRM)"},   {PNG_INFO_sRGB, "its sRGB rendering intent"},
                   {PNG_INFO_bKGD, "its background colour (bKGD)"}, {PNG_INFO_tIME, "its modification time (tIME)"},
                   {PNG_INFO_sBIT, "its significant bits (sBIT)"},  {PNG_INFO_hIST, "its palette histogram (hIST)"},
                   {PNG_INFO_oFFs, "its offset (oFFs)"},            {PNG_INFO_pCAL, "its calibration (pCAL)"},
                   {PNG_INFO_sCAL, "its physical scale (sCAL)"},    {PNG_INFO_sPLT, "its suggested palette (sPLT)"},
                   {PNG_INFO_eXIf, "its Exif data (eXIf)"}};
    for (const auto& other : kOthers)
        if (png_get_valid(png, info, other.flag) != 0)
            report.notices.push_back(other.words + kept);
    png_unknown_chunkp unknown = nullptr;
    const int unknowns = png_get_unknown_chunks(png, info, &unknown);
    for (int i = 0; i < unknowns; ++i)
        report.notices.push_back("its chunk '" +
                                 std::string(reinterpret_cast<const char*>(unknown[i].name), 4) + "'" + kept);
}

// libpng's reading of a file up to its header.
struct PngOpened {
    PngSource source;
    PngErrors errors;
    PngReading reading;
    PngRead read;
};

bool OpenPng(int fd, PngOpened& png, ImageReport& report)
{
    png.source.fd = fd;
    png.reading.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &png.errors, OnPngError, OnPngWarning);
    if (png.reading.png != nullptr)
        png.reading.info = png_create_info_struct(png.reading.png);
    if (png.reading.info == nullptr) {
        report.error = "not a readable PNG file: out of memory";
        return false;
    }
    if (!RunPngReadHeader(png.reading, png.source, png.read)) {
        report.error = ReadFailure(png.source, png.errors, false);
        return false;
    }
    return true;
}

} // namespace

bool ReadPngShape(int fd, const std::string&, ImageShape& shape, ImageReport& report)
{
    const auto png = std::make_unique<PngOpened>();
    if (!OpenPng(fd, *png, report) || !ShapeOf(png->read, shape, report.error))
        return false;
    AddNotices(png->read, report);
    AddDroppedChunkNotes(png->reading.png, png->reading.info, report);
    return true;
}

bool ReadPng(int fd, const std::string&, Document& document, ImageReport& report)
{
    const auto png = std::make_unique<PngOpened>();
    ImageShape shape;
    if (!OpenPng(fd, *png, report) || !ShapeOf(png->read, shape, report.error))
        return false;
    const PngRead& read = png->read;
    try {
        document.resize(shape.mode, shape.rows, shape.cols, shape.channels);
    } catch (const std::bad_alloc&) {
        report.error = "not enough memory for " + std::to_string(shape.cols) + " x " +
                       std::to_string(shape.rows) + " pixels";
        return false;
    }
    std::vector<png_bytep> rowPointers(static_cast<std::size_t>(shape.rows));
    for (int32_t y = 0; y < shape.rows; ++y)
        rowPointers[static_cast<std::size_t>(y)] = document.row(y);
    bool stopped = false;
    if (!RunPngReadRows(png->reading, rowPointers.data(), read.height, read.passes, report, stopped)) {
        report.error = stopped ? "stopped" : ReadFailure(png->source, png->errors, true);
        document.resize(0, 0, 0, 0);
        return false;
    }
    AddNotices(read, report);
    AddDroppedChunkNotes(png->reading.png, png->reading.info, report);
    if (shape.mode == modeIndexed) {
        document.red.fill(0);
        document.green.fill(0);
        document.blue.fill(0);
        for (int i = 0; i < read.paletteSize; ++i) {
            const auto k = static_cast<std::size_t>(i);
            document.red[k] = read.palette[i].red;
            document.green[k] = read.palette[i].green;
            document.blue[k] = read.palette[i].blue;
        }
    }
    return true;
}

} // namespace host
