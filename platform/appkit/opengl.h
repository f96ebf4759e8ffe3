#pragma once

#include "platform/gl/cgl.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

// OpenGL pixel formats and contexts in the platform's terms. A context draws into the window of
// the view it is attached to; either thread may draw, one at a time, making the context current
// only for the length of a frame (see platform/gl/cgl.h).

namespace glimra::appkit {

class NSView;
class PlatformGLContext;

using NSOpenGLPixelFormatAttribute = std::uint32_t;
enum : NSOpenGLPixelFormatAttribute {
    NSOpenGLPFAAllRenderers = 1,
    NSOpenGLPFATripleBuffer = 3,
    NSOpenGLPFADoubleBuffer = 5,
    NSOpenGLPFAStereo = 6,
    NSOpenGLPFAAuxBuffers = 7,
    NSOpenGLPFAColorSize = 8,
    NSOpenGLPFAAlphaSize = 11,
    NSOpenGLPFADepthSize = 12,
    NSOpenGLPFAStencilSize = 13,
    NSOpenGLPFAAccumSize = 14,
    NSOpenGLPFAMinimumPolicy = 51,
    NSOpenGLPFAMaximumPolicy = 52,
    NSOpenGLPFAOffScreen = 53,
    NSOpenGLPFAFullScreen = 54,
    NSOpenGLPFASampleBuffers = 55,
    NSOpenGLPFASamples = 56,
    NSOpenGLPFAAuxDepthStencil = 57,
    NSOpenGLPFAColorFloat = 58,
    NSOpenGLPFAMultisample = 59,
    NSOpenGLPFASupersample = 60,
    NSOpenGLPFASampleAlpha = 61,
    NSOpenGLPFARendererID = 70,
    NSOpenGLPFASingleRenderer = 71,
    NSOpenGLPFANoRecovery = 72,
    NSOpenGLPFAAccelerated = 73,
    NSOpenGLPFAClosestPolicy = 74,
    NSOpenGLPFARobust = 75,
    NSOpenGLPFABackingStore = 76,
    NSOpenGLPFAMPSafe = 78,
    NSOpenGLPFAWindow = 80,
    NSOpenGLPFAMultiScreen = 81,
    NSOpenGLPFACompliant = 83,
    NSOpenGLPFAScreenMask = 84,
    NSOpenGLPFAPixelBuffer = 90,
    NSOpenGLPFARemotePixelBuffer = 91,
    NSOpenGLPFAAllowOfflineRenderers = 96,
    NSOpenGLPFAAcceleratedCompute = 97,
    NSOpenGLPFAOpenGLProfile = 99,
    NSOpenGLPFAVirtualScreenCount = 128,
};

// Reads an attribute list (attributes, some followed by a value, ended by 0 or by the end of the
// span) into a pixel format. nullopt when the list holds an attribute this platform does not know,
// lacks a value, or asks for what no context here provides (stereo, floating-point colour,
// accumulation or auxiliary buffers, sizes beyond 32 bits a component or 32 samples).
std::optional<gl::CGLPixelFormat>
decodePixelFormatAttributes(std::span<const NSOpenGLPixelFormatAttribute> attributes);

class NSOpenGLPixelFormat {
public:
    explicit NSOpenGLPixelFormat(const gl::CGLPixelFormat& format)
        : format_(format) {}

    // Null when decodePixelFormatAttributes refuses the list.
    static std::shared_ptr<NSOpenGLPixelFormat>
    initWithAttributes(std::span<const NSOpenGLPixelFormatAttribute> attributes);

    const gl::CGLPixelFormat& format() const { return format_; }
    gl::CGLPixelFormatObj CGLPixelFormatObj() const { return &format_; }

private:
    gl::CGLPixelFormat format_;
};

using GLint = std::int32_t;

enum NSOpenGLContextParameter : std::int32_t {
    NSOpenGLCPSwapInterval = 222,
    NSOpenGLCPSurfaceOrder = 235,
    NSOpenGLCPSurfaceOpacity = 236,
};

class NSOpenGLContext {
public:
    // A context with the pixel format, sharing objects with share when given. Null, with a line in
    // the log, when the window system cannot provide one (or there is no application or format).
    // surfaceOpacity is the NSOpenGLCPSurfaceOpacity it starts with: a caller that will set 0
    // says so here, so that a window system that must make a context again for another opacity
    // (X11: alpha belongs to the visual) makes it once.
    static std::shared_ptr<NSOpenGLContext> initWithFormat(const NSOpenGLPixelFormat* format,
                                                           const NSOpenGLContext* share,
                                                           GLint surfaceOpacity = 1);
    ~NSOpenGLContext();
    NSOpenGLContext(const NSOpenGLContext&) = delete;
    NSOpenGLContext& operator=(const NSOpenGLContext&) = delete;

    // NSOpenGLCPSwapInterval (one value: 0 or 1) and NSOpenGLCPSurfaceOpacity (one value: 0 for a
    // surface with alpha). Other parameters, and a null vals, change nothing.
    void setValues(const GLint* vals, NSOpenGLContextParameter param);
    bool getValues(GLint* vals, NSOpenGLContextParameter param) const;

    // Attaches the context to the view's window (null detaches it). Main thread.
    void setView(const std::shared_ptr<NSView>& view);
    std::shared_ptr<NSView> view() const;
    // Follows the view's new size and position. Main thread, with no frame being drawn.
    void update();
    // Presents the finished frame; true when it went to a window on screen. The drawing thread.
    bool flushBuffer();

    gl::CGLContextObj CGLContextObj() const;
    PlatformGLContext* platformContext() const { return context_.get(); }

private:
    NSOpenGLContext(std::unique_ptr<PlatformGLContext> context, GLint surfaceOpacity);

    std::unique_ptr<PlatformGLContext> context_;
    std::weak_ptr<NSView> view_;
    GLint swapInterval_ = 0;
    GLint surfaceOpacity_ = 1;
};

} // namespace glimra::appkit
