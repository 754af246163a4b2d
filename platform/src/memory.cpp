// The Memory Manager of the stand-in: relocatable blocks reached through
// master pointers, with lock and purge flags, and the switches that make
// tests meet what the real platform does (blocks that move, allocations
// that fail).

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TB_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TB_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TB_POISON(p, n) ((void)(p), (void)(n))
#define TB_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "toolbox_control.h"

namespace {

// A handle points at the first field of its record: the master pointer.
struct MasterRecord {
    Ptr block = nullptr;
    Size size = 0;
    bool locked = false;
    bool purgeable = false;
};
static_assert(offsetof(MasterRecord, block) == 0, "a handle must point at its master pointer");

// Bytes a block is filled with when it is given up, so a stale pointer into
// it reads a recognisable pattern.
constexpr unsigned char kPoison = 0xDB;

// A block given up is kept, filled with kPoison (and, under
// AddressSanitizer, marked unaddressable), until this many bytes of such
// blocks are held; only then is the oldest freed. A stale pointer thus reads
// the poison pattern, or faults, instead of whatever reuses the storage.
constexpr size_t kQuarantineBytes = 64u << 20;

struct Quarantined {
    Ptr block;
    size_t bytes;
};

struct Heap {
    std::unordered_set<MasterRecord*> live;
    std::deque<Quarantined> quarantine;
    size_t quarantineBytes = 0;
    OSErr lastError = noErr;
    bool scramble = false;
    int32_t allocations = 0; // handle allocations so far
    int32_t failAt = 0;      // the allocation number that fails; 0 = none
};

// Never destroyed: handles may outlive every static destructor (the
// plug-in never disposes of its globals), and stay reachable for the leak
// checker through the live set. Tests count live handles instead.
Heap& TheHeap()
{
    static Heap* heap = new Heap;
    return *heap;
}

MasterRecord* RecordOf(Handle h)
{
    return reinterpret_cast<MasterRecord*>(h);
}

// The record behind h, or null after setting MemError for a bad handle.
MasterRecord* Lookup(Handle h)
{
    Heap& heap = TheHeap();
    if (h == nullptr) {
        heap.lastError = nilHandleErr;
        return nullptr;
    }
    MasterRecord* record = RecordOf(h);
    if (heap.live.count(record) == 0) {
        heap.lastError = memWZErr;
        return nullptr;
    }
    heap.lastError = noErr;
    return record;
}

Ptr AllocateBlock(Size size)
{
    // One byte more than asked, so that an empty block still has an address.
    return static_cast<Ptr>(std::malloc(static_cast<size_t>(size) + 1));
}

void PoisonAndFree(Ptr block, Size size)
{
    Heap& heap = TheHeap();
    const size_t bytes = static_cast<size_t>(size) + 1;
    std::memset(block, kPoison, bytes);
    TB_POISON(block, bytes);
    heap.quarantine.push_back(Quarantined{block, bytes});
    heap.quarantineBytes += bytes;
    while (heap.quarantineBytes > kQuarantineBytes && !heap.quarantine.empty()) {
        const Quarantined oldest = heap.quarantine.front();
        heap.quarantine.pop_front();
        heap.quarantineBytes -= oldest.bytes;
        TB_UNPOISON(oldest.block, oldest.bytes);
        std::free(oldest.block);
    }
}

// Moves every unlocked block to fresh storage and poisons the old one.
void Scramble()
{
    Heap& heap = TheHeap();
    for (MasterRecord* record : heap.live) {
        if (record->locked)
            continue;
        Ptr moved = AllocateBlock(record->size);
        if (moved == nullptr)
            continue; // no room to move it; it stays where it is
        std::memcpy(moved, record->block, static_cast<size_t>(record->size) + 1);
        PoisonAndFree(record->block, record->size);
        record->block = moved;
    }
}

Handle Allocate(Size size, bool clear)
{
    Heap& heap = TheHeap();
    if (heap.scramble)
        Scramble();
    ++heap.allocations;
    if (size < 0) {
        heap.lastError = memSCErr;
        return nullptr;
    }
    if (heap.failAt != 0 && heap.allocations == heap.failAt) {
        heap.failAt = 0;
        heap.lastError = memFullErr;
        return nullptr;
    }
    Ptr block = AllocateBlock(size);
    MasterRecord* record = block != nullptr ? new (std::nothrow) MasterRecord : nullptr;
    if (record == nullptr) {
        std::free(block);
        heap.lastError = memFullErr;
        return nullptr;
    }
    if (clear)
        std::memset(block, 0, static_cast<size_t>(size) + 1);
    record->block = block;
    record->size = size;
    heap.live.insert(record);
    heap.lastError = noErr;
    return reinterpret_cast<Handle>(record);
}

} // namespace

extern "C" {

Handle NewHandleClear(Size byteCount)
{
    return Allocate(byteCount, true);
}

Handle NewHandle(Size byteCount)
{
    return Allocate(byteCount, false);
}

OSErr MemError(void)
{
    return TheHeap().lastError;
}

void HLock(Handle h)
{
    if (MasterRecord* record = Lookup(h))
        record->locked = true;
}

void HUnlock(Handle h)
{
    // Locks are not counted: one HUnlock undoes any number of HLock calls.
    if (MasterRecord* record = Lookup(h))
        record->locked = false;
}

void HPurge(Handle h)
{
    if (MasterRecord* record = Lookup(h))
        record->purgeable = true;
}

void HNoPurge(Handle h)
{
    if (MasterRecord* record = Lookup(h))
        record->purgeable = false;
}

void DisposeHandle(Handle h)
{
    MasterRecord* record = Lookup(h);
    if (record == nullptr)
        return;
    TheHeap().live.erase(record);
    PoisonAndFree(record->block, record->size);
    record->block = nullptr;
    delete record;
}

Size GetHandleSize(Handle h)
{
    const MasterRecord* record = Lookup(h);
    return record != nullptr ? record->size : 0;
}

void TBSetHeapScramble(Boolean on)
{
    TheHeap().scramble = (on & 0xFF) != 0;
}

Boolean TBHeapScrambleOn(void)
{
    return TheHeap().scramble ? kTrue : kFalse;
}

void TBScrambleHeap(void)
{
    if (TheHeap().scramble)
        Scramble();
}

void TBFailNthAllocation(int32_t n)
{
    Heap& heap = TheHeap();
    heap.failAt = n > 0 ? heap.allocations + n : 0;
}

int32_t TBLiveHandleCount(void)
{
    return static_cast<int32_t>(TheHeap().live.size());
}

Boolean TBIsHandle(Handle h)
{
    return h != nullptr && TheHeap().live.count(RecordOf(h)) != 0 ? kTrue : kFalse;
}

Boolean TBIsLocked(Handle h)
{
    return TBIsHandle(h) && RecordOf(h)->locked ? kTrue : kFalse;
}

Boolean TBIsPurgeable(Handle h)
{
    return TBIsHandle(h) && RecordOf(h)->purgeable ? kTrue : kFalse;
}

} // extern "C"
