// The least a Qt 6 program does to play a fragment shader in a window: QGuiApplication, one QWindow
// with a QOpenGLContext (OpenGL 3.3 core, double-buffered, 24-bit depth, swap interval 1: the
// player's own format), the shader compiled once and a full-window quad drawn once per refresh of
// the window's screen. The player benchmark measures the packed Glimra application against it.
//
//   bare_qt_window SHADER.frag WIDTH HEIGHT
//
// The shader gets the player's Shader-patch uniforms `time` (seconds since the first frame) and
// `resolution` (pixels); the vertex shader is the engine's full-viewport one. Frames are paced by
// absolute deadlines at the screen's refresh period, as the player's display link paces them: with
// a real display a swap interval of 1 would hold each swap to the vertical blank too, but a virtual
// X server has none, so swaps alone would run unpaced. The first frame is drawn as soon as the
// window is exposed.
//
// On SIGTERM, SIGINT or when the window is closed the program quits and prints to standard output
// the player's statistics lines (see frame_stats.h):
//   glimra-stats: startup plugins_ms=- composition_ms=- window_ms=<f> first_frame_ms=<f>
//   glimra-stats: frames count=<n> interval_median_ms=<f> ... player_median_us=<f> ...
// Start-up phases are measured from the start of main; frame intervals between the ends of
// consecutive frames' swaps, where the player stamps its frames too; "player" time is each frame's
// work, drawing and swapping.

#include "bench/player/frame_stats.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A signal writes a byte into this pipe; the main loop reads it and quits.
int quitPipe[2] = {-1, -1};

extern "C" void askToQuit(int /*signal*/) {
    const char byte = 'q';
    [[maybe_unused]] const auto written = ::write(quitPipe[1], &byte, 1);
}

const char* const vertexShader = R"(#version 330 core
layout(location = 0) in vec2 position;
out vec2 texCoord;
void main() {
    gl_Position = vec4(position * 2.0, 0.0, 1.0);
    texCoord = position + 0.5;
}
)";

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

class ShaderWindow final : public QWindow {
public:
    ShaderWindow(std::string fragmentShader, Clock::time_point started)
        : fragmentShader_(std::move(fragmentShader))
        , started_(started) {
        setSurfaceType(QSurface::OpenGLSurface);
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        format.setVersion(3, 3);
        format.setProfile(QSurfaceFormat::CoreProfile);
        format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
        format.setDepthBufferSize(24);
        format.setSwapInterval(1);
        setFormat(format);
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }

    std::optional<double> windowShownMs;
    std::optional<double> firstFrameMs;

    void printStatistics() const {
        std::vector<double> intervals;
        for (std::size_t i = 1; i < frameEnds_.size(); ++i) {
            intervals.push_back(millisecondsBetween(frameEnds_[i - 1], frameEnds_[i]));
        }
        std::printf("glimra-stats: startup plugins_ms=- composition_ms=- window_ms=%s "
                    "first_frame_ms=%s\n",
                    glimra::bench::figure(windowShownMs).c_str(),
                    glimra::bench::figure(firstFrameMs).c_str());
        if (frameEnds_.empty()) {
            std::printf("glimra-stats: frames count=0 interval_median_ms=- interval_p99_ms=- "
                        "interval_max_ms=- skipped=0 player_median_us=- player_p99_us=-\n");
        } else {
            std::printf("%s\n",
                        glimra::bench::framesLine(intervals, periodMs_, frameWorkUs_).c_str());
        }
        std::fflush(stdout);
    }

protected:
    void exposeEvent(QExposeEvent* /*event*/) override {
        if (isExposed() && !playing_) {
            playing_ = true;
            const double rate = screen() != nullptr ? screen()->refreshRate() : 0.0;
            if (rate >= 1) {
                periodMs_ = 1000.0 / rate;
            }
            std::fprintf(stderr, "bare_qt_window: the screen's refresh rate is %.2f Hz\n", rate);
            firstDeadline_ = Clock::now();
            tick();
        }
    }

private:
    void tick() {
        const Clock::time_point start = Clock::now();
        if (isExposed()) {
            drawFrame(start);
        }
        // The next refresh after now, on the grid the first frame set.
        const auto period = std::chrono::duration<double, std::milli>(periodMs_);
        const auto sinceFirst = millisecondsBetween(firstDeadline_, Clock::now());
        const auto next = static_cast<long>(sinceFirst / periodMs_) + 1;
        const auto deadline =
            firstDeadline_ + std::chrono::duration_cast<Clock::duration>(period * next);
        timer_.start(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
    }

    void drawFrame(Clock::time_point start) {
        if (!context_ && !createContext()) {
            QGuiApplication::quit();
            return;
        }
        if (!context_->makeCurrent(this)) {
            return;
        }
        QOpenGLExtraFunctions* gl = context_->extraFunctions();
        if (program_ == 0 && !buildProgram(*gl)) {
            QGuiApplication::quit();
            return;
        }
        if (frameEnds_.empty()) {
            firstFrameStart_ = start;
        }
        const qreal ratio = devicePixelRatio();
        const int width = static_cast<int>(this->width() * ratio);
        const int height = static_cast<int>(this->height() * ratio);
        gl->glViewport(0, 0, width, height);
        gl->glUseProgram(program_);
        gl->glUniform1f(timeLocation_,
                        static_cast<float>(millisecondsBetween(firstFrameStart_, start) / 1000.0));
        gl->glUniform2f(resolutionLocation_, static_cast<float>(width), static_cast<float>(height));
        gl->glBindVertexArray(vertexArray_);
        gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        context_->swapBuffers(this);
        const Clock::time_point end = Clock::now();
        if (!firstFrameMs) {
            firstFrameMs = millisecondsBetween(started_, end);
        }
        frameEnds_.push_back(end);
        frameWorkUs_.push_back(millisecondsBetween(start, end) * 1000.0);
    }

    bool createContext() {
        context_ = std::make_unique<QOpenGLContext>();
        context_->setFormat(requestedFormat());
        if (!context_->create()) {
            std::fprintf(stderr, "bare_qt_window: no OpenGL 3.3 core context\n");
            return false;
        }
        return true;
    }

    GLuint compile(QOpenGLExtraFunctions& gl, GLenum kind, const char* source) {
        const GLuint shader = gl.glCreateShader(kind);
        gl.glShaderSource(shader, 1, &source, nullptr);
        gl.glCompileShader(shader);
        GLint compiled = 0;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
        if (compiled == 0) {
            char log[2048] = {};
            gl.glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            std::fprintf(stderr, "bare_qt_window: the shader does not compile: %s\n", log);
            gl.glDeleteShader(shader);
            return 0;
        }
        return shader;
    }

    bool buildProgram(QOpenGLExtraFunctions& gl) {
        const GLuint vertex = compile(gl, GL_VERTEX_SHADER, vertexShader);
        const GLuint fragment = compile(gl, GL_FRAGMENT_SHADER, fragmentShader_.c_str());
        if (vertex == 0 || fragment == 0) {
            return false;
        }
        program_ = gl.glCreateProgram();
        gl.glAttachShader(program_, vertex);
        gl.glAttachShader(program_, fragment);
        gl.glLinkProgram(program_);
        gl.glDeleteShader(vertex);
        gl.glDeleteShader(fragment);
        GLint linked = 0;
        gl.glGetProgramiv(program_, GL_LINK_STATUS, &linked);
        if (linked == 0) {
            std::fprintf(stderr, "bare_qt_window: the shader does not link\n");
            return false;
        }
        timeLocation_ = gl.glGetUniformLocation(program_, "time");
        resolutionLocation_ = gl.glGetUniformLocation(program_, "resolution");

        static constexpr GLfloat corners[] = {-0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        gl.glGenVertexArrays(1, &vertexArray_);
        gl.glBindVertexArray(vertexArray_);
        gl.glGenBuffers(1, &buffer_);
        gl.glBindBuffer(GL_ARRAY_BUFFER, buffer_);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(GLfloat), nullptr);
        return true;
    }

    std::string fragmentShader_;
    Clock::time_point started_;
    std::unique_ptr<QOpenGLContext> context_;
    QTimer timer_;
    bool playing_ = false;
    double periodMs_ = 1000.0 / 60.0;
    Clock::time_point firstDeadline_;
    Clock::time_point firstFrameStart_;
    GLuint program_ = 0;
    GLuint vertexArray_ = 0;
    GLuint buffer_ = 0;
    GLint timeLocation_ = -1;
    GLint resolutionLocation_ = -1;
    std::vector<Clock::time_point> frameEnds_;
    std::vector<double> frameWorkUs_;
};

} // namespace

int main(int argc, char** argv) {
    const Clock::time_point started = Clock::now();
    if (::pipe(quitPipe) != 0) {
        std::perror("bare_qt_window: pipe");
        return 1;
    }
    std::signal(SIGTERM, askToQuit);
    std::signal(SIGINT, askToQuit);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bare_qt_window SHADER.frag WIDTH HEIGHT\n");
        return 2;
    }
    std::ifstream file(argv[1]);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string shader = text.str();
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    if (!file || shader.empty() || width <= 0 || height <= 0 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "bare_qt_window: cannot read %s, or the size is not a size\n",
                     argv[1]);
        return 2;
    }

    QGuiApplication application(argc, argv);
    QSocketNotifier quitNotifier(quitPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [] { QGuiApplication::quit(); });
    ShaderWindow window(shader, started);
    window.setTitle(QStringLiteral("bare Qt window"));
    window.resize(width, height);
    window.show();
    window.windowShownMs = millisecondsBetween(started, Clock::now());
    const int status = QGuiApplication::exec();
    window.printStatistics();
    return status;
}
