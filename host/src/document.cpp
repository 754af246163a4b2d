/*
 * Holds one image: its pixels, mode and size, a colour table, and a persistent-information Handle
 * that it owns and disposes of. resize() sets storage and shape together, and moves carry both
 * over. pamDepth() and pamRaster() describe the same output and must change together, since both
 * expand indexed pixels to three colour bytes.
 */
#include "host/document.h"

#include <cstdint>
#include <limits>
#include <new>
#include <utility>

namespace host {

// The source is left with size 0 by 0 and a null handle, so its destructor does not dispose of the
// handle moved here.
Document::Document(Document&& other) noexcept
    : red(other.red), green(other.green), blue(other.blue), resourceBlock(std::move(other.resourceBlock)),
      colorMode_(std::exchange(other.colorMode_, 0)), rows_(std::exchange(other.rows_, 0)),
      cols_(std::exchange(other.cols_, 0)), channels_(std::exchange(other.channels_, 0)),
      pixels_(std::move(other.pixels_)), persistentInfo_(std::exchange(other.persistentInfo_, nullptr))
{
}

Document& Document::operator=(Document&& other) noexcept
{
    if (this != &other) {
        // Goes through adoptPersistentInfo() because a handle held until now must be disposed of;
        // plain assignment would leak it.
        adoptPersistentInfo(std::exchange(other.persistentInfo_, nullptr));
        red = other.red;
        green = other.green;
        blue = other.blue;
        resourceBlock = std::move(other.resourceBlock);
        colorMode_ = std::exchange(other.colorMode_, 0);
        rows_ = std::exchange(other.rows_, 0);
        cols_ = std::exchange(other.cols_, 0);
        channels_ = std::exchange(other.channels_, 0);
        pixels_ = std::move(other.pixels_);
    }
    return *this;
}

Document::~Document()
{
    if (persistentInfo_ != nullptr)
        DisposeHandle(persistentInfo_);
}

void Document::resize(int16_t mode, int32_t rows, int32_t cols, int32_t channels)
{
    // Cleared before the allocation, so that if it throws, the document does not claim a size its
    // pixels cannot back.
    colorMode_ = 0;
    rows_ = 0;
    cols_ = 0;
    channels_ = 0;
    // Sides of up to 32767 and four channels make at most 4 GiB, which a
    // 32-bit size_t only just holds; the product is taken in 64 bits anyway.
    const bool valid = rows >= 0 && cols >= 0 && channels >= 0;
    const uint64_t bytes = valid ? uint64_t{static_cast<uint32_t>(rows)} * static_cast<uint32_t>(cols) *
                                       static_cast<uint32_t>(channels)
                                 : 0;
    if (!valid || bytes > std::numeric_limits<std::size_t>::max()) {
        pixels_.reset(0);
        throw std::bad_alloc();
    }
    pixels_.reset(static_cast<std::size_t>(bytes));
    colorMode_ = mode;
    rows_ = rows;
    cols_ = cols;
    channels_ = channels;
}

void Document::adoptPersistentInfo(Handle h)
{
    // Adopting the handle already held must not dispose of it, or the document would keep a dead
    // one.
    if (h == persistentInfo_)
        return;
    if (persistentInfo_ != nullptr)
        DisposeHandle(persistentInfo_);
    persistentInfo_ = h;
}

int32_t Document::pamDepth() const
{
    if (colorMode_ == modeIndexed)
        return 3;
    return channels_;
}

std::vector<uint8_t> Document::pamRaster() const
{
    if (colorMode_ != modeIndexed)
        return pixels_.toVector();
    std::vector<uint8_t> out;
    out.reserve(pixels_.size() * 3);
    // The colour table is three separate arrays: index 7 becomes red[7], green[7], blue[7].
    for (uint8_t index : pixels_) {
        out.push_back(red[index]);
        out.push_back(green[index]);
        out.push_back(blue[index]);
    }
    return out;
}

std::string Document::modeName() const
{
    if (empty())
        return "none";
    switch (colorMode_) {
    case modeGrayscale:
        return "gray";
    case modeIndexed:
        return "indexed";
    case modeRGB:
        return channels_ == 4 ? "rgba" : "rgb";
    default:
        return "mode " + std::to_string(colorMode_);
    }
}

} // namespace host
