#include "tests/appkit/support/manual_clock.h"

#include <algorithm>

namespace glimra::appkit::test {

std::int64_t ManualClock::now() {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                            std::int64_t deadline) {
    const Sleeper sleeper{lock.mutex(), &wake, deadline};
    {
        // The time is checked and the sleeper registered under one lock, so setNow either comes
        // before (the check sees the new time) or finds the sleeper and wakes it.
        std::lock_guard clockLock(mutex_);
        if (now_ >= deadline) {
            return;
        }
        sleepers_.push_back(sleeper);
        sleepersChanged_.notify_all();
    }
    wake.wait(lock);
    std::lock_guard clockLock(mutex_);
    const auto it = std::find_if(sleepers_.begin(), sleepers_.end(), [&](const Sleeper& s) {
        return s.wake == sleeper.wake && s.deadline == sleeper.deadline;
    });
    if (it != sleepers_.end()) {
        sleepers_.erase(it);
    }
}

void ManualClock::setNow(std::int64_t t) {
    std::vector<Sleeper> toWake;
    {
        std::lock_guard lock(mutex_);
        now_ = std::max(now_, t);
        toWake = sleepers_;
    }
    for (const Sleeper& sleeper : toWake) {
        // Taking the link's mutex waits until the sleeper really waits, so the wake is not lost.
        std::lock_guard linkLock(*sleeper.mutex);
        sleeper.wake->notify_all();
    }
}

std::optional<std::int64_t> ManualClock::nextDeadline(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<std::int64_t> found;
    sleepersChanged_.wait_for(lock, timeout, [&] {
        for (const Sleeper& sleeper : sleepers_) {
            if (sleeper.deadline > now_) {
                found = sleeper.deadline;
                return true;
            }
        }
        return false;
    });
    return found;
}

} // namespace glimra::appkit::test
