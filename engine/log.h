#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace glimra::engine {

// Writes one line to the platform log. Every message the engine reports goes through here.
void logMessage(std::string_view message);

// While one is alive on a thread, lines of one kind that thread logs are written only up to
// maxLinesPerKind; the rest are counted, and one line says how many were left out when the scope
// ends. Two lines are of one kind when they differ only in quoted names and numbers, so a file
// that repeats one mistake a million times costs a few lines, not a gigabyte. Scopes nest; the
// outermost one counts.
class LogSummary {
public:
    static constexpr std::size_t maxLinesPerKind = 10;

    LogSummary();
    ~LogSummary();
    LogSummary(const LogSummary&) = delete;
    LogSummary& operator=(const LogSummary&) = delete;

    // Whether a line may be written now; counts it either way.
    bool admit(std::string_view message);

    // The kind of a line: quoted text and numbers taken out.
    static std::string kindOf(std::string_view message);

private:
    struct Kind {
        std::string example;
        std::size_t lines = 0;
    };
    bool outermost_;
    std::map<std::string, Kind, std::less<>> kinds_;
};

} // namespace glimra::engine
