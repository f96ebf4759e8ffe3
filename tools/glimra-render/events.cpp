/*
 * Turns the command line's event requests into synthetic platform events and hands them out one
 * per frame. The constructor stably sorts the requests by time, expands keys and clicks into their
 * two phases, and stores with each event the pointer position in force after it. next moves what
 * is due into queued_ and delivers its front. Since a frame takes one event at most, events due
 * together spill into later frames.
 */
#include "tools/glimra-render/events.h"

#include <algorithm>
#include <string_view>

namespace glimra::render_tool {
namespace {

using foundation::NSEvent;
using foundation::NSEventType;
using foundation::NSPoint;

// A named key's virtual key code and the character its events carry (the arrow keys carry the
// platform's private-use characters).
struct NamedKey {
    std::string_view name;
    std::uint16_t keyCode;
    char32_t character;
};

// A key request matching a name here takes its key code and character; any other text is sent as
// its own characters.
constexpr NamedKey namedKeys[] = {
    {"space", 49, U' '},     {"return", 36, U'\r'},   {"tab", 48, U'\t'},
    {"escape", 53, U'\x1b'}, {"delete", 51, U'\x7f'}, {"up", 126, 0xF700},
    {"down", 125, 0xF701},   {"left", 123, 0xF702},   {"right", 124, 0xF703},
};

// Encodes one code point as UTF-8 in up to three bytes, enough for every character in namedKeys:
// 0xF700 gives 0xEF, 0x9C, 0x80.
std::string utf8(char32_t c) {
    std::string text;
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
    return text;
}

} // namespace

EventQueue::EventQueue(const std::vector<EventRequest>& requests, int width, int height,
                       NSPoint pointer)
    : pointer_(pointer) {
    // stable_sort keeps requests of one time in command-line order and leaves waiting_ sorted, as
    // next requires.
    std::vector<EventRequest> ordered = requests;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const EventRequest& a, const EventRequest& b) { return a.time < b.time; });
    for (const EventRequest& request : ordered) {
        NSEvent event;
        event.timestamp = request.time;
        event.locationInWindow = {pointer.x * width, pointer.y * height};
        switch (request.kind) {
        case EventKind::Key: {
            event.characters = request.key;
            for (const NamedKey& key : namedKeys) {
                if (key.name == request.key) {
                    event.keyCode = key.keyCode;
                    event.characters = utf8(key.character);
                }
            }
            event.charactersIgnoringModifiers = event.characters;
            event.type = NSEventType::KeyDown;
            waiting_.push_back({request.time, event, pointer});
            event.type = NSEventType::KeyUp;
            waiting_.push_back({request.time, event, pointer});
            break;
        }
        case EventKind::Click:
        case EventKind::RightClick: {
            const bool left = request.kind == EventKind::Click;
            // The pointer moves in time order, so later keys and scrolls carry this click's
            // position.
            pointer = {request.x, request.y};
            event.locationInWindow = {request.x * width, request.y * height};
            event.buttonNumber = left ? 0 : 1;
            event.clickCount = 1;
            event.type = left ? NSEventType::LeftMouseDown : NSEventType::RightMouseDown;
            waiting_.push_back({request.time, event, pointer});
            event.type = left ? NSEventType::LeftMouseUp : NSEventType::RightMouseUp;
            waiting_.push_back({request.time, event, pointer});
            break;
        }
        case EventKind::Scroll:
            event.type = NSEventType::ScrollWheel;
            event.deltaX = request.x;
            event.deltaY = request.y;
            waiting_.push_back({request.time, event, pointer});
            break;
        }
    }
}

std::optional<NSEvent> EventQueue::next(double frameTime) {
    // A key at 0.5 s schedules a down and an up at 0.5 s; frames at 0.5 s and 0.6 s deliver the
    // down, then the up.
    while (!waiting_.empty() && waiting_.front().time <= frameTime) {
        queued_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    if (queued_.empty()) {
        return std::nullopt;
    }
    Scheduled delivered = std::move(queued_.front());
    queued_.pop_front();
    // The pointer follows delivery, not the due time, so a click queued behind another event moves
    // it only on the frame that receives it.
    pointer_ = delivered.pointer;
    return std::move(delivered.event);
}

} // namespace glimra::render_tool
