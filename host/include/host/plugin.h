// Loading a file-format plug-in and calling its entry point.
#pragma once

#include <string>

#include "host_interface.h"

namespace host {

// Owns the dlopen handle of one plug-in module.
class PluginModule {
public:
    PluginModule() = default;
    // An entry point already in the process, called as a loaded module's
    // would be: a test's stand-in for a plug-in that misbehaves.
    explicit PluginModule(PluginEntryProc entry) : entry_(entry) {}
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    PluginModule(PluginModule&& other) noexcept;
    PluginModule& operator=(PluginModule&& other) noexcept;
    ~PluginModule();

    // Loads the module at path. On failure returns false and sets error to a
    // message naming the path and dlerror()'s text.
    bool load(const std::string& path, std::string& error);
    bool loaded() const { return entry_ != nullptr; }

    // Calls the entry point once. The heap is scrambled on return, as the real
    // platform may move any unlocked handle between calls.
    short call(short selector, HostParamBlock* params, long* globalsSlot) const;

private:
    void* handle_ = nullptr;
    PluginEntryProc entry_ = nullptr;
};

// The plug-in of the running executable: targa.so in its folder, or else in
// the installed library folder relative to it (../lib/targa-host/targa.so).
std::string DefaultPluginPath();

} // namespace host
