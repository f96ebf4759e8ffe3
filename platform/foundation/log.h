#pragma once

#include <string_view>

// The platform log: one line on standard error,
//     2024-05-01 12:34:56.789 Name[pid:tid] message
// with the local time, the process name, its id and the calling thread's id. Each line reaches
// standard error in a single write, so lines from several threads never interleave.

namespace glimra::foundation {

// Logs message as it is; one trailing newline is dropped, since the line ends with its own.
void NSLog(std::string_view message);

// Logs a printf-style message. The format must be a literal: the compiler checks it against the
// arguments, and text from outside the program goes in through "%s" (or NSLog(string_view)),
// never as the format.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace glimra::foundation
