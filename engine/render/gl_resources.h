#pragma once

#include "engine/patch.h"
#include "engine/value.h"

#include <cstdint>
#include <epoxy/gl.h>
#include <string>
#include <string_view>

// What the rendering patches share: program building with one-line error reports, the unit quad
// every patch draws with, the sprite program, image textures and blending modes.
//
// OpenGL objects belong to the context they were made in. Everything here is made lazily while a
// frame's context is current, remembers that context's identity, and is never used with another
// context: met with a different one, it forgets its old names (they die with their own context) and
// makes new ones.

namespace glimra::engine::render {

// Compiles and links a program from GLSL sources. Answers 0 when it fails, with a one-line reason
// in *error: which stage failed and the compiler's first complaint; and, when log is given, the
// whole log of the compiler or linker that failed in *log.
GLuint buildProgram(std::string_view vertexSource, std::string_view fragmentSource,
                    std::string* error, std::string* log = nullptr);

// The vertex shader of a full-viewport pass: draws the unit quad over the whole viewport and gives
// the fragment shader `texCoord`, 0..1 from the lower-left corner.
extern const char* const fullViewportVertexShader;

// How a patch's colour combines with what the frame already holds. Straight (not premultiplied)
// colours throughout.
enum class BlendMode : std::int64_t {
    Over = 0,     // colour weighted by its alpha over what is below
    Add = 1,      // colour weighted by its alpha added to what is below
    Replace = 2,  // colour and alpha replace what is below
    Multiply = 3, // what is below multiplied by the colour (for sprites, as far as alpha covers)
};
// The mode an index port selects; Over for any index outside the list.
BlendMode blendModeFromIndex(std::int64_t index);
void applyBlendMode(BlendMode mode);

// The sprite program's uniform locations.
struct SpriteProgram {
    GLuint program = 0;
    GLint center = -1;
    GLint transform = -1;
    GLint toClip = -1;
    GLint color = -1;
    GLint textured = -1;
    GLint multiply = -1;
};

// Objects made once per context and shared by every rendering patch drawing in it, kept in the
// context's render cache.
class ContextResources final : public gl::CGLRenderCache {
public:
    // The resources of the frame's context, made on first use. Null when the frame has no context.
    static ContextResources* of(const RenderContext& frame);

    // A vertex array drawing the unit square (-0.5..0.5 each way, attribute 0) as a four-vertex
    // triangle strip.
    GLuint unitQuad();
    // The program that draws sprites and billboards; its program is 0 if it failed to build.
    const SpriteProgram& spriteProgram();

private:
    GLuint quadArray_ = 0;
    GLuint quadBuffer_ = 0;
    SpriteProgram sprite_;
    bool spriteTried_ = false;
};

// A texture holding one image, re-uploaded only when a different image arrives. It samples
// linearly and clamps at the edges; texture coordinate (0, 0) is the image's lower-left corner.
class ImageTexture {
public:
    ImageTexture() = default;
    ImageTexture(const ImageTexture&) = delete;
    ImageTexture& operator=(const ImageTexture&) = delete;

    // The texture for the image in the frame's context, uploaded if needed; 0 for no image.
    GLuint texture(const RenderContext& frame, const ImageRef& image);
    // Deletes the texture if it belongs to the frame's context, forgets it otherwise.
    void release(const RenderContext& frame);

private:
    GLuint name_ = 0;
    std::uint64_t contextID_ = 0;
    ImageRef uploaded_;
    // An image too large to upload, refused once with a log line.
    ImageRef refused_;
};

// The frame's context identity; 0 when there is none.
std::uint64_t contextID(const RenderContext& frame);

// From composition units to clip space: x as it is, y times the drawable's width over its height.
float clipScaleY(const RenderContext& frame);

} // namespace glimra::engine::render
