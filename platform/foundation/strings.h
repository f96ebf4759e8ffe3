#pragma once

#include <string>
#include <string_view>

// String operations with the platform's meaning.

namespace glimra::foundation {

// text with every occurrence of target replaced by replacement, scanning left to right without
// overlaps: ("%@ and %@", "%@", "X") -> "X and X". An empty target leaves text as it is.
std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement);

} // namespace glimra::foundation
