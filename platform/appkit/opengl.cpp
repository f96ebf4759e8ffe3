/*
 * Translates pixel-format attribute lists into gl::CGLPixelFormat and wraps a backend context.
 * decodePixelFormatAttributes walks the list and uses takesValue to decide whether the next entry
 * is a value for readValue or whether the attribute is a flag for readFlag; any refusal ends in
 * nullopt. NSOpenGLContext is created through NSApp's backend and owns the resulting
 * PlatformGLContext. It forwards setView, update, flushBuffer and parameter changes to that
 * context, and keeps the swap interval and opacity so getValues can answer without asking the
 * backend.
 */
#include "platform/appkit/opengl.h"

#include "platform/appkit/application.h"
#include "platform/appkit/backend.h"
#include "platform/foundation/log.h"

namespace glimra::appkit {

namespace {

// These are the bounds readValue accepts: 32 bits per component, 128 for the whole colour, 32
// samples.
constexpr std::uint32_t kLargestComponentSize = 32;
constexpr std::uint32_t kLargestColorSize = 128;
constexpr std::uint32_t kLargestSampleCount = 32;

// What an attribute with a value asks for.
bool readValue(NSOpenGLPixelFormatAttribute attribute, std::uint32_t value,
               gl::CGLPixelFormat& format, std::uint32_t& sampleBuffers) {
    // The value is stored in the format before it is checked. After a refusal the format is partly
    // written, but decodePixelFormatAttributes then returns nullopt and discards it.
    switch (attribute) {
    case NSOpenGLPFAColorSize:
        format.colorSize = static_cast<int>(value);
        return value <= kLargestColorSize;
    case NSOpenGLPFAAlphaSize:
        format.alphaSize = static_cast<int>(value);
        return value <= kLargestComponentSize;
    case NSOpenGLPFADepthSize:
        format.depthSize = static_cast<int>(value);
        return value <= kLargestComponentSize;
    case NSOpenGLPFAStencilSize:
        format.stencilSize = static_cast<int>(value);
        return value <= kLargestComponentSize;
    case NSOpenGLPFASamples:
        format.samples = static_cast<int>(value);
        return value <= kLargestSampleCount;
    case NSOpenGLPFASampleBuffers:
        // Kept outside the format because it only decides whether the samples count survives at
        // the end of decoding.
        sampleBuffers = value;
        return value <= 1;
    case NSOpenGLPFAAccumSize:
    case NSOpenGLPFAAuxBuffers:
        return value == 0; // no context here has accumulation or auxiliary buffers
    case NSOpenGLPFARendererID:
    case NSOpenGLPFAScreenMask:
    case NSOpenGLPFAVirtualScreenCount:
    case NSOpenGLPFAOpenGLProfile:
        return true; // every context here runs on the one renderer, with a core profile
    default:
        return false;
    }
}

// This list must name exactly the attributes that readValue handles. An attribute missing here
// would be read as a flag, and its value would then be read as the next attribute.
bool takesValue(NSOpenGLPixelFormatAttribute attribute) {
    switch (attribute) {
    case NSOpenGLPFAColorSize:
    case NSOpenGLPFAAlphaSize:
    case NSOpenGLPFADepthSize:
    case NSOpenGLPFAStencilSize:
    case NSOpenGLPFASamples:
    case NSOpenGLPFASampleBuffers:
    case NSOpenGLPFAAccumSize:
    case NSOpenGLPFAAuxBuffers:
    case NSOpenGLPFARendererID:
    case NSOpenGLPFAScreenMask:
    case NSOpenGLPFAVirtualScreenCount:
    case NSOpenGLPFAOpenGLProfile:
        return true;
    default:
        return false;
    }
}

// A flag without a value; false for one no context here can honour or this platform does not know.
bool readFlag(NSOpenGLPixelFormatAttribute attribute, gl::CGLPixelFormat& format) {
    switch (attribute) {
    case NSOpenGLPFADoubleBuffer:
    // Triple buffering is granted as double buffering.
    case NSOpenGLPFATripleBuffer:
        format.doubleBuffer = true;
        return true;
    case NSOpenGLPFAAccelerated:
        format.accelerated = true;
        return true;
    case NSOpenGLPFANoRecovery:
        format.noRecovery = true;
        return true;
    case NSOpenGLPFAAllRenderers:
    case NSOpenGLPFAMinimumPolicy:
    case NSOpenGLPFAMaximumPolicy:
    case NSOpenGLPFAClosestPolicy:
    case NSOpenGLPFAOffScreen:
    case NSOpenGLPFAFullScreen:
    case NSOpenGLPFAAuxDepthStencil:
    case NSOpenGLPFAMultisample:
    case NSOpenGLPFASupersample:
    case NSOpenGLPFASampleAlpha:
    case NSOpenGLPFASingleRenderer:
    case NSOpenGLPFARobust:
    case NSOpenGLPFABackingStore:
    case NSOpenGLPFAMPSafe:
    case NSOpenGLPFAWindow:
    case NSOpenGLPFAMultiScreen:
    case NSOpenGLPFACompliant:
    case NSOpenGLPFAPixelBuffer:
    case NSOpenGLPFARemotePixelBuffer:
    case NSOpenGLPFAAllowOfflineRenderers:
    case NSOpenGLPFAAcceleratedCompute:
        return true; // hints and choices of renderer that every context here satisfies
    default:
        return false; // stereo, floating-point colour, or unknown
    }
}

} // namespace

std::optional<gl::CGLPixelFormat>
decodePixelFormatAttributes(std::span<const NSOpenGLPixelFormatAttribute> attributes) {
    gl::CGLPixelFormat format;
    std::uint32_t sampleBuffers = 0;
    // Example: {DoubleBuffer, DepthSize, 24, 0}. Index 0 is a flag. Index 1 takes 24 and skips to
    // index 3, where the terminating 0 ends the loop. A list without the 0 ends at the span's end.
    for (std::size_t index = 0; index < attributes.size() && attributes[index] != 0; ++index) {
        const NSOpenGLPixelFormatAttribute attribute = attributes[index];
        if (takesValue(attribute)) {
            // An attribute that needs a value but is the last entry refuses the whole list.
            if (index + 1 >= attributes.size() ||
                !readValue(attribute, attributes[index + 1], format, sampleBuffers)) {
                return std::nullopt;
            }
            ++index;
        } else if (!readFlag(attribute, format)) {
            return std::nullopt;
        }
    }
    // Samples count only together with a sample buffer. {Samples, 4} alone gives 0 samples, while
    // {SampleBuffers, 1, Samples, 4} keeps 4.
    if (sampleBuffers == 0) {
        format.samples = 0;
    }
    return format;
}

std::shared_ptr<NSOpenGLPixelFormat>
NSOpenGLPixelFormat::initWithAttributes(std::span<const NSOpenGLPixelFormatAttribute> attributes) {
    const auto format = decodePixelFormatAttributes(attributes);
    return format ? std::make_shared<NSOpenGLPixelFormat>(*format) : nullptr;
}

NSOpenGLContext::NSOpenGLContext(std::unique_ptr<PlatformGLContext> context, GLint surfaceOpacity)
    : context_(std::move(context))
    , surfaceOpacity_(surfaceOpacity) {}

NSOpenGLContext::~NSOpenGLContext() = default;

// Any non-zero opacity asks the backend for an opaque surface. The constructor is private, so
// std::make_shared cannot reach it and new is used instead.
std::shared_ptr<NSOpenGLContext> NSOpenGLContext::initWithFormat(const NSOpenGLPixelFormat* format,
                                                                 const NSOpenGLContext* share,
                                                                 GLint surfaceOpacity) {
    if (format == nullptr || NSApp == nullptr) {
        return nullptr;
    }
    std::string error;
    auto context = NSApp->backend().createGLContext(
        format->format(), share != nullptr ? share->context_.get() : nullptr, surfaceOpacity != 0,
        error);
    if (!context) {
        foundation::NSLog("NSOpenGLContext: %s", error.c_str());
        return nullptr;
    }
    return std::shared_ptr<NSOpenGLContext>(
        new NSOpenGLContext(std::move(context), surfaceOpacity));
}

// The value is stored before it is forwarded, so getValues reports what was last set.
// NSOpenGLCPSurfaceOrder is accepted and changes nothing.
void NSOpenGLContext::setValues(const GLint* vals, NSOpenGLContextParameter param) {
    if (vals == nullptr) {
        return;
    }
    switch (param) {
    case NSOpenGLCPSwapInterval:
        swapInterval_ = *vals;
        context_->setSwapInterval(*vals);
        break;
    case NSOpenGLCPSurfaceOpacity:
        surfaceOpacity_ = *vals;
        context_->setSurfaceOpaque(*vals != 0);
        break;
    case NSOpenGLCPSurfaceOrder:
        break;
    }
}

// Answers from the stored fields and returns false for NSOpenGLCPSurfaceOrder, leaving vals
// untouched in that case.
bool NSOpenGLContext::getValues(GLint* vals, NSOpenGLContextParameter param) const {
    if (vals == nullptr) {
        return false;
    }
    switch (param) {
    case NSOpenGLCPSwapInterval:
        *vals = swapInterval_;
        return true;
    case NSOpenGLCPSurfaceOpacity:
        *vals = surfaceOpacity_;
        return true;
    case NSOpenGLCPSurfaceOrder:
        break;
    }
    return false;
}

void NSOpenGLContext::setView(const std::shared_ptr<NSView>& view) {
    // The view is held weakly, so the context does not keep it alive; view() returns null once the
    // view is gone.
    view_ = view;
    context_->setView(view);
}

std::shared_ptr<NSView> NSOpenGLContext::view() const {
    return view_.lock();
}

void NSOpenGLContext::update() {
    context_->update();
}

bool NSOpenGLContext::flushBuffer() {
    return context_->flushBuffer();
}

gl::CGLContextObj NSOpenGLContext::CGLContextObj() const {
    // The pointer stays valid only as long as this NSOpenGLContext owns its platform context.
    return context_.get();
}

} // namespace glimra::appkit
