// The memory of an image's samples. It is reserved whole as soon as the
// image's size is known, but the kernel commits it only where it is written:
// an anonymous private mapping, whose pages read as zero and take no memory
// until they are first touched. A file that declares a huge image and ends
// early so costs only the rows it delivered, and a fresh image costs no pass
// over its memory before its first row arrives. Large stores are advised
// transparent huge pages, so that first touches come 2 MiB at a time.
//
// The store never moves its bytes: a pointer into it holds until the store is
// reset, assigned or destroyed. Moving the store hands the same bytes over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class PixelStore {
public:
    PixelStore() noexcept = default;
    // size bytes, every one 0. Throws std::bad_alloc when the address space
    // has no room for them.
    explicit PixelStore(std::size_t size);
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;
    PixelStore(PixelStore&& other) noexcept;
    PixelStore& operator=(PixelStore&& other) noexcept;
    ~PixelStore();

    // Gives the store size bytes, every one 0. A size the store's reservation
    // already holds and that is small (a band, a strip) reuses the memory and
    // clears it; any other takes a fresh reservation. Throws std::bad_alloc
    // as the constructor does.
    void reset(std::size_t size);

    uint8_t* data() noexcept { return data_; }
    const uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    uint8_t& operator[](std::size_t i) noexcept { return data_[i]; }
    const uint8_t& operator[](std::size_t i) const noexcept { return data_[i]; }
    uint8_t* begin() noexcept { return data_; }
    uint8_t* end() noexcept { return data_ + size_; }
    const uint8_t* begin() const noexcept { return data_; }
    const uint8_t* end() const noexcept { return data_ + size_; }

    // A copy of the bytes.
    std::vector<uint8_t> toVector() const { return std::vector<uint8_t>(begin(), end()); }

    // The bytes of the store that the kernel holds in memory now, in whole
    // pages: what its writes have committed so far.
    std::size_t residentBytes() const;

    friend bool operator==(const PixelStore& a, const PixelStore& b) noexcept;
    friend bool operator==(const PixelStore& a, const std::vector<uint8_t>& b) noexcept;

private:
    void release() noexcept;

    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;     // the whole reservation; data_ lies inside it
    std::size_t mappingSize_ = 0; // 0 = nothing mapped
};

} // namespace host
