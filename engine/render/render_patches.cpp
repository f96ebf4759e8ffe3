#include "engine/render/render_patches.h"

namespace glimra::engine {

void registerRenderPatches(PatchRegistry& /*registry*/) {}

} // namespace glimra::engine
