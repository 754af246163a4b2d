/*
 * Sends an image to a descriptor as one header for the whole image, then a text line and raw
 * pixels for each band. The create call stores the descriptor and total row count, which write
 * checks each band against and close compares with the rows sent. All output goes through put,
 * which turns a failed write into a report entry. The descriptor stays open after close, since it
 * belongs to the caller.
 */
#include "band_stream.h"

#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/results.h"

namespace cli {

namespace {

class BandStreamWriter : public host::BandWriter {
public:
    bool create(int fd, const host::Document& band, int32_t rows, host::ImageReport& report) override
    {
        fd_ = fd;
        rows_ = rows;
        const int32_t depth = band.pamDepth();
        const char* tupleType = depth == 1 ? "GRAYSCALE" : depth == 3 ? "RGB" : "RGB_ALPHA";
        // HEIGHT takes the whole image's row count, because band.rows() covers just the strip in
        // hand.
        const std::string header = "P7\nWIDTH " + std::to_string(band.cols()) + "\nHEIGHT " + std::to_string(rows) +
                                   "\nDEPTH " + std::to_string(depth) + "\nMAXVAL 255\nTUPLTYPE " + tupleType +
                                   "\nENDHDR\n";
        return put(header.data(), header.size(), report);
    }

    bool write(const host::Document& band, int32_t top, host::ImageReport& report) override
    {
        // Subtracting top, already known not to be negative, avoids the overflow that top +
        // band.rows() could cause. With 100 rows and top 90, 10 rows pass and 11 are refused.
        if (top < 0 || band.rows() <= 0 || band.rows() > rows_ - top) {
            report.error = "cannot write PAM bands: rows " + std::to_string(top) + " to " +
                           std::to_string(top + band.rows() - 1) + " lie outside the image";
            return false;
        }
        const std::string line = "BAND " + std::to_string(top) + " " + std::to_string(band.rows()) + "\n";
        // A band is small (the plug-in's strip): its rows as PAM holds them.
        const std::vector<uint8_t> pixels = band.pamRaster();
        if (!put(line.data(), line.size(), report) || !put(pixels.data(), pixels.size(), report))
            return false;
        // Counted after both puts succeed, so a failed band leaves the total short for close.
        written_ += band.rows();
        return true;
    }

    bool close(host::ImageReport& report) override
    {
        if (fd_ < 0) {
            report.error = "cannot write the file: it was not created";
            return false;
        }
        if (written_ != rows_) {
            report.error = "cannot write PAM bands: " + std::to_string(written_) + " of " + std::to_string(rows_) +
                           " rows came";
            return false;
        }
        return true;
    }

private:
    bool put(const void* bytes, std::size_t size, host::ImageReport& report)
    {
        int error = 0;
        if (host::WriteOut(fd_, bytes, size, error))
            return true;
        report.error = host::WriteFailureWords(error);
        report.writeFailed = true;
        return false;
    }

    int fd_ = -1; // the caller's
    int32_t rows_ = 0;
    int32_t written_ = 0; // rows sent; the session sends each row once
};

} // namespace

std::unique_ptr<host::BandWriter> MakeBandStreamWriter()
{
    return std::make_unique<BandStreamWriter>();
}

} // namespace cli
