#pragma once

#include <functional>
#include <thread>

namespace glimra::appkit {

// While one exists, SIGTERM, SIGINT and SIGHUP ask the application to end the ordinary way: the
// handler only writes the signal's number into a pipe, and a thread of its own reads it there and
// makes the request, which hands the work to the main loop: nothing but write(2) runs in the
// signal handler. A second of these signals, once a request was made and until it is withdrawn,
// ends the process at once with the signal's default action, unless it comes within a second of
// the first: that is the same request delivered twice (to the process and to its group). A signal
// ignored when this is made (as nohup leaves SIGHUP) stays ignored.
//
// One at a time per process; the main thread makes and destroys it. The watching thread is named
// "glimra-signals": once it exists, the handlers are in place.
class TerminationSignals {
public:
    // request runs on the watching thread with the signal's number, and posts what ending takes to
    // the main loop; withdraw() once the application decided not to end after all.
    explicit TerminationSignals(std::function<void(int)> request);
    // The previous handlers come back; a request not yet handed over is dropped.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The request was declined: the next signal asks again rather than ending the process.
    static void withdraw();
    // "SIGTERM" and the like, for a log line.
    static const char* name(int signal);

private:
    void watch();

    std::function<void(int)> request_;
    int pipe_[2] = {-1, -1};
    std::thread watcher_;
};

} // namespace glimra::appkit
