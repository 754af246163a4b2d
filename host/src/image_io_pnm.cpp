// The netpbm formats: PAM (P7), PPM (P6) and PGM (P5), binary forms.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "host/image_io.h"

namespace host {

namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Rows of the netpbm raster are converted in runs of about this many bytes,
// so that no conversion holds a copy of the whole image.
constexpr std::size_t kConvertBytes = std::size_t{1} << 20;

// Row y of document as a PPM holds it: gray repeated, indexed looked up,
// alpha left out.
void RgbRow(const Document& document, int32_t y, uint8_t* out)
{
    const uint8_t* s = document.row(y);
    const auto cols = static_cast<std::size_t>(document.cols());
    if (document.colorMode() == modeIndexed) {
        for (std::size_t x = 0; x < cols; ++x, out += 3) {
            out[0] = document.red[s[x]];
            out[1] = document.green[s[x]];
            out[2] = document.blue[s[x]];
        }
        return;
    }
    const auto channels = static_cast<std::size_t>(document.channels());
    for (std::size_t x = 0; x < cols; ++x, s += channels, out += 3) {
        out[0] = s[0];
        out[1] = channels >= 3 ? s[1] : s[0];
        out[2] = channels >= 3 ? s[2] : s[0];
    }
}

// Header tokens of P5 and P6: whitespace between them, and comments from
// '#' to the end of the line.
bool NextNumber(FILE* f, long& value)
{
    int c = std::fgetc(f);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n')
                c = std::fgetc(f);
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            c = std::fgetc(f);
        } else {
            break;
        }
    }
    if (c < '0' || c > '9')
        return false;
    value = 0;
    while (c >= '0' && c <= '9') {
        if (value > 1000000)
            return false;
        value = value * 10 + (c - '0');
        c = std::fgetc(f);
    }
    // One whitespace byte ends the token; after the last it is the only byte
    // before the raster.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

struct PnmHeader {
    long width = 0;
    long height = 0;
    long depth = 0;
    long maxval = 0;
    std::string tupleType;
};

bool ReadPamHeader(FILE* f, PnmHeader& header, std::string& error)
{
    char line[512];
    for (;;) {
        if (std::fgets(line, sizeof(line), f) == nullptr) {
            error = "the PAM header has no ENDHDR";
            return false;
        }
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        if (text == "ENDHDR")
            return true;
        const auto space = text.find(' ');
        const std::string key = text.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
        long* field = key == "WIDTH" ? &header.width
                      : key == "HEIGHT" ? &header.height
                      : key == "DEPTH" ? &header.depth
                      : key == "MAXVAL" ? &header.maxval
                                         : nullptr;
        if (field != nullptr) {
            char* end = nullptr;
            errno = 0;
            *field = std::strtol(rest.c_str(), &end, 10);
            if (errno != 0 || end == rest.c_str()) {
                error = "the PAM header's " + key + " is not a number";
                return false;
            }
        } else if (key == "TUPLTYPE") {
            header.tupleType = rest;
        } else {
            error = "the PAM header has an unknown line '" + key + "'";
            return false;
        }
    }
}

} // namespace

bool WritePnm(const Document& document, ImageFormat format, int fd, ImageReport& report)
{
    PnmBandWriter writer;
    return writer.create(fd, format, document, document.rows(), report) && writer.write(document, 0, report) &&
           writer.close(report);
}

namespace {

// The header of a netpbm file open as f, checked; f is left at the raster's
// first byte, and rasterBytes is what the header asks for.
bool ReadPnmHeader(FILE* f, PnmHeader& header, std::size_t& rasterBytes, std::string& error)
{
    char magic[3] = {};
    if (std::fread(magic, 1, 3, f) != 3 || magic[0] != 'P' ||
        (magic[1] != '5' && magic[1] != '6' && magic[1] != '7')) {
        error = "not a binary netpbm file (P5, P6 or P7)";
        return false;
    }
    if (magic[1] == '7') {
        if (magic[2] != '\n') {
            error = "the PAM header is malformed";
            return false;
        }
        if (!ReadPamHeader(f, header, error))
            return false;
    } else {
        std::ungetc(magic[2], f);
        header.depth = magic[1] == '5' ? 1 : 3;
        if (!NextNumber(f, header.width) || !NextNumber(f, header.height) || !NextNumber(f, header.maxval)) {
            error = "the netpbm header is malformed";
            return false;
        }
    }
    if (header.width <= 0 || header.height <= 0 || header.width > kMaxImageSide || header.height > kMaxImageSide) {
        error = header.width <= 0 || header.height <= 0
                    ? "an image of " + std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels"
                    : TooLargeWords(header.width, header.height);
        return false;
    }
    if (header.depth < 1 || header.depth > 4) {
        error = "a PAM depth of " + std::to_string(header.depth) + " (1 to 4 are read)";
        return false;
    }
    if (header.maxval < 1 || header.maxval > 65535) {
        error = "a maximum sample value of " + std::to_string(header.maxval) + " (1 to 65535 are valid)";
        return false;
    }
    const std::size_t sampleBytes = header.maxval > 255 ? 2 : 1;
    const std::size_t count = static_cast<std::size_t>(header.width) * static_cast<std::size_t>(header.height);
    rasterBytes = count * static_cast<std::size_t>(header.depth) * sampleBytes;

    // Measure what is left before allocating what the header asks for.
    const long start = std::ftell(f);
    if (start < 0 || std::fseek(f, 0, SEEK_END) != 0) {
        error = "cannot measure the file";
        return false;
    }
    const long end = std::ftell(f);
    if (end < start || static_cast<std::size_t>(end - start) < rasterBytes) {
        error = "the pixel data ends early";
        return false;
    }
    std::fseek(f, start, SEEK_SET);
    return true;
}

// samples raw samples (one or two bytes each, big-endian) to 8 bits.
void ScaleSamples(const uint8_t* raw, std::size_t samples, std::size_t sampleBytes, uint32_t maxval, uint8_t* values)
{
    if (sampleBytes == 1 && maxval == 255) {
        std::memcpy(values, raw, samples);
        return;
    }
    for (std::size_t i = 0; i < samples; ++i) {
        uint32_t v = sampleBytes == 2 ? (uint32_t{raw[2 * i]} << 8) | raw[2 * i + 1] : raw[i];
        if (v > maxval)
            v = maxval;
        values[i] = maxval == 255 ? static_cast<uint8_t>(v) : static_cast<uint8_t>((v * 255 + maxval / 2) / maxval);
    }
}

// Gray with alpha: gray copied to red, green and blue.
void GrayAlphaToRgba(const uint8_t* values, std::size_t count, uint8_t* t)
{
    for (std::size_t i = 0; i < count; ++i, t += 4) {
        t[0] = t[1] = t[2] = values[2 * i];
        t[3] = values[2 * i + 1];
    }
}

int16_t ModeOfDepth(long depth)
{
    return depth == 1 ? modeGrayscale : modeRGB;
}

int32_t ChannelsOfDepth(long depth)
{
    return depth == 2 ? 4 : static_cast<int32_t>(depth);
}

} // namespace

bool ReadPnm(int fd, const std::string& name, Document& document, ImageReport& report)
{
    PnmBandReader reader;
    if (!reader.open(fd, name, report))
        return false;
    document.resize(reader.mode(), reader.rows(), reader.cols(), reader.channels());
    if (!reader.read(document, 0, report.error)) {
        document.resize(0, 0, 0, 0);
        return false;
    }
    return true;
}

namespace {

// Writes all of count bytes at offset; false with errno set on failure.
bool WriteAt(int fd, const uint8_t* bytes, std::size_t count, long long offset)
{
    while (count > 0) {
        const ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

PnmBandWriter::~PnmBandWriter() = default;

bool PnmBandWriter::create(int fd, ImageFormat format, const Document& band, int32_t rows, ImageReport& report)
{
    std::string header;
    const std::string size = std::to_string(band.cols()) + " " + std::to_string(rows);
    int32_t depth = 3;
    if (format == ImageFormat::Pam) {
        depth = band.pamDepth();
        const char* tupleType = depth == 1 ? "GRAYSCALE" : depth == 3 ? "RGB" : "RGB_ALPHA";
        header = "P7\nWIDTH " + std::to_string(band.cols()) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
                 std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
    } else if (format == ImageFormat::Pgm) {
        if (band.colorMode() != modeGrayscale) {
            report.error = "a PGM file holds grayscale images only; this one is " + band.modeName() +
                           " (write .png, .pam or .ppm)";
            return false;
        }
        depth = 1;
        header = "P5\n" + size + "\n255\n";
    } else {
        if (band.channels() == 4)
            report.notices.push_back("a PPM file has no alpha channel: alpha dropped");
        header = "P6\n" + size + "\n255\n";
    }
    fd_ = fd;
    format_ = format;
    headerSize_ = static_cast<long long>(header.size());
    rowBytes_ = static_cast<long long>(band.cols()) * depth;
    if (!WriteAt(fd_, reinterpret_cast<const uint8_t*>(header.data()), header.size(), 0)) {
        report.error = WriteFailureWords(errno);
        return false;
    }
    return true;
}

bool PnmBandWriter::write(const Document& band, int32_t top, ImageReport& report)
{
    const long long at = headerSize_ + static_cast<long long>(top) * rowBytes_;
    const bool asItStands = !(format_ == ImageFormat::Pam && band.colorMode() == modeIndexed) &&
                            !(format_ == ImageFormat::Ppm && band.channels() != 3);
    if (asItStands) {
        if (!WriteAt(fd_, band.pixels().data(), band.pixels().size(), at)) {
            report.error = WriteFailureWords(errno);
            return false;
        }
        return true;
    }
    // Indexed pixels looked up, and for PPM gray repeated and alpha left out:
    // three bytes a pixel either way, a run of rows at a time.
    const auto outRow = static_cast<std::size_t>(rowBytes_);
    const std::size_t runRows = outRow >= kConvertBytes ? 1 : kConvertBytes / outRow;
    std::vector<uint8_t> run(runRows * outRow);
    for (int32_t y = 0; y < band.rows();) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(runRows, static_cast<std::size_t>(band.rows() - y)));
        for (int32_t r = 0; r < n; ++r)
            RgbRow(band, y + r, run.data() + static_cast<std::size_t>(r) * outRow);
        if (!WriteAt(fd_, run.data(), static_cast<std::size_t>(n) * outRow, at + y * rowBytes_)) {
            report.error = WriteFailureWords(errno);
            return false;
        }
        y += n;
    }
    return true;
}

bool PnmBandWriter::close(ImageReport& report)
{
    // The bytes are in the file; the descriptor is its owner's to close.
    const bool created = fd_ >= 0;
    fd_ = -1;
    if (!created)
        report.error = "cannot write the file: it was not created";
    return created;
}

PnmBandReader::~PnmBandReader()
{
    if (ownFd_ >= 0)
        ::close(ownFd_);
}

bool PnmBandReader::open(const std::string& path, ImageReport& report)
{
    ownFd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ownFd_ < 0) {
        report.error = "cannot open the file: " + ErrorWords(errno);
        return false;
    }
    return open(ownFd_, path, report);
}

bool PnmBandReader::open(int fd, const std::string&, ImageReport& report)
{
    // The header through stdio, on a duplicate of the descriptor: closing
    // the stream leaves fd open, and the rows are read from fd by position.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    File file(copy >= 0 ? fdopen(copy, "rb") : nullptr);
    if (!file) {
        report.error = "cannot open the file: " + ErrorWords(errno);
        if (copy >= 0)
            ::close(copy);
        return false;
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
        report.error = "cannot open the file: " + ErrorWords(errno);
        return false;
    }
    PnmHeader header;
    std::size_t rasterBytes = 0;
    if (!ReadPnmHeader(file.get(), header, rasterBytes, report.error))
        return false;
    const long start = std::ftell(file.get());
    if (start < 0) {
        report.error = "cannot open the file: " + ErrorWords(errno);
        return false;
    }
    fd_ = fd;
    dataStart_ = start;
    depth_ = static_cast<int32_t>(header.depth);
    maxval_ = static_cast<uint32_t>(header.maxval);
    sampleBytes_ = header.maxval > 255 ? 2 : 1;
    rows_ = static_cast<int32_t>(header.height);
    cols_ = static_cast<int32_t>(header.width);
    mode_ = ModeOfDepth(header.depth);
    channels_ = ChannelsOfDepth(header.depth);
    if (sampleBytes_ == 2)
        report.notices.push_back("16-bit samples rounded to 8 bits");
    return true;
}

namespace {

// Reads all of count bytes at offset.
bool ReadAt(int fd, uint8_t* into, std::size_t count, long long offset, std::string& error)
{
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = pread(fd, into + got, count - got, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? "cannot read the file: " + ErrorWords(errno) : "the pixel data ends early";
            return false;
        }
        got += static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

bool PnmBandReader::read(Document& band, int32_t top, std::string& error)
{
    const long long fileRow = static_cast<long long>(cols_) * depth_ * sampleBytes_;
    const long long offset = dataStart_ + static_cast<long long>(top) * fileRow;
    // Samples of 8 bits up to 255 are the band's bytes as they stand.
    if (sampleBytes_ == 1 && maxval_ == 255 && depth_ != 2)
        return ReadAt(fd_, band.pixels().data(), band.pixels().size(), offset, error);

    // Others are scaled (and gray with alpha spread to four channels) a run
    // of rows at a time.
    const auto rowSamples = static_cast<std::size_t>(cols_) * static_cast<std::size_t>(depth_);
    const auto rowRaw = static_cast<std::size_t>(fileRow);
    const std::size_t runRows = rowRaw >= kConvertBytes ? 1 : kConvertBytes / rowRaw;
    raw_.resize(runRows * rowRaw);
    std::vector<uint8_t> values(depth_ == 2 ? rowSamples : 0);
    for (int32_t y = 0; y < band.rows();) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(runRows, static_cast<std::size_t>(band.rows() - y)));
        if (!ReadAt(fd_, raw_.data(), static_cast<std::size_t>(n) * rowRaw, offset + y * fileRow, error))
            return false;
        for (int32_t r = 0; r < n; ++r) {
            const uint8_t* raw = raw_.data() + static_cast<std::size_t>(r) * rowRaw;
            if (depth_ == 2) {
                ScaleSamples(raw, rowSamples, sampleBytes_, maxval_, values.data());
                GrayAlphaToRgba(values.data(), static_cast<std::size_t>(cols_), band.row(y + r));
            } else {
                ScaleSamples(raw, rowSamples, sampleBytes_, maxval_, band.row(y + r));
            }
        }
        y += n;
    }
    return true;
}

} // namespace host
