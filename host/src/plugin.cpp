/*
 * Loads a plug-in's shared library with dlopen and passes selector calls on to its entry point.
 * The library handle and the entry pointer belong together: moves take both and leave the source
 * empty, so one owner closes each handle. A load must have succeeded before the first call, which
 * goes through the entry pointer as it stands. A helper finds the default library relative to the
 * running program.
 */
#include "host/plugin.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "toolbox_control.h"

namespace host {

PluginModule::PluginModule(PluginModule&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), entry_(std::exchange(other.entry_, nullptr))
{
}

PluginModule& PluginModule::operator=(PluginModule&& other) noexcept
{
    if (this != &other) {
        if (handle_ != nullptr)
            dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

PluginModule::~PluginModule()
{
    if (handle_ != nullptr)
        dlclose(handle_);
}

bool PluginModule::load(const std::string& path, std::string& error)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        error = "cannot load plug-in " + path + ": " + (why != nullptr ? why : "unknown error");
        return false;
    }
    // Drops any older error text, so that a message read after dlsym belongs to that lookup.
    dlerror();
    void* symbol = dlsym(handle, TARGA_ENTRY_SYMBOL);
    if (symbol == nullptr) {
        const char* why = dlerror();
        error = "plug-in " + path + " has no entry point " TARGA_ENTRY_SYMBOL ": " + (why != nullptr ? why : "");
        dlclose(handle);
        return false;
    }
    // The old library goes only once the new one has shown its entry point, so a failed load
    // leaves the module as it was.
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = handle;
    entry_ = reinterpret_cast<PluginEntryProc>(symbol);
    return true;
}

short PluginModule::call(short selector, HostParamBlock* params, long* globalsSlot) const
{
    short result = 0;
    entry_(selector, params, globalsSlot, &result);
    TBScrambleHeap();
    return result;
}

std::string DefaultPluginPath()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return "targa.so";
    // readlink writes no terminating zero, so the length has to come from its return value.
    std::string dir(self, static_cast<size_t>(n));
    const auto slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    // In the build tree (and in the GIMP plug-in's folder) the plug-in sits
    // beside the program; installed, in the library folder of its own.
    const std::string beside = dir + "/targa.so";
    if (access(beside.c_str(), F_OK) == 0)
        return beside;
    return std::filesystem::path(dir + "/" TARGA_PKGLIBDIR_FROM_BINDIR "/targa.so").lexically_normal().string();
}

} // namespace host
