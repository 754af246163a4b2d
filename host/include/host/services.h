// The services a host lends a plug-in through the parameter block: handles,
// buffers, the abort test, progress and the event callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "host_interface.h"

namespace host {

// The callbacks of the parameter block are plain function pointers without a
// context argument, so they reach the services through the one instance that
// is current. A host runs one plug-in call at a time, on one thread, and makes
// its services current for the length of each call with a Current scope.
class HostServices {
public:
    HostServices();
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;
    // Frees every buffer and handle still lent.
    ~HostServices();

    // Fills the callback fields of params: testAbort, updateProgress,
    // newHandle, disposeHandle, bufferSuite and processEvent. They reach this
    // instance while a Current scope of it is open.
    void install(HostParamBlock& params);

    // While it lives, the callbacks reach services; on leaving, the services
    // current before it again. Scopes nest as the objects holding them do, so
    // the current services are never ones already destroyed.
    class Current {
    public:
        explicit Current(HostServices& services) : previous_(current_) { current_ = &services; }
        ~Current() { current_ = previous_; }
        Current(const Current&) = delete;
        Current& operator=(const Current&) = delete;

    private:
        HostServices* previous_;
    };

    // ---- What the plug-in holds -------------------------------------------
    std::size_t liveBuffers() const { return buffers_.size(); }
    std::size_t liveHandles() const { return handles_.size(); }
    // The size of a live buffer, or -1 when id names none.
    int32_t bufferSize(BufferID id) const;
    // True when the bytes first .. first + bytes - 1 lie inside one live buffer.
    bool holds(const void* first, std::size_t bytes) const;
    // Forgets a handle made by newHandle without disposing of it: the host
    // keeps it (persistentInfo lives with the document).
    void adoptHandle(Handle h);

    // ---- Counters -------------------------------------------------------------
    int32_t newHandleCalls = 0;
    int32_t allocateBufferCalls = 0;

    // ---- Switches -------------------------------------------------------------
    // The Nth newHandle from now on (1 = the next) returns 0; 0 turns it off.
    void failNthNewHandle(int32_t n) { newHandleFailAt_ = n > 0 ? newHandleCalls + n : 0; }
    // The Nth allocateBuffer from now on returns code; 0 turns it off.
    void failNthAllocateBuffer(int32_t n, OSErr code)
    {
        allocateFailAt_ = n > 0 ? allocateBufferCalls + n : 0;
        allocateFailCode_ = code;
    }

    // ---- Hooks ------------------------------------------------------------------
    // Answers testAbort; none means never.
    std::function<bool()> abortTest;
    // Receives updateProgress.
    std::function<void(int16_t done, int16_t total)> progress;
    // Receives processEvent.
    std::function<void(EventRecord* event)> eventSink;

    static HostServices* current() { return current_; }

private:
    static Boolean TestAbort();
    static void UpdateProgress(int16_t done, int16_t total);
    static Handle NewHandleCallback(int32_t size);
    static void DisposeHandleCallback(Handle h);
    static void ProcessEvent(EventRecord* event);
    static OSErr AllocateBuffer(int32_t size, BufferID* bufferID);
    static Ptr LockBuffer(BufferID bufferID, Boolean moveHigh);
    static void FreeBuffer(BufferID bufferID);

    struct Buffer {
        std::unique_ptr<char[]> bytes;
        int32_t size = 0;
    };

    BufferProcs suite_{};
    std::map<BufferID, Buffer> buffers_;
    std::set<Handle> handles_;
    BufferID nextID_ = 1;
    int32_t newHandleFailAt_ = 0;
    int32_t allocateFailAt_ = 0;
    OSErr allocateFailCode_ = 0;

    static HostServices* current_;
};

} // namespace host
