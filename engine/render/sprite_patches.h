#pragma once

#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/render/gl_resources.h"

// The drawing patches that need no program of the composition's own: Clear fills the frame,
// Sprite draws a rectangle (coloured, optionally textured), Billboard draws an image at the
// image's own aspect ratio. Positions and sizes are in composition units.

namespace glimra::engine::render {

class ClearPatch final : public Patch {
public:
    explicit ClearPatch(const PatchSetup& setup);
    void execute(ExecutionContext& context) override;

private:
    InputPort& color_;
};

class SpritePatch final : public Patch {
public:
    // A sprite takes its height from its "height" input; a billboard has no such input and takes
    // its height from its width and the image's aspect ratio.
    enum class Shape { Sprite, Billboard };

    SpritePatch(const PatchSetup& setup, Shape shape);
    void execute(ExecutionContext& context) override;
    void releaseRenderResources(RenderContext& context) override;

private:
    InputPort& x_;
    InputPort& y_;
    InputPort& width_;
    InputPort* height_;
    InputPort& rotation_;
    InputPort& color_;
    InputPort& image_;
    InputPort& blending_;
    ImageTexture texture_;
};

} // namespace glimra::engine::render
