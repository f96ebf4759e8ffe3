/*
 * Turns the composition's root property list into the settings for the player's window: name,
 * content size, style flags, autosave name and display sleep. Each function looks up its own key
 * with objectForKey and converts the result, so they share no state and can be called in any
 * order. Sizes go through side, which replaces and clamps them; booleans go through flag.
 */
#include "composition/attributes.h"

#include "platform/appkit/window.h"
#include "platform/foundation/path.h"

#include <cmath>

namespace glimra::composition {

using foundation::Object;

namespace {

// A side of the window: below the minimum (or NaN, which no window can take) gives the default;
// then anything above the maximum gives the maximum.
float side(const Object& root, std::string_view key, float fallback) {
    float value = root.objectForKey(key).floatValue();
    // The fallback is chosen before the clamp, so a width of 10 becomes 512, while 20000 becomes
    // 16384.
    if (std::isnan(value) || value < minimumSide) {
        value = fallback;
    }
    if (value > maximumSide) {
        value = maximumSide;
    }
    return value;
}

bool flag(const Object& root, std::string_view key) {
    return root.objectForKey(key).boolValue();
}

} // namespace

std::string compositionName(const Object& root, std::string_view executablePath) {
    // Only a missing string falls back to the executable's name; an empty string is returned as it
    // is.
    if (const std::string* name = root.objectForKey(attributeKeys::name).stringValue()) {
        return *name;
    }
    return foundation::lastPathComponent(executablePath);
}

float compositionWidth(const Object& root) {
    return side(root, attributeKeys::width, defaultWidth);
}

float compositionHeight(const Object& root) {
    return side(root, attributeKeys::height, defaultHeight);
}

std::uint32_t WindowStyleAttributes::styleMask() const {
    if (borderless) {
        return appkit::NSBorderlessWindowMask;
    }
    // With closable and resizable set, the mask is titled, closable and resizable combined.
    return appkit::NSTitledWindowMask | (closable ? appkit::NSClosableWindowMask : 0u) |
           (miniaturizable ? appkit::NSMiniaturizableWindowMask : 0u) |
           (resizable ? appkit::NSResizableWindowMask : 0u);
}

WindowStyleAttributes windowStyleAttributes(const Object& root) {
    WindowStyleAttributes style;
    style.resizable = flag(root, attributeKeys::resizable);
    style.closable = flag(root, attributeKeys::closable);
    style.miniaturizable = flag(root, attributeKeys::miniaturizable);
    style.borderless = flag(root, attributeKeys::borderless);
    return style;
}

std::optional<std::string> autosaveName(const Object& root) {
    const std::string* name = root.objectForKey(attributeKeys::autosaveName).stringValue();
    // Unlike compositionName, an empty string counts as absent here.
    if (name == nullptr || name->empty()) {
        return std::nullopt;
    }
    return *name;
}

bool preventsDisplaySleep(const Object& root) {
    return flag(root, attributeKeys::preventsDisplaySleep);
}

} // namespace glimra::composition
