#pragma once

#include "platform/appkit/graphics.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// Display links: a thread of our own that calls a function before each refresh of a display.
//
// A desktop X server, real or virtual, does not make buffer swaps wait for the vertical refresh,
// so swaps cannot pace rendering. The link paces itself instead: refresh n of a display with
// refresh rate f happens at host time n / f (host time: the monotonic clock, in nanoseconds), and
// the thread sleeps until each such time, computed afresh from n, never by adding periods, so
// rounding never accumulates into drift. Waking at refresh n, it hands the callback the time
// stamp of refresh n as "now" and of refresh n + 1, the refresh the frame is for, as the output
// time. A callback that overruns skips the refreshes it missed; the link never calls back in a
// burst to catch up.
//
// Time stamps count video time in refreshes: videoTimeScale is the refresh rate in millihertz and
// each refresh adds videoRefreshPeriod = 1000 units, so videoTime / videoTimeScale is the
// refresh's time in seconds, exactly.
//
// CVDisplayLinkStop waits for a callback in flight, so once it returns no callback runs until the
// link is started again; stopping from inside the callback does not wait (it could not finish).
// The callback runs with no lock of the link's held: it may stop, start or query its own link.
//
// An exception escaping the callback ends that frame only: it is logged with its message and the
// link goes on with the next refresh. Frames failing one after another with the same message are
// logged once, and counted in one more line when a frame next goes through.

namespace glimra::appkit {

using CVReturn = std::int32_t;
inline constexpr CVReturn kCVReturnSuccess = 0;
inline constexpr CVReturn kCVReturnError = -6660;
inline constexpr CVReturn kCVReturnInvalidArgument = -6661;
inline constexpr CVReturn kCVReturnInvalidDisplay = -6670;
inline constexpr CVReturn kCVReturnDisplayLinkCallbacksNotSet = -6673;

using CVOptionFlags = std::uint64_t;

enum : std::uint64_t {
    kCVTimeStampVideoTimeValid = 1u << 0,
    kCVTimeStampHostTimeValid = 1u << 1,
    kCVTimeStampVideoRefreshPeriodValid = 1u << 3,
    kCVTimeStampRateScalarValid = 1u << 4,
};

struct CVTimeStamp {
    std::uint32_t version = 0;
    std::int32_t videoTimeScale = 0; // units per second
    std::int64_t videoTime = 0;      // in videoTimeScale units
    std::uint64_t hostTime = 0;      // nanoseconds of the monotonic clock
    double rateScalar = 0;           // actual over nominal refresh rate
    std::int64_t videoRefreshPeriod = 0;
    std::uint64_t flags = 0;
};

class CVDisplayLink;
using CVDisplayLinkRef = CVDisplayLink*;

using CVDisplayLinkOutputCallback = CVReturn (*)(CVDisplayLinkRef displayLink,
                                                 const CVTimeStamp* inNow,
                                                 const CVTimeStamp* inOutputTime,
                                                 CVOptionFlags flagsIn, CVOptionFlags* flagsOut,
                                                 void* displayLinkContext);

// Creates a stopped link for the display at its refresh rate (60 Hz when the display reports
// none), pacing itself on the default host clock (below). kCVReturnInvalidDisplay when no such
// display exists; kCVReturnInvalidArgument for a null out pointer. The link is owned by the caller
// and ended with CVDisplayLinkRelease.
CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID display, CVDisplayLinkRef* out);

// Sets the function called at each refresh and the context handed to it; may be called while the
// link runs (the next refresh uses the new callback).
CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback callback,
                                        void* context);

// Starts the link; kCVReturnDisplayLinkCallbacksNotSet (and the link stays stopped) when it has
// no callback, kCVReturnError when its thread will never call back again (see
// CVDisplayLinkCallbackWillNotReturn). Starting a running link changes nothing.
CVReturn CVDisplayLinkStart(CVDisplayLinkRef link);

// Stops the link and, unless called from inside its callback, waits for a callback in flight.
// Stopping a stopped link changes nothing.
CVReturn CVDisplayLinkStop(CVDisplayLinkRef link);

// false for a null link.
bool CVDisplayLinkIsRunning(CVDisplayLinkRef link);

// The time stamp of the latest refresh at or before now, with now's host time; answered for a
// running or stopped link.
CVReturn CVDisplayLinkGetCurrentTime(CVDisplayLinkRef link, CVTimeStamp* outTime);

// Stops the link (waiting as CVDisplayLinkStop does) and frees it. Called from inside the link's
// own callback, the link is freed as soon as that callback returns.
void CVDisplayLinkRelease(CVDisplayLinkRef link);

// A window has just come on screen: every running link calls back for its next refresh now, not
// at that refresh's time, so the window shows a frame at once rather than up to a refresh later
// (a virtual display has no refresh of its own that the window could wait for). The refresh after
// it comes at its own time. A link in its callback calls back again as soon as the callback
// returns; a stopped link is not affected. Any thread.
void CVDisplayLinkRefreshAllEarly();

// For a thread that is inside a link's callback and will never return from it (it is parked for
// good: NSApplication::terminate parks a thread other than the main one). The link counts the
// callback as ended, so stopping or releasing the link does not wait for it, and calls back no
// more (starting it again answers kCVReturnError). Does nothing on a thread that is not in a link's
// callback.
void CVDisplayLinkCallbackWillNotReturn();

// ---- Pacing clock -------------------------------------------------------------------------------

// The clock a link reads and sleeps on. The default is the monotonic clock; tests give a link a
// clock of their own to step time by hand.
class CVHostClock {
public:
    virtual ~CVHostClock() = default;

    // Host time in nanoseconds; never goes backwards.
    virtual std::int64_t now() = 0;

    // Called with lock held on the link's mutex: waits on wake (releasing lock meanwhile) until
    // now() reaches deadline or wake is notified, and returns with lock held. It may return early;
    // the link checks its state and the time again.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           std::int64_t deadline) = 0;
};

// The monotonic clock (the clock of std::chrono::steady_clock).
std::shared_ptr<CVHostClock> CVHostClockMonotonic();

// The clock that links made for a display pace on: the monotonic clock unless a test replaced it
// (null goes back to the monotonic clock). Links already made keep theirs. Any thread.
void CVDisplayLinkSetDefaultHostClock(std::shared_ptr<CVHostClock> clock);
std::shared_ptr<CVHostClock> CVDisplayLinkDefaultHostClock();

// Creates a stopped link that paces itself at refreshRate (in hertz; 60 when it is not a number
// between 1 and 1000) on the given clock (the monotonic clock when null).
CVReturn CVDisplayLinkCreateWithRefreshRate(double refreshRate, std::shared_ptr<CVHostClock> clock,
                                            CVDisplayLinkRef* out);

} // namespace glimra::appkit
