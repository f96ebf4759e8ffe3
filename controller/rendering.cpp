#include "composition/protocol.h"
#include "controller/runner_controller.h"

#include <optional>

namespace glimra::controller {

using appkit::NSRect;
using foundation::Object;
namespace protocol = composition::protocol;

namespace {

Object floatNumber(double value) {
    return Object::real(static_cast<double>(foundation::clampToFloat(value)));
}

// A length in points as a whole number of pixels for the viewport: truncated toward zero.
appkit::GLint viewportLength(double length) {
    return foundation::saturatingInt32(static_cast<double>(foundation::clampToFloat(length)));
}

} // namespace

void RunnerController::renderAtTime(const appkit::CVTimeStamp* timeStamp) {
    // The frame's time: the video time, when the stamp has a valid one.
    double frameTime = 0;
    if (timeStamp != nullptr && (timeStamp->flags & appkit::kCVTimeStampVideoTimeValid) != 0 &&
        timeStamp->videoTimeScale > 0) {
        frameTime = static_cast<double>(timeStamp->videoTime) /
                    static_cast<double>(timeStamp->videoTimeScale);
    }
    if (_startTime < 0) {
        _startTime = frameTime;
    }
    const double relativeTime = frameTime - _startTime;

    // The pointer, 0..1 across the whole window from its lower-left corner, title bar included;
    // outside the window it reads below 0 or above 1.
    const NSRect frame = appWindow ? appWindow->frame() : appkit::NSZeroRect;
    const FloatRect window = FloatRect::fromRect(frame);
    const appkit::NSPoint pointer = appkit::NSEvent::mouseLocation();
    const float mouseX = (foundation::clampToFloat(pointer.x) - window.x) / window.width;
    const float mouseY = (foundation::clampToFloat(pointer.y) - window.y) / window.height;

    std::optional<appkit::NSEvent> event;
    if (runnerView) {
        std::lock_guard guard(runnerView->lock());
        event = runnerView->nextQueuedEvent();
    }

    foundation::Dictionary arguments(2);
    arguments.setObject(Object::point(appkit::NSMakePoint(static_cast<double>(mouseX),
                                                          static_cast<double>(mouseY))),
                        engine::QCRenderer::mouseLocationKey);
    if (event) {
        arguments.setObject(Object::event(std::move(*event)), engine::QCRenderer::eventKey);
    }

    if (compositionObeysProtocol) {
        const auto contentView = appWindow ? appWindow->contentView() : nullptr;
        const NSRect content = contentView ? contentView->frame() : appkit::NSZeroRect;
        _winDictInput.setObject(floatNumber(frame.origin.x), protocol::windowXPosition);
        _winDictInput.setObject(floatNumber(frame.origin.y), protocol::windowYPosition);
        _winDictInput.setObject(floatNumber(content.size.width), protocol::windowWidth);
        _winDictInput.setObject(floatNumber(content.size.height), protocol::windowHeight);
        if (_renderer) {
            _renderer->setValue(Object::dictionary(_winDictInput), protocol::windowInputPort);
            _renderer->setValue(Object::dictionary(_appDictInput), protocol::applicationInputPort);
        }
    }

    // A frame that fails to draw is still presented and still hands over its outputs.
    if (_renderer) {
        _renderer->renderAtTime(relativeTime >= 0 ? relativeTime : 0.0, arguments);
    }
    if (_glContext) {
        _glContext->flushBuffer();
    }

    if (compositionObeysProtocol) {
        // The previous pair is let go of after the lock, when this scope ends.
        Object previousWindowOutput;
        Object previousApplicationOutput;
        {
            std::lock_guard guard(lock_);
            previousWindowOutput = std::move(_winDictOutput);
            previousApplicationOutput = std::move(_appDictOutput);
            _winDictOutput =
                _renderer ? _renderer->valueForOutputKey(protocol::windowOutputPort) : Object();
            _appDictOutput = _renderer
                                 ? _renderer->valueForOutputKey(protocol::applicationOutputPort)
                                 : Object();
        }
        appkit::performOnMainThread(
            [controller = weak_from_this()] {
                if (const auto self = controller.lock()) {
                    self->applyUpdates();
                }
            },
            false);
    }
}

void RunnerController::updateRenderView(const foundation::NSNotification& /*notification*/) {
    const bool linkWasRunning = appkit::CVDisplayLinkIsRunning(_displayLink);
    const auto contentView = appWindow ? appWindow->contentView() : nullptr;
    const NSRect content = contentView ? contentView->frame() : appkit::NSZeroRect;
    if (linkWasRunning) {
        appkit::CVDisplayLinkStop(_displayLink);
    }
    if (_glContext) {
        _glContext->update();
    }
    if (cgl_ctx != nullptr) {
        cgl_ctx->viewport(0, 0, viewportLength(content.size.width),
                          viewportLength(content.size.height));
    }
    if (linkWasRunning) {
        appkit::CVDisplayLinkStart(_displayLink);
    }
}

} // namespace glimra::controller
