/*
 * Runs posted tasks and delayed timers one at a time on the thread that calls run or runUntilIdle.
 * Other threads post under a single mutex and wake that thread through a condition variable.
 * Timers wait in a heap ordered by due time and posting sequence, and move into the FIFO task
 * queue as they come due. quit ends the current run after its task, while close refuses further
 * posts and drops everything pending.
 */
#include "platform/appkit/headless/run_loop.h"

#include "platform/appkit/entry_boundary.h"

#include <algorithm>

namespace glimra::appkit::headless {

namespace {

// Orders the timer heap so the earliest due time, then the earliest posted, comes first.
struct Later {
    // The std heap functions keep the greatest element first, so answering "a is later" puts the
    // earliest due time at the front, and among equal due times the lowest sequence.
    template <class Timer> bool operator()(const Timer& a, const Timer& b) const {
        return a.due != b.due ? a.due > b.due : a.sequence > b.sequence;
    }
};

} // namespace

bool RunLoop::post(Task task) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    tasks_.push_back(std::move(task));
    wake_.notify_all();
    return true;
}

bool RunLoop::postAfter(std::chrono::steady_clock::duration delay, Task task) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return false;
    }
    // The sequence number breaks ties, so timers with the same due time run in posting order.
    timers_.push_back(Timer{std::chrono::steady_clock::now() + std::max(delay, delay.zero()),
                            sequence_++, std::move(task)});
    std::push_heap(timers_.begin(), timers_.end(), Later{});
    wake_.notify_all();
    return true;
}

std::optional<RunLoop::Task> RunLoop::takeDue(std::unique_lock<std::mutex>& lock, bool wait) {
    for (;;) {
        if (quitting_ || closed_) {
            return std::nullopt;
        }
        // A timer that has come due joins the queue behind the tasks already waiting.
        const auto now = std::chrono::steady_clock::now();
        // Example: tasks [T1] with due timers at 5 and 3 ms become [T1, timer 3, timer 5].
        while (!timers_.empty() && timers_.front().due <= now) {
            std::pop_heap(timers_.begin(), timers_.end(), Later{});
            tasks_.push_back(std::move(timers_.back().task));
            timers_.pop_back();
        }
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            return task;
        }
        if (!wait) {
            return std::nullopt;
        }
        // A wakeup from a post, quit or close, or a spurious one, just loops and rechecks
        // everything.
        if (timers_.empty()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, timers_.front().due);
        }
    }
}

int RunLoop::run() {
    std::unique_lock lock(mutex_);
    while (auto task = takeDue(lock, true)) {
        // The lock is released while the task runs so that it and other threads can post. reset
        // destroys the task before the lock is taken again.
        lock.unlock();
        atMainThreadEntry("a task posted to the main thread", *task);
        task.reset();
        lock.lock();
    }
    // Cleared so a later run can start; tasks still queued stay for it.
    quitting_ = false;
    return status_;
}

void RunLoop::runUntilIdle() {
    std::unique_lock lock(mutex_);
    // Unlike run, this returns once no task is due. Timers not yet due stay pending, and a quit is
    // not cleared.
    while (auto task = takeDue(lock, false)) {
        lock.unlock();
        atMainThreadEntry("a task posted to the main thread", *task);
        task.reset();
        lock.lock();
    }
}

void RunLoop::quit(int status) {
    std::lock_guard lock(mutex_);
    quitting_ = true;
    status_ = status;
    wake_.notify_all();
}

std::size_t RunLoop::pendingTasks() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

void RunLoop::close() {
    std::deque<Task> dropped;
    std::vector<Timer> droppedTimers;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
        droppedTimers.swap(timers_);
        wake_.notify_all();
    }
    // Dropped tasks are destroyed outside the lock: destroying one may post (and be refused).
}

} // namespace glimra::appkit::headless
