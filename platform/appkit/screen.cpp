/*
 * Builds NSScreen objects from the backend's screen descriptions and chooses among them: by the
 * key window, by the largest overlap with a rectangle, or by a name or index. Each call to
 * screens() makes new objects, so results match the screens as they are now, and pointers from
 * different calls are different objects. The preferred name is kept in a function-local static
 * string, which preferredScreen reads; when the name picks nothing, preferredScreen logs the
 * screens it knows.
 */
#include "platform/appkit/screen.h"

#include "platform/appkit/application.h"
#include "platform/foundation/log.h"

#include <charconv>
#include <cstdio>

namespace glimra::appkit {

std::vector<std::shared_ptr<const NSScreen>> NSScreen::screens() {
    std::vector<std::shared_ptr<const NSScreen>> result;
    if (NSApp == nullptr) {
        return result;
    }
    for (auto& description : NSApp->backend().screens()) {
        result.push_back(std::make_shared<const NSScreen>(std::move(description)));
    }
    return result;
}

std::shared_ptr<const NSScreen> NSScreen::mainScreen() {
    if (NSApp != nullptr && NSApp->keyWindow() != nullptr) {
        // The key window may overlap no screen, and screenForRect then gives null, so the first
        // screen is used instead.
        if (auto screen = NSApp->keyWindow()->screen()) {
            return screen;
        }
    }
    auto all = screens();
    return all.empty() ? nullptr : all.front();
}

std::shared_ptr<const NSScreen>
NSScreen::screenForRect(const NSRect& rect,
                        const std::vector<std::shared_ptr<const NSScreen>>& screens) {
    std::shared_ptr<const NSScreen> best;
    // Starting at zero means a rect whose overlap has zero area with every screen yields null; the
    // strict comparison keeps the earlier screen on a tie.
    CGFloat bestArea = 0;
    for (const auto& screen : screens) {
        const NSRect overlap = NSIntersectionRect(rect, screen->frame());
        const CGFloat area = overlap.size.width * overlap.size.height;
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    return best;
}

std::shared_ptr<const NSScreen>
NSScreen::screenNamed(std::string_view name,
                      const std::vector<std::shared_ptr<const NSScreen>>& screens) {
    for (const auto& screen : screens) {
        // Names are tried first, so a screen actually named "1" wins over index 1.
        if (screen->localizedName() == name) {
            return screen;
        }
    }
    if (name.empty()) {
        return nullptr;
    }
    std::size_t index = 0;
    const char* end = name.data() + name.size();
    const auto [stop, error] = std::from_chars(name.data(), end, index);
    // The whole name must be digits. For "2x", from_chars stops at 'x', so stop != end and nothing
    // is picked. A number too large for size_t fails with an error, and an index past the last
    // screen fails the size check.
    if (error != std::errc() || stop != end || index >= screens.size()) {
        return nullptr;
    }
    return screens[index];
}

namespace {

std::string& preferredName() {
    static std::string name;
    return name;
}

} // namespace

void NSScreen::setPreferredScreenName(std::string name) {
    preferredName() = std::move(name);
}

const std::string& NSScreen::preferredScreenName() {
    return preferredName();
}

std::shared_ptr<const NSScreen> NSScreen::preferredScreen() {
    const std::string& name = preferredName();
    if (name.empty()) {
        return nullptr;
    }
    const auto all = screens();
    if (auto screen = screenNamed(name, all)) {
        return screen;
    }
    // Each entry reads as index, quoted name and size, for example 0 "name" (1920x1080), joined by
    // commas.
    std::string known;
    for (std::size_t index = 0; index < all.size(); ++index) {
        const NSRect frame = all[index]->frame();
        char size[64];
        std::snprintf(size, sizeof size, " (%gx%g)", frame.size.width, frame.size.height);
        known += (index == 0 ? "" : ", ") + std::to_string(index) + " \"" +
                 all[index]->localizedName() + "\"" + size;
    }
    foundation::NSLog("Glimra: there is no screen \"%s\" (the screens are %s); using the main "
                      "screen",
                      name.c_str(), known.empty() ? "none" : known.c_str());
    return nullptr;
}

} // namespace glimra::appkit
