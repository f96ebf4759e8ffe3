/*
 * Discovers and loads plug-ins. The shared node manager owns the patch registry, which starts with
 * the built-in and render patches. It opens each bundle's executable, checks its exported entry,
 * and calls that entry's registration function into the registry. The first call to
 * registryWithAllPlugInsLoaded runs a single scan of plugInFolders and sends each bundle to one of
 * two loaders, depending on its GFPlugIn flag. One mutex and condition variable guard the state of
 * that single scan, the map of libraries being loaded, and the sets of loaded paths and handles.
 * The lock is released around the actual loading, so a plug-in's registration can call back in.
 */
#include "engine/plugins.h"

#include "engine/log.h"
#include "engine/patches/builtin_patches.h"
#include "engine/render/render_patches.h"
#include "engine/runtime_classes.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/path.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <limits.h>

namespace glimra::engine {

namespace {

std::string inQuotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The absolute path with links resolved, or the path as given when it cannot be resolved.
std::string canonicalPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    // Canonical paths make two routes to one file, such as a symlink or a "./" prefix, compare
    // equal in loading_ and loadedExecutables_.
    return error ? path : resolved.string();
}

} // namespace

GFNodeManager::GFNodeManager(runtime::Class* cls)
    : RuntimeObject(cls) {
    registerBuiltInPatches(registry_);
    registerRenderPatches(registry_);
}

GFNodeManager* GFNodeManager::sharedNodeManager() {
    // The function-local static is initialised once, even when several threads call at the same
    // time. The object is never deleted, so it lives until the process exits.
    static GFNodeManager* const manager = new GFNodeManager(engineClass("GFNodeManager"));
    return manager;
}

bool GFNodeManager::loadPlugInAtPath(std::string_view path) {
    return runtime::sendMessage<NodeManagerLoadPlugInAtPathSignature>(this,
                                                                      "loadPlugInAtPath:", path);
}

PatchRegistry& GFNodeManager::registryWithAllPlugInsLoaded() {
    std::unique_lock lock(mutex_);
    // The first caller moves the state to Loading and records its thread. It then unlocks before
    // loading, because std::mutex is not recursive and a plug-in's registration may call this
    // method or loadBundle again.
    if (plugIns_ == PlugInsState::NotRequested) {
        plugIns_ = PlugInsState::Loading;
        plugInsLoader_ = std::this_thread::get_id();
        lock.unlock();
        // Whatever way the loading ends, the threads waiting for it go on.
        struct Finish {
            GFNodeManager& manager;
            // Runs even when the loading throws, so waiting threads are never left blocked on a
            // state stuck at Loading.
            ~Finish() {
                std::lock_guard finished(manager.mutex_);
                manager.plugIns_ = PlugInsState::Loaded;
                manager.changed_.notify_all();
            }
        } finish{*this};
        QCPlugIn::loadAndRegisterAllPlugIns();
    } else if (plugInsLoader_ != std::this_thread::get_id()) {
        // Other threads block here until the loading ends. The loading thread itself skips the
        // wait and gets the registry as far as it has been filled.
        changed_.wait(lock, [this] { return plugIns_ == PlugInsState::Loaded; });
    }
    return registry_;
}

std::vector<std::string> GFNodeManager::loadedPlugIns() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller gets a consistent snapshot while other
    // threads keep loading.
    return {loadedExecutables_.begin(), loadedExecutables_.end()};
}

bool GFNodeManager::loadBundle(std::string_view path) {
    const std::string who = "plug-in " + inQuotes(path);
    const auto bundle = foundation::NSBundle::bundleWithPath(path);
    if (!bundle) {
        logMessage(who + " not loaded: it is not a bundle");
        return false;
    }
    const std::optional<std::string> executable = bundle->executablePath();
    if (!executable) {
        logMessage(who + " not loaded: its Info.plist names no executable (CFBundleExecutable) "
                         "that exists");
        return false;
    }
    const std::string library = canonicalPath(*executable);
    const std::thread::id self = std::this_thread::get_id();

    std::unique_lock lock(mutex_);
    // Waits while another thread is loading this same library. The loading thread itself passes
    // straight through, so a registration that asks for its own library is refused just below
    // instead of deadlocking.
    changed_.wait(lock, [&] {
        const auto loading = loading_.find(library);
        return loading == loading_.end() || loading->second == self;
    });
    if (loading_.contains(library)) {
        logMessage(who + " not loaded: " + inQuotes(library) +
                   " is being loaded (its own registration asked for it)");
        return false;
    }
    if (loadedExecutables_.contains(library)) {
        logMessage(who + " not loaded: " + inQuotes(library) + " is loaded already");
        return false;
    }
    // Claims the library for this thread before unlocking. A second thread asking for it waits at
    // the wait above until Finish erases the claim.
    loading_.emplace(library, self);
    lock.unlock();
    // However the load ends, the library is no longer being loaded and waiting threads go on.
    struct Finish {
        GFNodeManager& manager;
        // Refers to the local library, which is declared before finish and so is destroyed after
        // it, still valid when the destructor erases it.
        const std::string& library;
        ~Finish() {
            std::lock_guard finished(manager.mutex_);
            manager.loading_.erase(library);
            manager.changed_.notify_all();
        }
    } finish{*this, library};

    const GlimraPlugInEntry* entry = openLibrary(who, library);
    if (entry == nullptr) {
        return false;
    }
    try {
        // A registration that throws is logged, but the load still counts as done and returns
        // true. The library stays open, and whatever it registered before the throw is not undone
        // here.
        entry->registerPatches(registry_);
    } catch (const std::exception& error) {
        logMessage(who + ": its registration failed: " + error.what());
    } catch (...) {
        logMessage(who + ": its registration failed");
    }
    return true;
}

const GlimraPlugInEntry* GFNodeManager::openLibrary(const std::string& who,
                                                    const std::string& library) {
    // RTLD_NOW resolves all of the library's symbols now, so unresolved symbols fail here and not
    // in the middle of a later call. RTLD_LOCAL keeps its symbols, including each plug-in's
    // GlimraPlugIn, from being used to resolve other libraries.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        logMessage(who + " not loaded: " + (error ? error : "dlopen failed"));
        return nullptr;
    }
    const auto* entry =
        static_cast<const GlimraPlugInEntry*>(dlsym(handle, GLIMRA_PLUGIN_ENTRY_SYMBOL));
    std::string refusal;
    if (!entry) {
        refusal = "no entry point " GLIMRA_PLUGIN_ENTRY_SYMBOL;
    } else if (entry->interfaceVersion != GLIMRA_PLUGIN_INTERFACE_VERSION) {
        refusal = "built for plug-in interface version " + std::to_string(entry->interfaceVersion) +
                  ", this engine has version " + std::to_string(GLIMRA_PLUGIN_INTERFACE_VERSION);
    } else if (!entry->registerPatches) {
        refusal = "its entry point has no registration function";
    } else {
        // From here on the library stays loaded: the classes it registers point into it. The same
        // library under another name (a hard link) opens as the same handle and is refused.
        std::lock_guard lock(mutex_);
        // Opening a file that is already open returns the same handle, so insert fails. The
        // dlclose below then only drops the extra reference taken by that open.
        if (loadedHandles_.insert(handle).second) {
            loadedExecutables_.insert(library);
            return entry;
        }
        refusal = "its library is loaded already";
    }
    dlclose(handle);
    logMessage(who + " not loaded: " + refusal);
    return nullptr;
}

bool gfPlugInFlag(const std::string& path) {
    const auto bundle = foundation::NSBundle::bundleWithPath(path);
    return bundle && bundle->objectForInfoDictionaryKey("GFPlugIn").boolValue();
}

namespace implementation {

bool nodeManagerLoadPlugInAtPath(GFNodeManager* self, runtime::SEL, std::string_view path) {
    // A null receiver answers false without loading anything.
    return self && self->loadBundle(path);
}

bool plugInLoadPlugInAtPath(runtime::Class*, runtime::SEL, std::string_view path) {
    return GFNodeManager::sharedNodeManager()->loadBundle(path);
}

void plugInLoadAndRegisterAllPlugIns(runtime::Class*, runtime::SEL) {
    for (const std::string& folder : QCPlugIn::plugInFolders()) {
        for (const std::string& path : plugInBundlesInFolder(folder)) {
            if (gfPlugInFlag(path)) {
                GFNodeManager::sharedNodeManager()->loadPlugInAtPath(path);
            } else {
                QCPlugIn::loadPlugInAtPath(path);
            }
        }
    }
}

} // namespace implementation

namespace {

// The environment variable's value when it is an absolute path, else the fallback.
std::string absoluteOr(const char* variable, std::string fallback) {
    const char* value = std::getenv(variable);
    // Only an absolute value is taken. An unset, empty or relative value gives the fallback.
    return value && value[0] == '/' ? std::string(value) : fallback;
}

} // namespace

void QCPlugIn::loadAndRegisterAllPlugIns() {
    runtime::sendClassMessage<LoadAndRegisterAllPlugInsSignature>(engineClass("QCPlugIn"),
                                                                  "loadAndRegisterAllPlugIns");
}

bool QCPlugIn::loadPlugInAtPath(std::string_view path) {
    return runtime::sendClassMessage<PlugInLoadPlugInAtPathSignature>(engineClass("QCPlugIn"),
                                                                      "loadPlugInAtPath:", path);
}

std::vector<std::string> QCPlugIn::plugInFolders() {
    const char* home = std::getenv("HOME");
    // When neither XDG_DATA_HOME nor HOME is an absolute path, dataHome is empty and the user's
    // folder is left out.
    const std::string dataHome = absoluteOr(
        "XDG_DATA_HOME", home && home[0] == '/' ? std::string(home) + "/.local/share" : "");
    std::vector<std::string> folders;
    if (!dataHome.empty()) {
        folders.push_back(foundation::stringByAppendingPathComponent(dataHome, "glimra/plugins"));
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    // An empty XDG_DATA_DIRS counts as unset.
    const std::string dirs = dataDirs && dataDirs[0] ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
    // The test uses <= so that the segment after the last colon is read. For "/a::/b" this yields
    // "/a", skips the empty segment, then yields "/b", and start ends at 7, past the size of 6.
    while (start <= dirs.size()) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string dir = dirs.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            folders.push_back(foundation::stringByAppendingPathComponent(dir, "glimra/plugins"));
        }
        start = end + 1;
    }
    return folders;
}

std::vector<std::string> plugInBundlesInFolder(std::string_view folder) {
    std::vector<std::string> bundles;
    std::error_code error;
    std::filesystem::directory_iterator entries(std::filesystem::path(folder), error);
    // A folder that cannot be opened gives no entries. An error part-way through stops the scan
    // and keeps what was found so far.
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        // The length test rejects a bare ".plugin", which is 7 characters and names no bundle.
        if (foundation::hasSuffix(name, ".plugin") && name.size() > 7) {
            bundles.push_back(foundation::stringByAppendingPathComponent(folder, name));
        }
    }
    // Sorting makes the load order within a folder fixed, whatever order the directory lists its
    // entries in.
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

} // namespace glimra::engine
