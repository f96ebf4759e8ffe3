/*
 * Replaces two engine methods at start-up so that plug-ins load only when admitted from the main
 * bundle's plug-ins folder. QCPlugIn's loadAndRegisterAllPlugIns becomes a walk of that folder,
 * sending loadPlugInAtPath: to the class for each entry loadPlugInsInListing passes on.
 * GFNodeManager's loadPlugInAtPath: becomes a gate that calls the saved original only for paths
 * admitsPlugIn accepts. installPlugInPolicy must run after the engine classes are registered,
 * because it finds them by name.
 */
#include "startup/plugin_loading.h"

#include "engine/runtime_classes.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_manager.h"
#include "startup/plugin_policy.h"

#include <atomic>
#include <mutex>
#include <string>

namespace glimra::startup {

namespace {

// Written once while the policy is installed, before anything can call the replacements.
std::atomic<runtime::IMP> saved{nullptr};

// The main bundle's plug-ins folder, asked afresh each time; "" without a main bundle.
std::string plugInsFolder() {
    const auto bundle = foundation::NSBundle::mainBundle();
    return bundle ? bundle->builtInPlugInsPath() : std::string();
}

} // namespace

void installPlugInPolicy() {
    static std::once_flag once;
    // A second install would save the gate itself as the original, and the gate would then call
    // itself; call_once prevents that.
    std::call_once(once, [] {
        using namespace runtime;
        Method* loadAll = class_getClassMethod(objc_getClass("QCPlugIn"),
                                               sel_registerName("loadAndRegisterAllPlugIns"));
        method_setImplementation(loadAll, makeImplementation(&RunnerLoadAndRegisterAllPlugIns));

        const SEL loadPlugIn = sel_registerName("loadPlugInAtPath:");
        Method* nodeManagerLoad =
            class_getInstanceMethod(objc_getClass("GFNodeManager"), loadPlugIn);
        // The original is stored before it is replaced, so a call reaching the gate finds it
        // already saved.
        saved.store(method_getImplementation(nodeManagerLoad));
        method_setImplementation(nodeManagerLoad, makeImplementation(&RunnerLoadPlugInAtPath));
    });
}

runtime::IMP savedLoadPlugInAtPath() {
    return saved.load();
}

void RunnerLoadAndRegisterAllPlugIns(runtime::Class* cls, runtime::SEL) {
    const std::string folder = plugInsFolder();
    if (folder.empty()) {
        return; // no main bundle, so no plug-ins folder
    }
    const std::vector<std::string> entries =
        foundation::NSFileManager::defaultManager().enumeratorAtPath(folder).allObjects();
    loadPlugInsInListing(folder, entries, engine::gfPlugInFlag, [cls](const std::string& path) {
        runtime::sendClassMessage<engine::PlugInLoadPlugInAtPathSignature>(
            cls, "loadPlugInAtPath:", path);
    });
}

bool RunnerLoadPlugInAtPath(engine::GFNodeManager* self, runtime::SEL sel, std::string_view path) {
    const runtime::IMP original = saved.load();
    if (original == nullptr || !admitsPlugIn(path, plugInsFolder(), engine::gfPlugInFlag)) {
        return false;
    }
    return runtime::callImplementation<engine::NodeManagerLoadPlugInAtPathSignature>(original, self,
                                                                                     sel, path);
}

} // namespace glimra::startup
