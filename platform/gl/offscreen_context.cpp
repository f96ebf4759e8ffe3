/*
 * Implements OffscreenContext over a shared EGL surfaceless display: an OpenGL 3.3 core context
 * with no window, whose frames draw into framebuffer objects it allocates. create chooses a
 * configuration, creates the context, reads the size and sample limits, and allocates a draw
 * framebuffer (multisampled when samples are asked for). When the format is double-buffered or
 * multisampled, a single-sampled front framebuffer is added. flushBuffer copies draw to front, and
 * readPixels returns the front, or else the draw, contents top-down. Methods that may run while
 * another context is current work inside TemporarilyCurrent, which puts back the thread's previous
 * context and API. drawFbo_, width_ and height_ are read and written atomically; the other buffer
 * names are plain.
 */
#include "platform/gl/offscreen_context.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <utility>

#if defined(__SANITIZE_THREAD__)
// GCC signals ThreadSanitizer with __SANITIZE_THREAD__, while Clang reports it through
// __has_feature.
#define GLIMRA_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GLIMRA_THREAD_SANITIZER 1
#endif
#endif

namespace glimra::gl {
namespace {

// eglGetError reports the calling thread's last EGL error, so this must run right after the
// failing call. The code is printed with at least four hex digits.
std::string eglFailure(const char* what) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%04X", static_cast<unsigned>(eglGetError()));
    return std::string(what) + " failed (EGL error " + code + ")";
}

// The process's one surfaceless display. It is initialised on first use and left initialised for
// the life of the process: contexts may outlive any object that could own it.
struct SurfacelessDisplay {
    EGLDisplay display = EGL_NO_DISPLAY;
    std::string error;

    SurfacelessDisplay() {
#if GLIMRA_THREAD_SANITIZER
        // llvmpipe's worker threads synchronise through futexes ThreadSanitizer cannot see, and
        // it reports their every frame as a race. Sanitized builds rasterise on the calling thread
        // instead, unless the environment says otherwise.
        setenv("LP_NUM_THREADS", "0", 0);
#endif
        // Querying with EGL_NO_DISPLAY asks about client extensions, which must exist before any
        // platform display can be requested.
        if (!epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base") ||
            !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless")) {
            error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
            return;
        }
        EGLDisplay candidate =
            eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (candidate == EGL_NO_DISPLAY) {
            error = eglFailure("eglGetPlatformDisplayEXT");
            return;
        }
        EGLint major = 0;
        EGLint minor = 0;
        // Every failure leaves display as EGL_NO_DISPLAY and records error. Because the instance
        // is built only once, the failure is permanent for the process.
        if (eglInitialize(candidate, &major, &minor) == EGL_FALSE) {
            error = eglFailure("eglInitialize");
            return;
        }
        // Every method here calls eglMakeCurrent with EGL_NO_SURFACE, which this extension makes
        // legal.
        if (!epoxy_has_egl_extension(candidate, "EGL_KHR_surfaceless_context")) {
            error = "the EGL display cannot make a context current without a surface";
            return;
        }
        display = candidate;
    }
};

const SurfacelessDisplay& surfacelessDisplay() {
    // A function-local static is built once under the language's thread-safe initialisation, and
    // is never retried.
    static const SurfacelessDisplay instance;
    return instance;
}

// Makes a context current on the calling thread for one scope and then puts back whatever the
// thread had current before (another context, or none).
class TemporarilyCurrent {
public:
    // The saved state is read in the member initialisers, before eglBindAPI below changes the
    // bound API.
    TemporarilyCurrent(EGLDisplay display, EGLContext context)
        : display_(display)
        , savedApi_(eglQueryAPI())
        , savedDisplay_(eglGetCurrentDisplay())
        , savedContext_(eglGetCurrentContext())
        , savedDraw_(eglGetCurrentSurface(EGL_DRAW))
        , savedRead_(eglGetCurrentSurface(EGL_READ)) {
        eglBindAPI(EGL_OPENGL_API);
        // When the context is already current, nothing is switched, and the destructor must not
        // release it, or the caller's frame would lose its context.
        alreadyCurrent_ = eglGetCurrentContext() == context;
        current_ = alreadyCurrent_ ||
                   eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }
    ~TemporarilyCurrent() {
        if (current_ && !alreadyCurrent_) {
            // This context is released first, then the saved API and context are restored. When
            // the thread had no context, it is left with none.
            eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglBindAPI(savedApi_);
            if (savedContext_ != EGL_NO_CONTEXT) {
                eglMakeCurrent(savedDisplay_, savedDraw_, savedRead_, savedContext_);
            }
        } else {
            eglBindAPI(savedApi_);
        }
    }
    TemporarilyCurrent(const TemporarilyCurrent&) = delete;
    TemporarilyCurrent& operator=(const TemporarilyCurrent&) = delete;
    bool isCurrent() const { return current_; }

private:
    EGLDisplay display_;
    EGLenum savedApi_;
    EGLDisplay savedDisplay_;
    EGLContext savedContext_;
    EGLSurface savedDraw_;
    EGLSurface savedRead_;
    bool alreadyCurrent_ = false;
    bool current_ = false;
};

// Copies one framebuffer's colour into another of the same size, whatever scissor or rasterizer
// state the frame left behind (both would otherwise clip or drop the copy).
void blitColor(GLuint from, GLuint to, int width, int height) {
    GLint savedRead = 0;
    GLint savedDraw = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &savedDraw);
    // Scissor and discard state are remembered so they can be put back after the copy.
    const bool scissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    const bool discard = glIsEnabled(GL_RASTERIZER_DISCARD) == GL_TRUE;
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_RASTERIZER_DISCARD);

    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    // The sizes match, so nothing is scaled. When the source is multisampled and the target is
    // not, this blit also resolves the samples.
    glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);

    if (scissor) {
        glEnable(GL_SCISSOR_TEST);
    }
    if (discard) {
        glEnable(GL_RASTERIZER_DISCARD);
    }
    // The previous read and draw bindings are restored, so the frame's framebuffer binding
    // survives the copy.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(savedDraw));
}

} // namespace

std::unique_ptr<OffscreenContext> OffscreenContext::create(const CGLPixelFormat& format, int width,
                                                           int height, std::string* error) {
    // The reason is stored only when the caller passed a place for it.
    auto fail = [error](std::string reason) -> std::unique_ptr<OffscreenContext> {
        if (error) {
            *error = std::move(reason);
        }
        return nullptr;
    };

    const SurfacelessDisplay& surfaceless = surfacelessDisplay();
    if (surfaceless.display == EGL_NO_DISPLAY) {
        return fail(surfaceless.error);
    }
    EGLDisplay display = surfaceless.display;

    // Frames draw into framebuffer objects, so the configuration needs no kind of surface.
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                       EGL_DONT_CARE, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // Only one configuration is asked for. A count of 0 means none matched, even though the call
    // succeeded.
    if (eglChooseConfig(display, configAttributes, &config, 1, &configCount) == EGL_FALSE ||
        configCount < 1) {
        return fail("no EGL configuration renders desktop OpenGL");
    }

    // The thread's bound API is restored after creation, so create leaves the caller's EGL API as
    // it found it.
    const EGLenum savedApi = eglQueryAPI();
    eglBindAPI(EGL_OPENGL_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    // The message is built before eglBindAPI, whose success would reset the thread's EGL error.
    const std::string createError =
        context == EGL_NO_CONTEXT ? eglFailure("eglCreateContext (OpenGL 3.3 core)") : "";
    eglBindAPI(savedApi);
    if (context == EGL_NO_CONTEXT) {
        return fail(createError);
    }

    // result owns the context from here on. On any failure below, current is destroyed first (it
    // was declared later), and then the destructor of result releases the buffers and destroys the
    // context.
    std::unique_ptr<OffscreenContext> result(new OffscreenContext(format, display, context));
    TemporarilyCurrent current(display, context);
    if (!current.isCurrent()) {
        return fail(eglFailure("eglMakeCurrent"));
    }
    GLint renderbufferSize = 0;
    GLint viewportSize[2] = {0, 0};
    GLint maxSamples = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSize);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewportSize);
    glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
    // The smallest of the three limits bounds both create and resize.
    result->maximumSize_ = std::min({renderbufferSize, viewportSize[0], viewportSize[1]});
    // A request for 16 samples with GL_MAX_SAMPLES of 8 gives 8, and a negative request gives 0.
    result->samples_ = std::clamp(format.samples, 0, std::max(maxSamples, 0));
    // The size can only be checked once the context exists, because the limit comes from it.
    if (width < 1 || height < 1 || width > result->maximumSize_ || height > result->maximumSize_) {
        return fail("unusable framebuffer size " + std::to_string(width) + "x" +
                    std::to_string(height) + " (1 to " + std::to_string(result->maximumSize_) +
                    " pixels each way)");
    }
    if (!result->allocateBuffers(width, height)) {
        return fail("the off-screen framebuffer is incomplete");
    }
    // The viewport starts out covering the whole framebuffer.
    glViewport(0, 0, width, height);
    return result;
}

OffscreenContext::OffscreenContext(const CGLPixelFormat& format, void* display, void* context)
    : format_(format)
    , display_(display)
    , context_(context) {}

OffscreenContext::~OffscreenContext() {
    {
        // Buffers are deleted only when the context can be made current. Otherwise the objects go
        // with the context.
        TemporarilyCurrent current(display_, context_);
        if (current.isCurrent()) {
            releaseBuffers();
        }
    }
    // If the context was current on this thread before, TemporarilyCurrent has just restored it,
    // so it must be released before it is destroyed.
    if (eglGetCurrentContext() == context_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(display_, context_);
}

bool OffscreenContext::makeCurrent() {
    eglBindAPI(EGL_OPENGL_API);
    if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_) == EGL_FALSE) {
        return false;
    }
    // The context has no default framebuffer, so the draw framebuffer is bound here. Its name may
    // have changed since the last frame through resize.
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo_.load());
    return true;
}

void OffscreenContext::doneCurrent() {
    eglBindAPI(EGL_OPENGL_API);
    // Another context that is current on this thread is left alone.
    if (eglGetCurrentContext() == context_) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

void OffscreenContext::viewport(int x, int y, int width, int height) {
    TemporarilyCurrent current(display_, context_);
    if (current.isCurrent()) {
        // glViewport rejects negative sizes, so they are clamped to 0.
        glViewport(x, y, std::max(width, 0), std::max(height, 0));
    }
}

bool OffscreenContext::flushBuffer() {
    TemporarilyCurrent current(display_, context_);
    if (!current.isCurrent()) {
        return false;
    }
    // Copying draw to front stands in for a buffer swap. A single-buffered frame stays in place,
    // and readPixels reads it there.
    if (format_.doubleBuffer) {
        blitColor(drawFbo_.load(), frontFbo_, width_.load(), height_.load());
    }
    glFlush();
    // There is never a window, so the answer is always false.
    return false;
}

bool OffscreenContext::resize(int width, int height) {
    if (width < 1 || height < 1 || width > maximumSize_ || height > maximumSize_) {
        return false;
    }
    TemporarilyCurrent current(display_, context_);
    if (!current.isCurrent()) {
        return false;
    }
    // When the size is unchanged, the buffers and their contents are kept.
    if (width == width_.load() && height == height_.load()) {
        return true;
    }
    const int oldWidth = width_.load();
    const int oldHeight = height_.load();
    releaseBuffers();
    if (!allocateBuffers(width, height)) {
        // The old size is allocated again, and its result is not checked. The previous contents
        // are lost either way.
        releaseBuffers();
        allocateBuffers(oldWidth, oldHeight);
        return false;
    }
    glViewport(0, 0, width, height);
    return true;
}

PixelBuffer OffscreenContext::readPixels() {
    TemporarilyCurrent current(display_, context_);
    if (!current.isCurrent()) {
        return {};
    }
    const int width = width_.load();
    const int height = height_.load();
    // A single-buffered multisampled frame is resolved into the front buffer to be read.
    if (!format_.doubleBuffer && samples_ > 0) {
        blitColor(drawFbo_.load(), frontFbo_, width, height);
    }
    // frontFbo_ exists whenever the format is double-buffered or multisampled. Otherwise the draw
    // framebuffer is read directly.
    const GLuint source = frontFbo_ != 0 ? frontFbo_ : drawFbo_.load();

    GLint savedRead = 0;
    GLint savedPackBuffer = 0;
    GLint savedAlignment = 0;
    GLint savedRowLength = 0;
    GLint savedSkipRows = 0;
    GLint savedSkipPixels = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &savedRead);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &savedPackBuffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &savedAlignment);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &savedRowLength);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &savedSkipRows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &savedSkipPixels);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    // With a pack buffer bound, glReadPixels would treat the pointer as an offset into that
    // buffer. Unbinding it and zeroing the pack settings makes rows land tightly packed in
    // pixels.rgba.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    glPixelStorei(GL_PACK_SKIP_PIXELS, 0);

    PixelBuffer pixels;
    pixels.width = width;
    pixels.height = height;
    // A width of 3 gives 12 bytes per row, and a height of 2 then gives 24 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    pixels.rgba.resize(rowBytes * static_cast<std::size_t>(height));
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.rgba.data());

    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(savedRead));
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(savedPackBuffer));
    glPixelStorei(GL_PACK_ALIGNMENT, savedAlignment);
    glPixelStorei(GL_PACK_ROW_LENGTH, savedRowLength);
    glPixelStorei(GL_PACK_SKIP_ROWS, savedSkipRows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, savedSkipPixels);

    // OpenGL reads rows bottom-up; callers get them top-down.
    std::vector<std::uint8_t> row(rowBytes);
    // Height 4 swaps rows 0 and 3, then 1 and 2. With an odd height the middle row stays put, and
    // a height of 1 swaps nothing.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::uint8_t* upper = pixels.rgba.data() + rowBytes * static_cast<std::size_t>(top);
        std::uint8_t* lower = pixels.rgba.data() + rowBytes * static_cast<std::size_t>(bottom);
        std::memcpy(row.data(), upper, rowBytes);
        std::memcpy(upper, lower, rowBytes);
        std::memcpy(lower, row.data(), rowBytes);
    }
    return pixels;
}

bool OffscreenContext::allocateBuffers(int width, int height) {
    GLint savedRenderbuffer = 0;
    // The renderbuffer binding is saved so that allocation leaves it as found.
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &savedRenderbuffer);

    // Multisample storage is used only when samples is positive. Otherwise plain storage of the
    // same format is used.
    auto storage = [](GLuint renderbuffer, int samples, GLenum internalFormat, int w, int h) {
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        if (samples > 0) {
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, internalFormat, w, h);
        } else {
            glRenderbufferStorage(GL_RENDERBUFFER, internalFormat, w, h);
        }
    };

    GLuint drawFbo = 0;
    glGenFramebuffers(1, &drawFbo);
    // The name is stored at once, so that releaseBuffers can delete it even when allocation turns
    // out incomplete.
    drawFbo_.store(drawFbo);
    glGenRenderbuffers(1, &drawColor_);
    storage(drawColor_, samples_, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, drawColor_);
    if (format_.depthSize > 0 || format_.stencilSize > 0) {
        // Any stencil request takes the packed 24-bit depth plus 8-bit stencil format, even with a
        // depth size of 0. Without stencil, depth is always 24 bits.
        const bool stencil = format_.stencilSize > 0;
        glGenRenderbuffers(1, &drawDepth_);
        storage(drawDepth_, samples_, stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24, width,
                height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                  stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, drawDepth_);
    }
    // The check applies to drawFbo, which is still bound at this point.
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;

    if (format_.doubleBuffer || samples_ > 0) {
        glGenFramebuffers(1, &frontFbo_);
        glGenRenderbuffers(1, &frontColor_);
        // The front is always single-sampled, so it can take a resolve and be read with
        // glReadPixels.
        storage(frontColor_, 0, GL_RGBA8, width, height);
        glBindFramebuffer(GL_FRAMEBUFFER, frontFbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  frontColor_);
        complete = complete && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        // The front buffer starts out black, as a window does before its first frame.
        glClearColor(0, 0, 0, 1);
        // This clears the front framebuffer, which is the one bound at this point.
        glClear(GL_COLOR_BUFFER_BIT);
    }

    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(savedRenderbuffer));
    // The new drawing framebuffer takes the place of the one it replaces, as after makeCurrent().
    glBindFramebuffer(GL_FRAMEBUFFER, drawFbo);
    width_.store(width);
    height_.store(height);
    // An incomplete result still leaves every object allocated. resize releases them, and a failed
    // create releases them through the destructor.
    return complete;
}

void OffscreenContext::releaseBuffers() {
    const GLuint framebuffers[] = {drawFbo_.load(), frontFbo_};
    const GLuint renderbuffers[] = {drawColor_, drawDepth_, frontColor_};
    // OpenGL ignores the name 0, so this works when there is no front framebuffer, or when buffers
    // were already released.
    glDeleteFramebuffers(2, framebuffers);
    glDeleteRenderbuffers(3, renderbuffers);
    drawFbo_.store(0);
    // The names are zeroed so that a later release deletes nothing twice and the next allocation
    // starts fresh.
    drawColor_ = drawDepth_ = frontFbo_ = frontColor_ = 0;
}

} // namespace glimra::gl
