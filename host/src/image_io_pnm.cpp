// Writing the netpbm formats: PAM (P7), PPM (P6) and PGM (P5).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/image_io.h"

namespace host {

namespace {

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

bool WritePnm(const Document& document, ImageFormat format, int fd, ImageReport& report)
{
    PnmBandWriter writer;
    return writer.create(fd, format, document, document.rows(), report) && writer.write(document, 0, report) &&
           writer.close(report);
}

} // namespace host
