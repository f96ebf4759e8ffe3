#pragma once

#include "engine/patch_registry.h"

namespace glimra::engine {

// Registers the rendering patches (Clear, Sprite, Billboard, Shader, Image).
void registerRenderPatches(PatchRegistry& registry);

} // namespace glimra::engine
