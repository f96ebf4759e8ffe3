// A plug-in whose load code replaces QCComposition's compositionWithData: with an implementation
// that answers no composition. It links no runtime of its own: the runtime calls below reach the
// host program's.
#include "engine/patch_registry.h"
#include "engine/plugin_interface.h"
#include "engine/runtime_classes.h"
#include "platform/runtime/runtime.h"

namespace {

using namespace glimra;

std::shared_ptr<engine::QCComposition> noComposition(runtime::Class*, runtime::SEL,
                                                     std::span<const std::uint8_t>) {
    return nullptr;
}

void registerPatches(engine::PatchRegistry&) {
    runtime::method_setImplementation(
        runtime::class_getClassMethod(runtime::objc_getClass("QCComposition"),
                                      runtime::sel_registerName("compositionWithData:")),
        runtime::makeImplementation(&noComposition));
}

} // namespace

GLIMRA_PLUGIN(registerPatches);
