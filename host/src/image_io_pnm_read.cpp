// Reading the netpbm formats: PBM (P1, P4), PGM (P2, P5), PPM (P3, P6) and
// PAM (P7), plain (ASCII) and raw, maxval 1 to 65535.
//
// A raw raster's rows all have one size, so a band is read from its place in
// the file: the raster's start plus the row number times the row's size. A
// plain raster's rows have no fixed size, so open parses the whole raster
// once, checking every sample and noting where each row starts (eight bytes
// a row); a band is then parsed again from its first row's start. Either way
// the reader holds one band's worth of the file and that index, never the
// image.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/image_io.h"

namespace host {

namespace {

// Raw rows are read and converted in runs of about this many bytes.
constexpr std::size_t kRunBytes = std::size_t{1} << 20;
// What the scanner reads at a time.
constexpr std::size_t kScanBytes = std::size_t{1} << 16;
// A PAM header line (not a comment) longer than this is refused; netpbm's own
// limit is shorter.
constexpr std::size_t kPamLineLimit = 1024;
// A header number of more digits than this is refused before it can
// overflow.
constexpr int kHeaderDigits = 15;
// Plain samples are summed up to this and no further: anything above it is
// far past the largest maxval, and the sum stays within 32 bits.
constexpr uint32_t kSampleCeiling = 100000000;

constexpr int kEnd = -1;

// Netpbm's whitespace (blank, tab, CR, LF) and the vertical tab and form feed
// C counts with it.
bool IsSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

// Text from a file, fit for a message: at most 40 bytes, anything but
// printable ASCII as \xNN.
std::string Shown(const std::string& text)
{
    std::string shown;
    for (std::size_t i = 0; i < text.size() && i < 40; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            shown.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            shown += hex;
        }
    }
    return text.size() > 40 ? shown + "..." : shown;
}

std::string ShownByte(int c)
{
    return "'" + Shown(std::string(1, static_cast<char>(c))) + "'";
}

// The bytes of a file open as a descriptor, read with pread from any offset,
// a buffer at a time; the descriptor's own offset is never moved.
class Scanner {
public:
    explicit Scanner(int fd) : fd_(fd), buffer_(kScanBytes) {}

    // The next byte, or kEnd at the end of the file or on a read error.
    int peek() { return pos_ < len_ ? buffer_[pos_] : refill(); }
    void skip() { ++pos_; }
    int get()
    {
        const int c = peek();
        if (c != kEnd)
            ++pos_;
        return c;
    }
    long long offset() const { return start_ + static_cast<long long>(pos_); }
    void seek(long long at)
    {
        if (at >= start_ && at <= start_ + static_cast<long long>(len_)) {
            pos_ = static_cast<std::size_t>(at - start_);
        } else {
            start_ = at;
            pos_ = len_ = 0;
        }
    }
    // Why the last kEnd came: "" at the end of the file, else the read error.
    const std::string& error() const { return error_; }

private:
    int refill()
    {
        start_ += static_cast<long long>(pos_);
        pos_ = len_ = 0;
        for (;;) {
            const ssize_t n = pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(start_));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error_ = "cannot read the file: " + ErrorWords(errno);
            if (n <= 0)
                return kEnd;
            len_ = static_cast<std::size_t>(n);
            return buffer_[0];
        }
    }

    int fd_;
    std::vector<uint8_t> buffer_;
    long long start_ = 0; // the file offset of buffer_[0]
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::string error_;
};

// A comment runs from '#' to the end of its line; the line's end goes with
// it.
void SkipComment(Scanner& s)
{
    int c = 0;
    do
        c = s.get();
    while (c != kEnd && c != '\n' && c != '\r');
}

// Whitespace and comments, which netpbm allows between any two tokens of a
// header or a plain raster; a comment also ends a number ("12#x\n3" is 12,
// then 3). Returns the first byte after them, unread.
int SkipBlanks(Scanner& s)
{
    for (int c = s.peek();; c = s.peek()) {
        if (c == '#')
            SkipComment(s);
        else if (IsSpace(c))
            s.skip();
        else
            return c;
    }
}

enum class Token { Number, End, Junk };

// A plain sample: decimal digits after any whitespace and comments, ended by
// whitespace, a comment or the end of the file. value stops growing at
// kSampleCeiling. At Junk the offending byte is left unread.
Token ReadSample(Scanner& s, uint32_t& value)
{
    int c = SkipBlanks(s);
    if (c == kEnd)
        return Token::End;
    if (!IsDigit(c))
        return Token::Junk;
    uint32_t v = 0;
    do {
        if (v < kSampleCeiling)
            v = v * 10 + static_cast<uint32_t>(c - '0');
        s.skip();
        c = s.peek();
    } while (IsDigit(c));
    value = v;
    return c == kEnd || IsSpace(c) || c == '#' ? Token::Number : Token::Junk;
}

// The header of any netpbm file, as read.
struct Header {
    char kind = 0; // the magic number's digit, '1' to '7'
    long long width = -1;
    long long height = -1;
    long long depth = -1;  // samples a pixel: PAM's DEPTH; 1 or 3 for the others
    long long maxval = -1; // 1 for PBM
    bool hasTupleType = false;
    std::string tupleType;
    long long rasterStart = 0;
};

bool IsPlain(char kind)
{
    return kind == '1' || kind == '2' || kind == '3';
}

bool IsPbm(char kind)
{
    return kind == '1' || kind == '4';
}

// A number of a P1 to P6 header: what says which ("width", "maxval").
bool HeaderNumber(Scanner& s, const char* what, long long& value, std::string& error)
{
    int c = SkipBlanks(s);
    if (!IsDigit(c)) {
        error = c == kEnd ? (s.error().empty() ? std::string("the netpbm header ends before its ") + what : s.error())
                          : std::string("the netpbm header has ") + ShownByte(c) + " where its " + what +
                                " should be";
        return false;
    }
    value = 0;
    int digits = 0;
    for (; IsDigit(c); c = s.peek()) {
        if (++digits > kHeaderDigits) {
            error = std::string("the netpbm header's ") + what + " has more than " + std::to_string(kHeaderDigits) +
                    " digits";
            return false;
        }
        value = value * 10 + (c - '0');
        s.skip();
    }
    if (c != kEnd && !IsSpace(c) && c != '#') {
        error = std::string("the netpbm header's ") + what + " is followed by " + ShownByte(c) + ", not whitespace";
        return false;
    }
    return true;
}

bool ReadClassicHeader(Scanner& s, Header& header, std::string& error)
{
    header.depth = header.kind == '3' || header.kind == '6' ? 3 : 1;
    if (!HeaderNumber(s, "width", header.width, error) || !HeaderNumber(s, "height", header.height, error))
        return false;
    header.maxval = 1;
    if (!IsPbm(header.kind) && !HeaderNumber(s, "maxval", header.maxval, error))
        return false;
    // A raw raster begins after the one whitespace byte (or the comment, with
    // its line's end) that ends the header's last number; a plain one is
    // found by skipping blanks.
    if (!IsPlain(header.kind)) {
        if (s.peek() == '#')
            SkipComment(s);
        else
            s.get();
    }
    header.rasterStart = s.offset();
    return true;
}

// The next line of a PAM header that is neither blank nor a comment, with
// the whitespace around it trimmed; false at the end of the file or at a
// line too long.
bool NextPamLine(Scanner& s, std::string& line, std::string& error)
{
    for (;;) {
        int c = s.peek();
        while (c != '\n' && IsSpace(c)) {
            s.skip();
            c = s.peek();
        }
        if (c == kEnd) {
            error = s.error().empty() ? "the PAM header has no ENDHDR line" : s.error();
            return false;
        }
        if (c == '\n') {
            s.skip();
            continue;
        }
        if (c == '#') {
            SkipComment(s);
            continue;
        }
        line.clear();
        for (; c != kEnd && c != '\n'; c = s.peek()) {
            if (line.size() == kPamLineLimit) {
                error = "the PAM header has a line longer than " + std::to_string(kPamLineLimit) + " bytes";
                return false;
            }
            line.push_back(static_cast<char>(c));
            s.skip();
        }
        if (c == '\n')
            s.skip();
        while (!line.empty() && IsSpace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        return true;
    }
}

bool PamNumber(const std::string& key, const std::string& value, long long& field, std::string& error)
{
    const bool digits = !value.empty() && value.size() <= static_cast<std::size_t>(kHeaderDigits) &&
                        std::all_of(value.begin(), value.end(), [](char c) { return IsDigit(c); });
    if (!digits) {
        error = "the PAM header's " + key + " is '" + Shown(value) + "', not a number";
        return false;
    }
    field = std::stoll(value);
    return true;
}

// The lines of a PAM header, after "P7": each a keyword and its value,
// separated by any whitespace, up to ENDHDR. A second TUPLTYPE line adds
// to the first, and a field given twice keeps its last value, as in
// netpbm.
bool ReadPamHeader(Scanner& s, Header& header, std::string& error)
{
    // The rest of the magic number's line: nothing, or a comment.
    int c = s.peek();
    while (c != '\n' && IsSpace(c)) {
        s.skip();
        c = s.peek();
    }
    if (c == '#')
        SkipComment(s);
    else if (c == '\n')
        s.skip();
    else if (c != kEnd) {
        error = "the PAM header's first line holds more than 'P7'";
        return false;
    }
    std::string line;
    for (;;) {
        if (!NextPamLine(s, line, error))
            return false;
        const auto space = std::find_if(line.begin(), line.end(), [](char ch) { return IsSpace(ch); });
        const std::string key(line.begin(), space);
        const auto start = std::find_if_not(space, line.end(), [](char ch) { return IsSpace(ch); });
        const std::string value(start, line.end());
        if (key == "ENDHDR")
            break;
        if (key == "WIDTH" || key == "HEIGHT" || key == "DEPTH" || key == "MAXVAL") {
            long long& field = key == "WIDTH"    ? header.width
                               : key == "HEIGHT" ? header.height
                               : key == "DEPTH"  ? header.depth
                                                 : header.maxval;
            if (!PamNumber(key, value, field, error))
                return false;
        } else if (key == "TUPLTYPE") {
            if (value.empty()) {
                error = "the PAM header's TUPLTYPE line names no tuple type";
                return false;
            }
            header.tupleType += (header.hasTupleType ? " " : "") + value;
            header.hasTupleType = true;
        } else {
            error = "the PAM header has an unknown line '" + Shown(key) + "'";
            return false;
        }
    }
    const char* missing = header.width < 0    ? "WIDTH"
                          : header.height < 0 ? "HEIGHT"
                          : header.depth < 0  ? "DEPTH"
                          : header.maxval < 0 ? "MAXVAL"
                                              : nullptr;
    if (missing != nullptr) {
        error = std::string("the PAM header has no ") + missing + " line";
        return false;
    }
    header.rasterStart = s.offset();
    return true;
}

// The tuple types read, and the planes each has.
struct TupleType {
    const char* name;
    int planes;
    bool blackAndWhite; // maxval 1, 0 black
};
constexpr TupleType kTupleTypes[] = {
    {"GRAYSCALE", 1, false},    {"GRAYSCALE_ALPHA", 2, false}, {"RGB", 3, false},
    {"RGB_ALPHA", 4, false},    {"BLACKANDWHITE", 1, true},    {"BLACKANDWHITE_ALPHA", 2, true},
};

// A PAM's tuple type against its depth and maxval; a PAM without one is read
// by its depth, with a note.
bool CheckTupleType(const Header& header, std::vector<std::string>& notices, std::string& error)
{
    if (!header.hasTupleType) {
        if (header.depth < 1 || header.depth > 4) {
            error = "a PAM of depth " + std::to_string(header.depth) +
                    " with no TUPLTYPE (depths 1 to 4 are read by their number of planes)";
            return false;
        }
        notices.push_back(std::string("the PAM has no TUPLTYPE: its depth of ") + std::to_string(header.depth) +
                          " read as " + kTupleTypes[header.depth - 1].name);
        return true;
    }
    const TupleType* type = std::find_if(std::begin(kTupleTypes), std::end(kTupleTypes),
                                         [&](const TupleType& t) { return header.tupleType == t.name; });
    if (type == std::end(kTupleTypes)) {
        error = "a PAM of tuple type '" + Shown(header.tupleType) +
                "', which is not read (GRAYSCALE, GRAYSCALE_ALPHA, RGB, RGB_ALPHA, BLACKANDWHITE and "
                "BLACKANDWHITE_ALPHA are)";
        return false;
    }
    if (header.depth != type->planes) {
        error = std::string("a PAM of tuple type ") + type->name + " has a depth of " + std::to_string(type->planes) +
                ", not " + std::to_string(header.depth);
        return false;
    }
    if (type->blackAndWhite && header.maxval != 1) {
        error = std::string("a PAM of tuple type ") + type->name + " has a maxval of 1, not " +
                std::to_string(header.maxval);
        return false;
    }
    return true;
}

// The header of the file, checked: the image's size (before anything is
// decoded), its maxval and its tuple type.
bool ReadHeader(Scanner& s, Header& header, std::vector<std::string>& notices, std::string& error)
{
    const int p = s.get();
    const int digit = s.get();
    if (p != 'P' || digit < '1' || digit > '7') {
        error = p == kEnd && !s.error().empty() ? s.error() : "not a netpbm file (P1-P7)";
        return false;
    }
    header.kind = static_cast<char>(digit);
    if (!(header.kind == '7' ? ReadPamHeader(s, header, error) : ReadClassicHeader(s, header, error)))
        return false;
    if (header.width <= 0 || header.height <= 0) {
        error = "an image of " + std::to_string(header.width) + " x " + std::to_string(header.height) + " pixels";
        return false;
    }
    if (header.width > kMaxImageSide || header.height > kMaxImageSide) {
        error = TooLargeWords(header.width, header.height);
        return false;
    }
    if (header.maxval < 1 || header.maxval > 65535) {
        error = "a maxval of " + std::to_string(header.maxval) + " (1 to 65535 are valid)";
        return false;
    }
    return header.kind != '7' || CheckTupleType(header, notices, error);
}

// Whether another image follows at offset, as netpbm finds one: after any
// whitespace, a magic number.
bool AnotherImageAt(Scanner& s, long long offset)
{
    s.seek(offset);
    int c = s.peek();
    while (IsSpace(c)) {
        s.skip();
        c = s.peek();
    }
    if (s.get() != 'P')
        return false;
    c = s.get();
    return c >= '1' && c <= '7';
}

// The size of the file open as fd, without moving its offset; false with
// errno set when it cannot be measured (a pipe).
bool FileSize(int fd, long long& size)
{
    struct stat st{};
    if (fstat(fd, &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<long long>(st.st_size);
        return true;
    }
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0)
        return false;
    const off_t end = lseek(fd, 0, SEEK_END);
    const int error = errno;
    lseek(fd, here, SEEK_SET);
    errno = error;
    size = static_cast<long long>(end);
    return end >= 0;
}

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

std::string RowWords(int32_t y)
{
    return " (row " + std::to_string(y) + ")";
}

// Gray with alpha: gray copied to red, green and blue.
void GrayAlphaToRgba(const uint8_t* values, std::size_t count, uint8_t* t)
{
    for (std::size_t i = 0; i < count; ++i, t += 4) {
        t[0] = t[1] = t[2] = values[2 * i];
        t[3] = values[2 * i + 1];
    }
}

// How a raster's samples are read: the kind of file, the samples of a row,
// the maxval and each sample's 8-bit value.
struct SampleRules {
    char kind;
    int32_t cols;
    std::size_t perRow;
    uint32_t maxval;
    const uint8_t* scale;
};

// Row y of a plain raster, from where the scanner stands, as 8-bit values.
bool ReadPlainRow(Scanner& s, const SampleRules& rules, uint8_t* values, int32_t y, std::string& error)
{
    for (std::size_t i = 0; i < rules.perRow; ++i) {
        Token token = Token::Number;
        uint32_t v = 0;
        if (rules.kind == '1') {
            // A plain PBM's pixels are the digits 0 (white) and 1 (black),
            // with or without whitespace between them.
            const int c = SkipBlanks(s);
            if (c == '0' || c == '1') {
                s.skip();
                values[i] = c == '1' ? 0 : 255;
                continue;
            }
            token = c == kEnd ? Token::End : Token::Junk;
        } else {
            token = ReadSample(s, v);
        }
        if (token == Token::End) {
            error = s.error().empty() ? "the pixel data ends early" + RowWords(y) : s.error();
            return false;
        }
        if (token == Token::Junk) {
            error = "the pixel data holds " + ShownByte(s.peek()) + " where a sample should be" + RowWords(y);
            return false;
        }
        if (v > rules.maxval) {
            error = "a sample of " + (v >= kSampleCeiling ? std::string("more than 65535") : std::to_string(v)) +
                    " is larger than the maxval of " + std::to_string(rules.maxval) + RowWords(y);
            return false;
        }
        values[i] = rules.scale[v];
    }
    return true;
}

// Row y of a raw raster as 8-bit values, each sample checked against the
// maxval.
bool ScaleRawRow(const uint8_t* raw, const SampleRules& rules, uint8_t* values, int32_t y, std::string& error)
{
    if (rules.kind == '4') {
        // Eight pixels a byte, the first in the top bit; 1 is black.
        for (std::size_t x = 0; x < static_cast<std::size_t>(rules.cols); ++x)
            values[x] = (raw[x / 8] & (0x80 >> (x % 8))) != 0 ? 0 : 255;
        return true;
    }
    if (rules.maxval == 255) {
        std::memcpy(values, raw, rules.perRow);
        return true;
    }
    const bool wide = rules.maxval > 255;
    for (std::size_t i = 0; i < rules.perRow; ++i) {
        const uint32_t v = wide ? (uint32_t{raw[2 * i]} << 8) | raw[2 * i + 1] : raw[i];
        if (v > rules.maxval) {
            error = "a sample of " + std::to_string(v) + " is larger than the maxval of " +
                    std::to_string(rules.maxval) + RowWords(y);
            return false;
        }
        values[i] = rules.scale[v];
    }
    return true;
}

SampleRules RulesOf(char kind, int32_t cols, int32_t planes, uint32_t maxval, const std::vector<uint8_t>& scale)
{
    return {kind, cols, static_cast<std::size_t>(cols) * static_cast<std::size_t>(planes), maxval, scale.data()};
}

// Parses a plain raster from where the scanner stands to its end, checking
// every sample, and notes where each row starts.
bool IndexPlainRows(Scanner& s, const SampleRules& rules, int32_t rows, std::vector<long long>& starts,
                    std::string& error)
{
    starts.resize(static_cast<std::size_t>(rows));
    std::vector<uint8_t> values(rules.perRow);
    for (int32_t y = 0; y < rows; ++y) {
        starts[static_cast<std::size_t>(y)] = s.offset();
        if (!ReadPlainRow(s, rules, values.data(), y, error))
            return false;
    }
    return true;
}

bool ReadWhole(PnmBandReader& reader, Document& document, ImageReport& report)
{
    document.resize(reader.mode(), reader.rows(), reader.cols(), reader.channels());
    if (!reader.read(document, 0, report.error)) {
        document.resize(0, 0, 0, 0);
        return false;
    }
    return true;
}

} // namespace

PnmBandReader::~PnmBandReader()
{
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
}

bool PnmBandReader::open(const std::string& path, ImageReport& report)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        report.error = "cannot open the file: " + ErrorWords(errno);
        return false;
    }
    const bool opened = open(fd, path, report);
    ownsFd_ = true;
    return opened;
}

bool PnmBandReader::open(int fd, const std::string& name, ImageReport& report)
{
    if (ownsFd_ && fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    ownsFd_ = false;
    name_ = name;
    rowStarts_.clear();
    long long size = 0;
    if (!FileSize(fd, size)) {
        report.error = "cannot measure the file: " + ErrorWords(errno);
        return false;
    }
    Scanner scanner(fd);
    Header header;
    std::vector<std::string> notices;
    if (!ReadHeader(scanner, header, notices, report.error))
        return false;

    kind_ = header.kind;
    rows_ = static_cast<int32_t>(header.height);
    cols_ = static_cast<int32_t>(header.width);
    planes_ = static_cast<int32_t>(header.depth);
    maxval_ = static_cast<uint32_t>(header.maxval);
    mode_ = planes_ == 1 ? modeGrayscale : modeRGB;
    channels_ = planes_ == 2 ? 4 : planes_;
    dataStart_ = header.rasterStart;
    // Every sample to 8 bits, rounded to the nearest.
    scale_.resize(maxval_ + 1);
    for (uint32_t v = 0; v <= maxval_; ++v)
        scale_[v] = static_cast<uint8_t>((v * 255 + maxval_ / 2) / maxval_);

    const long long left = std::max(size - dataStart_, 0LL);
    long long rasterEnd = 0;
    if (IsPlain(kind_)) {
        // A plain sample takes a byte at least, and a plain PGM's or PPM's a
        // separator after all but the last.
        const long long samples = static_cast<long long>(cols_) * rows_ * planes_;
        const long long least = kind_ == '1' ? samples : 2 * samples - 1;
        if (left < least) {
            report.error = "the pixel data ends early (the header asks for at least " + std::to_string(least) +
                           " bytes of plain samples; " + std::to_string(left) + " follow it)";
            return false;
        }
        if (!IndexPlainRows(scanner, RulesOf(kind_, cols_, planes_, maxval_, scale_), rows_, rowStarts_,
                            report.error))
            return false;
        rasterEnd = scanner.offset();
    } else {
        const long long raster = static_cast<long long>(rawRowBytes()) * rows_;
        if (left < raster) {
            report.error = "the pixel data ends early (the header asks for " + std::to_string(raster) + " bytes; " +
                           std::to_string(left) + " follow it)";
            return false;
        }
        rasterEnd = dataStart_ + raster;
    }

    if (maxval_ > 255)
        notices.push_back(maxval_ == 65535 ? std::string(kWideSamplesNotice)
                                           : std::string(kWideSamplesNotice) + " (maxval " +
                                                 std::to_string(maxval_) + ")");
    if (planes_ == 2)
        notices.push_back(kGrayAlphaNotice);
    if (AnotherImageAt(scanner, rasterEnd))
        notices.push_back("the file holds more than one image: the first is read, the others are left out");
    report.notices.insert(report.notices.end(), notices.begin(), notices.end());
    return true;
}

std::size_t PnmBandReader::rawRowBytes() const
{
    const auto cols = static_cast<std::size_t>(cols_);
    return kind_ == '4' ? (cols + 7) / 8 : cols * static_cast<std::size_t>(planes_) * (maxval_ > 255 ? 2 : 1);
}

bool PnmBandReader::read(Document& band, int32_t top, std::string& error)
{
    if (top < 0 || top >= rows_ || band.rows() > rows_ - top || band.cols() != cols_ ||
        band.channels() != channels_) {
        error = "rows " + std::to_string(top) + " to " + std::to_string(top + band.rows() - 1) +
                " of this shape are not in the image";
        return false;
    }
    const SampleRules rules = RulesOf(kind_, cols_, planes_, maxval_, scale_);
    // Gray with alpha is spread to four channels from a row of its own.
    std::vector<uint8_t> spread(planes_ == 2 ? rules.perRow : 0);
    auto valuesOf = [&](int32_t r) { return planes_ == 2 ? spread.data() : band.row(r); };
    auto place = [&](int32_t r) {
        if (planes_ == 2)
            GrayAlphaToRgba(spread.data(), static_cast<std::size_t>(cols_), band.row(r));
    };

    if (IsPlain(kind_)) {
        Scanner scanner(fd_);
        scanner.seek(rowStarts_[static_cast<std::size_t>(top)]);
        for (int32_t r = 0; r < band.rows(); ++r) {
            if (!ReadPlainRow(scanner, rules, valuesOf(r), top + r, error))
                return false;
            place(r);
        }
        return true;
    }

    const std::size_t rowRaw = rawRowBytes();
    const long long offset = dataStart_ + static_cast<long long>(top) * static_cast<long long>(rowRaw);
    // Samples of 8 bits up to 255 are the band's bytes as they stand.
    if (kind_ != '4' && maxval_ == 255 && planes_ != 2)
        return ReadAt(fd_, band.pixels().data(), band.pixels().size(), offset, error);
    const std::size_t runRows = rowRaw >= kRunBytes ? 1 : kRunBytes / rowRaw;
    raw_.resize(runRows * rowRaw);
    for (int32_t y = 0; y < band.rows();) {
        const auto n = static_cast<int32_t>(std::min<std::size_t>(runRows, static_cast<std::size_t>(band.rows() - y)));
        if (!ReadAt(fd_, raw_.data(), static_cast<std::size_t>(n) * rowRaw,
                    offset + static_cast<long long>(y) * static_cast<long long>(rowRaw), error))
            return false;
        for (int32_t r = y; r < y + n; ++r) {
            if (!ScaleRawRow(raw_.data() + static_cast<std::size_t>(r - y) * rowRaw, rules, valuesOf(r), top + r,
                             error))
                return false;
            place(r);
        }
        y += n;
    }
    return true;
}

bool ReadPnm(int fd, const std::string& name, Document& document, ImageReport& report)
{
    PnmBandReader reader;
    return reader.open(fd, name, report) && ReadWhole(reader, document, report);
}

bool ReadPnmShape(int fd, const std::string& name, ImageShape& shape, ImageReport& report)
{
    PnmBandReader reader;
    if (!reader.open(fd, name, report))
        return false;
    shape = reader.shape();
    return true;
}

bool ReadPnm(const std::string& path, Document& document, ImageReport& report)
{
    PnmBandReader reader;
    return reader.open(path, report) && ReadWhole(reader, document, report);
}

} // namespace host
