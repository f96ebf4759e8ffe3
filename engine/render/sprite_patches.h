#pragma once

#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/render/gl_resources.h"

// The drawing patches that need no program of the composition's own. Positions and sizes are in
// composition units: x from -1 at the left edge to 1 at the right, y upward from the middle,
// scaled like x (so the top edge is at height / width of the frame). Every rendering patch also
// has the engine's boolean "enable" input.
//
// Clear fills the whole frame (colour, depth and stencil).
//   color     colour   opaque black
//
// Sprite draws a rectangle, optionally textured with an image (multiplied by its colour).
//   x, y      number   0, 0          the centre
//   width     number   1
//   height    number   1
//   rotation  number   0             degrees, counter-clockwise about the centre
//   color     colour   opaque white
//   image     image    none
//   blending  index    0             0 over, 1 add, 2 replace, 3 multiply (see BlendMode)
//
// Billboard draws an image with its own aspect ratio: the same inputs as Sprite but no "height",
// which follows from the width and the image. Without an image it draws nothing.
//
// Sizes of zero and numbers that are not finite draw nothing.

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
