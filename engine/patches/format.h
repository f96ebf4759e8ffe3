#pragma once

#include "engine/value.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// printf-style formatting of port values, done entirely here: the format text is untrusted and
// never reaches the C library's formatter.
//
// Conversions: %d %i %u (whole numbers), %x %X %o (hexadecimal, octal), %f %F %e %E %g %G %a %A
// (floating point), %s and %@ (text; structures as their description), %c (a character from its
// code), %% (a percent sign). Flags - + space 0 #, a width and a precision (each up to 512;
// "*" is not supported), and C length modifiers (which are ignored) may precede the conversion.
// Each conversion takes the next argument; missing arguments read as 0 or empty text. A malformed
// or unknown conversion is copied to the output as written.

namespace glimra::engine {

std::string formatString(std::string_view format, std::span<const Value> arguments,
                         std::size_t maxLength = 65536);

} // namespace glimra::engine
