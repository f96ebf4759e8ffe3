/*
 * Splits, trims and joins path strings as plain text, with '/' as the separator and a run of them
 * counting as one. Each function scans the string_view with index loops and builds a fresh string
 * or vector, so no state is shared and call order does not matter.
 */
#include "platform/foundation/path.h"

namespace glimra::foundation {

std::vector<std::string> pathComponents(std::string_view path) {
    std::vector<std::string> components;
    if (path.empty()) {
        return components;
    }
    if (path.front() == '/') {
        components.emplace_back("/");
    }
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') {
            ++i;
        }
        std::size_t start = i;
        while (i < path.size() && path[i] != '/') {
            ++i;
        }
        // Runs of separators leave start equal to i, so "a//b" yields ["a", "b"] with no empty
        // component.
        if (i > start) {
            components.emplace_back(path.substr(start, i - start));
        }
    }
    // The trailing marker needs more than one component: "/tmp/" gives ["/", "tmp", "/"], but
    // "tmp/" gives only ["tmp"] and "/" stays ["/"].
    if (path.size() > 1 && path.back() == '/' && components.size() > 1) {
        components.emplace_back("/");
    }
    return components;
}

std::string lastPathComponent(std::string_view path) {
    std::size_t end = path.size();
    // Stopping at one character keeps a lone root: "///" trims to "/" and returns "/".
    while (end > 1 && path[end - 1] == '/') {
        --end;
    }
    std::string_view trimmed = path.substr(0, end);
    if (trimmed == "/") {
        return "/";
    }
    std::size_t slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string stringByAppendingPathComponent(std::string_view path, std::string_view component) {
    std::string result(path);
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    std::size_t skip = 0;
    while (skip < component.size() && component[skip] == '/') {
        ++skip;
    }
    component.remove_prefix(skip);
    while (!component.empty() && component.back() == '/') {
        component.remove_suffix(1);
    }
    // A component of only slashes adds nothing: "/tmp/" + "//" gives "/tmp".
    if (component.empty()) {
        return result;
    }
    // An empty path takes no separator, so "" + "x" gives "x".
    if (!result.empty() && result.back() != '/') {
        result.push_back('/');
    }
    // Collapse repeated separators inside the appended component.
    for (std::size_t i = 0; i < component.size(); ++i) {
        if (component[i] == '/' && !result.empty() && result.back() == '/') {
            continue;
        }
        result.push_back(component[i]);
    }
    return result;
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    return !prefix.empty() && text.starts_with(prefix);
}

bool hasSuffix(std::string_view text, std::string_view suffix) {
    return !suffix.empty() && text.ends_with(suffix);
}

} // namespace glimra::foundation
