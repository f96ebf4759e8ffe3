#pragma once

#include "engine/patch_registry.h"

namespace glimra::engine {

// Registers every built-in patch class that does not draw (values, logic, time, input, colour,
// text, structures). The rendering patches register through registerRenderPatches.
void registerBuiltInPatches(PatchRegistry& registry);

} // namespace glimra::engine
