#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// State the renderer keeps with a context from frame to frame (programs and buffers that rendering
// code shares). OpenGL objects die with their context, so a cache never calls OpenGL when it is
// destroyed: it only forgets.
class CGLRenderCache {
public:
    virtual ~CGLRenderCache() = default;
};

class CGLContext {
public:
    CGLContext()
        : contextID_(nextContextID()) {}
    virtual ~CGLContext() = default;
    CGLContext(const CGLContext&) = delete;
    CGLContext& operator=(const CGLContext&) = delete;

    // A number no other context of the process ever has. Code that keeps OpenGL objects compares
    // it, not the context's address, to tell whether they belong to the context at hand: a new
    // context may take the address of a destroyed one.
    std::uint64_t contextID() const { return contextID_; }

    // The render cache kept with this context, for as long as the context lives. Use it only while
    // the context is current.
    std::unique_ptr<CGLRenderCache>& renderCache() { return renderCache_; }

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

    // Presents the finished frame (swaps the buffers of a double-buffered context). True when the
    // frame went to a window on screen; false when it was only finished (no window, a window not on
    // screen, a context of its own off screen).
    virtual bool flushBuffer() = 0;

    virtual const CGLPixelFormat& pixelFormat() const = 0;

private:
    static std::uint64_t nextContextID() {
        static std::atomic<std::uint64_t> counter{0};
        return ++counter;
    }

    std::uint64_t contextID_;
    std::unique_ptr<CGLRenderCache> renderCache_;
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
