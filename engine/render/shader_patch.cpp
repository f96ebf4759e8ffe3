/*
 * Draws a fragment shader from a patch's state over the viewport, feeding its declared uniforms
 * from input ports. The constructor checks the source with shaderSourceProblem, scans its uniform
 * declarations with a small tokenizer and turns each supported one into ports, all without OpenGL.
 * On execute, buildInContext links the program once per context, looks up locations checked
 * against the types the linker reports and logs uniforms with no port; then changed values, time,
 * resolution and mouse are uploaded, samplers bound and a unit quad drawn. releaseRenderResources
 * and forgetProgram reset the per-context state so the next frame rebuilds.
 */
#include "engine/render/shader_patch.h"

#include "engine/log.h"
#include "engine/render/shader_source.h"
#include "platform/foundation/object.h"

#include <cctype>
#include <cmath>
#include <map>

namespace glimra::engine::render {
namespace {

using foundation::clampToFloat;

// Identifiers and numbers use the same characters, so "1e5" is one token but "1.0" is three.
bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The position after the comment starting at `at`, or `at` when no comment starts there.
std::size_t skipComment(std::string_view source, std::size_t at) {
    // A line comment ends before its newline, leaving it for tokenize to mark a line start; an
    // unterminated block comment runs to the end of the source.
    if (source.substr(at, 2) == "//") {
        const std::size_t end = source.find('\n', at);
        return end == std::string_view::npos ? source.size() : end;
    }
    if (source.substr(at, 2) == "/*") {
        const std::size_t end = source.find("*/", at + 2);
        return end == std::string_view::npos ? source.size() : end + 2;
    }
    return at;
}

// Words (identifiers, numbers) and single punctuation characters, without comments and
// preprocessor lines.
std::vector<std::string_view> tokenize(std::string_view source) {
    std::vector<std::string_view> tokens;
    // Stays true after a newline until a non-space character, so a '#' after indentation still
    // starts a preprocessor line.
    bool lineStart = true;
    std::size_t at = 0;
    while (at < source.size()) {
        const char c = source[at];
        if (const std::size_t after = skipComment(source, at); after != at) {
            at = after;
            continue;
        }
        if (c == '\n') {
            lineStart = true;
            ++at;
            continue;
        }
        if (isSpace(c)) {
            ++at;
            continue;
        }
        if (c == '#' && lineStart) {
            // A preprocessor line, continued across backslash-newlines.
            while (at < source.size() && source[at] != '\n') {
                // A backslash jumps over the next character, so a backslash-newline does not end
                // the line; the final newline is left for the loop.
                at +=
                    source[at] == '\\' && at + 1 < source.size() ? std::size_t{2} : std::size_t{1};
            }
            continue;
        }
        lineStart = false;
        if (isWordCharacter(c)) {
            const std::size_t start = at;
            while (at < source.size() && isWordCharacter(source[at])) {
                ++at;
            }
            tokens.push_back(source.substr(start, at - start));
        } else {
            tokens.push_back(source.substr(at, 1));
            ++at;
        }
    }
    return tokens;
}

// From an opening bracket token, the index just past its matching closing bracket.
std::size_t skipBracketed(const std::vector<std::string_view>& tokens, std::size_t at) {
    // One depth counter is shared by all three bracket kinds; with no matching close, the result
    // is tokens.size(), which ends every caller's loop.
    int depth = 0;
    for (; at < tokens.size(); ++at) {
        const std::string_view t = tokens[at];
        if (t == "(" || t == "[" || t == "{") {
            ++depth;
        } else if (t == ")" || t == "]" || t == "}") {
            if (--depth == 0) {
                return at + 1;
            }
        }
    }
    return at;
}

bool isPrecision(std::string_view word) {
    return word == "lowp" || word == "mediump" || word == "highp";
}

// Only whitespace and comments may come before "#version"; anything else gets the default header.
bool declaresVersion(std::string_view source) {
    std::size_t at = 0;
    while (at < source.size()) {
        if (isSpace(source[at])) {
            ++at;
        } else if (const std::size_t after = skipComment(source, at); after != at) {
            at = after;
        } else {
            break;
        }
    }
    return source.substr(at, 8) == "#version";
}

std::string patchLabel(const PatchSetup& setup) {
    std::string label = setup.className;
    if (!setup.identifier.empty()) {
        label += " \"" + setup.identifier + "\"";
    }
    return label;
}

// The source as it goes to the compiler: GLSL 3.30 core unless it names its version.
std::string compiledSource(const std::string& source) {
    return declaresVersion(source) ? source : "#version 330 core\n#line 1\n" + source;
}

bool isProvided(std::string_view name) {
    return name == "time" || name == "resolution" || name == "mouse";
}

} // namespace

// Example: "uniform lowp float a = 1.0, b[3];" tokenizes to uniform, lowp, float, a, =, 1, ., 0,
// ",", b, [, 3, ], ; and yields float a and float b with isArray set: lowp is skipped, the
// initialiser runs to the comma, the bracket marks b and the semicolon ends the list.
std::vector<UniformDeclaration> scanUniformDeclarations(std::string_view source) {
    const std::vector<std::string_view> tokens = tokenize(source);
    std::vector<UniformDeclaration> found;
    std::size_t at = 0;
    // The limit is checked here and before each name below, so no more than maxUniformDeclarations
    // entries are returned.
    while (at < tokens.size() && found.size() < maxUniformDeclarations) {
        if (tokens[at] != "uniform") {
            ++at;
            continue;
        }
        ++at;
        while (at < tokens.size() && isPrecision(tokens[at])) {
            ++at;
        }
        if (at >= tokens.size()) {
            break;
        }
        const std::string_view type = tokens[at++];
        // A block is recorded with type "block" and its block name as name; its members are
        // skipped whole, and an instance name after the brace is passed over by the outer loop.
        if (at < tokens.size() && tokens[at] == "{") {
            found.push_back({"block", std::string(type), false});
            at = skipBracketed(tokens, at);
            continue;
        }
        while (at < tokens.size() && found.size() < maxUniformDeclarations &&
               isWordCharacter(tokens[at].front())) {
            UniformDeclaration declaration{std::string(type), std::string(tokens[at++]), false};
            while (at < tokens.size() && tokens[at] == "[") {
                declaration.isArray = true;
                at = skipBracketed(tokens, at);
            }
            if (at < tokens.size() && tokens[at] == "=") {
                // Bracketed parts of an initialiser are skipped whole, so commas inside vec2(0, 1)
                // do not end the declaration.
                while (at < tokens.size() && tokens[at] != "," && tokens[at] != ";") {
                    at = tokens[at] == "(" || tokens[at] == "[" || tokens[at] == "{"
                             ? skipBracketed(tokens, at)
                             : at + 1;
                }
            }
            found.push_back(std::move(declaration));
            if (at < tokens.size() && tokens[at] == ",") {
                ++at;
            } else {
                break;
            }
        }
    }
    return found;
}

ShaderPatch::ShaderPatch(const PatchSetup& setup)
    : Patch(PatchFlagRenders)
    , blending_(addInput("blending", PortType::Index,
                         Value::index(static_cast<std::int64_t>(BlendMode::Replace)))) {
    const std::string label = patchLabel(setup);
    const std::string* source = setup.state.objectForKey("fragmentShader").stringValue();
    // Without a source, source_ stays empty: execute draws nothing and buildProblem reports
    // nothing.
    if (!source || source->empty()) {
        logMessage(label + ": no \"fragmentShader\" in its state; it draws nothing");
        return;
    }
    // A refused source is kept out of source_, so it never reaches the driver; sourceProblem_
    // keeps the reason for buildProblem.
    if (const std::string problem = shaderSourceProblem(*source); !problem.empty()) {
        logMessage(label + ": the fragment shader is not compiled: " + problem +
                   "; it draws nothing");
        sourceProblem_ = "the fragment shader is not compiled: " + problem;
        return;
    }
    source_ = *source;

    static const std::map<std::string, UniformKind, std::less<>> kinds = {
        {"float", UniformKind::Float},      {"int", UniformKind::Int},
        {"bool", UniformKind::Bool},        {"vec2", UniformKind::Vec2},
        {"vec3", UniformKind::Vec3},        {"vec4", UniformKind::Vec4},
        {"sampler2D", UniformKind::Sampler}};
    GLint nextUnit = 0;
    for (const UniformDeclaration& declaration : scanUniformDeclarations(source_)) {
        const std::string& name = declaration.name;
        // A plain uniform named time, resolution or mouse is fed by uploadProvidedUniforms; a
        // block with such a name is still reported.
        if (declaration.type != "block" && isProvided(name)) {
            continue;
        }
        const auto kind = kinds.find(declaration.type);
        if (declaration.type == "block" || declaration.isArray || kind == kinds.end()) {
            reportedUniforms_.insert(name);
            logMessage(label + ": uniform " + name + " (" + declaration.type +
                       (declaration.isArray ? " array" : "") +
                       ") has no input port; only float, int, bool, vec2, vec3, vec4 and "
                       "sampler2D uniforms have");
            continue;
        }
        // ports[1] stays null except for vec2; unit and texture are filled in below for samplers.
        PortUniform uniform{name, kind->second, {}, -1, 0, nullptr};
        std::vector<std::pair<std::string, PortType>> ports;
        switch (uniform.kind) {
        case UniformKind::Float:
        case UniformKind::Int:
            ports = {{name, PortType::Number}};
            break;
        case UniformKind::Bool:
            ports = {{name, PortType::Boolean}};
            break;
        case UniformKind::Vec2:
            ports = {{name + ".x", PortType::Number}, {name + ".y", PortType::Number}};
            break;
        case UniformKind::Vec3:
        case UniformKind::Vec4:
            ports = {{name, PortType::Color}};
            break;
        case UniformKind::Sampler:
            ports = {{name, PortType::Image}};
            break;
        }
        // All of a uniform's port names are checked before any is added, so a vec2 never gets only
        // one port; a name is taken by the blending input or an earlier uniform.
        bool taken = false;
        for (const auto& port : ports) {
            taken = taken || input(port.first) != nullptr;
        }
        if (taken) {
            logMessage(label + ": uniform " + name +
                       " has no input port; its name is taken by another input");
            continue;
        }
        for (std::size_t i = 0; i < ports.size(); ++i) {
            uniform.ports[i] = &addInput(ports[i].first, ports[i].second);
        }
        // Units run 0, 1, 2 in declaration order among samplers that got ports.
        if (uniform.kind == UniformKind::Sampler) {
            uniform.unit = nextUnit++;
            uniform.texture = std::make_unique<ImageTexture>();
        }
        uniforms_.push_back(std::move(uniform));
    }
}

ShaderPatch::~ShaderPatch() = default;

bool ShaderPatch::buildInContext(const RenderContext& frame) {
    const std::uint64_t context = contextID(frame);
    // In the same context a built program is reused and a failed build is not retried, so its
    // error is logged once per context.
    if (context == contextID_ && (program_ != 0 || buildFailed_)) {
        return program_ != 0;
    }
    // A program of another context means nothing here; it dies with its own context.
    forgetProgram();
    contextID_ = context;

    std::string error;
    program_ = buildProgram(fullViewportVertexShader, compiledSource(source_), &error);
    if (program_ == 0) {
        buildFailed_ = true;
        log(error);
        return false;
    }

    // What the linker made of each uniform, to check the declarations read from the source.
    std::map<std::string, GLenum, std::less<>> active;
    GLint count = 0;
    // Names longer than the 256-byte buffer come back truncated; length counts the characters
    // written.
    glGetProgramiv(program_, GL_ACTIVE_UNIFORMS, &count);
    for (GLuint i = 0; i < static_cast<GLuint>(std::max(count, 0)); ++i) {
        char name[256];
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        glGetActiveUniform(program_, i, sizeof name, &length, &size, &type, name);
        GLint block = -1;
        glGetActiveUniformsiv(program_, 1, &i, GL_UNIFORM_BLOCK_INDEX, &block);
        if (block >= 0) {
            continue; // a member of a uniform block, reported with its block
        }
        active.emplace(std::string(name, static_cast<std::size_t>(std::max(length, 0))), type);
    }
    // An inactive uniform, such as one the linker dropped as unused, gives -1 silently; a type
    // mismatch is logged and also gives -1, so nothing is uploaded to it.
    auto locate = [&](const std::string& name, GLenum expected, const char* expectedName) {
        const auto found = active.find(name);
        if (found == active.end()) {
            return GLint{-1};
        }
        if (found->second != expected) {
            log("uniform " + name + " is not a " + expectedName + "; it is left unset");
            return GLint{-1};
        }
        return glGetUniformLocation(program_, name.c_str());
    };
    timeLocation_ = locate("time", GL_FLOAT, "float");
    resolutionLocation_ = locate("resolution", GL_FLOAT_VEC2, "vec2");
    mouseLocation_ = locate("mouse", GL_FLOAT_VEC2, "vec2");

    static const std::map<UniformKind, std::pair<GLenum, const char*>> glTypes = {
        {UniformKind::Float, {GL_FLOAT, "float"}},
        {UniformKind::Int, {GL_INT, "int"}},
        {UniformKind::Bool, {GL_BOOL, "bool"}},
        {UniformKind::Vec2, {GL_FLOAT_VEC2, "vec2"}},
        {UniformKind::Vec3, {GL_FLOAT_VEC3, "vec3"}},
        {UniformKind::Vec4, {GL_FLOAT_VEC4, "vec4"}},
        {UniformKind::Sampler, {GL_SAMPLER_2D, "sampler2D"}}};
    // glUniform1i acts on the program in use, so it is made current before sampler units are set.
    glUseProgram(program_);
    for (PortUniform& uniform : uniforms_) {
        const auto& [type, typeName] = glTypes.at(uniform.kind);
        uniform.location = locate(uniform.name, type, typeName);
        if (uniform.kind == UniformKind::Sampler && uniform.location >= 0) {
            glUniform1i(uniform.location, uniform.unit);
        }
    }
    // Reports linked uniforms that are neither provided nor fed by a port, skipping gl_ built-ins;
    // the insert makes each report once for the patch's lifetime, across contexts, and skips names
    // the constructor already reported. "lights[0].color" is reported as lights.
    for (const auto& [name, type] : active) {
        const bool known = isProvided(name) || std::any_of(uniforms_.begin(), uniforms_.end(),
                                                           [&activeName = name](const auto& u) {
                                                               return u.name == activeName;
                                                           });
        // An array or a structure is listed by its elements and members ("a[0]", "s.x"); it is
        // reported once, by the name it was declared with.
        const std::string declared = name.substr(0, name.find_first_of(".["));
        if (!known && name.compare(0, 3, "gl_") != 0 && reportedUniforms_.insert(declared).second) {
            log("uniform " + declared + " has no input port; it keeps its default value");
        }
    }
    return true;
}

std::string ShaderPatch::buildProblem() const {
    // A refused source returns its reason; with no source both are empty and so is the result.
    if (!sourceProblem_.empty() || source_.empty()) {
        return sourceProblem_;
    }
    std::string error;
    std::string log;
    // A separate program leaves program_ and contextID_ untouched; it is deleted once it links.
    const GLuint program =
        buildProgram(fullViewportVertexShader, compiledSource(source_), &error, &log);
    if (program == 0) {
        while (!log.empty() && (log.back() == '\n' || log.back() == ' ')) {
            log.pop_back();
        }
        // With a log, error is cut at its first colon and the trimmed log follows on its own line;
        // with no colon, find gives npos and all of error is kept.
        return "the " + (log.empty() ? error : error.substr(0, error.find(':')) + ":\n" + log);
    }
    glDeleteProgram(program);
    return {};
}

// Clears per-context state without deleting any OpenGL object; afterwards program_ is 0 and
// buildFailed_ false, which execute treats as fresh.
void ShaderPatch::forgetProgram() {
    program_ = 0;
    buildFailed_ = false;
    timeLocation_ = resolutionLocation_ = mouseLocation_ = -1;
    for (PortUniform& uniform : uniforms_) {
        uniform.location = -1;
    }
}

// Uploads each located port-fed uniform whose ports changed, or all of them when all is set; the
// program must already be in use.
void ShaderPatch::uploadChangedUniforms(bool all) {
    for (PortUniform& uniform : uniforms_) {
        if (uniform.location < 0 || uniform.kind == UniformKind::Sampler) {
            continue;
        }
        const InputPort& first = *uniform.ports[0];
        // For vec2 a change on either port uploads both components.
        const bool changed = first.changed() || (uniform.ports[1] && uniform.ports[1]->changed());
        if (!all && !changed) {
            continue;
        }
        switch (uniform.kind) {
        case UniformKind::Float:
            glUniform1f(uniform.location, clampToFloat(first.numberValue()));
            break;
        case UniformKind::Int:
            // Rounded first, so 2.5 becomes 3 and -2.5 becomes -3, then converted with
            // saturatingInt32.
            glUniform1i(uniform.location,
                        foundation::saturatingInt32(std::round(first.numberValue())));
            break;
        case UniformKind::Bool:
            glUniform1i(uniform.location, first.booleanValue() ? 1 : 0);
            break;
        case UniformKind::Vec2:
            glUniform2f(uniform.location, clampToFloat(first.numberValue()),
                        clampToFloat(uniform.ports[1]->numberValue()));
            break;
        case UniformKind::Vec3:
        case UniformKind::Vec4: {
            const foundation::NSColor color = first.colorValue();
            if (uniform.kind == UniformKind::Vec3) {
                glUniform3f(uniform.location, clampToFloat(color.red), clampToFloat(color.green),
                            clampToFloat(color.blue));
            } else {
                glUniform4f(uniform.location, clampToFloat(color.red), clampToFloat(color.green),
                            clampToFloat(color.blue), clampToFloat(color.alpha));
            }
            break;
        }
        case UniformKind::Sampler:
            break;
        }
    }
}

void ShaderPatch::uploadProvidedUniforms(const ExecutionContext& context, bool all) {
    const RenderContext& frame = *context.render;
    if (timeLocation_ >= 0) {
        glUniform1f(timeLocation_, clampToFloat(context.time));
    }
    const std::array<float, 2> resolution = {static_cast<float>(frame.pixelWidth),
                                             static_cast<float>(frame.pixelHeight)};
    // Sent only when changed or when all is set; the cached copies are updated even without a
    // location, so they always describe the last frame.
    if (resolutionLocation_ >= 0 && (all || resolution != resolution_)) {
        glUniform2f(resolutionLocation_, resolution[0], resolution[1]);
    }
    resolution_ = resolution;
    // mouseLocation is scaled by the frame's pixel size, so x 0.5 in a 1920-pixel-wide frame gives
    // 960.
    const std::array<float, 2> mouse = {clampToFloat(context.mouseLocation.x * frame.pixelWidth),
                                        clampToFloat(context.mouseLocation.y * frame.pixelHeight)};
    if (mouseLocation_ >= 0 && (all || mouse != mouse_)) {
        glUniform2f(mouseLocation_, mouse[0], mouse[1]);
    }
    mouse_ = mouse;
}

void ShaderPatch::execute(ExecutionContext& context) {
    if (!context.render || source_.empty()) {
        return;
    }
    const RenderContext& frame = *context.render;
    ContextResources* resources = ContextResources::of(frame);
    if (!resources) {
        return;
    }
    // Taken before buildInContext changes contextID_ and program_: a new context or an unbuilt
    // program starts with default uniform values, so every value must be uploaded.
    const bool fresh = contextID(frame) != contextID_ || (program_ == 0 && !buildFailed_);
    if (!buildInContext(frame)) {
        return;
    }
    // buildInContext selects the program only when it builds, so it is made current here on every
    // frame.
    glUseProgram(program_);
    uploadChangedUniforms(fresh);
    uploadProvidedUniforms(context, fresh);
    for (PortUniform& uniform : uniforms_) {
        if (uniform.kind == UniformKind::Sampler && uniform.location >= 0) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(uniform.unit));
            // Each sampler's texture is refreshed from its image port and bound to the unit given
            // in the constructor.
            glBindTexture(GL_TEXTURE_2D,
                          uniform.texture->texture(frame, uniform.ports[0]->imageValue()));
        }
    }
    applyBlendMode(blendModeFromIndex(blending_.indexValue()));
    // Depth testing is turned off so earlier drawing cannot hide the four-vertex strip.
    glDisable(GL_DEPTH_TEST);
    glBindVertexArray(resources->unitQuad());
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void ShaderPatch::releaseRenderResources(RenderContext& context) {
    // Deleted only when built in the context being released; a program of another context is just
    // forgotten.
    if (program_ != 0 && contextID(context) == contextID_) {
        glDeleteProgram(program_);
    }
    for (PortUniform& uniform : uniforms_) {
        if (uniform.texture) {
            uniform.texture->release(context);
        }
    }
    forgetProgram();
    // Zeroing contextID_ with program_ 0 makes the next execute rebuild and upload every uniform.
    contextID_ = 0;
}

} // namespace glimra::engine::render
