#pragma once

#include <string>
#include <string_view>
#include <utility>

// Where the window system, the main loop or a display link's thread calls into the program, an
// exception must go no further: the toolkit's event dispatch, a run loop and a thread's start
// function cannot take one. Each such entry point is a boundary that logs what escaped, once, with
// its message and the entry point's name, and leaves the process in a defined state:
// - a display link's callback (a frame) is logged and the link goes on with the next refresh
//   (display_link.cpp);
// - on the main thread (a posted task, a toolkit event and the delegate messages it leads to) the
//   state of the program is no longer known: the process ends cleanly, with status 1.

namespace glimra::appkit {

// The message of the exception being handled; for a catch block.
std::string escapedExceptionMessage();

// Ends the process with status: writes the user defaults to disk, flushes standard output and
// standard error, and leaves without running static destructors, since other threads (a display
// link's among them) may still be running.
[[noreturn]] void endProcess(int status);

// For a catch block at a main-thread entry point: logs the exception and where it escaped, then
// ends the process with status 1.
[[noreturn]] void endAfterEscapedException(std::string_view entry) noexcept;

// Runs work at a main-thread entry point named entry; an exception escaping it ends the process
// as endAfterEscapedException does.
template <class Work> void atMainThreadEntry(std::string_view entry, Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
    } catch (...) {
        endAfterEscapedException(entry);
    }
}

} // namespace glimra::appkit
