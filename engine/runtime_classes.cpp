/*
 * Registers the engine's three runtime classes once, with the methods that route the plug-in
 * loading and composition-reading selectors to the engine's implementation functions. engineClass
 * registers them first, then looks up one of those names.
 */
#include "engine/runtime_classes.h"

#include "engine/method_implementations.h"

#include <mutex>

namespace glimra::engine {

void registerEngineClasses() {
    // call_once makes concurrent first callers wait until registration has finished, and the
    // registration runs only once.
    static std::once_flag once;
    std::call_once(once, [] {
        using runtime::makeImplementation;
        using runtime::sel_registerName;

        runtime::Class* plugIn = runtime::objc_registerClass("QCPlugIn");
        runtime::class_addClassMethod(
            plugIn, sel_registerName("loadAndRegisterAllPlugIns"),
            makeImplementation(&implementation::plugInLoadAndRegisterAllPlugIns));
        runtime::class_addClassMethod(plugIn, sel_registerName("loadPlugInAtPath:"),
                                      makeImplementation(&implementation::plugInLoadPlugInAtPath));

        runtime::Class* nodeManager = runtime::objc_registerClass("GFNodeManager");
        runtime::class_addMethod(nodeManager, sel_registerName("loadPlugInAtPath:"),
                                 makeImplementation(&implementation::nodeManagerLoadPlugInAtPath));

        runtime::Class* composition = runtime::objc_registerClass("QCComposition");
        runtime::class_addClassMethod(composition, sel_registerName("compositionWithData:"),
                                      makeImplementation(&implementation::compositionWithData));
    });
}

runtime::Class* engineClass(std::string_view name) {
    registerEngineClasses();
    // Names other than the three registered here give nullptr without consulting the runtime.
    if (name != "QCPlugIn" && name != "GFNodeManager" && name != "QCComposition") {
        return nullptr;
    }
    return runtime::objc_getClass(name);
}

} // namespace glimra::engine
