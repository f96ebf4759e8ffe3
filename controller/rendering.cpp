#include "composition/protocol.h"
#include "controller/runner_controller.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

namespace glimra::controller {

using appkit::NSRect;
using foundation::Object;
namespace protocol = composition::protocol;

namespace {

bool sameNumber(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Sets key to the value narrowed to a float, keeping the number already there when it is the
// same, so that an input that did not change makes no new object.
void setFloatNumber(foundation::Dictionary& dictionary, std::string_view key, double value) {
    const double narrowed = static_cast<double>(foundation::clampToFloat(value));
    const Object current = dictionary.objectForKey(key);
    if (current.kind() == foundation::Kind::Real && sameNumber(current.doubleValue(), narrowed)) {
        return;
    }
    dictionary.setObject(Object::real(narrowed), key);
}

// An immutable copy of dictionary: the copy made before (held in frozen) while the dictionary
// still holds the same keys, in the same order, with the same objects.
const Object& freeze(const foundation::Dictionary& dictionary, Object& frozen) {
    const foundation::Dictionary* before = frozen.dictionaryValue();
    const bool same = before != nullptr && before->count() == dictionary.count() &&
                      std::equal(before->begin(), before->end(), dictionary.begin(),
                                 [](const auto& a, const auto& b) {
                                     return a.first == b.first && a.second.isSameObject(b.second);
                                 });
    if (!same) {
        frozen = Object::dictionary(dictionary);
    }
    return frozen;
}

// A length in points as a whole number of pixels for the viewport: truncated toward zero.
appkit::GLint viewportLength(double length) {
    return foundation::saturatingInt32(static_cast<double>(foundation::clampToFloat(length)));
}

} // namespace

void RunnerController::renderAtTime(const appkit::CVTimeStamp* timeStamp) {
    PlayerStatistics* const statistics = statistics_.get();
    const std::int64_t began = statistics != nullptr ? PlayerStatistics::now() : 0;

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
    if (runnerView && runnerView->holdsEvents()) {
        std::lock_guard guard(runnerView->lock());
        event = runnerView->nextQueuedEvent();
    }

    const appkit::NSPoint mouse =
        appkit::NSMakePoint(static_cast<double>(mouseX), static_cast<double>(mouseY));
    if (!frameMouse_ || !sameNumber(frameMouse_->x, mouse.x) ||
        !sameNumber(frameMouse_->y, mouse.y)) {
        frameArguments_.setObject(Object::point(mouse), engine::QCRenderer::mouseLocationKey);
        frameMouse_ = mouse;
    }
    if (event) {
        frameArguments_.setObject(Object::event(std::move(*event)), engine::QCRenderer::eventKey);
        frameArgumentsHoldEvent_ = true;
    } else {
        removeFrameEvent();
    }

    if (compositionObeysProtocol) {
        const auto contentView = appWindow ? appWindow->contentView() : nullptr;
        const NSRect content = contentView ? contentView->frame() : appkit::NSZeroRect;
        setFloatNumber(_winDictInput, protocol::windowXPosition, frame.origin.x);
        setFloatNumber(_winDictInput, protocol::windowYPosition, frame.origin.y);
        setFloatNumber(_winDictInput, protocol::windowWidth, content.size.width);
        setFloatNumber(_winDictInput, protocol::windowHeight, content.size.height);
        if (_renderer) {
            _renderer->setValue(freeze(_winDictInput, frozenWinDictInput_),
                                protocol::windowInputPort);
            _renderer->setValue(freeze(_appDictInput, frozenAppDictInput_),
                                protocol::applicationInputPort);
        }
    }

    // A frame that fails to draw is still presented and still hands over its outputs.
    const std::int64_t renderBegan = statistics != nullptr ? PlayerStatistics::now() : 0;
    if (_renderer) {
        _renderer->renderAtTime(relativeTime >= 0 ? relativeTime : 0.0, frameArguments_);
    }
    const std::int64_t rendered = statistics != nullptr ? PlayerStatistics::now() : 0;
    const bool presented = _glContext && _glContext->flushBuffer();
    const std::int64_t flushed = statistics != nullptr ? PlayerStatistics::now() : 0;
    // The event was this frame's alone.
    removeFrameEvent();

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

    if (statistics != nullptr) {
        const std::int64_t ended = PlayerStatistics::now();
        statistics->recordFrame(flushed, timeStamp,
                                {.player = (ended - began) - (flushed - renderBegan),
                                 .render = rendered - renderBegan,
                                 .flush = flushed - rendered},
                                _renderer && presented, notificationFrame_);
    }
}

void RunnerController::removeFrameEvent() {
    if (frameArgumentsHoldEvent_) {
        frameArguments_.removeObjectForKey(engine::QCRenderer::eventKey);
        frameArgumentsHoldEvent_ = false;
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
