#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Holding off the desktop's screen saver and display power saving while the application asks
// (power.h), in the first of two ways that works:
//
// 1. The freedesktop screen-saver interface (org.freedesktop.ScreenSaver, Inhibit and UnInhibit on
//    /org/freedesktop/ScreenSaver) on the session bus, where the desktop offers it. The session
//    bus is the one DBUS_SESSION_BUS_ADDRESS names, or the user's bus at $XDG_RUNTIME_DIR/bus;
//    without either it is not looked for (so no bus daemon is ever started for it).
// 2. Otherwise the X server's own screen saver is suspended (the MIT-SCREEN-SAVER extension's
//    Suspend request, version 1.1), which also holds off DPMS.
//
// Each way is undone when the application asks no more, or when the object goes. If the process
// ends first, the desktop's screen saver service and the X server let go of what it held.
// Failures are logged, one line for each way that fails, once per process. Main thread.

struct xcb_connection_t;

namespace glimra::appkit::qt {

class ScreenSaverInhibitor {
public:
    // connection: Qt's own connection to the X server (the suspension lasts as long as it).
    explicit ScreenSaverInhibitor(xcb_connection_t* connection);
    ~ScreenSaverInhibitor();
    ScreenSaverInhibitor(const ScreenSaverInhibitor&) = delete;
    ScreenSaverInhibitor& operator=(const ScreenSaverInhibitor&) = delete;

    // reason says why, for the desktop's screen saver service.
    void setInhibited(bool inhibited, const std::string& reason);

    // How long a call on the session bus may take before it counts as failed.
    static constexpr std::chrono::milliseconds kBusTimeout{1000};

private:
    // The session bus to use, when there is one to use.
    static bool sessionBusConfigured();
    std::optional<std::uint32_t> inhibitThroughBus(const std::string& reason);
    void uninhibitThroughBus(std::uint32_t cookie);
    bool suspendXScreenSaver(bool suspend);

    xcb_connection_t* connection_;
    std::optional<std::uint32_t> cookie_; // held through the bus
    bool xSuspended_ = false;
    bool busFailed_ = false; // the bus failed once: the X server is used from then on
    bool reportedXFailure_ = false;
};

} // namespace glimra::appkit::qt
