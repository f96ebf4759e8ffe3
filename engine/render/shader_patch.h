#pragma once

#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/render/gl_resources.h"

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The Shader patch: a GLSL fragment shader drawn over the whole viewport. Its source is the
// "fragmentShader" string of its state; the uniforms it declares become input ports when the patch
// is made, so a composition can connect to them before any OpenGL context exists:
//
//   float, int  -> a number port of the uniform's name
//   bool        -> a boolean port
//   vec2        -> two number ports, "NAME.x" and "NAME.y"
//   vec3, vec4  -> a colour port (vec3 takes red, green, blue; vec4 adds alpha)
//   sampler2D   -> an image port (texture coordinate (0, 0) is the image's lower-left corner)
//
// Three uniforms are provided instead of becoming ports: `float time` (the frame's time in
// seconds), `vec2 resolution` (the viewport in pixels) and `vec2 mouse` (the pointer in pixels from
// the lower-left corner). The vertex stage hands the fragment shader `in vec2 texCoord`, 0..1
// across the viewport from the lower-left corner. A source without a #version line is compiled as
// GLSL 3.30 core. A source past the bounds of shader_source.h (size, expression length, macro
// expansion) is logged and never reaches the driver. Whatever cannot become a port (arrays,
// matrices, blocks, other types) is logged once and keeps OpenGL's default of zero; a shader that
// does not compile is logged once and draws nothing.

namespace glimra::engine::render {

// One uniform declaration found in GLSL source text.
struct UniformDeclaration {
    std::string type;
    std::string name;
    bool isArray = false;
};

// The uniforms a GLSL source declares, in order, found without a compiler: comments and
// preprocessor lines are skipped, precision qualifiers and layout qualifiers ignored, several
// names in one declaration and initialisers understood. Uniform blocks are reported with the type
// "block". At most maxUniformDeclarations are returned.
std::vector<UniformDeclaration> scanUniformDeclarations(std::string_view source);
inline constexpr std::size_t maxUniformDeclarations = 256;

class ShaderPatch final : public Patch {
public:
    explicit ShaderPatch(const PatchSetup& setup);
    ~ShaderPatch() override;
    void execute(ExecutionContext& context) override;
    void releaseRenderResources(RenderContext& context) override;

    // What keeps the shader from drawing, found as its first frame would find it, in the OpenGL
    // context current on the calling thread: why its source was refused when the patch was made,
    // or the whole log of the compiler or linker that failed. Empty when it builds, and for a
    // patch without a source. For tools that check a composition before it ships; the context
    // keeps nothing of the check.
    std::string buildProblem() const;

private:
    enum class UniformKind : std::uint8_t { Float, Int, Bool, Vec2, Vec3, Vec4, Sampler };

    // A uniform fed from ports: its ports, its location once linked, and for samplers the
    // texture unit and texture.
    struct PortUniform {
        std::string name;
        UniformKind kind;
        std::array<InputPort*, 2> ports{};
        GLint location = -1;
        GLint unit = 0;
        std::unique_ptr<ImageTexture> texture;
    };

    void declarePorts();
    bool buildInContext(const RenderContext& frame);
    void forgetProgram();
    void uploadChangedUniforms(bool all);
    void uploadProvidedUniforms(const ExecutionContext& context, bool all);

    std::string source_;
    std::string sourceProblem_; // why the source was refused, if it was
    InputPort& blending_;
    std::vector<PortUniform> uniforms_;
    // Uniforms already reported as having no input port, by name, so that each is reported once.
    std::set<std::string, std::less<>> reportedUniforms_;

    // The program in the context it was built for; failure is remembered per context, so a broken
    // shader is reported once.
    GLuint program_ = 0;
    std::uint64_t contextID_ = 0;
    bool buildFailed_ = false;
    GLint timeLocation_ = -1;
    GLint resolutionLocation_ = -1;
    GLint mouseLocation_ = -1;
    std::array<float, 2> resolution_{};
    std::array<float, 2> mouse_{};
};

} // namespace glimra::engine::render
