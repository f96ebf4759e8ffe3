#pragma once

#include <cstdint>
#include <vector>

// The OpenGL context as the renderer and the window layer share it. A backend (an EGL off-screen
// context, a Qt window context) implements CGLContext; the engine only ever sees this interface and
// loads its OpenGL functions through libepoxy, so it runs on either.
//
// A context is current on at most one thread, and only for the length of a frame: whoever draws
// makes it current, draws and releases it, so the display link's thread and the main thread can
// take turns.

namespace glimra::gl {

// What a pixel format asked for, decoded from the platform's attribute list.
struct CGLPixelFormat {
    bool doubleBuffer = false;
    bool accelerated = false;
    bool noRecovery = false;
    int colorSize = 24;
    int alphaSize = 8;
    int depthSize = 0;
    int stencilSize = 0;
    int samples = 0;
};
using CGLPixelFormatObj = const CGLPixelFormat*;

class CGLContext {
public:
    virtual ~CGLContext() = default;

    // Makes the context current on the calling thread; false when it cannot be made current.
    virtual bool makeCurrent() = 0;
    // Releases the context from the calling thread.
    virtual void doneCurrent() = 0;

    // The framebuffer object that frames draw into while the context is current: 0 for a window
    // surface, an off-screen framebuffer for a context without a window.
    virtual std::uint32_t drawFramebuffer() const = 0;
    // The size of the drawable in pixels.
    virtual int pixelWidth() const = 0;
    virtual int pixelHeight() const = 0;

    // The context's own viewport entry: sets the viewport on this context whatever context is
    // current on the calling thread (the calling thread's current context is restored).
    virtual void viewport(int x, int y, int width, int height) = 0;

    // Presents the finished frame (swaps the buffers of a double-buffered context).
    virtual void flushBuffer() = 0;

    virtual const CGLPixelFormat& pixelFormat() const = 0;
};
using CGLContextObj = CGLContext*;

// Holds a context current for one scope.
class CGLCurrentScope {
public:
    explicit CGLCurrentScope(CGLContextObj context)
        : context_(context)
        , current_(context && context->makeCurrent()) {}
    ~CGLCurrentScope() {
        if (current_) {
            context_->doneCurrent();
        }
    }
    CGLCurrentScope(const CGLCurrentScope&) = delete;
    CGLCurrentScope& operator=(const CGLCurrentScope&) = delete;
    bool isCurrent() const { return current_; }

private:
    CGLContextObj context_;
    bool current_;
};

} // namespace glimra::gl
