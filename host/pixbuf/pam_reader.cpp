/*
 * Turns a stream of bytes, cut up in whatever way it arrives, into a GdkPixbuf. take() runs a
 * state machine: header bytes collect until parseHeader() can check them and make the blank image,
 * then a band's line and its rows alternate until as many rows have come as the image is high.
 * header_ holds first the header and then each band's line, so each parser clears it once it
 * succeeds. Errors and a declined size end in State::Failed, which nothing leaves. The callbacks
 * run inside take(): the size, then the blank image, then one call for each finished band.
 */
#include "pam_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sstream>

namespace pixbuf {

namespace {

// A header longer than this is not one targa-host wrote.
constexpr std::size_t kMaxHeader = 1024;
// Nor is a band's line longer than this ("BAND " and two numbers).
constexpr std::size_t kMaxBandLine = 64;

// The depth each tuple type has.
int DepthOfTupleType(const std::string& type)
{
    if (type == "GRAYSCALE")
        return 1;
    if (type == "GRAYSCALE_ALPHA")
        return 2;
    if (type == "RGB")
        return 3;
    if (type == "RGB_ALPHA")
        return 4;
    // 0 equals no depth parseHeader() accepts (1 to 4), so an unknown tuple type is refused there.
    return 0;
}

} // namespace

PamReader::~PamReader()
{
    if (pixbuf_ != nullptr)
        g_object_unref(pixbuf_);
}

// Hands the reader's reference to the caller; with pixbuf_ cleared the destructor leaves the image
// alone, and a second call returns null.
GdkPixbuf* PamReader::release()
{
    if (state_ != State::Done)
        return nullptr;
    GdkPixbuf* image = pixbuf_;
    pixbuf_ = nullptr;
    return image;
}

// Returns false so that a caller can fail and return in one statement.
bool PamReader::fail(std::string why)
{
    state_ = State::Failed;
    error_ = std::move(why);
    return false;
}

bool PamReader::take(const uint8_t* data, std::size_t size)
{
    while (size > 0) {
        switch (state_) {
        case State::Header:
        case State::BandLine: {
            // Byte by byte up to the end of the header or the band's line,
            // so that the pixels after it stay in data.
            header_.push_back(static_cast<char>(*data));
            ++data;
            --size;
            if (state_ == State::BandLine) {
                // A good line is cleared by parseBandLine(), so the length check below sees an
                // empty string; only an unfinished line can grow past the limit.
                if (header_.back() == '\n' && !parseBandLine())
                    return false;
                if (header_.size() > kMaxBandLine)
                    return fail("a band's line does not end");
                break;
            }
            // Checked at the third byte, so that other output is refused at once and not after
            // kMaxHeader bytes.
            if (header_.size() == 3 && header_ != "P7\n")
                return fail("it is not a PAM image");
            if (header_.size() > kMaxHeader)
                return fail("its PAM header does not end");
            // The newline before ENDHDR is part of the match, so the word ends the header only as
            // a whole line; the bytes before it may have come in earlier calls.
            if (header_.back() == '\n' && header_.size() >= 8 &&
                header_.compare(header_.size() - 8, 8, "\nENDHDR\n") == 0 && !parseHeader())
                return false;
            break;
        }
        case State::Rows: {
            const std::size_t n = std::min(size, row_.size() - rowFill_);
            std::memcpy(row_.data() + rowFill_, data, n);
            rowFill_ += n;
            data += n;
            size -= n;
            // May change the state to BandLine or Done; bytes left in data are then read by the
            // loop under the new state.
            if (rowFill_ == row_.size())
                finishRow();
            break;
        }
        // Even one byte too many turns a finished image into a failed one: complete() becomes
        // false and release() returns null.
        case State::Done:
            return fail("it goes on after the image");
        case State::Failed:
            return false;
        }
    }
    return true;
}

bool PamReader::parseHeader()
{
    long width = 0, height = 0, depth = 0, maxval = 0;
    std::string tupleType;
    // Skips "P7\n", which take() has checked.
    std::istringstream lines(header_.substr(3));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#' || key == "ENDHDR")
            continue;
        bool read = true;
        if (key == "WIDTH")
            read = static_cast<bool>(words >> width);
        else if (key == "HEIGHT")
            read = static_cast<bool>(words >> height);
        else if (key == "DEPTH")
            read = static_cast<bool>(words >> depth);
        else if (key == "MAXVAL")
            read = static_cast<bool>(words >> maxval);
        else if (key == "TUPLTYPE")
            read = static_cast<bool>(words >> tupleType);
        if (!read)
            return fail("its PAM header has a bad " + key + " line");
    }
    // gdk-pixbuf's rows are ints of bytes, four a pixel at the most.
    if (width < 1 || height < 1 || width > INT_MAX / 4 || height > INT_MAX / 4)
        return fail("its PAM header gives no usable size (" + std::to_string(width) + " x " +
                    std::to_string(height) + ")");
    if (maxval != 255)
        return fail("it has samples of maxval " + std::to_string(maxval) + ", not 255");
    // A header without a TUPLTYPE line passes on its depth alone; one that has it must agree, so
    // RGB with depth 4 is refused.
    if (depth < 1 || depth > 4 || (!tupleType.empty() && DepthOfTupleType(tupleType) != depth))
        return fail("it has depth " + std::to_string(depth) + " and tuple type '" + tupleType +
                    "', which is not gray or RGB, with or without alpha");
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
    depth_ = static_cast<int>(depth);
    // Asked before the pixbuf is allocated, so a declined image costs no pixel memory. error_
    // stays empty here: declined() is what tells this from a failure.
    if (!sizeKnown_(width_, height_)) {
        declined_ = true;
        state_ = State::Failed;
        return false;
    }
    const bool alpha = depth_ == 2 || depth_ == 4;
    pixbuf_ = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width_, height_);
    if (pixbuf_ == nullptr)
        return fail("there is not enough memory for an image of " + std::to_string(width_) + " x " +
                    std::to_string(height_) + " pixels");
    // Blank until its rows come: what a viewer shows of rows not yet there.
    gdk_pixbuf_fill(pixbuf_, 0);
    arrived_.assign(static_cast<std::size_t>(height_), false);
    // One row as it is sent, without padding: 100 pixels of GRAYSCALE_ALPHA take 200 bytes here
    // but 400 in the pixbuf.
    row_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(depth_));
    header_.clear();
    state_ = State::BandLine;
    made_(pixbuf_);
    return true;
}

// "BAND TOP COUNT\n": rows the image has, none of which has come yet.
bool PamReader::parseBandLine()
{
    std::istringstream words(header_);
    std::string key, rest;
    long top = -1, count = 0;
    // The last test refuses a further word after COUNT.
    if (!(words >> key >> top >> count) || key != "BAND" || (words >> rest))
        return fail("it has '" + header_.substr(0, header_.size() - 1) + "' where a band's line should be");
    // count is held against the rows from top down: in an image of 10 rows, top 8 leaves room for
    // 2, so a count of 3 is refused.
    if (top < 0 || count < 1 || top >= height_ || count > height_ - top)
        return fail("it has a band of rows " + std::to_string(top) + " to " + std::to_string(top + count - 1) +
                    " in an image of " + std::to_string(height_) + " rows");
    // With no row taken twice, rowsDone_ reaching height_ in finishRow() means that every row has
    // come.
    for (long y = top; y < top + count; ++y)
        if (arrived_[static_cast<std::size_t>(y)])
            return fail("it sends row " + std::to_string(y) + " twice");
    header_.clear();
    bandTop_ = static_cast<int>(top);
    bandRows_ = static_cast<int>(count);
    bandDone_ = 0;
    state_ = State::Rows;
    return true;
}

// The row in its place, as the pixbuf keeps it: gray spread over red,
// green and blue.
void PamReader::finishRow()
{
    const int y = bandTop_ + bandDone_;
    // Rows are found by rowstride, since a pixbuf's rows may have padding after the pixels.
    guchar* out = gdk_pixbuf_get_pixels(pixbuf_) +
                  static_cast<std::size_t>(y) * static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf_));
    const uint8_t* in = row_.data();
    const std::size_t cols = static_cast<std::size_t>(width_);
    switch (depth_) {
    case 1:
        for (std::size_t x = 0; x < cols; ++x, out += 3)
            out[0] = out[1] = out[2] = in[x];
        break;
    case 2:
        for (std::size_t x = 0; x < cols; ++x, out += 4, in += 2) {
            out[0] = out[1] = out[2] = in[0];
            out[3] = in[1];
        }
        break;
    // Depths 3 and 4 have the pixbuf's own byte order, so the row is copied whole.
    default:
        std::memcpy(out, in, row_.size());
        break;
    }
    arrived_[static_cast<std::size_t>(y)] = true;
    rowFill_ = 0;
    ++rowsDone_;
    // The viewer hears of whole bands, not of single rows.
    if (++bandDone_ < bandRows_)
        return;
    rowsIn_(bandTop_, bandRows_);
    state_ = rowsDone_ == height_ ? State::Done : State::BandLine;
}

} // namespace pixbuf
