/*
 * Registers every built-in patch class that does not draw by calling each group's registration
 * function on the same registry.
 */
#include "engine/patches/builtin_patches.h"

#include "engine/patches/settings.h"

namespace glimra::engine {

void registerBuiltInPatches(PatchRegistry& registry) {
    registerBasicPatches(registry);
    registerAnimationPatches(registry);
    registerInputPatches(registry);
    registerColorAndTextPatches(registry);
    registerStructurePatches(registry);
}

} // namespace glimra::engine
