#include "host/pixel_store.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <utility>

namespace host {

namespace {

// The transparent huge page of x86-64 and of most 64-bit targets.
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Stores of at least two huge pages are advised them; below that a huge page
// would commit more than the rows that touch it.
constexpr std::size_t kHugeFrom = 2 * kHugePage;
// A reset to at most this many bytes clears memory already mapped, which is
// cheaper than the system calls and first touches of a fresh mapping: bands
// and strips are a few tens of KiB.
constexpr std::size_t kReuseAtMost = std::size_t{1} << 20;

std::size_t PageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

// n rounded up to a multiple of unit (a power of two); false when that
// overflows.
bool RoundUp(std::size_t n, std::size_t unit, std::size_t& rounded)
{
    if (n > SIZE_MAX - (unit - 1))
        return false;
    rounded = (n + unit - 1) & ~(unit - 1);
    return true;
}

} // namespace

PixelStore::PixelStore(std::size_t size)
{
    if (size == 0)
        return;
    const bool huge = size >= kHugeFrom;
    const std::size_t unit = huge ? kHugePage : PageSize();
    std::size_t length = 0;
    if (!RoundUp(size, unit, length))
        throw std::bad_alloc();
    // A huge page must start on a 2 MiB boundary: reserve one more, keep the
    // aligned part, give the rest back.
    const std::size_t slack = huge ? kHugePage : 0;
    if (length > SIZE_MAX - slack)
        throw std::bad_alloc();
    // No MAP_NORESERVE: the kernel's own accounting still refuses an image
    // that could never fit, with an error rather than a killed process later.
    void* reserved = mmap(nullptr, length + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED)
        throw std::bad_alloc();
    auto* start = static_cast<uint8_t*>(reserved);
    if (huge) {
        const auto address = reinterpret_cast<uintptr_t>(reserved);
        const std::size_t head = ((address + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1)) - address;
        if (head > 0)
            munmap(reserved, head);
        if (slack - head > 0)
            munmap(start + head + length, slack - head);
        start += head;
        // Advice only: without it the store works the same, with small pages.
        (void)madvise(start, length, MADV_HUGEPAGE);
    }
    mapping_ = start;
    mappingSize_ = length;
    data_ = start;
    size_ = size;
}

PixelStore::PixelStore(PixelStore&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)), mappingSize_(std::exchange(other.mappingSize_, 0))
{
}

PixelStore& PixelStore::operator=(PixelStore&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
    }
    return *this;
}

PixelStore::~PixelStore()
{
    release();
}

void PixelStore::release() noexcept
{
    if (mappingSize_ != 0)
        munmap(mapping_, mappingSize_);
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mappingSize_ = 0;
}

void PixelStore::reset(std::size_t size)
{
    if (size != 0 && size <= mappingSize_ && size <= kReuseAtMost) {
        std::memset(data_, 0, size);
        size_ = size;
        return;
    }
    // The old memory goes first, so that the two never add up.
    release();
    PixelStore fresh(size);
    *this = std::move(fresh);
}

std::size_t PixelStore::residentBytes() const
{
    if (mappingSize_ == 0)
        return 0;
    const std::size_t page = PageSize();
    std::vector<unsigned char> resident((mappingSize_ + page - 1) / page);
    // The whole reservation when the kernel cannot say: never less than is true.
    if (mincore(mapping_, mappingSize_, resident.data()) != 0)
        return mappingSize_;
    std::size_t pages = 0;
    for (unsigned char flags : resident)
        pages += flags & 1u;
    return pages * page;
}

bool operator==(const PixelStore& a, const PixelStore& b) noexcept
{
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data_, b.data_, a.size_) == 0);
}

bool operator==(const PixelStore& a, const std::vector<uint8_t>& b) noexcept
{
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data_, b.data(), a.size_) == 0);
}

} // namespace host
