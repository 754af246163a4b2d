// A document as the host holds it: the image, its palette, the plug-in's
// per-document record (persistentInfo) and the image-resource block.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/pixel_store.h"
#include "host_interface.h"

namespace host {

// Colours in a document's palette, as in the parameter block's.
constexpr std::size_t kPaletteSize = 256;
// The host's signature in the parameter block, which the plug-in's dialogs
// look at to choose their window's style.
constexpr uint32_t kSignature = TB_FOURCC('7', 'H', 'S', 'Q');
// The resolution a host gives a saved image: 72 pixels per inch, 16.16 fixed.
constexpr Fixed kHostResolution = 0x00480000;

class Document {
public:
    Document() = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    Document(Document&& other) noexcept;
    Document& operator=(Document&& other) noexcept;
    // Disposes of persistentInfo.
    ~Document();

    // Gives the document an image of the given shape, every sample 0. The
    // memory is reserved at once and committed as rows are written (see
    // PixelStore): nothing passes over the image here. The palette and the
    // other parts stay as they are. Throws std::bad_alloc when the image
    // cannot be reserved; the document is then empty.
    void resize(int16_t mode, int32_t rows, int32_t cols, int32_t channels);

    int16_t colorMode() const { return colorMode_; }
    int32_t rows() const { return rows_; }
    int32_t cols() const { return cols_; }
    int32_t channels() const { return channels_; }
    bool empty() const { return rows_ == 0 || cols_ == 0; }

    // Samples of 8 bits, interleaved (for RGB: red, green, blue, then alpha
    // when there are four channels), rows top-down with no padding. The
    // bytes stay where they are until the next resize.
    PixelStore& pixels() { return pixels_; }
    const PixelStore& pixels() const { return pixels_; }
    std::size_t rowBytes() const { return static_cast<std::size_t>(cols_) * static_cast<std::size_t>(channels_); }
    uint8_t* row(int32_t y) { return pixels_.data() + static_cast<std::size_t>(y) * rowBytes(); }
    const uint8_t* row(int32_t y) const { return pixels_.data() + static_cast<std::size_t>(y) * rowBytes(); }

    // 256 colours; all black until something fills them.
    std::array<uint8_t, kPaletteSize> red{};
    std::array<uint8_t, kPaletteSize> green{};
    std::array<uint8_t, kPaletteSize> blue{};

    // The host's image-resource block; empty = none.
    std::vector<uint8_t> resourceBlock;

    // The plug-in's per-document handle. The document owns it from adoption on
    // and disposes of it with the Memory Manager; adopting another disposes of
    // the old one first.
    Handle persistentInfo() const { return persistentInfo_; }
    void adoptPersistentInfo(Handle h);

    // The pixels as a PAM file holds them: gray bytes for grayscale, red,
    // green, blue for RGB and for indexed images (each index looked up in the
    // palette), and red, green, blue, alpha for four-channel RGB.
    std::vector<uint8_t> pamRaster() const;
    // Channels of pamRaster: 1, 3 or 4.
    int32_t pamDepth() const;

    // "gray", "indexed", "rgb" or "rgba"; "none" for an empty document.
    std::string modeName() const;

private:
    int16_t colorMode_ = 0;
    int32_t rows_ = 0;
    int32_t cols_ = 0;
    int32_t channels_ = 0;
    PixelStore pixels_;
    Handle persistentInfo_ = nullptr;
};

} // namespace host
