/*
 * Supplies the callbacks that a plug-in reaches through the parameter block: abort test, progress,
 * handles, buffers and events. They are static functions without a context argument, so they work
 * on the object current_ points to; when it is null, allocations are refused and progress and
 * events are dropped. Handles made here are tracked until they are disposed of or adopted, and the
 * destructor disposes of the rest. Allocation calls are counted, so that a chosen one can be made
 * to fail.
 */
#include "host/services.h"

#include <cstring>

#include "toolbox_control.h"

namespace host {

HostServices* HostServices::current_ = nullptr;

HostServices::HostServices()
{
    suite_.allocateBuffer = &HostServices::AllocateBuffer;
    suite_.lockBuffer = &HostServices::LockBuffer;
    suite_.freeBuffer = &HostServices::FreeBuffer;
}

HostServices::~HostServices()
{
    for (Handle h : handles_)
        DisposeHandle(h);
}

void HostServices::install(HostParamBlock& params)
{
    params.testAbort = &HostServices::TestAbort;
    params.updateProgress = &HostServices::UpdateProgress;
    params.newHandle = &HostServices::NewHandleCallback;
    params.disposeHandle = &HostServices::DisposeHandleCallback;
    params.bufferSuite = &suite_;
    params.processEvent = &HostServices::ProcessEvent;
}

int32_t HostServices::bufferSize(BufferID id) const
{
    const auto it = buffers_.find(id);
    return it == buffers_.end() ? -1 : it->second.size;
}

bool HostServices::holds(const void* first, std::size_t bytes) const
{
    const auto address = reinterpret_cast<std::uintptr_t>(first);
    for (const auto& [id, buffer] : buffers_) {
        const auto start = reinterpret_cast<std::uintptr_t>(buffer.bytes.get());
        const auto size = static_cast<std::uintptr_t>(buffer.size);
        // Testing bytes <= size first keeps size - bytes from wrapping. In a buffer of 100 bytes,
        // 10 bytes at offset 90 pass and 10 at offset 91 do not.
        if (address >= start && bytes <= size && address - start <= size - bytes)
            return true;
    }
    return false;
}

void HostServices::adoptHandle(Handle h)
{
    // This only ends the tracking; the handle stays live, and disposing of it is now the new
    // owner's task.
    handles_.erase(h);
}

Boolean HostServices::TestAbort()
{
    HostServices* self = current_;
    return (self != nullptr && self->abortTest && self->abortTest()) ? kTrue : kFalse;
}

void HostServices::UpdateProgress(int16_t done, int16_t total)
{
    HostServices* self = current_;
    if (self != nullptr && self->progress)
        self->progress(done, total);
}

Handle HostServices::NewHandleCallback(int32_t size)
{
    HostServices* self = current_;
    if (self == nullptr)
        return nullptr;
    // Counted before any test, so refused requests use up a number too.
    ++self->newHandleCalls;
    if (self->newHandleCalls == self->newHandleFailAt_)
        return nullptr;
    if (size < 0)
        return nullptr;
    // The Memory Manager scrambles the heap here when the switch is on.
    Handle h = NewHandle(size);
    if (h != nullptr)
        self->handles_.insert(h);
    return h;
}

void HostServices::DisposeHandleCallback(Handle h)
{
    HostServices* self = current_;
    if (h == nullptr)
        return;
    // Forgotten first, or the destructor would dispose of it a second time.
    if (self != nullptr)
        self->handles_.erase(h);
    DisposeHandle(h);
}

void HostServices::ProcessEvent(EventRecord* event)
{
    HostServices* self = current_;
    if (self != nullptr && self->eventSink)
        self->eventSink(event);
}

OSErr HostServices::AllocateBuffer(int32_t size, BufferID* bufferID)
{
    HostServices* self = current_;
    if (self == nullptr)
        return memFullErr;
    ++self->allocateBufferCalls;
    // A buffer allocation may move memory, as a handle allocation does.
    TBScrambleHeap();
    // The chosen failure comes before the size test and leaves *bufferID untouched.
    if (self->allocateBufferCalls == self->allocateFailAt_)
        return self->allocateFailCode_;
    if (size < 0)
        return paramErr;
    Buffer buffer;
    // One byte more than asked, so a buffer of 0 bytes still has an address.
    buffer.bytes.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
    if (!buffer.bytes)
        return memFullErr;
    buffer.size = size;
    const BufferID id = self->nextID_++;
    self->buffers_.emplace(id, std::move(buffer));
    *bufferID = id;
    return noErr;
}

Ptr HostServices::LockBuffer(BufferID bufferID, Boolean)
{
    HostServices* self = current_;
    if (self == nullptr)
        return nullptr;
    // The bytes are held through a pointer, so their address stays the same while other buffers
    // come and go.
    const auto it = self->buffers_.find(bufferID);
    return it == self->buffers_.end() ? nullptr : it->second.bytes.get();
}

void HostServices::FreeBuffer(BufferID bufferID)
{
    HostServices* self = current_;
    if (self != nullptr)
        self->buffers_.erase(bufferID);
}

} // namespace host
