#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// A main loop: a queue of tasks and timers served by one thread. Tasks run in the order they were
// posted; a timer's task runs once its time has come, after the tasks posted before that moment.
// An exception escaping a task is logged and ends the process (entry_boundary.h).

namespace glimra::appkit::headless {

class RunLoop {
public:
    using Task = std::function<void()>;

    // Queues a task; any thread. False once the loop has ended (run returned): the task is
    // dropped.
    bool post(Task task);
    bool postAfter(std::chrono::steady_clock::duration delay, Task task);

    // Serves tasks until quit; answers quit's status. A quit that came before run makes run
    // return at once. The loop can run again after it returns.
    int run();
    void quit(int status);

    // Runs the tasks that are due now, including those they post, and returns when none is left
    // or quit was called (the quit then ends the next run at once). For the thread that runs the
    // loop, outside run: tests step a loop this way.
    void runUntilIdle();

    // Tasks queued and not yet run (timers not yet due excluded).
    std::size_t pendingTasks();

    // Ends the loop for good: later posts are refused and queued tasks are dropped.
    void close();

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::uint64_t sequence;
        Task task;
    };
    std::optional<Task> takeDue(std::unique_lock<std::mutex>& lock, bool wait);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::vector<Timer> timers_; // a heap ordered by due time, then sequence
    std::uint64_t sequence_ = 0;
    bool quitting_ = false;
    int status_ = 0;
    bool closed_ = false;
};

} // namespace glimra::appkit::headless
