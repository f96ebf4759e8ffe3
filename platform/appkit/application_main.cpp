/*
 * Picks the window-system backend named by the "-platform" switch or GLIMRA_PLATFORM, passes the
 * "-screen" choice on to NSScreen, and hands the backend to NSApplicationMainWithBackend.
 * takeSwitch removes each switch from argv before the backend factory sees the remaining
 * arguments. kBackends lists the factories compiled into this build. A name that is not listed, or
 * a factory that answers null, is reported on standard error with status 1.
 */
#include "platform/appkit/application_main.h"

#include "platform/appkit/application.h"
#include "platform/appkit/headless/headless_backend.h"
#include "platform/appkit/screen.h"
#if GLIMRA_APPKIT_HAVE_QT
#include "platform/appkit/qt/qt_backend.h"
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace glimra::appkit {

namespace {

constexpr std::string_view kDesktopBackend = "qt";

struct BackendEntry {
    std::string_view name;
    BackendFactory create;
};

// The qt entry exists only when the build has Qt, so without it a request for "qt" matches nothing
// and reaches the message below.
constexpr std::array kBackends {
#if GLIMRA_APPKIT_HAVE_QT
    BackendEntry{"qt", &qt::QtBackend::create},
#endif
        BackendEntry{"headless", &headless::HeadlessBackend::create},
};

// The value of a switch given as "-NAME VALUE" or "-NAME=VALUE" (also spelt with two dashes),
// taken out of argv; nullptr when it is not there. A switch without a value gives "". The last
// one given wins.
const char* takeSwitch(int& argc, char** argv, std::string_view name) {
    const char* value = nullptr;
    // Starting at 1 keeps argv[0] in place.
    int kept = 1;
    for (int index = 1; index < argc; ++index) {
        std::string_view argument = argv[index];
        if (argument.starts_with("--")) {
            // Dropping one dash lets "--screen" compare exactly like "-screen".
            argument.remove_prefix(1);
        }
        if (argument.starts_with("-") && argument.substr(1) == name) {
            // "-platform headless" consumes the next argument as the value; a switch given last,
            // with nothing after it, yields "".
            value = index + 1 < argc ? argv[++index] : "";
            continue;
        }
        // Example: "--screen=1" becomes "-screen=1"; after the dash it starts with "screen", the
        // rest is "=1", so value points at "1" inside argv[index].
        if (argument.starts_with("-") && argument.substr(1).starts_with(name) &&
            argument.substr(1 + name.size()).starts_with("=")) {
            value = std::strchr(argv[index], '=') + 1;
            continue;
        }
        argv[kept++] = argv[index];
    }
    // Marks the new end of argv once switches have been removed.
    if (kept < argc) {
        argv[kept] = nullptr;
    }
    argc = kept;
    return value;
}

std::string availableBackends() {
    std::string names;
    for (const auto& entry : kBackends) {
        names += names.empty() ? "" : ", ";
        names += entry.name;
    }
    return names;
}

} // namespace

int NSApplicationMain(int argc, char** argv) {
    // The backend may keep argc and argv for the life of the process.
    static int arguments = 0;
    arguments = argc;
    const bool hasArguments = argc > 0 && argv != nullptr;
    // "platform" is taken first, so the search for "screen" only sees the arguments that remain.
    const char* chosen = hasArguments ? takeSwitch(arguments, argv, "platform") : nullptr;
    if (chosen == nullptr) {
        chosen = std::getenv("GLIMRA_PLATFORM");
    }
    const char* screen = hasArguments ? takeSwitch(arguments, argv, "screen") : nullptr;
    if (screen == nullptr) {
        screen = std::getenv("GLIMRA_SCREEN");
    }
    NSScreen::setPreferredScreenName(screen != nullptr ? screen : "");
    // An empty value, such as GLIMRA_PLATFORM set to "", also falls back to the desktop backend.
    const std::string_view name = chosen != nullptr && *chosen != '\0' ? chosen : kDesktopBackend;

    for (const auto& entry : kBackends) {
        if (entry.name != name) {
            continue;
        }
        std::string error;
        auto backend = entry.create(arguments, argv, error);
        if (!backend) {
            std::fprintf(stderr, "Glimra: the %.*s platform could not start: %s\n",
                         static_cast<int>(name.size()), name.data(), error.c_str());
            return 1;
        }
        return NSApplicationMainWithBackend(std::move(backend));
    }
    // Only reached when no entry matched.
    if (name == kDesktopBackend) {
        std::fprintf(stderr,
                     "Glimra: the desktop platform (qt) is not part of this build (it was built "
                     "without Qt 6). To run off-screen, ask for the headless platform: "
                     "-platform headless, or GLIMRA_PLATFORM=headless.\n");
    } else {
        std::fprintf(stderr, "Glimra: there is no platform named \"%.*s\"; this build has: %s.\n",
                     static_cast<int>(name.size()), name.data(), availableBackends().c_str());
    }
    return 1;
}

} // namespace glimra::appkit
