#include "platform/appkit/display_link.h"
#include "tests/appkit/support/manual_clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <vector>

namespace glimra::appkit {
namespace {

using test::ManualClock;

// What each callback saw, written on the link's thread and read by the test after stopping.
struct Record {
    std::mutex mutex;
    std::vector<CVTimeStamp> now;
    std::vector<CVTimeStamp> output;
};

CVReturn recordCallback(CVDisplayLinkRef, const CVTimeStamp* inNow, const CVTimeStamp* inOutput,
                        CVOptionFlags, CVOptionFlags*, void* context) {
    auto* record = static_cast<Record*>(context);
    std::lock_guard lock(record->mutex);
    record->now.push_back(*inNow);
    record->output.push_back(*inOutput);
    return kCVReturnSuccess;
}

// The host time of refresh n at 60 Hz, computed independently of the link: the first nanosecond
// at or after n / 60 seconds.
std::int64_t refreshAt60Hz(std::int64_t n) {
    return (n * 1'000'000'000 + 59) / 60;
}

struct LinkDeleter {
    void operator()(CVDisplayLink* link) const { CVDisplayLinkRelease(link); }
};
using LinkPtr = std::unique_ptr<CVDisplayLink, LinkDeleter>;

LinkPtr makeLink(double hz, std::shared_ptr<CVHostClock> clock) {
    CVDisplayLinkRef link = nullptr;
    EXPECT_EQ(CVDisplayLinkCreateWithRefreshRate(hz, std::move(clock), &link), kCVReturnSuccess);
    return LinkPtr(link);
}

// Fails the frames it is told to, with the message it is given, and counts every call.
struct FailingFrames {
    std::mutex mutex;
    std::vector<const char*> failures; // per call: a message to throw, or null to go through
    std::size_t calls = 0;
};

CVReturn failingCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                         CVOptionFlags*, void* context) {
    auto* frames = static_cast<FailingFrames*>(context);
    const char* failure = nullptr;
    {
        std::lock_guard lock(frames->mutex);
        const std::size_t call = frames->calls++;
        failure = call < frames->failures.size() ? frames->failures[call] : nullptr;
    }
    if (failure != nullptr) {
        throw std::runtime_error(failure);
    }
    return kCVReturnSuccess;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(DisplayLink, AnExceptionEndsItsFrameNotTheLinkAndIsLoggedOnce) {
    auto clock = std::make_shared<ManualClock>(0);
    FailingFrames frames;
    frames.failures = {"shader exploded", "shader exploded", "shader exploded",
                       nullptr,           "texture lost",    nullptr};
    auto link = makeLink(60, clock);
    ASSERT_EQ(CVDisplayLinkSetOutputCallback(link.get(), failingCallback, &frames),
              kCVReturnSuccess);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(CVDisplayLinkStart(link.get()), kCVReturnSuccess);
    for (int tick = 0; tick < 8; ++tick) {
        const auto deadline = clock->nextDeadline();
        if (!deadline) {
            break;
        }
        clock->setNow(*deadline);
    }
    const bool stillRunning = clock->nextDeadline().has_value();
    CVDisplayLinkStop(link.get());
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(stillRunning) << "the link stopped calling back after a frame threw";
    {
        std::lock_guard lock(frames.mutex);
        EXPECT_EQ(frames.calls, 8u);
    }
    EXPECT_EQ(occurrences(log, "escaped the display link's callback: shader exploded;"), 1u) << log;
    EXPECT_EQ(occurrences(log, "failed 2 more times in the same way"), 1u) << log;
    EXPECT_EQ(occurrences(log, "escaped the display link's callback: texture lost;"), 1u) << log;
    EXPECT_EQ(occurrences(log, "Glimra:"), 3u) << log;
}

TEST(DisplayLink, PacesByAbsoluteDeadlinesWithoutDriftOverAThousandRefreshes) {
    // Start between refreshes, and wake every time a little late by an amount that varies, as a
    // loaded machine would: each wake-up must still aim at the exact refresh times.
    const std::int64_t start = refreshAt60Hz(1'000'000) + 123'457;
    auto clock = std::make_shared<ManualClock>(start);
    Record record;
    auto link = makeLink(60, clock);
    ASSERT_EQ(CVDisplayLinkSetOutputCallback(link.get(), recordCallback, &record),
              kCVReturnSuccess);
    ASSERT_EQ(CVDisplayLinkStart(link.get()), kCVReturnSuccess);

    constexpr int kTicks = 1000;
    std::vector<std::int64_t> deadlines;
    for (int tick = 0; tick < kTicks; ++tick) {
        const auto deadline = clock->nextDeadline();
        ASSERT_TRUE(deadline) << "the link did not go to sleep before tick " << tick;
        deadlines.push_back(*deadline);
        clock->setNow(*deadline + (tick * 7919) % 4'000'000); // up to 4 ms late
    }
    ASSERT_TRUE(clock->nextDeadline()); // the last callback has returned
    CVDisplayLinkStop(link.get());

    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.output.size(), static_cast<std::size_t>(kTicks));
    const std::int64_t first = 1'000'001;
    for (int tick = 0; tick < kTicks; ++tick) {
        const std::int64_t refresh = first + tick;
        EXPECT_EQ(deadlines[static_cast<std::size_t>(tick)], refreshAt60Hz(refresh)) << tick;
        const CVTimeStamp& now = record.now[static_cast<std::size_t>(tick)];
        const CVTimeStamp& output = record.output[static_cast<std::size_t>(tick)];
        // The output stamp is the refresh after the one that woke the link.
        EXPECT_EQ(output.videoTime, (refresh + 1) * 1000) << tick;
        EXPECT_EQ(output.hostTime, static_cast<std::uint64_t>(refreshAt60Hz(refresh + 1))) << tick;
        EXPECT_EQ(now.videoTime, refresh * 1000) << tick;
        EXPECT_EQ(output.videoTimeScale, 60000);
        EXPECT_EQ(output.videoRefreshPeriod, 1000);
        EXPECT_NE(output.flags & kCVTimeStampVideoTimeValid, 0u);
    }
    // A thousand refreshes after the first, to the nanosecond: 1000 / 60 s.
    EXPECT_EQ(record.output.back().hostTime - record.output.front().hostTime,
              static_cast<std::uint64_t>(refreshAt60Hz(first + kTicks) - refreshAt60Hz(first + 1)));
    EXPECT_EQ(
        static_cast<double>(record.output.back().videoTime - record.output.front().videoTime) /
            record.output.back().videoTimeScale,
        999.0 / 60.0);
}

TEST(DisplayLink, SkipsTheRefreshesAnOverrunningFrameMissed) {
    auto clock = std::make_shared<ManualClock>(0);
    Record record;
    auto link = makeLink(50, clock); // 20 ms a refresh
    CVDisplayLinkSetOutputCallback(link.get(), recordCallback, &record);
    CVDisplayLinkStart(link.get());

    ASSERT_EQ(clock->nextDeadline(), 20'000'000);
    clock->setNow(20'000'000 + 45'000'000);       // woken 2.25 refreshes late
    ASSERT_EQ(clock->nextDeadline(), 80'000'000); // the next refresh after now, not the missed ones
    CVDisplayLinkStop(link.get());

    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.output.size(), 1u);
    EXPECT_EQ(record.output[0].hostTime, 40'000'000u);
}

// Waits until the record holds count callbacks; false when it does not within ten seconds (a
// failed test, not a slow one).
bool waitForCallbacks(Record& record, std::size_t count) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < giveUp) {
        {
            std::lock_guard lock(record.mutex);
            if (record.now.size() >= count) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(DisplayLink, RefreshedEarlyCallsBackForTheNextRefreshAtOnceAndKeepsTheOnesAfter) {
    const std::int64_t start = refreshAt60Hz(100) + 1'000;
    auto clock = std::make_shared<ManualClock>(start);
    Record record;
    auto link = makeLink(60, clock);
    CVDisplayLinkSetOutputCallback(link.get(), recordCallback, &record);
    CVDisplayLinkStart(link.get());
    ASSERT_EQ(clock->nextDeadline(), refreshAt60Hz(101));

    // Refresh 101 comes now, without the clock moving; then the link sleeps until 102, not 101.
    CVDisplayLinkRefreshAllEarly();
    ASSERT_TRUE(waitForCallbacks(record, 1));
    ASSERT_EQ(clock->nextDeadline(), refreshAt60Hz(102));
    clock->setNow(refreshAt60Hz(102));
    ASSERT_TRUE(waitForCallbacks(record, 2));
    ASSERT_EQ(clock->nextDeadline(), refreshAt60Hz(103));
    CVDisplayLinkStop(link.get());

    // A stopped link is not hurried: started again, it waits for its refresh.
    CVDisplayLinkRefreshAllEarly();
    CVDisplayLinkStart(link.get());
    ASSERT_EQ(clock->nextDeadline(), refreshAt60Hz(103));
    CVDisplayLinkStop(link.get());

    std::lock_guard lock(record.mutex);
    ASSERT_EQ(record.now.size(), 2u);
    EXPECT_EQ(record.now[0].videoTime, 101 * 1000);
    EXPECT_EQ(record.now[0].hostTime, static_cast<std::uint64_t>(start));
    EXPECT_EQ(record.output[0].videoTime, 102 * 1000);
    EXPECT_EQ(record.output[0].hostTime, static_cast<std::uint64_t>(refreshAt60Hz(102)));
    EXPECT_EQ(record.now[1].videoTime, 102 * 1000);
    EXPECT_EQ(record.now[1].hostTime, static_cast<std::uint64_t>(refreshAt60Hz(102)));
}

TEST(DisplayLink, RefusesToStartWithoutACallbackAndAnswersNullLinks) {
    auto link = makeLink(60, std::make_shared<ManualClock>());
    EXPECT_EQ(CVDisplayLinkStart(link.get()), kCVReturnDisplayLinkCallbacksNotSet);
    EXPECT_FALSE(CVDisplayLinkIsRunning(link.get()));

    EXPECT_EQ(CVDisplayLinkStart(nullptr), kCVReturnInvalidArgument);
    EXPECT_EQ(CVDisplayLinkStop(nullptr), kCVReturnInvalidArgument);
    EXPECT_FALSE(CVDisplayLinkIsRunning(nullptr));
    CVTimeStamp stamp;
    EXPECT_EQ(CVDisplayLinkGetCurrentTime(nullptr, &stamp), kCVReturnInvalidArgument);
    EXPECT_EQ(CVDisplayLinkCreateWithRefreshRate(60, nullptr, nullptr), kCVReturnInvalidArgument);
    CVDisplayLinkRelease(nullptr);
}

TEST(DisplayLink, CurrentTimeIsTheLatestRefreshWithNowsHostTime) {
    auto clock = std::make_shared<ManualClock>(refreshAt60Hz(600) + 5);
    auto link = makeLink(60, clock);
    CVTimeStamp stamp;
    ASSERT_EQ(CVDisplayLinkGetCurrentTime(link.get(), &stamp), kCVReturnSuccess);
    EXPECT_EQ(stamp.videoTime, 600 * 1000);
    EXPECT_EQ(stamp.videoTimeScale, 60000);
    EXPECT_EQ(stamp.hostTime, static_cast<std::uint64_t>(refreshAt60Hz(600) + 5));
    EXPECT_NE(stamp.flags & kCVTimeStampVideoTimeValid, 0u);
    EXPECT_DOUBLE_EQ(static_cast<double>(stamp.videoTime) / stamp.videoTimeScale, 10.0);
}

TEST(DisplayLink, RefreshRatesOutsideOneToAThousandHertzMeanSixty) {
    for (const double hz : {0.0, -5.0, 1e9, std::numeric_limits<double>::quiet_NaN()}) {
        auto link = makeLink(hz, std::make_shared<ManualClock>());
        CVTimeStamp stamp;
        CVDisplayLinkGetCurrentTime(link.get(), &stamp);
        EXPECT_EQ(stamp.videoTimeScale, 60000) << hz;
    }
}

// A callback that signals it has started and then waits until the test lets it finish.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<bool> finished{false};
};

CVReturn gatedCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                       CVOptionFlags*, void* context) {
    auto* gate = static_cast<Gate*>(context);
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait(lock, [&] { return gate->released; });
    gate->finished = true;
    return kCVReturnSuccess;
}

TEST(DisplayLink, StopFromAnotherThreadWaitsForTheCallbackInFlight) {
    auto clock = std::make_shared<ManualClock>(0);
    Gate gate;
    auto link = makeLink(60, clock);
    CVDisplayLinkSetOutputCallback(link.get(), gatedCallback, &gate);
    CVDisplayLinkStart(link.get());
    clock->setNow(*clock->nextDeadline());
    {
        std::unique_lock lock(gate.mutex);
        gate.changed.wait(lock, [&] { return gate.entered; });
    }

    std::atomic<bool> stopReturned{false};
    bool finishedWhenStopReturned = false;
    std::thread stopper([&] {
        CVDisplayLinkStop(link.get());
        finishedWhenStopReturned = gate.finished.load();
        stopReturned = true;
    });
    // Stop is now waiting (or about to) for the callback. Let it finish.
    {
        std::lock_guard lock(gate.mutex);
        gate.released = true;
        gate.changed.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(stopReturned);
    EXPECT_TRUE(finishedWhenStopReturned);
    EXPECT_FALSE(CVDisplayLinkIsRunning(link.get()));
}

// Stops its own link from inside the callback, as a frame that ends playing would.
struct SelfStop {
    std::atomic<int> calls{0};
    std::promise<void> returned;
};

CVReturn stoppingCallback(CVDisplayLinkRef link, const CVTimeStamp*, const CVTimeStamp*,
                          CVOptionFlags, CVOptionFlags*, void* context) {
    auto* state = static_cast<SelfStop*>(context);
    CVDisplayLinkStop(link); // must not wait for itself
    if (state->calls.fetch_add(1) == 0) {
        state->returned.set_value();
    }
    return kCVReturnSuccess;
}

TEST(DisplayLink, StopFromInsideTheCallbackReturnsAndLeavesTheLinkStopped) {
    auto clock = std::make_shared<ManualClock>(0);
    SelfStop state;
    auto returned = state.returned.get_future();
    auto link = makeLink(60, clock);
    CVDisplayLinkSetOutputCallback(link.get(), stoppingCallback, &state);
    CVDisplayLinkStart(link.get());
    clock->setNow(*clock->nextDeadline());
    ASSERT_EQ(returned.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(CVDisplayLinkIsRunning(link.get()));
    // No further refresh is waited for, and time passing calls nothing more.
    EXPECT_FALSE(clock->nextDeadline(std::chrono::milliseconds(50)));
    clock->advance(1'000'000'000);
    CVDisplayLinkStop(link.get());
    EXPECT_EQ(state.calls.load(), 1);

    // Started again, it goes on at the refresh after now (now lies just past refresh 61).
    CVDisplayLinkStart(link.get());
    EXPECT_EQ(clock->nextDeadline(), refreshAt60Hz(62));
}

CVReturn releasingCallback(CVDisplayLinkRef link, const CVTimeStamp*, const CVTimeStamp*,
                           CVOptionFlags, CVOptionFlags*, void* context) {
    CVDisplayLinkRelease(link);
    static_cast<std::promise<void>*>(context)->set_value();
    return kCVReturnSuccess;
}

TEST(DisplayLink, ReleasedFromInsideItsCallbackIsFreedOnceTheCallbackReturns) {
    auto clock = std::make_shared<ManualClock>(0);
    std::promise<void> released;
    auto done = released.get_future();
    CVDisplayLinkRef link = nullptr;
    CVDisplayLinkCreateWithRefreshRate(60, clock, &link);
    CVDisplayLinkSetOutputCallback(link, releasingCallback, &released);
    CVDisplayLinkStart(link);
    clock->setNow(*clock->nextDeadline());
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The link's thread frees it; AddressSanitizer reports a leak or a use after free otherwise.
}

CVReturn countingCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                          CVOptionFlags*, void* context) {
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return kCVReturnSuccess;
}

CVReturn timerSlackCallback(CVDisplayLinkRef, const CVTimeStamp*, const CVTimeStamp*, CVOptionFlags,
                            CVOptionFlags*, void* context) {
    static_cast<std::atomic<int>*>(context)->store(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
    return kCVReturnSuccess;
}

// The link's thread asks the kernel not to defer its wake-ups (the default timer slack is 50 µs).
TEST(DisplayLink, ItsThreadWakesWithoutTimerSlack) {
    auto clock = std::make_shared<ManualClock>(0);
    std::atomic<int> slack{-1};
    auto link = makeLink(60, clock);
    CVDisplayLinkSetOutputCallback(link.get(), timerSlackCallback, &slack);
    CVDisplayLinkStart(link.get());
    const auto deadline = clock->nextDeadline();
    ASSERT_TRUE(deadline);
    clock->setNow(*deadline);
    ASSERT_TRUE(clock->nextDeadline()); // the callback has returned
    CVDisplayLinkStop(link.get());
    EXPECT_EQ(slack.load(), 1);
}

TEST(DisplayLink, RunsOnTheMonotonicClock) {
    std::atomic<int> calls{0};
    auto link = makeLink(1000, nullptr);
    CVDisplayLinkSetOutputCallback(link.get(), countingCallback, &calls);
    CVDisplayLinkStart(link.get());
    EXPECT_TRUE(CVDisplayLinkIsRunning(link.get()));
    while (calls.load() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    CVDisplayLinkStop(link.get());
    const int afterStop = calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls.load(), afterStop);
}

} // namespace
} // namespace glimra::appkit
