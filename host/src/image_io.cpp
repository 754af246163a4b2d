/*
 * Whole images are read and written here through the functions the format table names, and bands
 * of rows are put into top-to-bottom order for writers that need it. The path forms open a
 * descriptor and hand over to the descriptor forms, which turn a failed allocation into words in
 * the report. RowsInOrder expects start, then take for each band, then finish: a band that is next
 * goes straight out, and one that is early waits in a full-height image until the gap before it
 * closes.
 */
#include "host/image_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace host {

const char* const kWideSamplesNotice = "16-bit samples rounded to 8 bits";
const char* const kGrayAlphaNotice = "gray with alpha read as RGB with alpha, so that the alpha is kept at 32 bits";

// The 64-bit parameters take the unsigned 32-bit sizes of a file header without wrapping.
std::string TooLargeWords(int64_t width, int64_t height)
{
    return "an image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than this program opens (at most " + std::to_string(kMaxImageSide) + " pixels a side)";
}

namespace {

// What a format that is read but never written says when asked to be
// written.
std::string ReadOnlyWords(const FormatEntry& format)
{
    // The names come from the table, so the advice follows when a Netpbm row gains or loses its
    // writer.
    std::vector<std::string> netpbm;
    for (const FormatEntry& f : Formats())
        if (IsNetpbm(f.format) && f.writable())
            netpbm.emplace_back(f.name);
    std::string names;
    for (std::size_t i = 0; i < netpbm.size(); ++i)
        names += (i == 0 ? "" : i + 1 == netpbm.size() ? " or " : ", ") + netpbm[i];
    return std::string(format.name) + " files are read here, not written (write " + names + ")";
}

// The writer of a format, or why there is none.
std::unique_ptr<BandWriter> WriterOf(ImageFormat format, bool inOrder, ImageReport& report)
{
    const FormatEntry* f = FindFormat(format);
    if (f != nullptr && f->bandWriter != nullptr)
        return f->bandWriter(inOrder);
    // A format read here without a writer, such as PBM, gets the advice on what to write instead.
    // One that goes through the plugin, or has no row, gets the plain refusal.
    report.error = f != nullptr && f->readable() && !f->throughPlugin
                       ? ReadOnlyWords(*f)
                       : std::string("cannot write ") + FormatName(format) + " files here";
    return nullptr;
}

bool WriteImageAs(const Document& document, ImageFormat format, int fd, ImageReport& report)
{
    if (document.empty()) {
        report.error = "there is no image to write";
        return false;
    }
    const std::unique_ptr<BandWriter> writer = WriterOf(format, false, report);
    // The whole document goes out as one band from row 0. The chain stops at the first step that
    // fails, leaving that step's words in the report; close has to run for the file to be
    // complete.
    return writer != nullptr && writer->create(fd, document, document.rows(), report) &&
           writer->write(document, 0, report) && writer->close(report);
}

bool ReadImageAs(int fd, const std::string& name, ImageFormat format, Document& document, ImageReport& report)
{
    const FormatEntry* f = FindFormat(format);
    // A row may have no read function, as TGA's has none, so finding the row is not enough.
    if (f != nullptr && f->read != nullptr)
        return f->read(fd, name, document, report);
    report.error = std::string("cannot read ") + FormatName(format) + " files here";
    return false;
}

// A descriptor opened by a path form, closed when it goes.
class OpenedFile {
public:
    // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode counts only when
    // the file is created, and the umask narrows it.
    OpenedFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0666)) {}
    // A copy would close the same descriptor twice, and by then its number might belong to another
    // file.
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
        // fd_ is cleared before the close, so the destructor does not close again, even when this
        // close reports a failure.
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
    // Some file systems report a failed write only at close, so the result is checked here; the
    // destructor would drop it.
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
    // The path doubles as the name the reader is given. The destructor closes the file, as a close
    // after reading has no written data to lose.
    return ReadImage(file.fd(), path, format, document, report);
}

// A null result means the reason is in report.error, whether the format has no writer or memory
// ran out.
std::unique_ptr<BandWriter> MakeBandWriter(ImageFormat format, bool inOrder, ImageReport& report)
{
    try {
        return WriterOf(format, inOrder, report);
    } catch (const std::bad_alloc&) {
        report.error = "not enough memory to write the image";
        return nullptr;
    }
}

// Clears all that an earlier image left behind. From here on, next_ is the first row not yet sent,
// and every row before it has been.
void RowsInOrder::start(int32_t rows, std::string what)
{
    what_ = std::move(what);
    rows_ = rows;
    next_ = 0;
    held_ = Document();
    arrived_.clear();
}

bool RowsInOrder::take(const Document& band, int32_t top, const Send& send, ImageReport& report)
{
    const int32_t count = band.rows();
    // Subtracting avoids an overflow in top + count: with 100 rows, a band of 16 at row 90 fails
    // since 16 > 10. A negative top fails the first test, as next_ starts at 0.
    if (top < next_ || count > rows_ - top) {
        report.error = what_ + ": rows " + std::to_string(top) + " to " + std::to_string(top + count) +
                       " are written already or lie outside an image of " + std::to_string(rows_) + " rows";
        return false;
    }
    // A band that is next is sent without a copy, so rows arriving in order never allocate held_.
    // It may also close a gap, hence the look at the held rows behind it.
    if (top == next_) {
        if (!send(band, 0, count, report))
            return false;
        next_ += count;
        return sendHeld(send, report);
    }
    // Ahead of the rows sent: held, in an image whose memory is committed
    // only where rows arrive.
    if (held_.empty()) {
        // The first early band sets the mode, width and channels for all held rows, and its
        // palette is copied because held_ stands in for the band when sent. Later bands must have
        // the same shape for the copy below to fit.
        held_.resize(band.colorMode(), rows_, band.cols(), band.channels());
        held_.red = band.red;
        held_.green = band.green;
        held_.blue = band.blue;
        arrived_.assign(static_cast<std::size_t>(rows_), false);
    }
    // The rows are copied in one block, which relies on both documents storing rows one after
    // another with equal rowBytes.
    if (count > 0)
        std::memcpy(held_.row(top), band.row(0), band.rowBytes() * static_cast<std::size_t>(count));
    for (int32_t y = top; y < top + count; ++y)
        arrived_[static_cast<std::size_t>(y)] = true;
    return true;
}

bool RowsInOrder::sendHeld(const Send& send, ImageReport& report)
{
    // arrived_ is given its size only together with held_, so it must not be indexed before this
    // test.
    if (held_.empty())
        return true;
    int32_t end = next_;
    // Finds the unbroken run from next_: with next_ at 10, rows 10 to 29 held and row 30 missing,
    // end becomes 30.
    while (end < rows_ && arrived_[static_cast<std::size_t>(end)])
        ++end;
    // In steps, so that a long run of held rows (a bottom-up image's whole
    // height) shows its progress.
    constexpr int32_t kStep = 64;
    while (next_ < end) {
        // A run of 150 rows goes out as 64, 64 and 22.
        const int32_t count = std::min(kStep, end - next_);
        // held_ has the height of the image, so next_ is the row's index in it too; a band sent
        // directly starts at its own row 0.
        if (!send(held_, next_, count, report))
            return false;
        next_ += count;
        // The progress callback is optional; when it returns false, the write ends with "stopped".
        if (report.progress && !report.progress(next_, rows_)) {
            report.error = "stopped";
            return false;
        }
    }
    return true;
}

bool RowsInOrder::finish(ImageReport& report)
{
    // The held memory is released whether or not the image is complete.
    held_ = Document();
    // next_ names the first gap: if row 40 of 100 is missing and 41 to 99 are held, the message
    // names row 40. An image of 0 rows passes at once.
    if (next_ != rows_) {
        report.error = what_ + ": row " + std::to_string(next_) + " never came";
        return false;
    }
    return true;
}

} // namespace host
