#pragma once

#include "platform/appkit/responder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Menus. The main menu's items are the titles of the menu bar; each holds a submenu of commands.
// A command sends its action message ("terminate:", "performClose:", "showHelp:"...) when chosen,
// by the user or through its key equivalent.
//
// Key equivalents on Linux: the platform's Command key is the Control key here, so an item whose
// key equivalent is Command-Q answers Ctrl+Q. The Option modifier is Alt. A letter written in upper
// case also needs Shift; for other characters Shift is whatever produces the character ("?" is
// Ctrl+Shift+/ on a US layout and still matches Command-?).

namespace glimra::appkit {

class NSMenu;

using NSEventModifierFlagsMask = std::uint32_t;

class NSMenuItem {
public:
    NSMenuItem() = default;
    NSMenuItem(std::string title, std::string action, std::string keyEquivalent);
    static std::shared_ptr<NSMenuItem> separatorItem();

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    // The action message's name, with its colon ("terminate:"); empty for none.
    const std::string& action() const { return action_; }
    void setAction(std::string action) { action_ = std::move(action); }
    // The receiver of the action; null sends it along the responder chain (see NSApplication).
    NSResponder* target() const { return target_; }
    void setTarget(NSResponder* target) { target_ = target; }
    // One character, as it is typed ("q", "?"), or empty for none.
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    void setKeyEquivalent(std::string key) { keyEquivalent_ = std::move(key); }
    // The modifiers the key equivalent needs; Command unless set otherwise.
    NSEventModifierFlagsMask keyEquivalentModifierMask() const { return modifierMask_; }
    void setKeyEquivalentModifierMask(NSEventModifierFlagsMask mask) { modifierMask_ = mask; }

    const std::shared_ptr<NSMenu>& submenu() const { return submenu_; }
    void setSubmenu(std::shared_ptr<NSMenu> submenu) { submenu_ = std::move(submenu); }
    bool hasSubmenu() const { return static_cast<bool>(submenu_); }
    bool isSeparatorItem() const { return separator_; }

    // Whether a key-down event is this item's key equivalent (see the top of this file).
    bool matchesKeyEquivalent(const NSEvent& event) const;

private:
    std::string title_;
    std::string action_;
    std::string keyEquivalent_;
    NSEventModifierFlagsMask modifierMask_ = foundation::NSEventModifierFlagCommand;
    NSResponder* target_ = nullptr;
    std::shared_ptr<NSMenu> submenu_;
    bool separator_ = false;
};

class NSMenu {
public:
    explicit NSMenu(std::string title = {})
        : title_(std::move(title)) {}

    const std::string& title() const { return title_; }
    void setTitle(std::string title);

    const std::vector<std::shared_ptr<NSMenuItem>>& itemArray() const { return items_; }
    std::size_t numberOfItems() const { return items_.size(); }
    void addItem(std::shared_ptr<NSMenuItem> item);

    // The first item, in menu order and depth first through submenus, whose key equivalent the
    // event is; null for none.
    NSMenuItem* itemForKeyEquivalent(const NSEvent& event) const;

private:
    std::string title_;
    std::vector<std::shared_ptr<NSMenuItem>> items_;
};

} // namespace glimra::appkit
