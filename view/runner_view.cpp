/*
 * Queues the player view's input events through a runtime method, so a registered subclass can
 * replace how they are queued. runtimeClass registers "RunnerView" with
 * enqueueEventImplementation, which forwards to enqueueEvent. Each constructor stores its class's
 * implementation in a shared atomic slot, and every event handler calls queue, which calls
 * whatever the slot holds. enqueueEvent appends under the lock, nextQueuedEvent removes with the
 * lock already held, and both keep holdsEvents_ in step with the queue.
 */
#include "view/runner_view.h"

#include <atomic>

namespace glimra::view {

namespace {

runtime::SEL enqueueEventSelector() {
    // Registered on the first call and cached, so every caller uses the same selector.
    static const runtime::SEL selector = runtime::sel_registerName("enqueueEvent:");
    return selector;
}

// The enqueue slot: "enqueueEvent:" as the class of the latest view made implements it. Written on
// the main thread as a view is made, before it can receive events; read by the event handlers.
std::atomic<runtime::IMP> enqueueSlot{nullptr};

// Adapts the runtime's calling form, receiver and selector first, to the member function; a null
// receiver does nothing.
void enqueueEventImplementation(RunnerView* self, runtime::SEL /*sel*/,
                                const appkit::NSEvent& event) {
    if (self != nullptr) {
        self->enqueueEvent(event);
    }
}

} // namespace

runtime::Class* RunnerView::runtimeClass() {
    // The static initializer runs once even when several threads ask at once, so the class and its
    // method are registered a single time.
    static runtime::Class* const cls = [] {
        runtime::Class* registered = runtime::objc_registerClass("RunnerView");
        runtime::class_addMethod(registered, enqueueEventSelector(),
                                 runtime::makeImplementation(&enqueueEventImplementation));
        return registered;
    }();
    return cls;
}

RunnerView::RunnerView(const appkit::NSRect& frame, runtime::Class* cls)
    : NSView(frame)
    , RuntimeObject(cls != nullptr ? cls : runtimeClass()) {
    // Looks up through the object's actual class, so a subclass's "enqueueEvent:" is found; each
    // new view overwrites the slot.
    enqueueSlot.store(runtime::method_getImplementation(
        runtime::class_getInstanceMethod(runtime::object_getClass(this), enqueueEventSelector())));
}

void RunnerView::enqueueEvent(const appkit::NSEvent& event) {
    std::lock_guard guard(lock_);
    eventQueue.push_back(event);
    // Set while still holding the lock; this release store pairs with the acquire load in
    // holdsEvents.
    holdsEvents_.store(true, std::memory_order_release);
}

std::optional<appkit::NSEvent> RunnerView::nextQueuedEvent() {
    if (eventQueue.empty()) {
        return std::nullopt;
    }
    std::optional<appkit::NSEvent> event(std::move(eventQueue.front()));
    eventQueue.pop_front();
    // Cleared only when this removal emptied the queue.
    holdsEvents_.store(!eventQueue.empty(), std::memory_order_release);
    return event;
}

bool RunnerView::acceptsFirstMouse(const appkit::NSEvent* /*event*/) {
    return true;
}

void RunnerView::queue(const appkit::NSEvent& event) {
    // Goes through the slot rather than calling enqueueEvent, so the latest view's class decides
    // how this view queues the event.
    runtime::callImplementation<EnqueueEventSignature>(enqueueSlot.load(), this,
                                                       enqueueEventSelector(), event);
}

void RunnerView::keyDown(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::keyUp(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::flagsChanged(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::mouseDown(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::mouseUp(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::mouseDragged(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::rightMouseDown(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::rightMouseUp(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::rightMouseDragged(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::otherMouseDown(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::otherMouseUp(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::otherMouseDragged(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::scrollWheel(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::tabletPoint(const appkit::NSEvent& event) {
    queue(event);
}
void RunnerView::tabletProximity(const appkit::NSEvent& event) {
    queue(event);
}

} // namespace glimra::view
