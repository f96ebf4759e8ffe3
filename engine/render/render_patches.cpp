/*
 * Adds the rendering patch classes to a registry, each under a class name with a factory and a
 * one-line description.
 */
#include "engine/render/render_patches.h"

#include "engine/render/image_patch.h"
#include "engine/render/shader_patch.h"
#include "engine/render/sprite_patches.h"

namespace glimra::engine {

void registerRenderPatches(PatchRegistry& registry) {
    using render::SpritePatch;
    registry.registerPatchClass("Clear", patchFactory<render::ClearPatch>(),
                                "Fills the frame with a colour.");
    // Sprite and Billboard are one SpritePatch class; each lambda passes the Shape that tells them
    // apart.
    registry.registerPatchClass(
        "Sprite",
        [](const PatchSetup& setup) {
            return std::make_unique<SpritePatch>(setup, SpritePatch::Shape::Sprite);
        },
        "Draws a rectangle, coloured and optionally textured with an image.");
    registry.registerPatchClass(
        "Billboard",
        [](const PatchSetup& setup) {
            return std::make_unique<SpritePatch>(setup, SpritePatch::Shape::Billboard);
        },
        "Draws an image at a position and width, keeping the image's aspect ratio.");
    registry.registerPatchClass("Shader", patchFactory<render::ShaderPatch>(),
                                "Draws a GLSL fragment shader over the whole viewport.");
    registry.registerPatchClass("Image", patchFactory<render::ImagePatch>(),
                                "Decodes a PNG or JPEG image embedded in the composition or read "
                                "from a file.");
}

} // namespace glimra::engine
