/*
 * Draws the two renderer-only patch kinds: ClearPatch fills the whole frame with its colour, and
 * SpritePatch draws a rotated, optionally textured rectangle whose height comes either from its
 * own input or, as a billboard, from the image's aspect ratio. Both return at once when the frame
 * has no render context. SpritePatch draws with the sprite program and unit quad held by the
 * context's ContextResources, and keeps the image's GL texture in texture_, which
 * releaseRenderResources frees.
 */
#include "engine/render/sprite_patches.h"

#include "platform/foundation/object.h"

#include <cmath>
#include <numbers>

namespace glimra::engine::render {
namespace {

using foundation::clampToFloat;

// Default colours for the inputs: full alpha, in sRGB.
Value opaque(double red, double green, double blue) {
    return Value::color({red, green, blue, 1.0, foundation::ColorSpace::SRGB});
}

// Passes the colour as a vec4 uniform, each component narrowed to float through clampToFloat.
void setColorUniform(GLint location, const foundation::NSColor& color) {
    glUniform4f(location, clampToFloat(color.red), clampToFloat(color.green),
                clampToFloat(color.blue), clampToFloat(color.alpha));
}

} // namespace

ClearPatch::ClearPatch(const PatchSetup& /*setup*/)
    : Patch(PatchFlagRenders)
    , color_(addInput("color", PortType::Color, opaque(0, 0, 0))) {}

void ClearPatch::execute(ExecutionContext& context) {
    // With no render context the graph is being evaluated without drawing, so there is nothing to
    // clear.
    if (!context.render) {
        return;
    }
    const foundation::NSColor color = color_.colorValue();
    glClearColor(clampToFloat(color.red), clampToFloat(color.green), clampToFloat(color.blue),
                 clampToFloat(color.alpha));
    // Depth and stencil are cleared along with colour.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

// Only the Sprite shape adds a "height" input; a billboard leaves height_ null, and execute keys
// on that null.
SpritePatch::SpritePatch(const PatchSetup& /*setup*/, Shape shape)
    : Patch(PatchFlagRenders)
    , x_(addInput("x", PortType::Number))
    , y_(addInput("y", PortType::Number))
    , width_(addInput("width", PortType::Number, Value::number(1)))
    , height_(shape == Shape::Sprite ? &addInput("height", PortType::Number, Value::number(1))
                                     : nullptr)
    , rotation_(addInput("rotation", PortType::Number))
    , color_(addInput("color", PortType::Color, opaque(1, 1, 1)))
    , image_(addInput("image", PortType::Image))
    , blending_(addInput("blending", PortType::Index,
                         Value::index(static_cast<std::int64_t>(BlendMode::Over)))) {}

void SpritePatch::execute(ExecutionContext& context) {
    if (!context.render) {
        return;
    }
    const RenderContext& frame = *context.render;
    const ImageRef image = image_.imageValue();
    const double width = width_.numberValue();
    double height = 0;
    if (height_) {
        height = height_->numberValue();
    } else if (image) {
        height = width * image->height() / image->width();
    }
    const double x = x_.numberValue();
    const double y = y_.numberValue();
    // fmod keeps the angle within ±360; an infinite rotation becomes NaN, and a single isfinite on
    // the sum catches a NaN or infinity in any of the five values.
    const double degrees = std::fmod(rotation_.numberValue(), 360.0);
    if (width == 0 || height == 0 || !std::isfinite(width + height + x + y + degrees)) {
        return;
    }

    ContextResources* resources = ContextResources::of(frame);
    if (!resources) {
        return;
    }
    const SpriteProgram& program = resources->spriteProgram();
    // A program name of 0 means the sprite program is unavailable, so the draw is skipped.
    if (program.program == 0) {
        return;
    }
    const GLuint texture = texture_.texture(frame, image);
    const BlendMode blending = blendModeFromIndex(blending_.indexValue());

    const double radians = degrees * std::numbers::pi / 180.0;
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    // Columns of rotation × scale, taking the unit square to the rotated rectangle.
    const GLfloat transform[] = {clampToFloat(width * cosine), clampToFloat(width * sine),
                                 clampToFloat(-height * sine), clampToFloat(height * cosine)};

    glUseProgram(program.program);
    glUniform2f(program.center, clampToFloat(x), clampToFloat(y));
    // With GL_FALSE the four floats are read as two columns: the first, (w·cos, w·sin), is where
    // the unit x axis lands; width 2, height 1 at 90° gives columns (0, 2) and (-1, 0).
    glUniformMatrix2fv(program.transform, 1, GL_FALSE, transform);
    glUniform2f(program.toClip, 1.0f, clipScaleY(frame));
    setColorUniform(program.color, color_.colorValue());
    // A texture of 0 draws untextured: the flag is 0 and no texture is bound.
    glUniform1i(program.textured, texture != 0 ? 1 : 0);
    // Multiply is also signalled to the shader here, alongside the state applyBlendMode sets.
    glUniform1i(program.multiply, blending == BlendMode::Multiply ? 1 : 0);
    if (texture != 0) {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    applyBlendMode(blending);
    // Depth testing is off, so sprites cover each other in the order they are drawn.
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(resources->unitQuad());
    // Four strip vertices make the two triangles of the unit quad.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void SpritePatch::releaseRenderResources(RenderContext& context) {
    texture_.release(context);
}

} // namespace glimra::engine::render
