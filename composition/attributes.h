#pragma once

#include "platform/foundation/object.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The attribute keys of a composition file's root dictionary: the window the player opens for it.
// Every reading takes the root property list as loaded, which may be nil or no dictionary at all;
// then every key reads as absent.

namespace glimra::composition {

namespace attributeKeys {
inline constexpr std::string_view name = "name";
inline constexpr std::string_view width = "velorn.mt.width";
inline constexpr std::string_view height = "velorn.mt.height";
inline constexpr std::string_view resizable = "velorn.mt.resizable";
inline constexpr std::string_view closable = "velorn.mt.closable";
inline constexpr std::string_view miniaturizable = "velorn.mt.miniaturizable";
inline constexpr std::string_view borderless = "velorn.mt.borderless";
inline constexpr std::string_view autosaveName = "velorn.mt.autosaveName";
inline constexpr std::string_view preventsDisplaySleep = "velorn.mt.preventsDisplaySleep";
} // namespace attributeKeys

inline constexpr float defaultWidth = 512;
inline constexpr float defaultHeight = 384;
inline constexpr float minimumSide = 16;
inline constexpr float maximumSide = 16384;

// The composition's name for the menu titles: the "name" string, used as it is even when empty;
// when absent (or not a string), the last path component of the bundle's executable path.
std::string compositionName(const foundation::Object& root, std::string_view executablePath);

// The content width and height in points, read as floats (numbers, or strings read as numbers).
// A value below 16, absent or not a number becomes 512 (width) or 384 (height); then a value above
// 16384 becomes 16384. 16 and 16384 themselves, and fractions, pass.
float compositionWidth(const foundation::Object& root);
float compositionHeight(const foundation::Object& root);

// The window's style flags, read as booleans in this order; absent reads as false.
struct WindowStyleAttributes {
    bool resizable = false;
    bool closable = false;
    bool miniaturizable = false;
    bool borderless = false;

    // Whether the window has a title bar: borderless overrides the other three flags.
    bool bordered() const { return !borderless; }
    // The window style mask (appkit's NSWindowStyleMask): borderless, else titled plus closable,
    // miniaturizable and resizable as asked.
    std::uint32_t styleMask() const;
};
WindowStyleAttributes windowStyleAttributes(const foundation::Object& root);

// The name to restore and save the window frame under: present only for a string of length
// above 0.
std::optional<std::string> autosaveName(const foundation::Object& root);

// Whether the display is kept awake for as long as the composition plays, not only while it is in
// full screen: the key read as a boolean; absent reads as false.
bool preventsDisplaySleep(const foundation::Object& root);

} // namespace glimra::composition
