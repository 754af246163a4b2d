// The answer targa-host gives on standard output, a PAM image (P7, 8-bit
// samples, GRAYSCALE, GRAYSCALE_ALPHA, RGB or RGB_ALPHA), read as it arrives
// into a GdkPixbuf: RGB, with alpha when the image has it.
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

    explicit PamReader(SizeKnown sizeKnown) : sizeKnown_(std::move(sizeKnown)) {}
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
    enum class State { Header, Pixels, Done, Failed };
    bool fail(std::string why);
    bool parseHeader();
    void finishRow();

    SizeKnown sizeKnown_;
    State state_ = State::Header;
    bool declined_ = false;
    std::string error_;
    std::string header_;
    int width_ = 0;
    int height_ = 0;
    int depth_ = 0;
    GdkPixbuf* pixbuf_ = nullptr;
    std::vector<uint8_t> row_; // the row being filled, as PAM has it
    std::size_t rowFill_ = 0;
    int rowsDone_ = 0;
};

} // namespace pixbuf
