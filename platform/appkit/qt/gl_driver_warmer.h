#pragma once

#include <thread>
#include <vector>

// Loads the OpenGL driver the first context will use on a thread of its own, while the main
// thread goes on setting up: Mesa's driver and the LLVM it compiles shaders with take tens of
// milliseconds to load and relocate, and a context made after wait() finds them loaded. What it
// loads stays loaded until the warmer goes. Loading is only a head start: a library that is
// missing is left to the context to report.

namespace glimra::appkit::qt {

class GLDriverWarmer {
public:
    GLDriverWarmer();
    // Waits for the thread, then lets go of the libraries (those a context uses stay loaded).
    ~GLDriverWarmer();
    GLDriverWarmer(const GLDriverWarmer&) = delete;
    GLDriverWarmer& operator=(const GLDriverWarmer&) = delete;

    // Waits until the loading is done; true when the driver is loaded. The thread that made the
    // warmer; any number of times.
    bool wait();

private:
    std::vector<void*> handles_; // written by the thread until it is joined
    bool driverLoaded_ = false;  // likewise
    std::thread thread_;         // started once handles_ is there
};

} // namespace glimra::appkit::qt
