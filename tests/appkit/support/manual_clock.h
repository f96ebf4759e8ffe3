#pragma once

#include "platform/appkit/display_link.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

// A clock for display links that moves only when a test moves it. A link sleeping on it is woken
// by setNow; a test waits for the link to go to sleep (nextDeadline) before moving time on, so
// every refresh is stepped by hand.

namespace glimra::appkit::test {

class ManualClock final : public CVHostClock {
public:
    explicit ManualClock(std::int64_t start = 0)
        : now_(start) {}

    std::int64_t now() override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   std::int64_t deadline) override;

    // Moves time to t (never backwards) and wakes the sleepers.
    void setNow(std::int64_t t);
    void advance(std::int64_t nanoseconds) { setNow(now() + nanoseconds); }

    // Waits until a link sleeps for a deadline after now and answers that deadline; nullopt when
    // none does within the timeout (a failed test, not a slow one).
    std::optional<std::int64_t>
    nextDeadline(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Sleeper {
        std::mutex* mutex;
        std::condition_variable* wake;
        std::int64_t deadline;
    };

    std::mutex mutex_;
    std::condition_variable sleepersChanged_;
    std::int64_t now_;
    std::vector<Sleeper> sleepers_;
};

} // namespace glimra::appkit::test
