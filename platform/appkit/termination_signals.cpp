#include "platform/appkit/termination_signals.h"

#include "platform/foundation/log.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace glimra::appkit {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};
// Written into the pipe by the destructor: the watching thread ends.
constexpr unsigned char kStop = 0;

// What the handler reads: lock-free atomics, safe in a signal handler.
std::atomic<int> writeEnd{-1};
std::atomic<bool> requested{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

std::array<struct sigaction, kSignals.size()> previous{};
std::array<bool, kSignals.size()> installed{};

extern "C" void onTerminationSignal(int signal) {
    if (requested.exchange(true)) {
        // Asked once already: the default action, at once.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigemptyset(&fallback.sa_mask);
        sigaction(signal, &fallback, nullptr);
        raise(signal);
        return;
    }
    const int saved = errno;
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
    // A signal that came before the thread is read from the pipe then.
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
