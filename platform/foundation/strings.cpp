/*
 * Builds a copy of text in one pass, appending the untouched span before each match and then the
 * replacement.
 */
#include "platform/foundation/strings.h"

namespace glimra::foundation {

std::string stringByReplacingOccurrencesOfString(std::string_view text, std::string_view target,
                                                 std::string_view replacement) {
    // An empty target would be found at start on every pass without advancing, so the loop would
    // never end.
    if (target.empty()) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t found = text.find(target); found != std::string_view::npos;
         found = text.find(target, start)) {
        result.append(text.substr(start, found - start));
        result.append(replacement);
        start = found + target.size();
    }
    result.append(text.substr(start));
    return result;
}

} // namespace glimra::foundation
