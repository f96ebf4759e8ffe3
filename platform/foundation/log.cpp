/*
 * Builds each log line in memory, prefix then message then newline, and writes it to standard
 * error in one piece; the printf form only formats the message and passes it to the string form.
 */
#include "platform/foundation/log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <unistd.h>

namespace glimra::foundation {

namespace {

std::string linePrefix() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[160];
    int length = std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%ld:%ld] ", stamp,
                               now.tv_nsec / 1000000, program_invocation_short_name,
                               static_cast<long>(getpid()), static_cast<long>(gettid()));
    // snprintf returns the length it wanted, so an overlong program name is cut at the buffer's
    // 159 characters.
    return std::string(
        prefix, length > 0 ? std::min(static_cast<std::size_t>(length), sizeof prefix - 1) : 0);
}

// One write call for the whole line; the loop only finishes a write the kernel cut short.
void writeLine(const std::string& line) {
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t written = write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other error drops the rest of the line.
            return;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

void NSLog(std::string_view message) {
    if (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    std::string line = linePrefix();
    line.reserve(line.size() + message.size() + 1);
    line.append(message);
    line.push_back('\n');
    writeLine(line);
}

void NSLog(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::va_list measure;
    va_copy(measure, args);
    // Measures on a copy, since a va_list is used up once read; the buffer gets one more byte for
    // the NUL, which pop_back drops. A negative length logs an empty message.
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message;
    if (length > 0) {
        message.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(message.data(), message.size(), format, args);
        message.pop_back();
    }
    va_end(args);
    NSLog(std::string_view(message));
}

} // namespace glimra::foundation
