// Writing the netpbm formats: PAM (P7), PPM (P6) and PGM (P5).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "host/image_io.h"
#include "host/output_file.h"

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

PnmBandWriter::PnmBandWriter(ImageFormat format, bool inOrder) : format_(format), inOrder_(inOrder) {}

PnmBandWriter::~PnmBandWriter() = default;

bool PnmBandWriter::create(int fd, const Document& band, int32_t rows, ImageReport& report)
{
    std::string header;
    const std::string size = std::to_string(band.cols()) + " " + std::to_string(rows);
    int32_t depth = 3;
    if (format_ == ImageFormat::Pam) {
        depth = band.pamDepth();
        const char* tupleType = depth == 1 ? "GRAYSCALE" : depth == 3 ? "RGB" : "RGB_ALPHA";
        header = "P7\nWIDTH " + std::to_string(band.cols()) + "\nHEIGHT " + std::to_string(rows) + "\nDEPTH " +
                 std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tupleType + "\nENDHDR\n";
    } else if (format_ == ImageFormat::Pgm) {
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
    headerSize_ = static_cast<long long>(header.size());
    rowBytes_ = static_cast<long long>(band.cols()) * depth;
    order_.start(rows, std::string("cannot write ") + FormatName(format_));
    const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
    int error = 0;
    const bool written = inOrder_ ? WriteOut(fd_, bytes, header.size(), error) : WriteAt(fd_, bytes, header.size(), 0);
    if (!written) {
        report.error = WriteFailureWords(inOrder_ ? error : errno);
        report.writeFailed = true;
        return false;
    }
    return true;
}

bool PnmBandWriter::write(const Document& band, int32_t top, ImageReport& report)
{
    if (!inOrder_)
        return writeRows(band, 0, band.rows(), headerSize_ + static_cast<long long>(top) * rowBytes_, report);
    return order_.take(
        band, top,
        [this](const Document& rows, int32_t first, int32_t count, ImageReport& r) {
            return writeRows(rows, first, count, -1, r);
        },
        report);
}

// Rows first to first + count - 1 of rows, at offset at of the file, or
// (at -1) where the stream has got to.
bool PnmBandWriter::writeRows(const Document& rows, int32_t first, int32_t count, long long at, ImageReport& report)
{
    int error = 0;
    const auto put = [&](const uint8_t* bytes, std::size_t size, long long offset) {
        const bool written = at < 0 ? WriteOut(fd_, bytes, size, error) : WriteAt(fd_, bytes, size, offset);
        if (!written) {
            report.error = WriteFailureWords(at < 0 ? error : errno);
            report.writeFailed = true;
        }
        return written;
    };
    const bool asItStands = !(format_ == ImageFormat::Pam && rows.colorMode() == modeIndexed) &&
                            !(format_ == ImageFormat::Ppm && rows.channels() != 3);
    if (asItStands)
        return put(rows.row(first), rows.rowBytes() * static_cast<std::size_t>(count), at);
    // Indexed pixels looked up, and for PPM gray repeated and alpha left out:
    // three bytes a pixel either way, a run of rows at a time.
    const auto outRow = static_cast<std::size_t>(rowBytes_);
    const std::size_t runRows = outRow >= kConvertBytes ? 1 : kConvertBytes / outRow;
    std::vector<uint8_t> run(std::min(runRows, static_cast<std::size_t>(count)) * outRow);
    for (int32_t y = 0; y < count;) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(runRows, static_cast<std::size_t>(count - y)));
        for (int32_t r = 0; r < n; ++r)
            RgbRow(rows, first + y + r, run.data() + static_cast<std::size_t>(r) * outRow);
        if (!put(run.data(), static_cast<std::size_t>(n) * outRow, at < 0 ? at : at + y * rowBytes_))
            return false;
        y += n;
    }
    return true;
}

bool PnmBandWriter::close(ImageReport& report)
{
    // The bytes are in the file; the descriptor is its owner's to close.
    const bool created = fd_ >= 0;
    fd_ = -1;
    if (!created) {
        report.error = "cannot write the file: it was not created";
        return false;
    }
    return !inOrder_ || order_.finish(report);
}

} // namespace host
