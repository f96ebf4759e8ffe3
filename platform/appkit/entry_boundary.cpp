#include "platform/appkit/entry_boundary.h"

#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace glimra::appkit {

std::string escapedExceptionMessage() {
    try {
        throw;
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "an exception that is not a std::exception";
    }
}

void endProcess(int status) {
    foundation::NSUserDefaults::standardUserDefaults().synchronize();
    // Only the output streams: flushing every stream would wait for stdin's lock, which a thread
    // blocked reading standard input holds.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

void endAfterEscapedException(std::string_view entry) noexcept {
    try {
        const std::string message = escapedExceptionMessage();
        foundation::NSLog("Glimra: an exception escaped %.*s: %s; the application ends.",
                          static_cast<int>(entry.size()), entry.data(), message.c_str());
        endProcess(1);
    } catch (...) {
        // Writing the defaults failed too: the log line is out; leave without them.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

} // namespace glimra::appkit
