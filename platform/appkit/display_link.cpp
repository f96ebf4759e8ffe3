#include "platform/appkit/display_link.h"

#include "platform/appkit/entry_boundary.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/log.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <utility>
#include <vector>

namespace glimra::appkit {

namespace {

constexpr std::int64_t kNanosecondsPerSecondTimesThousand =
    1'000'000'000'000; // ns × mHz per refresh
constexpr std::int64_t kVideoUnitsPerRefresh = 1000;
constexpr double kDefaultRefreshRate = 60.0;
constexpr unsigned long kTimerSlackNanoseconds = 1;

class MonotonicClock final : public CVHostClock {
public:
    std::int64_t now() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   std::int64_t deadline) override {
        wake.wait_until(lock,
                        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline)));
    }
};

std::int64_t millihertzFor(double refreshRate) {
    if (!(refreshRate >= 1.0 && refreshRate <= 1000.0)) {
        refreshRate = kDefaultRefreshRate;
    }
    return std::llround(refreshRate * 1000.0);
}

} // namespace

class CVDisplayLink;

namespace {
// The link whose callback the calling thread is running, if any.
thread_local CVDisplayLink* linkInCallback = nullptr;

// Every link that exists, for CVDisplayLinkRefreshAllEarly.
struct LinkRegistry {
    std::mutex mutex;
    std::vector<CVDisplayLink*> links;
};

// Never destroyed: a link released from inside its callback is freed by its own thread, which may
// still be finishing while the process exits.
LinkRegistry& linkRegistry() {
    static auto* registry = new LinkRegistry;
    return *registry;
}
} // namespace

class CVDisplayLink {
public:
    CVDisplayLink(std::int64_t millihertz, std::shared_ptr<CVHostClock> clock)
        : millihertz_(millihertz)
        , clock_(std::move(clock)) {
        LinkRegistry& registry = linkRegistry();
        std::lock_guard lock(registry.mutex);
        registry.links.push_back(this);
    }

    ~CVDisplayLink() {
        {
            LinkRegistry& registry = linkRegistry();
            std::lock_guard lock(registry.mutex);
            std::erase(registry.links, this);
        }
        {
            std::unique_lock lock(mutex_);
            quit_ = true;
            running_ = false;
            wake_.notify_all();
        }
        if (parked_) {
            thread_.detach(); // it never comes back to this link
        } else if (thread_.joinable()) {
            thread_.join();
        }
    }
    CVDisplayLink(const CVDisplayLink&) = delete;
    CVDisplayLink& operator=(const CVDisplayLink&) = delete;

    void setOutputCallback(CVDisplayLinkOutputCallback callback, void* context) {
        std::lock_guard lock(mutex_);
        callback_ = callback;
        context_ = context;
    }

    CVReturn start() {
        std::lock_guard lock(mutex_);
        if (callback_ == nullptr) {
            return kCVReturnDisplayLinkCallbacksNotSet;
        }
        if (parked_) {
            return kCVReturnError;
        }
        if (running_) {
            return kCVReturnSuccess;
        }
        running_ = true;
        ++generation_;
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
        wake_.notify_all();
        return kCVReturnSuccess;
    }

    CVReturn stop() {
        std::unique_lock lock(mutex_);
        running_ = false;
        early_ = false;
        ++generation_;
        wake_.notify_all();
        if (callbackThread_ != std::this_thread::get_id()) {
            idle_.wait(lock, [this] { return !inCallback_; });
        }
        return kCVReturnSuccess;
    }

    bool isRunning() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

    // A running link calls back for its next refresh now.
    void refreshEarly() {
        std::lock_guard lock(mutex_);
        if (running_) {
            early_ = true;
            wake_.notify_all();
        }
    }

    CVTimeStamp currentTime() const {
        const std::int64_t now = clock_->now();
        return stamp(refreshAt(now), now);
    }

    // The calling thread, inside this link's callback, never returns from it.
    void callbackWillNotReturn() {
        std::lock_guard lock(mutex_);
        parked_ = true;
        running_ = false;
        inCallback_ = false;
        callbackThread_ = std::thread::id();
        idle_.notify_all();
    }

    // Releases the link; from inside its own callback the thread frees it once the callback ends.
    void release() {
        {
            std::lock_guard lock(mutex_);
            if (inCallback_ && callbackThread_ == std::this_thread::get_id()) {
                releaseWhenIdle_ = true;
                quit_ = true;
                running_ = false;
                return;
            }
        }
        delete this;
    }

private:
    // Host time of refresh n, rounded up to the next nanosecond: refresh n is at n × 1e12 / mHz ns.
    // Split n so the products stay far from overflow for any realistic host time.
    std::int64_t hostTimeOf(std::int64_t n) const {
        const std::int64_t whole = n / millihertz_;
        const std::int64_t part = n % millihertz_;
        const std::int64_t scaled = part * kNanosecondsPerSecondTimesThousand;
        return whole * kNanosecondsPerSecondTimesThousand + scaled / millihertz_ +
               (scaled % millihertz_ != 0 ? 1 : 0);
    }

    // Index of the latest refresh at or before host time t: floor(t × mHz / 1e12).
    std::int64_t refreshAt(std::int64_t t) const {
        if (t < 0) {
            return 0;
        }
        const std::int64_t whole = t / kNanosecondsPerSecondTimesThousand;
        const std::int64_t part = t % kNanosecondsPerSecondTimesThousand;
        // part < 1e12 and mHz <= 1e6, so the product stays below 1e18.
        return whole * millihertz_ + (part * millihertz_) / kNanosecondsPerSecondTimesThousand;
    }

    CVTimeStamp stamp(std::int64_t refresh, std::int64_t hostTime) const {
        CVTimeStamp timeStamp;
        timeStamp.videoTimeScale = static_cast<std::int32_t>(millihertz_);
        timeStamp.videoTime = refresh * kVideoUnitsPerRefresh;
        timeStamp.hostTime = static_cast<std::uint64_t>(hostTime < 0 ? 0 : hostTime);
        timeStamp.rateScalar = 1.0;
        timeStamp.videoRefreshPeriod = kVideoUnitsPerRefresh;
        timeStamp.flags = kCVTimeStampVideoTimeValid | kCVTimeStampHostTimeValid |
                          kCVTimeStampVideoRefreshPeriodValid | kCVTimeStampRateScalarValid;
        return timeStamp;
    }

    void run() {
        pthread_setname_np(pthread_self(), "CVDisplayLink");
        // The kernel may defer a sleeping thread's wake-up by its timer slack (50 µs by default)
        // to wake several at once; the link wakes for each refresh as exactly as it can.
        prctl(PR_SET_TIMERSLACK, kTimerSlackNanoseconds, 0, 0, 0);
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (!running_) {
                wake_.wait(lock);
                continue;
            }
            const std::uint64_t generation = generation_;
            // The next refresh after now; after one called back early, the one after it.
            const std::int64_t refresh =
                std::max(refreshAt(clock_->now()), lastRefresh_.value_or(-1)) + 1;
            const std::int64_t deadline = hostTimeOf(refresh);
            const auto current = [&] { return !quit_ && running_ && generation_ == generation; };
            while (current() && !early_ && clock_->now() < deadline) {
                clock_->waitUntil(lock, wake_, deadline);
            }
            if (!current()) {
                continue;
            }
            early_ = false;
            lastRefresh_ = refresh;
            const CVTimeStamp inNow = stamp(refresh, clock_->now());
            const CVTimeStamp inOutput = stamp(refresh + 1, hostTimeOf(refresh + 1));
            const CVDisplayLinkOutputCallback callback = callback_;
            void* const context = context_;
            inCallback_ = true;
            callbackThread_ = std::this_thread::get_id();
            lock.unlock();
            call(callback, inNow, inOutput, context);
            lock.lock();
            inCallback_ = false;
            callbackThread_ = std::thread::id();
            idle_.notify_all();
        }
        if (releaseWhenIdle_) {
            thread_.detach();
            lock.unlock();
            delete this;
        }
    }

    // Runs one callback on the link's thread. An exception escaping it ends that frame, not the
    // link: it is logged, and the same message escaping the frames after it is counted instead of
    // logged again, until a frame returns normally.
    void call(CVDisplayLinkOutputCallback callback, const CVTimeStamp& inNow,
              const CVTimeStamp& inOutput, void* context) {
        linkInCallback = this;
        try {
            CVOptionFlags flagsOut = 0;
            callback(this, &inNow, &inOutput, 0, &flagsOut, context);
            linkInCallback = nullptr;
            if (repeatedFailures_ > 0) {
                foundation::NSLog("Glimra: the display link's callback failed %llu more times in "
                                  "the same way before this refresh went through.",
                                  static_cast<unsigned long long>(repeatedFailures_));
            }
            lastFailure_.reset();
            repeatedFailures_ = 0;
        } catch (...) {
            linkInCallback = nullptr;
            std::string message = escapedExceptionMessage();
            if (lastFailure_ == message) {
                ++repeatedFailures_;
                return;
            }
            foundation::NSLog("Glimra: an exception escaped the display link's callback: %s; the "
                              "link goes on with the next refresh.",
                              message.c_str());
            lastFailure_ = std::move(message);
            repeatedFailures_ = 0;
        }
    }

    const std::int64_t millihertz_;
    const std::shared_ptr<CVHostClock> clock_;

    mutable std::mutex mutex_;
    std::condition_variable wake_; // state changes, for the sleeping thread
    std::condition_variable idle_; // a callback has returned, for stop()
    CVDisplayLinkOutputCallback callback_ = nullptr;
    void* context_ = nullptr;
    bool running_ = false;
    bool quit_ = false;
    bool inCallback_ = false;
    bool releaseWhenIdle_ = false;
    bool parked_ = false; // the thread sits in a callback that never returns
    bool early_ = false;  // call back for the next refresh without waiting for its time
    std::optional<std::int64_t> lastRefresh_; // the latest refresh called back for
    std::thread::id callbackThread_;
    std::uint64_t generation_ = 0; // bumped by start and stop, so a sleep planned before is dropped
    std::thread thread_;
    // The link's thread alone reads and writes these.
    std::optional<std::string> lastFailure_;
    std::uint64_t repeatedFailures_ = 0;
};

std::shared_ptr<CVHostClock> CVHostClockMonotonic() {
    static const std::shared_ptr<CVHostClock> clock = std::make_shared<MonotonicClock>();
    return clock;
}

CVReturn CVDisplayLinkCreateWithRefreshRate(double refreshRate, std::shared_ptr<CVHostClock> clock,
                                            CVDisplayLinkRef* out) {
    if (out == nullptr) {
        return kCVReturnInvalidArgument;
    }
    *out = new CVDisplayLink(millihertzFor(refreshRate),
                             clock ? std::move(clock) : CVHostClockMonotonic());
    return kCVReturnSuccess;
}

namespace {

std::mutex defaultClockMutex;
std::shared_ptr<CVHostClock> defaultClock; // null: the monotonic clock

} // namespace

void CVDisplayLinkSetDefaultHostClock(std::shared_ptr<CVHostClock> clock) {
    std::lock_guard lock(defaultClockMutex);
    defaultClock = std::move(clock);
}

std::shared_ptr<CVHostClock> CVDisplayLinkDefaultHostClock() {
    std::lock_guard lock(defaultClockMutex);
    return defaultClock ? defaultClock : CVHostClockMonotonic();
}

CVReturn CVDisplayLinkCreateWithCGDisplay(CGDirectDisplayID display, CVDisplayLinkRef* out) {
    if (out == nullptr) {
        return kCVReturnInvalidArgument;
    }
    for (const auto& screen : NSScreen::screens()) {
        if (screen->displayID() == display) {
            return CVDisplayLinkCreateWithRefreshRate(screen->refreshRate(),
                                                      CVDisplayLinkDefaultHostClock(), out);
        }
    }
    return kCVReturnInvalidDisplay;
}

CVReturn CVDisplayLinkSetOutputCallback(CVDisplayLinkRef link, CVDisplayLinkOutputCallback callback,
                                        void* context) {
    if (link == nullptr) {
        return kCVReturnInvalidArgument;
    }
    link->setOutputCallback(callback, context);
    return kCVReturnSuccess;
}

CVReturn CVDisplayLinkStart(CVDisplayLinkRef link) {
    return link == nullptr ? kCVReturnInvalidArgument : link->start();
}

CVReturn CVDisplayLinkStop(CVDisplayLinkRef link) {
    return link == nullptr ? kCVReturnInvalidArgument : link->stop();
}

bool CVDisplayLinkIsRunning(CVDisplayLinkRef link) {
    return link != nullptr && link->isRunning();
}

CVReturn CVDisplayLinkGetCurrentTime(CVDisplayLinkRef link, CVTimeStamp* outTime) {
    if (link == nullptr || outTime == nullptr) {
        return kCVReturnInvalidArgument;
    }
    *outTime = link->currentTime();
    return kCVReturnSuccess;
}

void CVDisplayLinkRefreshAllEarly() {
    LinkRegistry& registry = linkRegistry();
    std::lock_guard lock(registry.mutex);
    for (CVDisplayLink* link : registry.links) {
        link->refreshEarly();
    }
}

void CVDisplayLinkCallbackWillNotReturn() {
    if (linkInCallback != nullptr) {
        linkInCallback->callbackWillNotReturn();
    }
}

void CVDisplayLinkRelease(CVDisplayLinkRef link) {
    if (link != nullptr) {
        link->release();
    }
}

} // namespace glimra::appkit
