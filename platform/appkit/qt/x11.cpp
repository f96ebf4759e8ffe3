/*
 * Implements the X11 queries and requests that Qt offers no API for, through xcb. An X11Connection
 * owns a separate connection that answers questions about the window manager, the compositor, the
 * ICC profile and the pointer; an X11Window sends requests on one of Qt's windows over Qt's
 * connection. pointer() first tries a lock-free read of the last settled position. Otherwise it
 * takes mutex_ and calls pointerWithLock, which on its first run sets up XInput raw motion and
 * starts a reader thread whose noteEvent raises pointerMoved_. It then reads the answer left by
 * the previous call, asks again if the pointer moved, and leaves a new question.
 * requestFrameExtents reads the connection's events itself, so it has to run before that reader
 * thread exists.
 */
#include "platform/appkit/qt/x11.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

namespace glimra::appkit::qt {

namespace {

// Frees what xcb hands back with malloc.
struct FreeDeleter {
    // xcb hands back replies and events allocated with malloc, so XcbReply frees them with
    // std::free on every return path.
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T> using XcbReply = std::unique_ptr<T, FreeDeleter>;

// frameExtentsFromProperty rejects any extent at or above this value.
constexpr std::uint32_t kLargestExtent = 4096;
// The longest property value read, in 32-bit units: an ICC profile may be large, but not this.
constexpr std::uint32_t kLongestProperty = 16 * 1024 * 1024;
// The most hints a window manager's _NET_SUPPORTED is read for (window managers list about 100).
constexpr std::uint32_t kLongestSupportedList = 4096;
// The oldest answer about the pointer's place that is taken for where it is now: two refreshes
// of a 60 Hz display, so a caller that asks every refresh never waits for a round trip while the
// pointer rests.
constexpr std::chrono::milliseconds kLongestAnswerAge{34};

std::uint32_t internAtom(xcb_connection_t* connection, std::string_view name) {
    // only_if_exists is 0, so the server creates the atom if it does not exist yet.
    const XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    // XCB_ATOM_NONE stands for a failed lookup; callers test for it before they use the atom.
    return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

// The value of a property as 32-bit items; nullopt when it is missing or of another format.
std::optional<std::vector<std::uint32_t>> cardinals(xcb_connection_t* connection,
                                                    std::uint32_t window, std::uint32_t property,
                                                    std::uint32_t type) {
    // At most 64 items are read, starting at offset 0; a longer value is cut to its first 64 items
    // because bytes_after is not checked.
    const XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 64), nullptr));
    // When the stored type differs from the one asked for, the server returns the actual type and
    // no data, so the type check turns that case into nullopt.
    if (!reply || reply->format != 32 || reply->type != type) {
        return std::nullopt;
    }
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by 4 gives the number of 32-bit items.
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return std::vector<std::uint32_t>(data, data + count);
}

std::uint8_t channel(double value, double alpha) {
    // Written as a negated comparison so that both negatives and NaN give 0.
    if (!(value > 0)) {
        return 0;
    }
    // Example: value 0.5 with alpha 0.5 gives lround(0.25 * 255 = 63.75) = 64.
    return static_cast<std::uint8_t>(std::lround(std::min(value, 1.0) * alpha * 255.0));
}

} // namespace

std::optional<FrameExtents> frameExtentsFromProperty(std::span<const std::uint32_t> values) {
    if (values.size() != 4 ||
        std::ranges::any_of(values, [](std::uint32_t value) { return value >= kLargestExtent; })) {
        return std::nullopt;
    }
    return FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]),
                        static_cast<int>(values[2]), static_cast<int>(values[3])};
}

std::uint32_t pixelForColor(double red, double green, double blue, double alpha, int depth) {
    const bool withAlpha = depth == 32;
    // At depths other than 32, a is 1, so the components are never premultiplied.
    const double a = withAlpha ? (alpha > 0 ? std::min(alpha, 1.0) : 0.0) : 1.0;
    std::uint32_t pixel = std::uint32_t{channel(red, a)} << 16 |
                          std::uint32_t{channel(green, a)} << 8 | std::uint32_t{channel(blue, a)};
    if (withAlpha) {
        // The alpha byte goes through the same rounding as the components. Example: depth 32, red
        // 1 and alpha 0.5 give 128 for both red and alpha, which is 0x80800000.
        pixel |= std::uint32_t{channel(1.0, a)} << 24;
    }
    return pixel;
}

// ---- The backend's own connection ---------------------------------------------------------------

std::unique_ptr<X11Connection> X11Connection::open(const char* displayName, std::string& error) {
    // xcb_connect stores the screen number that the display name selects here.
    int screenNumber = 0;
    // An empty name is passed as null so that xcb falls back to DISPLAY.
    xcb_connection_t* connection = xcb_connect(
        displayName != nullptr && *displayName != '\0' ? displayName : nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) != 0) {
        // xcb_connect returns a connection object even when it fails, and that object still has to
        // be released with xcb_disconnect.
        xcb_disconnect(connection);
        const char* shown =
            displayName != nullptr && *displayName != '\0' ? displayName : std::getenv("DISPLAY");
        error = shown != nullptr && *shown != '\0'
                    ? "cannot connect to the X display \"" + std::string(shown) + "\""
                    : std::string("no X display is named (DISPLAY is not set)");
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Walks the screen list up to screenNumber. A display with fewer screens leaves rem at 0,
    // which the check below reports.
    for (int index = 0; index < screenNumber && screens.rem > 0; ++index) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0 || screens.data == nullptr) {
        xcb_disconnect(connection);
        error = "the X display has no screen " + std::to_string(screenNumber);
        return nullptr;
    }
    // Whether XInput is there is asked now and read when the pointer is first wanted.
    xcb_prefetch_extension_data(connection, &xcb_input_id);
    // The constructor is private, so the object is built with new instead of make_unique.
    return std::unique_ptr<X11Connection>(
        new X11Connection(connection, screenNumber, screens.data->root));
}

// questions_ starts as this object's own connection, the same state that
// sendQuestionsWith(nullptr) sets.
X11Connection::X11Connection(xcb_connection_t* connection, int screenNumber, std::uint32_t root)
    : connection_(connection)
    , screenNumber_(screenNumber)
    , root_(root)
    , questions_(connection) {}

X11Connection::~X11Connection() {
    // The reader thread only exists once canTrackPointer has started it.
    if (eventReader_.joinable()) {
        // The reader's wait ends with the connection.
        ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
        eventReader_.join();
    }
    xcb_disconnect(connection_);
}

std::uint32_t X11Connection::atom(std::string_view name) {
    // The cache is read with mutex_ held by the caller. NONE is never stored, so a failed lookup
    // is tried again on the next call.
    if (const auto found = atoms_.find(name); found != atoms_.end()) {
        return found->second;
    }
    const std::uint32_t value = internAtom(connection_, name);
    if (value != XCB_ATOM_NONE) {
        atoms_.emplace(std::string(name), value);
    }
    return value;
}

std::optional<std::uint32_t> X11Connection::windowProperty(std::uint32_t window,
                                                           std::uint32_t property) {
    // Exactly one WINDOW item is required; no items, or more than one, gives nullopt.
    const auto values = cardinals(connection_, window, property, XCB_ATOM_WINDOW);
    if (!values || values->size() != 1) {
        return std::nullopt;
    }
    return values->front();
}

bool X11Connection::hasWindowManager() {
    std::lock_guard lock(mutex_);
    const std::uint32_t check = atom("_NET_SUPPORTING_WM_CHECK");
    const auto supporting = windowProperty(root_, check);
    // Both lookups must name the same window. A property left pointing at a window that no longer
    // exists gets no reply, and that counts as no window manager.
    return supporting && windowProperty(*supporting, check) == supporting;
}

std::optional<FrameExtents> X11Connection::requestFrameExtents(std::chrono::milliseconds timeout) {
    // hasWindowManager takes mutex_ itself, so it runs before the lock below; std::mutex is not
    // recursive.
    if (!hasWindowManager()) {
        return FrameExtents{};
    }
    std::lock_guard lock(mutex_);
    const std::uint32_t extentsAtom = atom("_NET_FRAME_EXTENTS");
    const std::uint32_t requestAtom = atom("_NET_REQUEST_FRAME_EXTENTS");
    const std::uint32_t typeAtom = atom("_NET_WM_WINDOW_TYPE");
    const std::uint32_t normalAtom = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    // Only the request and extents atoms are required; an empty window type does not stop the
    // request.
    if (requestAtom == XCB_ATOM_NONE || extentsAtom == XCB_ATOM_NONE) {
        return std::nullopt;
    }

    // An unmapped normal window that stands for the windows to come.
    const std::uint32_t window = xcb_generate_id(connection_);
    // Selecting property changes makes the window manager's write of _NET_FRAME_EXTENTS arrive
    // here as a PropertyNotify.
    const std::uint32_t eventMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &eventMask);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, typeAtom, XCB_ATOM_ATOM, 32, 1,
                        &normalAtom);

    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = requestAtom;
    // The request goes to the root window with the substructure masks, the way EWMH clients send
    // messages to the window manager.
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&request));
    xcb_flush(connection_);

    std::optional<FrameExtents> extents;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The loop ends on an answer, on a connection error, or when the deadline passes.
    while (!extents && xcb_connection_has_error(connection_) == 0) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection_);
        if (event == nullptr) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // The remaining time is truncated to whole milliseconds, so a remainder below 1 ms
            // ends the wait.
            if (left.count() <= 0) {
                break;
            }
            pollfd descriptor{xcb_get_file_descriptor(connection_), POLLIN, 0};
            ::poll(&descriptor, 1, static_cast<int>(left.count()));
            continue;
        }
        const XcbReply<xcb_generic_event_t> owned(event);
        // The 0x7f mask clears the sent-event bit. Other events go to noteEvent so that, once
        // tracking is set up, any raw motion read here is still noted.
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) {
            noteEvent(event);
            continue;
        }
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        // Only a new value counts; a deletion of the property is ignored.
        if (change->window == window && change->atom == extentsAtom &&
            change->state == XCB_PROPERTY_NEW_VALUE) {
            if (const auto values =
                    cardinals(connection_, window, extentsAtom, XCB_ATOM_CARDINAL)) {
                // An invalid value leaves extents empty, and the loop keeps waiting until the
                // deadline.
                extents = frameExtentsFromProperty(*values);
            }
        }
    }
    // The probe window is destroyed on every path, timeout included.
    xcb_destroy_window(connection_, window);
    xcb_flush(connection_);
    return extents;
}

bool X11Connection::windowManagerSupports(std::string_view hint) {
    std::lock_guard lock(mutex_);
    const std::uint32_t wanted = atom(hint);
    if (wanted == XCB_ATOM_NONE) {
        return false;
    }
    // Up to kLongestSupportedList atoms are read; a hint listed after that point reads as
    // unsupported.
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, root_, atom("_NET_SUPPORTED"),
                                                XCB_ATOM_ATOM, 0, kLongestSupportedList),
                               nullptr));
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_ATOM) {
        return false;
    }
    const auto* atoms = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    const auto count = static_cast<std::size_t>(xcb_get_property_value_length(reply.get())) / 4;
    return std::find(atoms, atoms + count, wanted) != atoms + count;
}

bool X11Connection::compositorRuns() {
    std::lock_guard lock(mutex_);
    // The selection name depends on the screen; screen 0 gives "_NET_WM_CM_S0".
    const std::uint32_t selection = atom("_NET_WM_CM_S" + std::to_string(screenNumber_));
    if (selection == XCB_ATOM_NONE) {
        return false;
    }
    const XcbReply<xcb_get_selection_owner_reply_t> reply(xcb_get_selection_owner_reply(
        connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    return reply && reply->owner != XCB_NONE;
}

namespace {

std::optional<std::pair<int, int>> positionOf(const xcb_query_pointer_reply_t* reply) {
    if (reply == nullptr) {
        return std::nullopt;
    }
    return std::pair<int, int>{reply->root_x, reply->root_y};
}

} // namespace

bool X11Connection::canTrackPointer() {
    // Runs with mutex_ held. The answer is decided once and then kept, false included.
    if (!tracking_) {
        // This extension data was prefetched in open().
        const xcb_query_extension_reply_t* input =
            xcb_get_extension_data(connection_, &xcb_input_id);
        bool usable = false;
        if (input != nullptr && input->present != 0) {
            // Raw events reach every client that selects them, whoever grabs the device, from 2.1
            // on; asked for 2.2, the server answers with what it has up to that.
            const XcbReply<xcb_input_xi_query_version_reply_t> version(
                xcb_input_xi_query_version_reply(
                    connection_, xcb_input_xi_query_version(connection_, 2, 2), nullptr));
            // Example: a server that answers 2.1 leaves usable false, and every pointer() call
            // becomes a round trip.
            usable = version && std::pair(version->major_version, version->minor_version) >=
                                    std::pair<std::uint16_t, std::uint16_t>(2, 2);
            // Stored before the reader starts, so noteEvent can read it without the lock.
            inputOpcode_ = input->major_opcode;
        }
        if (usable) {
            // The master pointers: one event a movement, whichever device made it.
            struct {
                // The layout is an xcb_input_event_mask_t header followed by mask_len (here 1)
                // 32-bit mask words, which is what xi_select_events expects.
                xcb_input_event_mask_t head;
                std::uint32_t mask;
            } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
            // The checked request plus xcb_request_check is a round trip, so a refusal by the
            // server shows up as an error.
            const XcbReply<xcb_generic_error_t> error(xcb_request_check(
                connection_,
                xcb_input_xi_select_events_checked(connection_, root_, 1, &selection.head)));
            usable = !error;
        }
        tracking_ = usable;
        if (usable) {
            // From now on the connection's events are the reader's: raw motion comes whenever a
            // device moves, whether or not anyone asks for the pointer.
            eventReader_ = std::thread([this] {
                pthread_setname_np(pthread_self(), "X11 pointer");
                // Returns null when the connection breaks or the destructor shuts the socket down.
                while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
                    const XcbReply<xcb_generic_event_t> owned(event);
                    noteEvent(event);
                }
                // The connection broke: nothing reports moves any more.
                pointerSettled_ = false;
            });
        }
    }
    return *tracking_;
}

bool X11Connection::tracksPointer() {
    std::lock_guard lock(mutex_);
    return tracking_.value_or(false);
}

void X11Connection::noteEvent(const void* event) {
    const auto* generic = static_cast<const xcb_ge_generic_event_t*>(event);
    // XInput 2 events arrive as GenericEvent carrying the extension's opcode. An opcode of 0 means
    // tracking was never set up.
    if ((generic->response_type & 0x7f) == XCB_GE_GENERIC && inputOpcode_ != 0 &&
        generic->extension == inputOpcode_ && generic->event_type == XCB_INPUT_RAW_MOTION) {
        pointerMoved_ = true;
    }
}

void X11Connection::pointerMayHaveMoved() {
    pointerMoved_ = true;
}

void X11Connection::pointerCrossed(bool overOwnWindow) {
    pointerOverOwnWindow_ = overOwnWindow;
    pointerMoved_ = true;
}

void X11Connection::sendQuestionsWith(xcb_connection_t* connection) {
    std::lock_guard lock(mutex_);
    // Stops the lock-free path from reading a position the old connection settled.
    pointerSettled_ = false;
    if (pendingQuery_) {
        // The pending sequence number belongs to the old connection, so its reply is discarded
        // there before the switch.
        xcb_discard_reply(questions_, *pendingQuery_);
        pendingQuery_.reset();
    }
    questions_ = connection != nullptr ? connection : connection_;
}

std::optional<std::pair<int, int>> X11Connection::pointer() {
    // The common case of a frame: the pointer rests over one of the application's windows, whose
    // events would have said if anything moved it. The position kept is the answer, read without
    // the lock or the connections (a frame must touch as little memory as it can).
    if (pointerOverOwnWindow_.load() && !pointerMoved_.load() && pointerSettled_.load()) {
        // Example: x = -1, y = 5 packs to 0xffffffff00000005, and the int32 casts give back -1 and
        // 5.
        const std::uint64_t packed = settledPointer_.load();
        return std::pair<int, int>{static_cast<std::int32_t>(packed >> 32),
                                   static_cast<std::int32_t>(packed & 0xffff'ffffU)};
    }
    std::lock_guard lock(mutex_);
    auto position = pointerWithLock();
    // pointerWithLock leaves a question whenever the pointer is outside the application's windows,
    // so a position settles only while it is over them and being tracked.
    const bool settled = position && tracking_.value_or(false) && !pendingQuery_;
    if (settled) {
        settledPointer_ = (std::uint64_t{static_cast<std::uint32_t>(position->first)} << 32) |
                          std::uint64_t{static_cast<std::uint32_t>(position->second)};
    }
    pointerSettled_ = settled;
    return position;
}

std::optional<std::pair<int, int>> X11Connection::pointerWithLock() {
    // A broken connection on either side gives nullopt.
    if (xcb_connection_has_error(connection_) != 0 || xcb_connection_has_error(questions_) != 0) {
        return std::nullopt;
    }
    // Without XInput 2.2 the server is asked on every call.
    if (!canTrackPointer()) {
        const XcbReply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
        return positionOf(reply.get());
    }
    const auto now = std::chrono::steady_clock::now();
    if (pendingQuery_ && pointerOverOwnWindow_.load()) {
        // The application's windows see every move over them, warps too: no question needed.
        xcb_discard_reply(questions_, *pendingQuery_);
        pendingQuery_.reset();
    }
    if (pendingQuery_) {
        // The question the previous call sent: it catches a warp.
        void* answer = nullptr;
        xcb_generic_error_t* error = nullptr;
        // Nonzero once a reply or an error has arrived. On an error answer is null, positionOf
        // gives nullopt, and the last position is kept.
        if (xcb_poll_for_reply(questions_, *pendingQuery_, &answer, &error) != 0) {
            pendingQuery_.reset();
            const XcbReply<xcb_query_pointer_reply_t> reply(
                static_cast<xcb_query_pointer_reply_t*>(answer));
            const XcbReply<xcb_generic_error_t> failed(error);
            if (const auto position = positionOf(reply.get())) {
                pointer_ = position;
            }
        } else if (now - pendingQuerySent_ > kLongestAnswerAge) {
            // Not answered in time, or never sent on: asked again below.
            xcb_discard_reply(questions_, *pendingQuery_);
            pendingQuery_.reset();
            pointerMoved_ = true;
        } else {
            // Still on its way: it goes now if nothing took it along yet.
            xcb_flush(questions_);
        }
    }
    // exchange clears the flag in one step, so a move that the reader notes after this point is
    // kept for the next call.
    if (pointerMoved_.exchange(false) || !pointer_) {
        // The synchronous answer below is newer than any question still on its way.
        if (pendingQuery_) {
            xcb_discard_reply(questions_, *pendingQuery_);
            pendingQuery_.reset();
        }
        // Asked on this object's own connection, not on questions_, so the answer comes back here.
        const XcbReply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
        const auto position = positionOf(reply.get());
        // On failure pointer_ keeps its previous value.
        if (!position) {
            return std::nullopt;
        }
        pointer_ = position;
    }
    if (!pendingQuery_ && !pointerOverOwnWindow_.load()) {
        // Not flushed: it leaves with the next requests of the connection it is made on, the
        // frame's swap of buffers when that is the application's own.
        pendingQuery_ = xcb_query_pointer(questions_, root_).sequence;
        pendingQuerySent_ = now;
        if (questions_ == connection_) {
            xcb_flush(connection_);
        }
    }
    return pointer_;
}

std::optional<std::vector<std::uint8_t>> X11Connection::iccProfile() {
    std::lock_guard lock(mutex_);
    const std::uint32_t profileAtom = atom("_ICC_PROFILE");
    if (profileAtom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // Up to kLongestProperty 32-bit units, 64 MiB, is read. A larger profile leaves bytes_after
    // nonzero and is rejected rather than cut short.
    const XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, root_, profileAtom,
                                                XCB_ATOM_CARDINAL, 0, kLongestProperty),
                               nullptr));
    // An ICC profile is a byte string, so format 8 is required.
    if (!reply || reply->format != 8 || reply->bytes_after != 0) {
        return std::nullopt;
    }
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    const auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
    if (length == 0) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(data, data + length);
}

// ---- Requests on Qt's windows -------------------------------------------------------------------

std::uint32_t X11Window::atom(std::string_view name) {
    // Atoms are the server's, so one table serves every window; only the main thread comes here.
    static std::map<std::string, std::uint32_t, std::less<>> atoms;
    // This cache is shared by all X11Window objects. NONE is never stored, so a failed name is
    // asked again.
    if (const auto found = atoms.find(name); found != atoms.end()) {
        return found->second;
    }
    const std::uint32_t value = internAtom(connection_, name);
    if (value != XCB_ATOM_NONE) {
        atoms.emplace(std::string(name), value);
    }
    return value;
}

void X11Window::setCardinals(std::string_view property, std::span<const std::uint32_t> values) {
    const std::uint32_t name = atom(property);
    if (name == XCB_ATOM_NONE) {
        return;
    }
    // An empty span replaces the value with an empty one.
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, name, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    xcb_flush(connection_);
}

void X11Window::deleteProperty(std::string_view property) {
    const std::uint32_t name = atom(property);
    if (name == XCB_ATOM_NONE) {
        return;
    }
    xcb_delete_property(connection_, window_, name);
    xcb_flush(connection_);
}

void X11Window::setBackgroundPixel(std::uint32_t pixel, bool repaint) {
    // The pixel is passed as the value list for XCB_CW_BACK_PIXEL.
    xcb_change_window_attributes(connection_, window_, XCB_CW_BACK_PIXEL, &pixel);
    if (repaint) {
        // A width and height of 0 extend the cleared area to the window's edges. Exposures is 0,
        // so no Expose events follow.
        xcb_clear_area(connection_, 0, window_, 0, 0, 0, 0);
    }
    xcb_flush(connection_);
}

std::uint32_t X11Window::topLevel() {
    std::uint32_t window = window_;
    // Window managers nest a window a few levels deep at most; the bound keeps a broken tree from
    // holding the main thread.
    for (int depth = 0; depth < 16; ++depth) {
        // Example: client C inside frame F, where F is a child of root. C's parent is F, which is
        // not root, so the walk moves to F; F's parent is root, so F is returned.
        const XcbReply<xcb_query_tree_reply_t> reply(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!reply) {
            // A failed query, for instance after the window was destroyed, gives 0.
            return 0;
        }
        if (reply->parent == reply->root || reply->parent == XCB_NONE) {
            return window;
        }
        window = reply->parent;
    }
    // A tree still not at the root after 16 levels gives the window itself.
    return window_;
}

std::optional<PixelRect> X11Window::placement() {
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr));
    if (!geometry) {
        return std::nullopt;
    }
    // The geometry's x and y are relative to the parent, so the origin is translated to root
    // coordinates. The size comes from the geometry and excludes the border.
    const XcbReply<xcb_translate_coordinates_reply_t> onRoot(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, window_, geometry->root, 0, 0),
        nullptr));
    if (!onRoot) {
        return std::nullopt;
    }
    return PixelRect{onRoot->dst_x, onRoot->dst_y, geometry->width, geometry->height};
}

int X11Window::depth() {
    const XcbReply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr));
    return reply ? reply->depth : 0;
}

} // namespace glimra::appkit::qt
