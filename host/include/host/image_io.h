// Image files on the host side: PNG (through libpng) and the netpbm formats,
// written from a Document (PAM, PPM, PGM) and read into one (every netpbm
// kind: PBM, PGM, PPM and PAM, plain and raw). Which format has which reader
// and writer is the format table's (host/formats.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/document.h"
#include "host/formats.h"
#include "host/results.h"

namespace host {

// What a reader or writer had to change on the way (one line each, for the
// user), and what went wrong when it failed.
// What an image carries besides its pixels, for a writer whose format can
// hold it (PNG: text chunks and gAMA, before the image data).
struct ImageMetadata {
    std::vector<std::pair<std::string, std::string>> text; // keyword, Latin-1 text
    double gamma = 0; // the display gamma the image was made for (2.2); 0: none given
};

struct ImageReport {
    std::vector<std::string> notices;
    // Set by the caller before a write: carried into the file.
    const ImageMetadata* metadata = nullptr;
    std::string error; // set when the call returns false
    // The error is a write that failed (the file system's doing, not the
    // image's): a full disk, an I/O error.
    bool writeFailed = false;
    // When set, told of the rows done so far while a PNG is decoded or its
    // held rows encoded; a false answer stops the work (error "stopped").
    std::function<bool(int32_t done, int32_t total)> progress;
};

// Notices more than one reader gives, in the same words.
extern const char* const kWideSamplesNotice; // "16-bit samples rounded to 8 bits"
extern const char* const kGrayAlphaNotice;   // gray with alpha read as RGB with alpha

// Writes the document into fd, an empty file open for writing (an output
// file's descriptor), which stays open. PNG: gray, palette (the document's
// 256 colours), RGB or RGBA, 8 bits, 72 pixels per inch, at the level and
// on the threads CurrentPngEncoding() gives (an RGB image as gray or a
// palette where that loses nothing, when it asks). PAM: GRAYSCALE, RGB
// or RGB_ALPHA, indexed images expanded through the palette. PPM: colour;
// gray and indexed images expanded, alpha dropped with a notice. PGM:
// grayscale images only.
bool WriteImage(const Document& document, ImageFormat format, int fd, ImageReport& report);
// The same into the file at path, created or truncated.
bool WriteImage(const Document& document, ImageFormat format, const std::string& path, ImageReport& report);

// Reads a PNG or netpbm file: gray (PBM's black and white too) becomes a
// grayscale image, a palette an indexed one (padded to 256 colours with
// black), RGB three channels, RGBA four, gray with alpha four (gray copied to
// red, green and blue) with a notice. Samples of more than 8 bits are
// rounded to 8 with a notice, fewer scaled to 0..255; a transparent colour or
// palette transparency becomes an alpha channel (four channels, RGB with
// alpha) with a notice. Of a netpbm file of several images the first is
// read, with a notice. fd is the input open for reading and positionable,
// read from its start and left open; name is the file's name for messages.
bool ReadImage(int fd, const std::string& name, ImageFormat format, Document& document, ImageReport& report);
// The same, opening the file at path.
bool ReadImage(const std::string& path, ImageFormat format, Document& document, ImageReport& report);

// A file written from bands that may come in any order (a bottom-up TGA
// file's come last row first).
class BandWriter {
public:
    virtual ~BandWriter() = default;
    // Writes into fd (an empty file open for writing, which stays open) the
    // header of an image of rows rows shaped like band (mode, columns,
    // channels, palette), as WriteImage writes the whole document; the same
    // refusals and notices.
    virtual bool create(int fd, const Document& band, int32_t rows, ImageReport& report) = 0;
    // Takes the rows of band as image rows top onwards; each row once.
    virtual bool write(const Document& band, int32_t top, ImageReport& report) = 0;
    // Ends the file; false when a row never came or the last of the file
    // could not be written.
    virtual bool close(ImageReport& report) = 0;
};

// Rows that leave in order, top to bottom, taken in bands that may come in
// any order: a band that continues the rows sent is sent at once, one that
// comes ahead of them is held (in an image whose memory is committed only
// where rows arrive) until the rows above it have come. A top-down source so
// passes through one band; a bottom-up one is held whole, committed as its
// rows arrive, and leaves once its top band has come.
class RowsInOrder {
public:
    // Sends count rows of rows, from row first, as image rows next onwards.
    using Send = std::function<bool(const Document& rows, int32_t first, int32_t count, ImageReport& report)>;

    // An image of rows rows; what is wrong is said after what (the writer's
    // "cannot write PNG").
    void start(int32_t rows, std::string what);
    // Sends what band lets out (held rows in steps of 64, each step told to
    // report.progress); false on a row taken twice or outside the image, a
    // failed send, or a false answer from the progress ("stopped").
    bool take(const Document& band, int32_t top, const Send& send, ImageReport& report);
    // False when a row never came.
    bool finish(ImageReport& report);

private:
    bool sendHeld(const Send& send, ImageReport& report);

    std::string what_;
    int32_t rows_ = 0;
    int32_t next_ = 0;          // the first row not yet sent
    Document held_;             // rows that came before the rows above them
    std::vector<bool> arrived_; // which rows of held_ have come
};

// A PAM, PPM or PGM file written band by band. Into a file, each band at its
// place, so that the image is never held whole: rows may arrive in any
// order. Into a stream (inOrder), front to back, rows that come ahead held
// as RowsInOrder holds them.
class PnmBandWriter : public BandWriter {
public:
    PnmBandWriter(ImageFormat format, bool inOrder);
    PnmBandWriter(const PnmBandWriter&) = delete;
    PnmBandWriter& operator=(const PnmBandWriter&) = delete;
    ~PnmBandWriter() override;

    bool create(int fd, const Document& band, int32_t rows, ImageReport& report) override;
    // Indexed pixels are looked up in band's palette.
    bool write(const Document& band, int32_t top, ImageReport& report) override;
    bool close(ImageReport& report) override;

private:
    bool writeRows(const Document& rows, int32_t first, int32_t count, long long at, ImageReport& report);

    int fd_ = -1; // the caller's
    ImageFormat format_;
    bool inOrder_;
    long long headerSize_ = 0;
    long long rowBytes_ = 0;
    RowsInOrder order_;
};

// The band writer of format, for a file (written at any place) or, with
// inOrder, for a stream; null with report.error set for a format not written
// here.
std::unique_ptr<BandWriter> MakeBandWriter(ImageFormat format, bool inOrder, ImageReport& report);

// A file read band by band: the header at open, then any rows.
class BandReader {
public:
    virtual ~BandReader() = default;
    virtual bool open(int fd, const std::string& name, ImageReport& report) = 0;
    virtual ImageShape shape() const = 0;
    virtual bool read(Document& band, int32_t top, std::string& error) = 0;
};

// A netpbm file read band by band: the header at open, then any rows,
// converted as ReadImage converts them. PBM (P1, P4), PGM (P2, P5), PPM (P3,
// P6) and PAM (P7) of the tuple types GRAYSCALE, GRAYSCALE_ALPHA, RGB,
// RGB_ALPHA, BLACKANDWHITE and BLACKANDWHITE_ALPHA (or none: then by its
// depth, with a notice), maxval 1 to 65535. A raw raster's rows are read
// from their place in the file; a plain one is parsed once at open, every
// sample checked, and the start of each row noted, so that a band is parsed
// from its first row. Either way one band is held, never the image.
class PnmBandReader : public BandReader {
public:
    PnmBandReader() = default;
    PnmBandReader(const PnmBandReader&) = delete;
    PnmBandReader& operator=(const PnmBandReader&) = delete;
    // Closes the file only if the reader opened it.
    ~PnmBandReader() override;

    // Reads and checks the header of the netpbm file open as fd, which begins
    // at offset 0 and can be positioned: the image's size (at most
    // kMaxImageSide a side) before anything else, then that the file holds
    // the whole raster. The file is read with pread, so fd's offset stays
    // where it is; fd is never closed here. name is how messages call the
    // file; the words in report name no file (the caller's line does).
    bool open(int fd, const std::string& name, ImageReport& report) override;
    // The same for the file at path, opened here and closed with the reader.
    bool open(const std::string& path, ImageReport& report);
    // The image ReadImage would make: mode, rows, columns and channels.
    int16_t mode() const { return mode_; }
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    int32_t channels() const { return channels_; }
    ImageShape shape() const override { return {mode_, rows_, cols_, channels_}; }
    const std::string& name() const { return name_; }
    // Fills band, which has this image's shape and some number of rows, with
    // image rows top onwards; false with error set on a sample larger than
    // the maxval, or a file that changed under the reader.
    bool read(Document& band, int32_t top, std::string& error) override;

private:
    std::size_t rawRowBytes() const;

    int fd_ = -1;
    bool ownsFd_ = false;
    std::string name_;
    int16_t mode_ = 0;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    int32_t channels_ = 0;
    char kind_ = 0;       // the magic number's digit: '1' to '7'
    int32_t planes_ = 0;  // samples per pixel in the file
    uint32_t maxval_ = 0;
    long long dataStart_ = 0;
    std::vector<uint8_t> scale_;        // each sample's 8-bit value
    std::vector<long long> rowStarts_;  // a plain raster's rows
    std::vector<uint8_t> raw_;
};

// A PNG file written band by band, the bands in any order: each piece of
// the image data is deflated as soon as its rows have come (a bottom-up
// source's last pieces first, while its first rows are still being read),
// and the pieces are written in order.
class PngBandWriter : public BandWriter {
public:
    PngBandWriter();
    PngBandWriter(const PngBandWriter&) = delete;
    PngBandWriter& operator=(const PngBandWriter&) = delete;
    ~PngBandWriter() override;

    bool create(int fd, const Document& band, int32_t rows, ImageReport& report) override;
    bool write(const Document& band, int32_t top, ImageReport& report) override;
    bool close(ImageReport& report) override;

private:
    struct Png; // libpng's structures and where their bytes go
    std::unique_ptr<Png> png_;
};

// The largest width and height read, the same for every format: the
// plug-in's limit (kMaxDimension), so that what is read can be saved and
// what is saved can be read.
constexpr int32_t kMaxImageSide = 30000;
// The refusal of a larger image, in the words every format uses.
std::string TooLargeWords(int64_t width, int64_t height);

// Format-specific halves (image_io_png.cpp, image_io_pnm_read.cpp), as
// the format table holds them.
bool ReadPng(int fd, const std::string& name, Document& document, ImageReport& report);
bool ReadPngShape(int fd, const std::string& name, ImageShape& shape, ImageReport& report);
// The whole of a netpbm file open as fd (as PnmBandReader::open takes it),
// or at path; and its shape alone.
bool ReadPnm(int fd, const std::string& name, Document& document, ImageReport& report);
bool ReadPnm(const std::string& path, Document& document, ImageReport& report);
bool ReadPnmShape(int fd, const std::string& name, ImageShape& shape, ImageReport& report);

} // namespace host
