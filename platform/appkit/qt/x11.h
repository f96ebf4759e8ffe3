#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// The X11 questions and requests Qt has no API for, spoken through xcb.
//
// X11Connection is a connection of the backend's own, separate from Qt's, so it can wait for the
// window manager's answers without taking events away from Qt's event reader. X11Window acts on
// one of Qt's windows through Qt's own connection, so its requests reach the server after Qt's
// requests for the same window.

struct xcb_connection_t;

namespace glimra::appkit::qt {

// The borders a window manager adds around a window's content, in X pixels.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    friend bool operator==(const FrameExtents&, const FrameExtents&) = default;
};

// A window's place on the root window and its size, in X pixels.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Reads the four cardinals of a _NET_FRAME_EXTENTS property (left, right, top, bottom); nullopt
// unless there are exactly four, each below 4096 (a frame no window manager draws).
std::optional<FrameExtents> frameExtentsFromProperty(std::span<const std::uint32_t> values);

// A pixel value of a TrueColor visual for a colour with components in 0..1 (values outside are
// held at the limits, NaN reads 0). A visual of depth 32 carries premultiplied alpha in the top
// byte; other depths ignore alpha.
std::uint32_t pixelForColor(double red, double green, double blue, double alpha, int depth);

class X11Connection {
public:
    // Connects to the display (the DISPLAY variable when displayName is null or empty); null,
    // with the reason in error, when the server cannot be reached.
    static std::unique_ptr<X11Connection> open(const char* displayName, std::string& error);
    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    // Whether an EWMH window manager runs: the root window names a supporting window that names
    // itself back.
    bool hasWindowManager();

    // The extents the window manager gives a normal window with a title bar, asked before any
    // window is mapped (the EWMH _NET_REQUEST_FRAME_EXTENTS request). Zero extents without a
    // window manager; nullopt when the window manager does not answer within timeout. It reads
    // the connection's events: asked before the pointer is first read (pointer()).
    std::optional<FrameExtents> requestFrameExtents(std::chrono::milliseconds timeout);

    // The pointer's position on the root window in X pixels; nullopt when the connection broke.
    // Any thread.
    //
    // Asking the server is a round trip, so the position is kept between calls. The server tells
    // this connection whenever a pointing device moves (XInput 2.2 raw motion on the root window,
    // XTEST's devices among them): then the server is asked at once. Nothing reports a program
    // warping the pointer (XWarpPointer, as `xdotool mousemove` does), so each call also leaves a
    // question whose answer the next call reads, when it comes within 34 ms (two refreshes at
    // 60 Hz; a later call asks afresh): a warp outside the application's windows shows one call
    // late (over them, their events tell; see pointerCrossed). A server without XInput 2.2 is
    // asked on every call.
    std::optional<std::pair<int, int>> pointer();
    // The connection the questions pointer() leaves for the next call go on (null: this one).
    // On the application's own connection a question is not sent at once: it leaves with the
    // application's next requests (a frame's swap of buffers), which wakes the server anyway.
    // The connection must outlive this object, or be replaced first.
    void sendQuestionsWith(xcb_connection_t* connection);
    // Whether pointer() learns of movements from the server's events (false: it asks every time,
    // or it has not been called yet).
    bool tracksPointer();
    // The pointer may have moved without a device moving it (the screens changed, or one of the
    // application's windows saw it move after a warp): the next pointer() asks. Any thread.
    void pointerMayHaveMoved();
    // The pointer went into one of the application's windows, or out of it (or another client
    // grabbed it). While it is over one, that window's motion events report warps too
    // (pointerMayHaveMoved), and pointer() leaves no question for the next call. Any thread.
    void pointerCrossed(bool overOwnWindow);

    // Whether the window manager lists an EWMH hint (an atom such as "_NET_WM_STATE_ABOVE") in the
    // root window's _NET_SUPPORTED. False without a window manager.
    bool windowManagerSupports(std::string_view hint);

    // Whether a compositing manager runs: one owns the screen's _NET_WM_CM_Sn selection.
    bool compositorRuns();

    // The ICC profile the desktop publishes for the first screen (the root window's _ICC_PROFILE,
    // X Color Management); nullopt when there is none.
    std::optional<std::vector<std::uint8_t>> iccProfile();

private:
    X11Connection(xcb_connection_t* connection, int screenNumber, std::uint32_t root);
    std::uint32_t atom(std::string_view name);
    std::optional<std::uint32_t> windowProperty(std::uint32_t window, std::uint32_t property);
    // With mutex_ held, all of them.
    // Whether the server reports pointer motion (XInput 2.2): asked, and raw motion selected on
    // the root window, the first time.
    bool canTrackPointer();
    // pointer() once the lock is held.
    std::optional<std::pair<int, int>> pointerWithLock();
    // Notes what an event of this connection says of the pointer. Any thread.
    void noteEvent(const void* event);

    std::mutex mutex_;
    xcb_connection_t* connection_;
    int screenNumber_;
    std::uint32_t root_;
    std::map<std::string, std::uint32_t, std::less<>> atoms_;

    // Pointer tracking (with mutex_ held, but for the atomics). Once tracking, a thread of its own
    // reads this connection's events.
    std::optional<bool> tracking_; // unknown until pointer() is first called
    std::uint8_t inputOpcode_ = 0; // XInput's major opcode; set before the reader starts
    std::thread eventReader_;
    std::atomic<bool> pointerMoved_{true};
    std::atomic<bool> pointerOverOwnWindow_{false};
    // pointer_ as the lock-free path reads it: valid while settled (tracking, no question left
    // for the next call), packed as x in the high and y in the low 32 bits.
    std::atomic<bool> pointerSettled_{false};
    std::atomic<std::uint64_t> settledPointer_{0};
    std::optional<std::pair<int, int>> pointer_;
    xcb_connection_t* questions_;              // where the question for the next call goes
    std::optional<unsigned int> pendingQuery_; // the sequence of that question
    std::chrono::steady_clock::time_point pendingQuerySent_;
};

// Requests on one of Qt's windows through Qt's connection. Main thread. Every request is flushed
// at once; errors (a window destroyed meanwhile) are left to Qt's error handling, which logs them.
class X11Window {
public:
    X11Window(xcb_connection_t* connection, std::uint32_t window)
        : connection_(connection)
        , window_(window) {}

    std::uint32_t id() const { return window_; }

    // Sets a property of type CARDINAL, format 32.
    void setCardinals(std::string_view property, std::span<const std::uint32_t> values);
    void deleteProperty(std::string_view property);
    // The colour the server fills exposed parts of the window with before the program draws; with
    // repaint, the window is filled with it now.
    void setBackgroundPixel(std::uint32_t pixel, bool repaint);
    // The window's depth (24 for an opaque TrueColor visual, 32 with alpha); 0 when unknown.
    int depth();
    // Where the window is on the root window, and its size, in X pixels, as the server has it
    // now; nullopt when the window is gone.
    std::optional<PixelRect> placement();
    // The window's ancestor that is a child of the root window: the window manager's frame around
    // it once it has reparented it, else the window itself. 0 when the window is gone.
    std::uint32_t topLevel();

private:
    std::uint32_t atom(std::string_view name);

    xcb_connection_t* connection_;
    std::uint32_t window_;
};

} // namespace glimra::appkit::qt
