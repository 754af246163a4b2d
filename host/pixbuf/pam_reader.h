// The answer targa-host gives on standard output with convert --bands: a
// PAM header (P7, 8-bit samples, GRAYSCALE, GRAYSCALE_ALPHA, RGB or
// RGB_ALPHA), then bands of rows in the order the plug-in decoded them,
// each after a line "BAND TOP COUNT". Read as it arrives into a GdkPixbuf
// (RGB, with alpha when the image has it): the image is made blank once the
// header has told its size, and each band is put in its place.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pixbuf {

class PamReader {
public:
    // Called once, when the header has told the image's size; returns false
    // when no pixels are wanted after all.
    using SizeKnown = std::function<bool(int width, int height)>;
    // The blank image, once made, before any row is in it.
    using Made = std::function<void(GdkPixbuf* image)>;
    // Rows top to top + count - 1 are in the image.
    using RowsIn = std::function<void(int top, int count)>;

    PamReader(SizeKnown sizeKnown, Made made, RowsIn rowsIn)
        : sizeKnown_(std::move(sizeKnown)), made_(std::move(made)), rowsIn_(std::move(rowsIn))
    {
    }
    PamReader(const PamReader&) = delete;
    PamReader& operator=(const PamReader&) = delete;
    ~PamReader();

    // Takes the next bytes. False when they cannot continue the image (error()
    // says why), or when the pixels are no longer wanted (declined()).
    bool take(const uint8_t* data, std::size_t size);

    bool complete() const { return state_ == State::Done; }
    bool declined() const { return declined_; }
    const std::string& error() const { return error_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The image, once complete; the caller owns the reference.
    GdkPixbuf* release();

private:
    enum class State { Header, BandLine, Rows, Done, Failed };
    bool fail(std::string why);
    bool parseHeader();
    bool parseBandLine();
    void finishRow();

    SizeKnown sizeKnown_;
    Made made_;
    RowsIn rowsIn_;
    State state_ = State::Header;
    bool declined_ = false;
    std::string error_;
    std::string header_; // the header, then each band's line
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    GdkPixbuf* pixbuf_ = nullptr;
    std::vector<bool> arrived_; // which rows have come
    std::vector<uint8_t> row_;  // the row being filled, as PAM has it
    std::size_t rowFill_ = 0;
    int bandTop_ = 0;   // the band being read: its first row,
    int bandRows_ = 0;  // its rows,
    int bandDone_ = 0;  // and those of them in the image
    int rowsDone_ = 0;  // rows in the image
};

} // namespace pixbuf
