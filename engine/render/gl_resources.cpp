/*
 * Supplies the OpenGL pieces that render patches share. It has compile and link helpers that
 * shorten driver logs to a one-line reason, the blend mode table, and ContextResources, which
 * keeps a unit quad and the sprite program in each GL context's render cache. It also has
 * ImageTexture, which uploads an image to a texture and reuses it until the image or the context
 * changes. GL calls act on whatever context is current, and ContextResources and ImageTexture tie
 * their objects to the frame's context so that names are never used across contexts.
 */
#include "engine/render/gl_resources.h"

#include "engine/log.h"

#include <cstddef>
#include <vector>

namespace glimra::engine::render {
namespace {

// The first complaint of a compiler or linker log, on one line: the first line that mentions an
// error, or else the first line that says anything.
std::string firstComplaint(const std::string& log) {
    // For the log "0:1: warning: x\n0:3: error: y", this returns "0:3: error: y". A log with no
    // line mentioning an error gives its first line that is not empty.
    std::string first;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        if (end == std::string::npos) {
            end = log.size();
        }
        std::string line = log.substr(start, end - start);
        // Strips trailing carriage returns and spaces, so logs with CRLF line endings read the
        // same as logs with LF.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.find("error") != std::string::npos || line.find("ERROR") != std::string::npos) {
            return line;
        }
        if (first.empty()) {
            first = line;
        }
        start = end + 1;
    }
    return first.empty() ? "no reason given" : first;
}

std::string infoLog(GLuint object, bool isProgram) {
    GLint length = 0;
    if (isProgram) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    } else {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    }
    // A length of 0 means the object has no log.
    if (length <= 0) {
        return {};
    }
    // GL_INFO_LOG_LENGTH counts the terminating NUL, so the buffer holds the whole log, and
    // building the string from data() stops at that NUL.
    std::vector<char> text(static_cast<std::size_t>(length));
    if (isProgram) {
        glGetProgramInfoLog(object, length, nullptr, text.data());
    } else {
        glGetShaderInfoLog(object, length, nullptr, text.data());
    }
    return std::string(text.data());
}

GLuint compileShader(GLenum stage, std::string_view source, std::string* error, std::string* log) {
    const GLuint shader = glCreateShader(stage);
    const GLchar* text = source.data();
    // The explicit length lets a string_view that is not NUL-terminated be used as the source.
    const auto length = static_cast<GLint>(source.size());
    glShaderSource(shader, 1, &text, &length);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // On failure the shader is deleted and 0 is returned, since 0 is never a valid shader name.
    // Any stage other than the vertex stage is called "fragment" in the message.
    if (compiled != GL_TRUE) {
        const std::string compilerLog = infoLog(shader, false);
        if (error) {
            *error = std::string(stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                     " shader does not compile: " + firstComplaint(compilerLog);
        }
        if (log) {
            *log = compilerLog;
        }
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// The unit quad's corners at ±0.5 map to texture coordinates 0 to 1. The corners are scaled and
// rotated by transform, moved to center, then scaled into clip space by toClip.
const char* const spriteVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
uniform vec2 center;
uniform mat2 transform;
uniform vec2 toClip;
out vec2 texCoord;
void main() {
    gl_Position = vec4((center + transform * position) * toClip, 0.0, 1.0);
    texCoord = position + 0.5;
}
)";

// In multiply mode, alpha is folded into the colour: a pixel with alpha 0 outputs white, and alpha
// 1 outputs its colour. Under the Multiply blend this leaves the destination unchanged where the
// sprite is transparent.
const char* const spriteFragmentShader = R"(#version 330 core
in vec2 texCoord;
uniform vec4 color;
uniform sampler2D image;
uniform bool textured;
uniform bool multiply;
out vec4 fragColor;
void main() {
    vec4 c = textured ? color * texture(image, texCoord) : color;
    fragColor = multiply ? vec4(mix(vec3(1.0), c.rgb, c.a), 1.0) : c;
}
)";

} // namespace

// Quad corners at ±0.5 are doubled to ±1, which covers the whole clip space.
const char* const fullViewportVertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
out vec2 texCoord;
void main() {
    gl_Position = vec4(position * 2.0, 0.0, 1.0);
    texCoord = position + 0.5;
}
)";

GLuint buildProgram(std::string_view vertexSource, std::string_view fragmentSource,
                    std::string* error, std::string* log) {
    // The vertex shader is compiled first. If the fragment shader then fails, the vertex shader is
    // deleted, so no shader is left behind on any path that returns 0.
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, vertexSource, error, log);
    if (vertex == 0) {
        return 0;
    }
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fragmentSource, error, log);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    // Deleting shaders that are attached only marks them for deletion. They are freed with the
    // program, so the link result is not affected.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        const std::string linkerLog = infoLog(program, true);
        if (error) {
            *error = "program does not link: " + firstComplaint(linkerLog);
        }
        if (log) {
            *log = linkerLog;
        }
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

BlendMode blendModeFromIndex(std::int64_t index) {
    // Any index that matches no other mode, including negative and out-of-range values, falls back
    // to Over.
    switch (index) {
    case static_cast<std::int64_t>(BlendMode::Add):
        return BlendMode::Add;
    case static_cast<std::int64_t>(BlendMode::Replace):
        return BlendMode::Replace;
    case static_cast<std::int64_t>(BlendMode::Multiply):
        return BlendMode::Multiply;
    default:
        return BlendMode::Over;
    }
}

void applyBlendMode(BlendMode mode) {
    switch (mode) {
    case BlendMode::Over:
        glEnable(GL_BLEND);
        // Source-over: colour is src·a + dst·(1−a), and alpha is a + dstA·(1−a).
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        break;
    case BlendMode::Add:
        glEnable(GL_BLEND);
        // Colour is src·a + dst. The alpha factors leave the destination's alpha as it was.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
        break;
    case BlendMode::Replace:
        // With blending off, the fragment's colour and alpha overwrite the target as they are.
        glDisable(GL_BLEND);
        break;
    case BlendMode::Multiply:
        glEnable(GL_BLEND);
        // Colour is dst·src. The destination's alpha is kept.
        glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
        break;
    }
}

std::uint64_t contextID(const RenderContext& frame) {
    // With no context the answer is 0. ImageTexture compares these values to tell contexts apart.
    return frame.cglContext ? frame.cglContext->contextID() : 0;
}

float clipScaleY(const RenderContext& frame) {
    // The pixel aspect ratio, for example 1920/1080 ≈ 1.78. It is 1 when either size is zero or
    // negative.
    return frame.pixelWidth > 0 && frame.pixelHeight > 0
               ? static_cast<float>(frame.pixelWidth) / static_cast<float>(frame.pixelHeight)
               : 1.0f;
}

ContextResources* ContextResources::of(const RenderContext& frame) {
    if (!frame.cglContext) {
        return nullptr;
    }
    // The cache is one slot per context. Anything else held in it is replaced by fresh resources.
    auto& cache = frame.cglContext->renderCache();
    if (auto* resources = dynamic_cast<ContextResources*>(cache.get())) {
        return resources;
    }
    cache = std::make_unique<ContextResources>();
    return static_cast<ContextResources*>(cache.get());
}

GLuint ContextResources::unitQuad() {
    // Created the first time it is needed, in the current context. The four corners form the
    // square of side 1 centred on the origin, and attribute 0 reads them as two floats each.
    if (quadArray_ == 0) {
        static constexpr GLfloat corners[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        glGenVertexArrays(1, &quadArray_);
        glGenBuffers(1, &quadBuffer_);
        glBindVertexArray(quadArray_);
        glBindBuffer(GL_ARRAY_BUFFER, quadBuffer_);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat), nullptr);
        // Unbinding the array buffer leaves the vertex array intact, since attribute 0 has already
        // recorded quadBuffer_. The vertex array itself stays bound.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    return quadArray_;
}

const SpriteProgram& ContextResources::spriteProgram() {
    // Built only once. After a failure, program stays 0 and is not rebuilt, so callers must check
    // it before drawing.
    if (!spriteTried_) {
        spriteTried_ = true;
        std::string error;
        sprite_.program = buildProgram(spriteVertexShader, spriteFragmentShader, &error);
        if (sprite_.program == 0) {
            logMessage("Sprite: the sprite program failed to build: " + error);
            return sprite_;
        }
        const GLuint program = sprite_.program;
        sprite_.center = glGetUniformLocation(program, "center");
        sprite_.transform = glGetUniformLocation(program, "transform");
        sprite_.toClip = glGetUniformLocation(program, "toClip");
        sprite_.color = glGetUniformLocation(program, "color");
        sprite_.textured = glGetUniformLocation(program, "textured");
        sprite_.multiply = glGetUniformLocation(program, "multiply");
        // Setting a sampler uniform needs the program in use. The sampler is pointed at texture
        // unit 0 once, and the program is left current.
        glUseProgram(program);
        glUniform1i(glGetUniformLocation(program, "image"), 0);
    }
    return sprite_;
}

GLuint ImageTexture::texture(const RenderContext& frame, const ImageRef& image) {
    if (!image) {
        return 0;
    }
    const std::uint64_t context = contextID(frame);
    // A change of context drops the cached name and image without deleting anything, so the next
    // upload makes a new texture in this context.
    if (context != contextID_) {
        // Names from another context mean nothing here; they die with their own context.
        name_ = 0;
        uploaded_.reset();
        contextID_ = context;
    }
    if (name_ != 0 && uploaded_ == image) {
        return name_;
    }
    // Remembers the one image that was too large, so the log line is written once, not on every
    // frame.
    if (refused_ == image) {
        return 0;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (image->width() > maxSize || image->height() > maxSize) {
        logMessage("image of " + std::to_string(image->width()) + "x" +
                   std::to_string(image->height()) + " pixels is larger than a texture can be (" +
                   std::to_string(maxSize) + " each way); it is not drawn");
        refused_ = image;
        return 0;
    }
    if (name_ == 0) {
        glGenTextures(1, &name_);
        glBindTexture(GL_TEXTURE_2D, name_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, name_);
    }
    // With a pixel-unpack buffer bound, the pixel pointer would be read as an offset into that
    // buffer. The binding is cleared for the upload and restored afterwards.
    GLint savedUnpackBuffer = 0;
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &savedUnpackBuffer);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Alignment 1 and row length 0 describe tightly packed rows exactly width·4 bytes long.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const int width = image->width();
    const int height = image->height();
    // Allocates storage with no data, then fills it row by row. With a height of 3, image row 0
    // goes to texture row 2, and row 2 goes to texture row 0.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Images hold their rows top-down and textures bottom-up: the rows go in one by one, reversed.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::uint8_t* pixels = image->pixels().data();
    for (int row = 0; row < height; ++row) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, height - 1 - row, width, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                        pixels + rowBytes * static_cast<std::size_t>(row));
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(savedUnpackBuffer));
    uploaded_ = image;
    return name_;
}

void ImageTexture::release(const RenderContext& frame) {
    // Deletes the texture only when it belongs to the frame's context. In any other case the name
    // is simply forgotten, and the refused image is cleared as well.
    if (name_ != 0 && contextID(frame) == contextID_) {
        glDeleteTextures(1, &name_);
    }
    name_ = 0;
    uploaded_.reset();
    refused_.reset();
}

} // namespace glimra::engine::render
