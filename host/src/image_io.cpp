#include "host/image_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <new>

namespace host {

const char* const kWideSamplesNotice = "16-bit samples rounded to 8 bits";
const char* const kGrayAlphaNotice = "gray with alpha read as RGB with alpha, so that the alpha is kept at 32 bits";

std::string TooLargeWords(int64_t width, int64_t height)
{
    return "an image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than this program opens (at most " + std::to_string(kMaxImageSide) + " pixels a side)";
}

ImageFormat FormatOfPath(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return ImageFormat::Unknown;
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "png")
        return ImageFormat::Png;
    if (ext == "pam")
        return ImageFormat::Pam;
    if (ext == "ppm")
        return ImageFormat::Ppm;
    if (ext == "pgm")
        return ImageFormat::Pgm;
    if (ext == "pbm")
        return ImageFormat::Pbm;
    if (ext == "pnm")
        return ImageFormat::Pnm;
    if (ext == "tga")
        return ImageFormat::Tga;
    return ImageFormat::Unknown;
}

const char* FormatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Png:
        return "PNG";
    case ImageFormat::Pam:
        return "PAM";
    case ImageFormat::Ppm:
        return "PPM";
    case ImageFormat::Pgm:
        return "PGM";
    case ImageFormat::Pbm:
        return "PBM";
    case ImageFormat::Pnm:
        return "PNM";
    case ImageFormat::Tga:
        return "TGA";
    case ImageFormat::Unknown:
        break;
    }
    return "unknown";
}

ImageFormat NetpbmFormatOf(const uint8_t* bytes, std::size_t count)
{
    if (count < 3 || bytes[0] != 'P')
        return ImageFormat::Unknown;
    // The magic number is followed by whitespace, a comment or (P1 to P6,
    // whose next token is the width) a digit.
    const uint8_t next = bytes[2];
    const bool space = next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == '\v' || next == '\f' ||
                       next == '#';
    const bool digit = next >= '0' && next <= '9';
    switch (bytes[1]) {
    case '1':
    case '4':
        return space || digit ? ImageFormat::Pbm : ImageFormat::Unknown;
    case '2':
    case '5':
        return space || digit ? ImageFormat::Pgm : ImageFormat::Unknown;
    case '3':
    case '6':
        return space || digit ? ImageFormat::Ppm : ImageFormat::Unknown;
    case '7':
        return space ? ImageFormat::Pam : ImageFormat::Unknown;
    default:
        return ImageFormat::Unknown;
    }
}

namespace {

// What a format that is read but never written says when asked to be
// written.
std::string ReadOnlyWords(ImageFormat format)
{
    return std::string(FormatName(format)) + " files are read here, not written (write PAM, PPM or PGM)";
}

} // namespace

namespace {

bool WriteImageAs(const Document& document, ImageFormat format, int fd, ImageReport& report)
{
    if (document.empty()) {
        report.error = "there is no image to write";
        return false;
    }
    switch (format) {
    case ImageFormat::Png:
        return WritePng(document, fd, report);
    case ImageFormat::Pam:
    case ImageFormat::Ppm:
    case ImageFormat::Pgm:
        return WritePnm(document, format, fd, report);
    case ImageFormat::Pbm:
    case ImageFormat::Pnm:
        report.error = ReadOnlyWords(format);
        return false;
    case ImageFormat::Tga:
    case ImageFormat::Unknown:
        break;
    }
    report.error = std::string("cannot write ") + FormatName(format) + " files here";
    return false;
}

bool ReadImageAs(int fd, const std::string& name, ImageFormat format, Document& document, ImageReport& report)
{
    switch (format) {
    case ImageFormat::Png:
        return ReadPng(fd, name, document, report);
    case ImageFormat::Pam:
    case ImageFormat::Ppm:
    case ImageFormat::Pgm:
    case ImageFormat::Pbm:
    case ImageFormat::Pnm:
        return ReadPnm(fd, name, document, report);
    case ImageFormat::Tga:
    case ImageFormat::Unknown:
        break;
    }
    report.error = std::string("cannot read ") + FormatName(format) + " files here";
    return false;
}

// A descriptor opened by a path form, closed when it goes.
class OpenedFile {
public:
    OpenedFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {}
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    // Closes it, reporting what the close says (the last of a written file).
    bool close()
    {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

} // namespace

bool WriteImage(const Document& document, ImageFormat format, int fd, ImageReport& report)
{
    try {
        return WriteImageAs(document, format, fd, report);
    } catch (const std::bad_alloc&) {
        report.error = "not enough memory to write the image";
        return false;
    }
}

bool WriteImage(const Document& document, ImageFormat format, const std::string& path, ImageReport& report)
{
    OpenedFile file(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (file.fd() < 0) {
        report.error = "cannot create the file: " + ErrorWords(errno);
        return false;
    }
    if (!WriteImage(document, format, file.fd(), report))
        return false;
    if (!file.close()) {
        report.error = WriteFailureWords(errno);
        return false;
    }
    return true;
}

bool ReadImage(int fd, const std::string& name, ImageFormat format, Document& document, ImageReport& report)
{
    try {
        return ReadImageAs(fd, name, format, document, report);
    } catch (const std::bad_alloc&) {
        report.error = "not enough memory for the image";
        return false;
    }
}

bool ReadImage(const std::string& path, ImageFormat format, Document& document, ImageReport& report)
{
    OpenedFile file(path, O_RDONLY);
    if (file.fd() < 0) {
        report.error = "cannot open the file: " + ErrorWords(errno);
        return false;
    }
    return ReadImage(file.fd(), path, format, document, report);
}

bool ImageBandWriter::create(int fd, ImageFormat format, const Document& band, int32_t rows, ImageReport& report)
{
    format_ = format;
    try {
        switch (format) {
        case ImageFormat::Png:
            return png_.create(fd, band, rows, report);
        case ImageFormat::Pam:
        case ImageFormat::Ppm:
        case ImageFormat::Pgm:
            return pnm_.create(fd, format, band, rows, report);
        case ImageFormat::Pbm:
        case ImageFormat::Pnm:
            report.error = ReadOnlyWords(format);
            return false;
        case ImageFormat::Tga:
        case ImageFormat::Unknown:
            break;
        }
    } catch (const std::bad_alloc&) {
        report.error = "not enough memory to write the image";
        return false;
    }
    report.error = std::string("cannot write ") + FormatName(format) + " files here";
    return false;
}
bool ImageBandWriter::write(const Document& band, int32_t top, ImageReport& report)
{
    try {
        return format_ == ImageFormat::Png ? png_.write(band, top, report) : pnm_.write(band, top, report);
    } catch (const std::bad_alloc&) {
        report.error = "not enough memory to write the image";
        return false;
    }
}

bool ImageBandWriter::close(ImageReport& report)
{
    return format_ == ImageFormat::Png ? png_.close(report) : pnm_.close(report);
}

} // namespace host
