/*
 * Routes engine log lines through an optional per-thread LogSummary that holds back repeated kinds
 * of line. The first LogSummary made on a thread installs itself in a thread_local pointer, and
 * nested ones stay inert. logMessage asks the active summary to admit each line. The outermost
 * summary's destructor clears the pointer and then writes one tally line for each kind that went
 * over the limit.
 */
#include "engine/log.h"

#include "platform/foundation/log.h"

namespace glimra::engine {

namespace {

thread_local LogSummary* activeSummary = nullptr;

} // namespace

void logMessage(std::string_view message) {
    if (activeSummary && !activeSummary->admit(message)) {
        return;
    }
    foundation::NSLog(message);
}

LogSummary::LogSummary()
    : outermost_(activeSummary == nullptr) {
    if (outermost_) {
        activeSummary = this;
    }
}

LogSummary::~LogSummary() {
    if (!outermost_) {
        return;
    }
    activeSummary = nullptr;
    for (const auto& [kind, seen] : kinds_) {
        if (seen.lines > maxLinesPerKind) {
            foundation::NSLog("%zu more lines like this were left out: %s",
                              seen.lines - maxLinesPerKind, seen.example.c_str());
        }
    }
}

bool LogSummary::admit(std::string_view message) {
    Kind& kind = kinds_[kindOf(message)];
    if (kind.lines++ == 0) {
        kind.example = std::string(message);
    }
    return kind.lines <= maxLinesPerKind;
}

// Quoted text is dropped but its quotes are kept, and each run of digits becomes one '#'. For
// example, load "a.qtz" failed 404 times becomes load "" failed # times, so the count for that
// kind grows whatever the file or number.
std::string LogSummary::kindOf(std::string_view message) {
    std::string kind;
    bool quoted = false;
    bool inNumber = false;
    for (const char c : message) {
        if (c == '"') {
            quoted = !quoted;
            kind.push_back(c);
        } else if (quoted) {
            continue;
        } else if (c >= '0' && c <= '9') {
            if (!inNumber) {
                kind.push_back('#');
            }
            inNumber = true;
            continue;
        } else {
            kind.push_back(c);
        }
        inNumber = false;
    }
    return kind;
}

} // namespace glimra::engine
