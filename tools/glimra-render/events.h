#pragma once

#include "platform/foundation/event.h"
#include "platform/foundation/geometry.h"
#include "tools/glimra-render/options.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

// The events of the command line, delivered the way the player delivers input events: each waits
// in a queue from its time on, and every frame takes at most one from the front.

namespace glimra::render_tool {

class EventQueue {
public:
    // The events for a frame of width × height pixels (as many points), with the pointer at first
    // where --mouse put it (0..1 across the frame). A key becomes a key-down and a key-up event, a
    // click a button-down and a button-up event; events of the same time keep their order.
    EventQueue(const std::vector<EventRequest>& requests, int width, int height,
               foundation::NSPoint pointer);

    // The event the frame at this time receives, if any. A button event moves the pointer to
    // where it happened.
    std::optional<foundation::NSEvent> next(double frameTime);

    // The pointer, 0..1 across the frame, after the events delivered so far.
    foundation::NSPoint pointer() const { return pointer_; }

    // Events not delivered yet.
    std::size_t pending() const { return waiting_.size() + queued_.size(); }

private:
    struct Scheduled {
        double time;
        foundation::NSEvent event;
        foundation::NSPoint pointer;
    };
    std::deque<Scheduled> waiting_; // not yet due, by time
    std::deque<Scheduled> queued_;  // due, not yet delivered
    foundation::NSPoint pointer_;
};

} // namespace glimra::render_tool
