// Frames per second of a Shader composition played by the engine at 1920×1080, against a minimal
// hand-written OpenGL program drawing the same fragment shader, in the same run: the same kind of
// off-screen context, the same framebuffer size, glFinish after every frame on both sides. The
// two take turns in rounds, so load from elsewhere on the machine falls on both alike. Figures:
// frames per wall-clock second (median and best round) and frames per second of the process's
// CPU time (all threads, llvmpipe's rasterisers included), which load from other processes
// disturbs least.
//
//   shader_fps [--seconds PER_ROUND] [--rounds N] [--size WxH]

#include "engine/composition.h"
#include "engine/render/gl_resources.h"
#include "engine/renderer.h"
#include "platform/foundation/object.h"
#include "platform/foundation/property_list.h"
#include "platform/gl/offscreen_context.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <epoxy/gl.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using glimra::foundation::Dictionary;
using glimra::foundation::Object;
using Clock = std::chrono::steady_clock;

// A plasma: enough arithmetic per pixel to be a fair stand-in for what compositions draw.
const char* const fragmentShader = R"(#version 330 core
uniform float time;
uniform vec2 resolution;
uniform vec4 tint;
in vec2 texCoord;
out vec4 fragColor;
void main() {
    vec2 p = (gl_FragCoord.xy * 2.0 - resolution) / resolution.y;
    float v = sin(p.x * 8.0 + time) + sin((p.y * 8.0 + time) * 0.5)
            + sin((p.x + p.y) * 6.0 + time * 1.3) + sin(length(p * 9.0) - time * 2.0);
    fragColor = vec4(0.5 + 0.5 * sin(v * 3.14159 + vec3(0.0, 2.1, 4.2)), 1.0) * tint;
}
)";

glimra::gl::CGLPixelFormat pixelFormat() {
    glimra::gl::CGLPixelFormat format;
    format.doubleBuffer = true;
    format.depthSize = 24;
    return format;
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "shader_fps: %s\n", message.c_str());
    std::exit(1);
}

// The minimal program: one program, one quad, the context current throughout.
class HandWritten {
public:
    HandWritten(int width, int height) {
        std::string error;
        context_ = glimra::gl::OffscreenContext::create(pixelFormat(), width, height, &error);
        if (!context_ || !context_->makeCurrent()) {
            die("no OpenGL context: " + error);
        }
        // The engine's full-viewport vertex shader, compiled and linked as the engine does; what
        // differs from the engine is everything around the draw call.
        program_ = glimra::engine::render::buildProgram(
            glimra::engine::render::fullViewportVertexShader, fragmentShader, &error);
        if (program_ == 0) {
            die("the shader does not build: " + error);
        }
        glUseProgram(program_);
        glUniform2f(glGetUniformLocation(program_, "resolution"), static_cast<float>(width),
                    static_cast<float>(height));
        glUniform4f(glGetUniformLocation(program_, "tint"), 1, 1, 1, 1);
        timeLocation_ = glGetUniformLocation(program_, "time");

        static constexpr GLfloat corners[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
        glGenBuffers(1, &buffer_);
        glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat), nullptr);
        context_->doneCurrent();
    }

    void begin() { context_->makeCurrent(); }
    void frame(double time) {
        glUniform1f(timeLocation_, static_cast<float>(time));
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        glFinish();
    }
    void end() { context_->doneCurrent(); }

private:
    std::unique_ptr<glimra::gl::OffscreenContext> context_;
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    GLuint buffer_ = 0;
    GLint timeLocation_ = -1;
};

// The same shader as a composition: one Shader patch, played by a renderer.
class Engine {
public:
    Engine(int width, int height) {
        Dictionary shaderState;
        shaderState.setObject(Object::string(fragmentShader), "fragmentShader");
        Dictionary tint;
        tint.setObject(
            Object::array({Object::real(1), Object::real(1), Object::real(1), Object::real(1)}),
            "tint");
        shaderState.setObject(Object::dictionary(std::move(tint)), "inputs");
        Dictionary node;
        node.setObject(Object::string("shader"), "key");
        node.setObject(Object::string("Shader"), "class");
        node.setObject(Object::dictionary(std::move(shaderState)), "state");
        Dictionary rootState;
        rootState.setObject(Object::array({Object::dictionary(std::move(node))}), "nodes");
        Dictionary rootPatch;
        rootPatch.setObject(Object::string("QCPatch"), "class");
        rootPatch.setObject(Object::dictionary(std::move(rootState)), "state");
        Dictionary root;
        root.setObject(Object::dictionary(std::move(rootPatch)), "rootPatch");
        const auto file = glimra::foundation::dataFromPropertyList(
            Object::dictionary(std::move(root)), glimra::foundation::PropertyListFormat::XML);
        if (!file.ok()) {
            die("cannot write the composition: " + file.error);
        }
        const auto composition = glimra::engine::QCComposition::compositionWithData(file.data);
        std::string error;
        context_ = glimra::gl::OffscreenContext::create(pixelFormat(), width, height, &error);
        if (!composition || !context_) {
            die("no composition or no OpenGL context: " + error);
        }
        renderer_ = glimra::engine::QCRenderer::initWithCGLContext(
            context_.get(), &context_->pixelFormat(), nullptr, composition);
        if (!renderer_) {
            die("no renderer");
        }
    }

    void begin() {}
    void frame(double time) {
        renderer_->renderAtTime(time, arguments_);
        context_->makeCurrent();
        glFinish();
        context_->doneCurrent();
    }
    void end() {}

private:
    std::unique_ptr<glimra::gl::OffscreenContext> context_;
    std::unique_ptr<glimra::engine::QCRenderer> renderer_;
    Dictionary arguments_;
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Rate {
    double wall = 0; // frames per wall-clock second
    double cpu = 0;  // frames per second of process CPU time
};

// One round of about `seconds`.
template <class Side> Rate round(Side& side, double seconds, double& time) {
    side.begin();
    const Clock::time_point start = Clock::now();
    const double cpuStart = processCpuSeconds();
    const auto budget = std::chrono::duration<double>(seconds);
    int frames = 0;
    while (Clock::now() - start < budget) {
        side.frame(time);
        time += 1.0 / 60.0;
        ++frames;
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = processCpuSeconds() - cpuStart;
    side.end();
    return {frames / elapsed, cpu > 0 ? frames / cpu : 0};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 2.0;
    int rounds = 5;
    int width = 1920;
    int height = 1080;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (option == "--rounds") {
            rounds = std::atoi(argv[i + 1]);
        } else if (option == "--size") {
            if (std::sscanf(argv[i + 1], "%dx%d", &width, &height) != 2) {
                die("--size wants WIDTHxHEIGHT");
            }
        } else {
            die("usage: shader_fps [--seconds PER_ROUND] [--rounds N] [--size WxH]");
        }
    }
    if (!(seconds > 0 && seconds < 600) || rounds < 1 || rounds > 1000 || width < 1 || height < 1) {
        die("unusable --seconds, --rounds or --size");
    }

    HandWritten handWritten(width, height);
    Engine engine(width, height);
    double handTime = 0;
    double engineTime = 0;
    // Warm up both: first frames compile programs and fault pages in.
    round(handWritten, seconds / 4, handTime);
    round(engine, seconds / 4, engineTime);

    std::vector<Rate> hand;
    std::vector<Rate> played;
    for (int i = 0; i < rounds; ++i) {
        if (i % 2 == 0) {
            hand.push_back(round(handWritten, seconds, handTime));
            played.push_back(round(engine, seconds, engineTime));
        } else {
            played.push_back(round(engine, seconds, engineTime));
            hand.push_back(round(handWritten, seconds, handTime));
        }
        std::printf("round %d: hand-written %.2f fps, engine %.2f fps\n", i + 1, hand.back().wall,
                    played.back().wall);
    }
    auto summary = [](const std::vector<Rate>& rates) {
        std::vector<double> wall;
        std::vector<double> cpu;
        for (const Rate& rate : rates) {
            wall.push_back(rate.wall);
            cpu.push_back(rate.cpu);
        }
        return std::array<double, 3>{median(wall), *std::max_element(wall.begin(), wall.end()),
                                     median(cpu)};
    };
    const auto h = summary(hand);
    const auto e = summary(played);
    std::printf("Shader composition at %dx%d, %d rounds of %.1f s each\n", width, height, rounds,
                seconds);
    std::printf("                      wall fps median   wall fps best   frames per CPU second\n");
    std::printf("  hand-written OpenGL %15.2f %15.2f %23.2f\n", h[0], h[1], h[2]);
    std::printf("  engine              %15.2f %15.2f %23.2f\n", e[0], e[1], e[2]);
    std::printf("  ratio engine/hand   %15.3f %15.3f %23.3f   (goal >= 0.95)\n", e[0] / h[0],
                e[1] / h[1], e[2] / h[2]);
    return 0;
}
