#include "platform/appkit/termination_signals.h"

#include "platform/foundation/log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace glimra::appkit {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
// Written into the pipe by the destructor: the watching thread ends.
constexpr unsigned char kStop = 0;
// The same request often arrives twice within microseconds: Ctrl+C reaches every process of the
// terminal's group and a parent passes it on too, `timeout` and `kill -- -PGID` signal the process
// and its group. A signal this soon after the first is that one again; only a later one, someone
// asking again because quitting takes too long, ends the process.
constexpr std::int64_t kRepeatNanoseconds = 1'000'000'000;

// What the handler reads: lock-free atomics, safe in a signal handler.
std::atomic<int> writeEnd{-1};
std::atomic<bool> requested{false};
// CLOCK_MONOTONIC when the request was made, in nanoseconds.
std::atomic<std::int64_t> requestedAt{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<std::int64_t>::is_always_lock_free);

std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

extern "C" void onTerminationSignal(int signal) {
    const int saved = errno;
    // The first signal's time is kept (0 means none since the last request was withdrawn).
    std::int64_t firstAt = 0;
    const std::int64_t now = monotonicNanoseconds();
    requestedAt.compare_exchange_strong(firstAt, now);
    if (requested.exchange(true)) {
        if (firstAt == 0 || now - firstAt < kRepeatNanoseconds) {
            errno = saved;
            return;
        }
        // Asked again while quitting: the default action, at once.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    const auto number = static_cast<unsigned char>(signal);
    const int fd = writeEnd.load();
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(std::function<void(int)> request)
    : request_(std::move(request)) {
    if (pipe2(pipe_, O_CLOEXEC) != 0) {
        foundation::NSLog("Glimra: cannot make a pipe for termination signals (%s); SIGTERM, "
                          "SIGINT and SIGHUP keep their default actions",
                          std::strerror(errno));
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    requested = false;
    requestedAt = 0;
    writeEnd = pipe_[1];
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        sigaction(kSignals[i], nullptr, &current);
        if (current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        for (int other : kSignals) {
            sigaddset(&action.sa_mask, other);
        }
        action.sa_flags = SA_RESTART;
        installed[i] = sigaction(kSignals[i], &action, &previous[i]) == 0;
    }
    // A signal that came before the thread is read from the pipe then. The thread is started with
    // the signals blocked, so the kernel always hands them to another thread: one that waits in
    // read() for what the handler writes cannot run that handler where signal delivery is
    // deferred to safe points (ThreadSanitizer's runtime), and the request would never arrive.
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : kSignals) {
        sigaddset(&watched, signal);
    }
    struct BlockedWhileStarting {
        sigset_t before{};
        explicit BlockedWhileStarting(const sigset_t& signals) {
            pthread_sigmask(SIG_BLOCK, &signals, &before);
        }
        ~BlockedWhileStarting() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
        BlockedWhileStarting(const BlockedWhileStarting&) = delete;
        BlockedWhileStarting& operator=(const BlockedWhileStarting&) = delete;
    } blocked(watched);
    watcher_ = std::thread([this] { watch(); });
}

TerminationSignals::~TerminationSignals() {
    if (!watcher_.joinable()) {
        return;
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (installed[i]) {
            sigaction(kSignals[i], &previous[i], nullptr);
            installed[i] = false;
        }
    }
    writeEnd = -1;
    const unsigned char stop = kStop;
    while (write(pipe_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    close(pipe_[0]);
    close(pipe_[1]);
}

void TerminationSignals::withdraw() {
    requestedAt = 0;
    requested = false;
}

const char* TerminationSignals::name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a termination signal";
    }
}

void TerminationSignals::watch() {
    pthread_setname_np(pthread_self(), "glimra-signals");
    for (;;) {
        unsigned char number = kStop;
        const ssize_t got = read(pipe_[0], &number, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1 || number == kStop) {
            return;
        }
        request_(number);
    }
}

} // namespace glimra::appkit
