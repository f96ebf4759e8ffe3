#pragma once

#include "platform/gl/cgl.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// An OpenGL context that needs no display server: EGL on Mesa's surfaceless platform, drawing into
// framebuffer objects of its own.
//
// The context speaks desktop OpenGL 3.3, core profile. Frames draw into drawFramebuffer() (colour
// RGBA8, plus a 24-bit depth buffer when the pixel format asks for depth, with an 8-bit stencil
// buffer when it asks for stencil, multisampled when it asks for samples). A double-buffered
// context emulates a swap chain: flushBuffer() copies the drawn frame into a front buffer, and
// readPixels() reads that front buffer, so a reader sees the presented frame and never a frame
// half drawn. A single-buffered context reads back what has been drawn so far.
//
// The context may be made current on any thread, on one thread at a time. Every call that needs
// the context itself (viewport, resize, flushBuffer, readPixels) makes it current for its own
// length and then restores whatever context the calling thread had current before.

namespace glimra::gl {

// An image read back from a framebuffer: width × height pixels of 8-bit RGBA, rows top-down (the
// first row is the top of the picture), no padding between rows.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class OffscreenContext final : public CGLContext {
public:
    // Creates a context whose framebuffer is width × height pixels. Answers null, with the reason
    // in *error when error is given, when EGL cannot provide a context or the size is unusable.
    static std::unique_ptr<OffscreenContext> create(const CGLPixelFormat& format, int width,
                                                    int height, std::string* error = nullptr);
    ~OffscreenContext() override;
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    bool makeCurrent() override;
    void doneCurrent() override;
    std::uint32_t drawFramebuffer() const override { return drawFbo_.load(); }
    int pixelWidth() const override { return width_.load(); }
    int pixelHeight() const override { return height_.load(); }
    void viewport(int x, int y, int width, int height) override;
    // Never on screen: always false.
    bool flushBuffer() override;
    const CGLPixelFormat& pixelFormat() const override { return format_; }

    // Gives the framebuffers a new size (contents undefined afterwards) and sets the viewport to
    // the whole of it. False, with the size unchanged, for a size outside 1..maximumSize() or when
    // the context cannot be made current on the calling thread.
    bool resize(int width, int height);
    // The largest width or height resize() accepts.
    int maximumSize() const { return maximumSize_; }

    // Reads back the presented frame (double-buffered) or the frame drawn so far (single-buffered).
    // Empty when the context cannot be made current on the calling thread.
    PixelBuffer readPixels();

private:
    OffscreenContext(const CGLPixelFormat& format, void* display, void* context);
    bool allocateBuffers(int width, int height);
    void releaseBuffers();

    CGLPixelFormat format_;
    void* display_;
    void* context_;
    std::atomic<int> width_{0};
    std::atomic<int> height_{0};
    int maximumSize_ = 0;
    int samples_ = 0;
    // The drawing framebuffer and, when it is multisampled or the context is double-buffered, the
    // single-sampled framebuffer frames are resolved or presented into.
    std::atomic<std::uint32_t> drawFbo_{0};
    std::uint32_t drawColor_ = 0;
    std::uint32_t drawDepth_ = 0;
    std::uint32_t frontFbo_ = 0;
    std::uint32_t frontColor_ = 0;
};

} // namespace glimra::gl
