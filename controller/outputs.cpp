/*
 * Applies the composition's output dictionaries to the application and its window: preferences,
 * termination, cursor, window level, full screen, frame, title and appearance. applyUpdates copies
 * both outputs under lock_ and works on the copies. It hands frame and preference requests to
 * applyWindowFrame and applyPreferences, which keep state across calls. That state is a lockout
 * counter, the last frame request, remembered refusals and a running size of the stored defaults,
 * and it stops the same request from being acted on every update.
 */
#include "composition/protocol.h"
#include "controller/runner_controller.h"
#include "platform/appkit/screen.h"
#include "platform/foundation/log.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/user_defaults.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace glimra::controller {

using appkit::NSRect;
using foundation::Object;
namespace protocol = composition::protocol;

namespace {

// Window frames the window system can hold: X11 keeps positions and sizes in 16 bits.
constexpr std::int32_t kLargestCoordinate = std::numeric_limits<std::int16_t>::max();
constexpr std::int32_t kSmallestCoordinate = std::numeric_limits<std::int16_t>::min();

// Frame changes the next output applications leave alone, so that a window the composition just
// moved settles before its next request is read.
constexpr std::uint32_t kFrameChangeLockout = 7;

// Refused preference writes logged before the rest are only counted.
constexpr unsigned kLoggedPreferenceRefusals = 8;
// Refused values remembered, so that a value refused once is not encoded again every frame.
constexpr std::size_t kRememberedRefusals = 256;

// The size of a value in the defaults file, or nullopt when the file cannot hold it or it is
// larger than limit.
std::optional<std::size_t> storedSize(const Object& value, std::size_t limit) {
    // Measures a value by encoding it as a binary property list with maxBytes set to limit; a
    // failed encoding, including one that would exceed limit, gives nullopt.
    foundation::PropertyListLimits limits;
    limits.maxBytes = limit;
    const auto written =
        foundation::dataFromPropertyList(value, foundation::PropertyListFormat::Binary, limits);
    if (!written.ok()) {
        return std::nullopt;
    }
    return written.data.size();
}

} // namespace

void RunnerController::applyUpdates() {
    Object windowOutput;
    Object applicationOutput;
    {
        // lock_ is held only for the two copies, not during the application and window calls
        // below.
        std::lock_guard guard(lock_);
        windowOutput = _winDictOutput;
        applicationOutput = _appDictOutput;
    }

    if (const Object preferences =
            applicationOutput.objectForKey(protocol::applicationPreferences)) {
        applyPreferences(preferences);
    }

    // boolValue reads a missing key as NO, so only an explicit true requests termination.
    if (applicationOutput.objectForKey(protocol::applicationShouldTerminate).boolValue() &&
        appkit::NSApp != nullptr) {
        appkit::NSApp->terminate(nullptr);
    }

    // The cursor is hidden or shown only when its visibility differs from the request, so repeated
    // frames do not stack hide or show calls.
    const bool cursorVisible = appkit::CGCursorIsVisible();
    const bool hideMouse = applicationOutput.objectForKey(protocol::hideMouse).boolValue();
    if (hideMouse && cursorVisible) {
        appkit::CGDisplayHideCursor(appkit::CGMainDisplayID());
    } else if (!hideMouse && !cursorVisible) {
        appkit::CGDisplayShowCursor(appkit::CGMainDisplayID());
    }

    // Without a window, only the preference, termination and cursor requests take effect.
    if (!appWindow) {
        return;
    }

    // The level: an index into the table, above 4 counting as 4. The table has nothing below 0.
    if (const Object level = windowOutput.objectForKey(protocol::windowLevel)) {
        // Example: 7 gives min(7, 4) = 4, the last table entry; -1 is ignored and the level stays
        // as it is.
        const std::int32_t index = level.intValue();
        if (index >= 0) {
            const appkit::CGWindowLevel wanted =
                windowLevelTable().at(static_cast<std::size_t>(std::min(index, 4)));
            if (appWindow->level() != wanted) {
                appWindow->setLevel(wanted);
            }
        }
    }

    const bool fullScreen = windowOutput.objectForKey(protocol::windowFullscreen).boolValue();
    // Entering full screen first saves the windowed frame so that leaving can restore it; the
    // window's own screen is preferred, otherwise the main screen.
    if (fullScreen && !_isFullScreen) {
        _windowedSize = FloatRect::fromRect(appWindow->frame());
        auto screen = appWindow->screen();
        if (!screen) {
            screen = appkit::NSScreen::mainScreen();
        }
        if (screen) {
            appWindow->setFrame(screen->frame(), true, false);
        }
        // Set even when no screen was found, so later updates treat the window as full screen.
        _isFullScreen = true;
    } else if (!fullScreen && _isFullScreen) {
        // Leaving full screen restores the saved frame. Animation comes from windowFrame's animate
        // only when windowFrame is a dictionary, and its position and size are not used on this
        // update.
        const Object frame = windowOutput.objectForKey(protocol::windowFrame);
        const bool animate = frame.dictionaryValue() != nullptr &&
                             frame.objectForKey(protocol::frameAnimate).boolValue();
        appWindow->setFrame(_windowedSize.rect(), true, animate);
        _isFullScreen = false;
    } else if (!fullScreen) {
        // A frame request is read only while windowed, and not on the update that leaves full
        // screen.
        applyWindowFrame(windowOutput);
    }
    // Runs after the full-screen state may have changed, since that state is one of the two
    // reasons to hold the assertion.
    updateDisplaySleep();

    if (_bordered) {
        if (const std::string* title =
                windowOutput.objectForKey(protocol::windowTitle).stringValue()) {
            appWindow->setTitle(*title);
        }
    }
    // Missing keys read as NO, so a composition that stops sending these turns shadow, opacity and
    // mouse passthrough off.
    appWindow->setHasShadow(windowOutput.objectForKey(protocol::windowHasShadow).boolValue());
    appWindow->setOpaque(windowOutput.objectForKey(protocol::windowOpaque).boolValue());
    if (const foundation::NSColor* color =
            windowOutput.objectForKey(protocol::windowBackgroundColor).colorValue()) {
        appWindow->setBackgroundColor(*color);
    }
    appWindow->setIgnoresMouseEvents(
        windowOutput.objectForKey(protocol::windowIgnoresMouseEvents).boolValue());
}

void RunnerController::applyWindowFrame(const Object& windowOutput) {
    // After a frame change, the next kFrameChangeLockout (7) calls only count down; the eighth
    // reads the request again.
    if (_motionLockout != 0) {
        --_motionLockout;
        return;
    }
    const Object frame = windowOutput.objectForKey(protocol::windowFrame);
    if (frame.dictionaryValue() == nullptr) {
        return;
    }
    std::array<std::int32_t, 4> members{};
    const std::array keys{protocol::frameX, protocol::frameY, protocol::frameWidth,
                          protocol::frameHeight};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Object member = frame.objectForKey(keys.at(i));
        // A present member that is NaN or infinite drops the whole request; a missing member reads
        // as 0.
        if (member && !std::isfinite(member.doubleValue())) {
            return;
        }
        members.at(i) = member.intValue();
    }
    const auto [x, y, width, height] = members;
    const auto fits = [](std::int32_t value, std::int32_t smallest) {
        return value >= smallest && value <= kLargestCoordinate;
    };
    // x and y must lie in -32768..32767, and width and height in 0..32767; for example, w = 40000
    // drops the request.
    if (!fits(x, kSmallestCoordinate) || !fits(y, kSmallestCoordinate) || !fits(width, 0) ||
        !fits(height, 0)) {
        return;
    }
    // For a titled window "w" and "h" give the content's size; "x" and "y" the frame's corner.
    float frameHeight = static_cast<float>(height);
    // With a title bar, the content height becomes a frame height: h = 300 becomes 300 +
    // titleBarHeight().
    if (_bordered) {
        frameHeight = frameHeight + titleBarHeight();
    }
    const NSRect requested = FloatRect{static_cast<float>(x), static_cast<float>(y),
                                       static_cast<float>(width), frameHeight}
                                 .rect();
    const NSRect current = appWindow->frame();
    // A window already at the requested frame clears the remembered starting frame, so a later
    // identical request is made again once the window moves away.
    if (appkit::NSEqualRects(requested, current)) {
        _frameBeforeRequest.reset();
        return;
    }
    // A window manager that kept the window where it was (a tiling one keeps a tiled window's
    // frame) keeps it there again: the same request is made again only once the window has moved.
    if (_frameBeforeRequest && appkit::NSEqualRects(requested, _lastFrameRequest) &&
        appkit::NSEqualRects(current, *_frameBeforeRequest)) {
        return;
    }
    // The request and the frame it started from are kept for the check above, and the lockout
    // starts counting down.
    _lastFrameRequest = requested;
    _frameBeforeRequest = current;
    appWindow->setFrame(requested, true, frame.objectForKey(protocol::frameAnimate).boolValue());
    _motionLockout = kFrameChangeLockout;
}

void RunnerController::applyPreferences(const Object& requested) {
    const foundation::Dictionary* preferences = requested.dictionaryValue();
    if (preferences == nullptr) {
        return;
    }
    auto& defaults = foundation::NSUserDefaults::standardUserDefaults();
    // The size of all stored defaults is measured once, with no limit, and is afterwards kept
    // current from the size of each write; an encoding failure counts as 0.
    if (!storedPreferenceBytes_) {
        storedPreferenceBytes_ =
            storedSize(defaults.dictionaryRepresentation(), std::numeric_limits<std::size_t>::max())
                .value_or(0);
    }
    const auto refuse = [this](const std::string& key, const char* why) {
        // The first 8 refusals are logged one by one. The 9th adds a single line saying the rest
        // go unlogged, and later refusals are only counted.
        if (refusedPreferenceWrites_++ < kLoggedPreferenceRefusals) {
            foundation::NSLog("Glimra: the composition's preference \"%s\" is not stored: %s",
                              key.c_str(), why);
        } else if (refusedPreferenceWrites_ == kLoggedPreferenceRefusals + 1) {
            foundation::NSLog("Glimra: further preferences the composition asks for are refused "
                              "without a line each");
        }
    };

    std::size_t writes = 0;
    bool wrote = false;
    for (const auto& [key, value] : *preferences) {
        // A key is skipped when its value equals what _prefs holds; _prefs is refreshed from the
        // defaults after any write here.
        const Object old = _prefs.objectForKey(key);
        if (old && old.isEqual(value)) {
            continue;
        }
        // A key whose remembered refused value isSameObject the new one is skipped without being
        // encoded again.
        if (const auto refused = refusedPreferences_.find(key);
            refused != refusedPreferences_.end() && refused->second.isSameObject(value)) {
            continue; // the same value was refused before
        }
        // writes counts every value that gets past the checks above, whether it ends up stored or
        // refused. With maxPreferenceWritesPerUpdate at N, the (N+1)th such value stops the loop.
        if (writes++ == maxPreferenceWritesPerUpdate) {
            break; // the rest waits for the next output application
        }
        const std::optional<std::size_t> size = storedSize(value, maxPreferenceValueBytes);
        const std::size_t oldSize = old ? storedSize(old, maxPreferencesBytes).value_or(0) : 0;
        const std::size_t stored = *storedPreferenceBytes_;
        // The new total subtracts the old value's size, capped at the running total so it cannot
        // wrap below zero, then adds the new size. Example: stored 1000, old 100 and new 300 give
        // 1200.
        const std::size_t after = stored - std::min(oldSize, stored) + size.value_or(0);
        const char* refusal = nullptr;
        if (!size) {
            refusal = "a preferences file cannot hold it, or it is larger than 64 KiB";
        } else if (after > maxPreferencesBytes && after > stored) {
            refusal = "the preferences would grow past 1 MiB";
        } else if (!defaults.setObject(value, key)) {
            refusal = "the user defaults refused it";
        }
        if (refusal != nullptr) {
            refuse(key, refusal);
            // Once kRememberedRefusals (256) keys are held, no refusal is added or replaced.
            if (refusedPreferences_.size() < kRememberedRefusals) {
                refusedPreferences_[key] = value;
            }
            continue;
        }
        // A stored key leaves the refused list, so a later refusal of it is remembered afresh.
        refusedPreferences_.erase(key);
        storedPreferenceBytes_ = after;
        wrote = true;
    }
    // The defaults are reread only after a write, so the next update's comparisons see the stored
    // values.
    if (wrote) {
        _prefs = defaults.dictionaryRepresentation();
    }
}

} // namespace glimra::controller
