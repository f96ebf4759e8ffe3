/*
 * Implements menu items, menus and key-equivalent matching. itemForKeyEquivalent walks a menu
 * depth first and asks each item's matchesKeyEquivalent. That method compares the typed character
 * and the modifiers, after keeping only Shift, Control, Option and Command and folding Command
 * into Control. The title setters tell NSApp that the main menu changed, when an application
 * exists; the other setters notify no one.
 */
#include "platform/appkit/menu.h"

#include "platform/appkit/application.h"

#include <cctype>

namespace glimra::appkit {

namespace {

// The modifiers a key equivalent can name, with Command folded into Control (see menu.h).
constexpr std::uint32_t kShortcutModifiers =
    foundation::NSEventModifierFlagShift | foundation::NSEventModifierFlagControl |
    foundation::NSEventModifierFlagOption | foundation::NSEventModifierFlagCommand;

// Example: Command|Shift becomes Control|Shift, and Control alone stays Control. An item asking
// for Command and an event carrying Control therefore compare equal. Flags outside the four
// modifiers are dropped first.
std::uint32_t normalisedModifiers(std::uint32_t flags) {
    flags &= kShortcutModifiers;
    if ((flags & foundation::NSEventModifierFlagCommand) != 0) {
        flags = (flags & ~std::uint32_t{foundation::NSEventModifierFlagCommand}) |
                foundation::NSEventModifierFlagControl;
    }
    return flags;
}

bool isAsciiLetter(char c) {
    // The cast to unsigned char keeps bytes above 127 from reaching isalpha as negative values.
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

char lowered(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

} // namespace

NSMenuItem::NSMenuItem(std::string title, std::string action, std::string keyEquivalent)
    : title_(std::move(title))
    , action_(std::move(action))
    , keyEquivalent_(std::move(keyEquivalent)) {}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto item = std::make_shared<NSMenuItem>();
    item->separator_ = true;
    return item;
}

void NSMenuItem::setTitle(std::string title) {
    title_ = std::move(title);
    if (NSApp != nullptr) {
        NSApp->mainMenuDidChange();
    }
}

bool NSMenuItem::matchesKeyEquivalent(const NSEvent& event) const {
    if (event.type != NSEventType::KeyDown || keyEquivalent_.empty() || separator_) {
        return false;
    }
    const std::string& typed = event.charactersIgnoringModifiers;
    // The lengths are compared in bytes, so a multi-byte character matches only a multi-byte key
    // equivalent.
    if (typed.size() != keyEquivalent_.size()) {
        return false;
    }
    std::uint32_t required = normalisedModifiers(modifierMask_);
    std::uint32_t pressed = normalisedModifiers(event.modifierFlags);
    const bool letter = keyEquivalent_.size() == 1 && isAsciiLetter(keyEquivalent_[0]);
    // A letter compares without regard to case, because with Shift held the typed text may be "Q"
    // or "q". Example: key "q" with Command matches Ctrl+q, giving Control == Control.
    // Ctrl+Shift+Q does not match, because Control|Shift differs from Control.
    if (letter) {
        if (std::isupper(static_cast<unsigned char>(keyEquivalent_[0])) != 0) {
            required |= foundation::NSEventModifierFlagShift;
        }
        if (lowered(typed[0]) != lowered(keyEquivalent_[0])) {
            return false;
        }
    } else {
        // For other characters, Shift is dropped on both sides. Ctrl+Shift+/ typing "?" gives
        // Control|Shift, reduced to Control, which matches Command-?.
        required &= ~std::uint32_t{foundation::NSEventModifierFlagShift};
        pressed &= ~std::uint32_t{foundation::NSEventModifierFlagShift};
        if (typed != keyEquivalent_) {
            return false;
        }
    }
    return required == pressed;
}

void NSMenu::setTitle(std::string title) {
    title_ = std::move(title);
    if (NSApp != nullptr) {
        NSApp->mainMenuDidChange();
    }
}

void NSMenu::addItem(std::shared_ptr<NSMenuItem> item) {
    // A null item is ignored, so every stored item can be dereferenced.
    if (item) {
        items_.push_back(std::move(item));
    }
}

NSMenuItem* NSMenu::itemForKeyEquivalent(const NSEvent& event) const {
    // Each item is tested before its submenu is searched, and the first match wins. Two items with
    // the same key equivalent resolve to the earlier one. The returned pointer is owned by the
    // menu's shared_ptr.
    for (const auto& item : items_) {
        if (item->matchesKeyEquivalent(event)) {
            return item.get();
        }
        if (item->submenu()) {
            if (NSMenuItem* found = item->submenu()->itemForKeyEquivalent(event)) {
                return found;
            }
        }
    }
    return nullptr;
}

} // namespace glimra::appkit
