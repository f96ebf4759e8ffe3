#include "engine/plugins.h"

#include "engine/log.h"
#include "engine/method_implementations.h"
#include "engine/patches/builtin_patches.h"
#include "engine/plugin_interface.h"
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
    return error ? path : resolved.string();
}

} // namespace

GFNodeManager::GFNodeManager(runtime::Class* cls)
    : RuntimeObject(cls) {
    registerBuiltInPatches(registry_);
    registerRenderPatches(registry_);
}

GFNodeManager* GFNodeManager::sharedNodeManager() {
    static GFNodeManager* const manager = [] {
        registerEngineClasses();
        return new GFNodeManager(runtime::objc_getClass("GFNodeManager"));
    }();
    return manager;
}

bool GFNodeManager::loadPlugInAtPath(std::string_view path) {
    runtime::SEL sel = runtime::sel_registerName("loadPlugInAtPath:");
    runtime::IMP imp =
        runtime::method_getImplementation(runtime::class_getInstanceMethod(runtimeClass(), sel));
    return runtime::callImplementation<NodeManagerLoadPlugInAtPathSignature>(imp, this, sel, path);
}

PatchRegistry& GFNodeManager::patchRegistry() {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        first = !plugInsRequested_;
        plugInsRequested_ = true;
    }
    if (first) {
        QCPlugIn::loadAndRegisterAllPlugIns();
    }
    return registry_;
}

std::vector<std::string> GFNodeManager::loadedPlugIns() const {
    std::lock_guard lock(mutex_);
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

    // The lock is held across loading, so two threads never load the same library at once; the
    // registry has its own lock, which registration takes inside.
    std::lock_guard lock(mutex_);
    if (loadedExecutables_.contains(library)) {
        logMessage(who + " not loaded: " + inQuotes(library) + " is loaded already");
        return false;
    }
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        logMessage(who + " not loaded: " + (error ? error : "dlopen failed"));
        return false;
    }
    if (loadedHandles_.contains(handle)) {
        dlclose(handle);
        logMessage(who + " not loaded: its library is loaded already");
        return false;
    }
    const auto* entry =
        static_cast<const GlimraPlugInEntry*>(dlsym(handle, GLIMRA_PLUGIN_ENTRY_SYMBOL));
    if (!entry) {
        dlclose(handle);
        logMessage(who + " not loaded: no entry point " GLIMRA_PLUGIN_ENTRY_SYMBOL);
        return false;
    }
    if (entry->interfaceVersion != GLIMRA_PLUGIN_INTERFACE_VERSION) {
        const std::string version = std::to_string(entry->interfaceVersion);
        dlclose(handle);
        logMessage(who + " not loaded: built for plug-in interface version " + version +
                   ", this engine has version " + std::to_string(GLIMRA_PLUGIN_INTERFACE_VERSION));
        return false;
    }
    if (!entry->registerPatches) {
        dlclose(handle);
        logMessage(who + " not loaded: its entry point has no registration function");
        return false;
    }
    // From here on the library stays loaded: the classes it registers point into it.
    loadedExecutables_.insert(library);
    loadedHandles_.insert(handle);
    try {
        entry->registerPatches(registry_);
    } catch (const std::exception& error) {
        logMessage(who + ": its registration failed: " + error.what());
    } catch (...) {
        logMessage(who + ": its registration failed");
    }
    return true;
}

namespace implementation {

bool nodeManagerLoadPlugInAtPath(GFNodeManager* self, runtime::SEL, std::string_view path) {
    return self && self->loadBundle(path);
}

bool plugInLoadPlugInAtPath(runtime::Class*, runtime::SEL, std::string_view path) {
    return GFNodeManager::sharedNodeManager()->loadBundle(path);
}

void plugInLoadAndRegisterAllPlugIns(runtime::Class*, runtime::SEL) {
    for (const std::string& folder : QCPlugIn::plugInFolders()) {
        for (const std::string& path : plugInBundlesInFolder(folder)) {
            const auto bundle = foundation::NSBundle::bundleWithPath(path);
            const bool nodeManagerPlugIn =
                bundle && bundle->objectForInfoDictionaryKey("GFPlugIn").boolValue();
            if (nodeManagerPlugIn) {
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
    return value && value[0] == '/' ? std::string(value) : fallback;
}

} // namespace

void QCPlugIn::loadAndRegisterAllPlugIns() {
    registerEngineClasses();
    runtime::Class* cls = runtime::objc_getClass("QCPlugIn");
    runtime::SEL sel = runtime::sel_registerName("loadAndRegisterAllPlugIns");
    runtime::IMP imp = runtime::method_getImplementation(runtime::class_getClassMethod(cls, sel));
    runtime::callImplementation<LoadAndRegisterAllPlugInsSignature>(imp, cls, sel);
}

bool QCPlugIn::loadPlugInAtPath(std::string_view path) {
    registerEngineClasses();
    runtime::Class* cls = runtime::objc_getClass("QCPlugIn");
    runtime::SEL sel = runtime::sel_registerName("loadPlugInAtPath:");
    runtime::IMP imp = runtime::method_getImplementation(runtime::class_getClassMethod(cls, sel));
    return runtime::callImplementation<PlugInLoadPlugInAtPathSignature>(imp, cls, sel, path);
}

std::vector<std::string> QCPlugIn::plugInFolders() {
    const char* home = std::getenv("HOME");
    const std::string dataHome = absoluteOr(
        "XDG_DATA_HOME", home && home[0] == '/' ? std::string(home) + "/.local/share" : "");
    std::vector<std::string> folders;
    if (!dataHome.empty()) {
        folders.push_back(foundation::stringByAppendingPathComponent(dataHome, "glimra/plugins"));
    }
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    const std::string dirs = dataDirs && dataDirs[0] ? dataDirs : "/usr/local/share:/usr/share";
    std::size_t start = 0;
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
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (foundation::hasSuffix(name, ".plugin") && name.size() > 7) {
            bundles.push_back(foundation::stringByAppendingPathComponent(folder, name));
        }
    }
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

} // namespace glimra::engine
