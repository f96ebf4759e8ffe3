/*
 * Reads typed patch settings out of the state object in the patch's setup. Each reader uses a
 * default given by the caller, and it logs through log(), which prefixes the patch's identifier
 * and class name. An absent key falls back without a log line, while a present value that cannot
 * be used is logged. type() and choice() read their value through string(), passing the name of
 * their own fallback as string()'s fallback, so a value that is not a string gives string()'s log
 * line and then resolves that name.
 */
#include "engine/patches/settings.h"

#include "engine/log.h"

#include <algorithm>
#include <cmath>

namespace glimra::engine {

using foundation::Object;

void Settings::log(std::string_view message) const {
    logMessage("patch \"" + setup_.identifier + "\" of class \"" + setup_.className +
               "\": " + std::string(message));
}

std::string Settings::string(std::string_view key, std::string_view fallback) const {
    const Object value = setup_.state.objectForKey(key);
    if (const std::string* text = value.stringValue()) {
        return *text;
    }
    // An absent key gives a null Object and falls back silently. Only a value that is present but
    // of another type earns a log line.
    if (value) {
        log("setting \"" + std::string(key) + "\" is not a string; using \"" +
            std::string(fallback) + "\"");
    }
    return std::string(fallback);
}

std::size_t Settings::count(std::string_view key, std::size_t fallback, std::size_t min,
                            std::size_t max) const {
    const Object value = setup_.state.objectForKey(key);
    if (!value) {
        return fallback;
    }
    const double number = value.doubleValue();
    // Only whole numbers inside [min, max] pass. With a range of 0..256, 3.0 gives 3, while 2.5,
    // 300, NaN or a string all log and give the fallback. The range test comes before the cast, so
    // the conversion to size_t always gets a value that fits.
    if (value.isNumber() && number >= static_cast<double>(min) &&
        number <= static_cast<double>(max) && std::floor(number) == number) {
        return static_cast<std::size_t>(number);
    }
    log("setting \"" + std::string(key) + "\" must be a whole number from " + std::to_string(min) +
        " to " + std::to_string(max) + "; using " + std::to_string(fallback));
    return fallback;
}

std::vector<std::string> Settings::strings(std::string_view key, std::size_t max) const {
    std::vector<std::string> result;
    const Object value = setup_.state.objectForKey(key);
    const auto* array = value.arrayValue();
    if (!array) {
        if (value) {
            log("setting \"" + std::string(key) + "\" is not an array of strings; ignored");
        }
        return result;
    }
    // Each entry is tested for being invalid, then for being a duplicate, then against the cap.
    // With max 2 and ["a","a","b","c"] the result is [a, b], with one line for the duplicate and
    // one for the cap. A max of 0 stops at the first valid entry.
    for (const Object& item : *array) {
        const std::string* text = item.stringValue();
        if (!text || text->empty()) {
            log("setting \"" + std::string(key) +
                "\": an entry that is no string, or empty, was "
                "skipped");
        } else if (std::find(result.begin(), result.end(), *text) != result.end()) {
            log("setting \"" + std::string(key) + "\": \"" + *text + "\" is listed twice");
        } else if (result.size() == max) {
            log("setting \"" + std::string(key) + "\": more than " + std::to_string(max) +
                " entries; the rest are ignored");
            break;
        } else {
            result.push_back(*text);
        }
    }
    return result;
}

PortType Settings::type(std::string_view key, PortType fallback) const {
    // The fallback's name serves as string()'s fallback, so an absent key resolves back to that
    // type's name.
    const std::string name = string(key, portTypeName(fallback));
    if (const auto type = portTypeFromName(name)) {
        return *type;
    }
    log("setting \"" + std::string(key) + "\": unknown port type \"" + name + "\"; using " +
        std::string(portTypeName(fallback)));
    return fallback;
}

std::size_t Settings::choice(std::string_view key, std::initializer_list<std::string_view> names,
                             std::size_t fallback) const {
    // Precondition: fallback must be a valid position in names, because its name is read here and
    // again in the log line.
    const std::string name = string(key, *(names.begin() + static_cast<std::ptrdiff_t>(fallback)));
    const auto found = std::find(names.begin(), names.end(), name);
    if (found != names.end()) {
        // The answer is the position in the list. For names {"a","b","c"} and the value "c", this
        // returns 2.
        return static_cast<std::size_t>(found - names.begin());
    }
    // Builds "a, b, c" for the log line. The separator is added only once known is no longer
    // empty.
    std::string known;
    for (const std::string_view option : names) {
        known += (known.empty() ? "" : ", ") + std::string(option);
    }
    log("setting \"" + std::string(key) + "\": unknown value \"" + name + "\" (one of " + known +
        "); using " + std::string(*(names.begin() + static_cast<std::ptrdiff_t>(fallback))));
    return fallback;
}

} // namespace glimra::engine
