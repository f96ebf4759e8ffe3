/*
 * Turns a property list into an NSMainInterface: a controller class name and a tree of menus.
 * loadMainInterface finds the file that the bundle's information dictionary names, checks its
 * size, reads and parses it, then passes the parsed object to mainInterfaceFromPropertyList. That
 * function checks the root keys and reads the menu through readMenu and readItem, which call each
 * other for submenus. Each reader stops at the first problem and leaves its reason in the shared
 * error string, which callers higher up prefix with where the problem lies. When the bundle names
 * no file, defaultMainInterface builds a fixed menu bar from the command and menuBarItem helpers.
 */
#include "platform/appkit/main_interface.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <utility>

namespace glimra::appkit {

namespace {

using foundation::Kind;
using foundation::Object;

// Pairs a name accepted in "keyEquivalentModifiers" with the modifier flag it adds to the item's
// mask.
struct ModifierName {
    std::string_view name;
    std::uint32_t flag;
};
// An interface file is a few kilobytes; anything past this is no interface file.
constexpr std::size_t kLargestInterfaceFile = std::size_t{1} << 20;

// Only these four names are accepted; any other entry fails the whole item rather than being
// skipped.
constexpr std::array<ModifierName, 4> kModifierNames{{
    {"command", foundation::NSEventModifierFlagCommand},
    {"shift", foundation::NSEventModifierFlagShift},
    {"option", foundation::NSEventModifierFlagOption},
    {"control", foundation::NSEventModifierFlagControl},
}};

// A nil value (the key is absent) is not an error and leaves out untouched, so the caller's empty
// default stands. Any other value that is not a string fails, with the key named in error.
bool readString(const Object& value, std::string_view key, std::string& out, std::string& error) {
    if (value.isNil()) {
        return true;
    }
    const std::string* text = value.stringValue();
    if (text == nullptr) {
        error = "\"" + std::string(key) + "\" is not a string";
        return false;
    }
    out = *text;
    return true;
}

// Declared ahead because readItem calls readMenu for a submenu, and readMenu calls readItem for
// each of its entries.
std::shared_ptr<NSMenu> readMenu(const Object& items, std::string title, const std::string& where,
                                 std::string& error);

// Checks run in this order: unknown keys, then separator, then the string fields, modifiers and
// submenu. The first failure returns null with error set.
std::shared_ptr<NSMenuItem> readItem(const Object& entry, const std::string& where,
                                     std::string& error) {
    const foundation::Dictionary* fields = entry.dictionaryValue();
    if (fields == nullptr) {
        error = where + " is not a dictionary";
        return nullptr;
    }
    // Refusing unknown keys means a misspelt key fails loudly instead of silently dropping a
    // field.
    for (const auto& [key, value] : *fields) {
        if (key != "title" && key != "action" && key != "keyEquivalent" &&
            key != "keyEquivalentModifiers" && key != "submenu" && key != "separator") {
            error = where + " has an unknown key \"" + key + "\"";
            return nullptr;
        }
    }
    const Object separator = fields->objectForKey("separator");
    if (!separator.isNil() && separator.kind() != Kind::Boolean) {
        error = where + ": \"separator\" is not a boolean";
        return nullptr;
    }
    // A separator marked true must be the only key, so the count of 1 is the "separator" key
    // itself. {separator: true, title: "x"} fails. An explicit false falls through and is read as
    // an ordinary item.
    if (separator.boolValue()) {
        if (fields->count() != 1) {
            error = where + ": a separator has no other keys";
            return nullptr;
        }
        return NSMenuItem::separatorItem();
    }

    std::string title;
    std::string action;
    std::string keyEquivalent;
    // The || chain short-circuits, so only the first bad field is reported, prefixed with the
    // item's place, e.g. main menu item 2: "title" is not a string.
    if (!readString(fields->objectForKey("title"), "title", title, error) ||
        !readString(fields->objectForKey("action"), "action", action, error) ||
        !readString(fields->objectForKey("keyEquivalent"), "keyEquivalent", keyEquivalent, error)) {
        error = where + ": " + error;
        return nullptr;
    }
    // The item starts with NSMenuItem's default Command mask; that mask changes only when
    // "keyEquivalentModifiers" is present.
    auto item = std::make_shared<NSMenuItem>(title, action, keyEquivalent);

    const Object modifiers = fields->objectForKey("keyEquivalentModifiers");
    if (!modifiers.isNil()) {
        const std::vector<Object>* names = modifiers.arrayValue();
        if (names == nullptr) {
            error = where + ": \"keyEquivalentModifiers\" is not an array";
            return nullptr;
        }
        // The mask starts at 0, so an empty array means no modifiers, whereas an absent key keeps
        // Command. ["command", "shift"] gives Command|Shift; a repeated name just sets the same
        // bit again.
        std::uint32_t mask = 0;
        for (const Object& name : *names) {
            // A non-string entry leaves text null, so known stays false and the error shows the
            // entry through description().
            const std::string* text = name.stringValue();
            bool known = false;
            for (const auto& modifier : kModifierNames) {
                if (text != nullptr && *text == modifier.name) {
                    mask |= modifier.flag;
                    known = true;
                }
            }
            if (!known) {
                error = where + ": \"keyEquivalentModifiers\" holds " + name.description() +
                        ", not one of command, shift, option, control";
                return nullptr;
            }
        }
        item->setKeyEquivalentModifierMask(mask);
    }

    const Object submenu = fields->objectForKey("submenu");
    if (!submenu.isNil()) {
        // The submenu takes the item's title, and the location grows with each level. The third
        // entry under the first bar item "File" is reported as main menu item 1 "File" item 3. The
        // deeper reader has already written the full message, so it is returned unchanged.
        auto menu = readMenu(submenu, title, where + " \"" + title + "\"", error);
        if (!menu) {
            return nullptr;
        }
        item->setSubmenu(std::move(menu));
    }
    return item;
}

std::shared_ptr<NSMenu> readMenu(const Object& items, std::string title, const std::string& where,
                                 std::string& error) {
    const std::vector<Object>* entries = items.arrayValue();
    if (entries == nullptr) {
        error = where + ": the menu is not an array of items";
        return nullptr;
    }
    auto menu = std::make_shared<NSMenu>(std::move(title));
    // Positions in messages count from 1, so index 0 is reported as item 1.
    for (std::size_t index = 0; index < entries->size(); ++index) {
        auto item =
            readItem((*entries)[index], where + " item " + std::to_string(index + 1), error);
        if (!item) {
            return nullptr;
        }
        menu->addItem(std::move(item));
    }
    return menu;
}

// Builds a menu command that needs Command by default. Pass 0 for a key equivalent with no
// modifiers.
std::shared_ptr<NSMenuItem>
command(std::string title, std::string action, std::string key,
        std::uint32_t modifiers = foundation::NSEventModifierFlagCommand) {
    auto item = std::make_shared<NSMenuItem>(std::move(title), std::move(action), std::move(key));
    item->setKeyEquivalentModifierMask(modifiers);
    return item;
}

std::shared_ptr<NSMenuItem> menuBarItem(std::string title,
                                        std::vector<std::shared_ptr<NSMenuItem>> items) {
    // The submenu copies the title here, before the title is moved into the bar item below.
    // Swapping these lines would leave the submenu with an empty title.
    auto submenu = std::make_shared<NSMenu>(title);
    for (auto& item : items) {
        submenu->addItem(std::move(item));
    }
    auto item = std::make_shared<NSMenuItem>(std::move(title), "", "");
    item->setSubmenu(std::move(submenu));
    return item;
}

} // namespace

// Only "controller" and "mainMenu" may appear at the root. A missing controller leaves
// controllerClass empty, and a missing mainMenu gives an empty "Main Menu". Errors here carry no
// file path; loadMainInterface adds it.
std::optional<NSMainInterface> mainInterfaceFromPropertyList(const foundation::Object& plist,
                                                             std::string& error) {
    const foundation::Dictionary* root = plist.dictionaryValue();
    if (root == nullptr) {
        error = "the interface is not a dictionary";
        return std::nullopt;
    }
    for (const auto& [key, value] : *root) {
        if (key != "controller" && key != "mainMenu") {
            error = "the interface has an unknown key \"" + key + "\"";
            return std::nullopt;
        }
    }
    NSMainInterface interface;
    if (!readString(root->objectForKey("controller"), "controller", interface.controllerClass,
                    error)) {
        return std::nullopt;
    }
    const Object menu = root->objectForKey("mainMenu");
    interface.mainMenu = menu.isNil() ? std::make_shared<NSMenu>("Main Menu")
                                      : readMenu(menu, "Main Menu", "main menu", error);
    // This catches the null that readMenu returns on failure, with error already set.
    if (!interface.mainMenu) {
        return std::nullopt;
    }
    return interface;
}

std::optional<NSMainInterface> loadMainInterface(std::string& error) {
    const auto bundle = foundation::NSBundle::mainBundle();
    // A missing main bundle is treated like a bundle that names no file, so the default interface
    // is used.
    const Object name = bundle ? bundle->objectForInfoDictionaryKey("NSMainNibFile") : Object();
    if (name.isNil()) {
        return defaultMainInterface();
    }
    const std::string* text = name.stringValue();
    if (text == nullptr || text->empty()) {
        error = "NSMainNibFile in the information dictionary is not a file name";
        return std::nullopt;
    }
    const auto path = bundle->pathForResource(*text, "plist");
    if (!path) {
        error = "the main interface file " + *text + ".plist is not among the bundle's resources";
        return std::nullopt;
    }
    // The error_code form of file_size does not throw. A file larger than 1 << 20 bytes
    // (1,048,576) is refused before a buffer of that size is allocated.
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(*path, sizeError);
    if (sizeError || size > kLargestInterfaceFile) {
        error = sizeError ? "cannot read the main interface file " + *path
                          : *path + " is too large for a main interface file";
        return std::nullopt;
    }
    std::ifstream file(*path, std::ios::binary);
    // The read needs exactly size bytes. A file that failed to open, or that shrank after its size
    // was taken, makes the read fail and is reported.
    foundation::Bytes bytes(static_cast<std::size_t>(size));
    if (!file.read(reinterpret_cast<char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()))) {
        error = "cannot read the main interface file " + *path;
        return std::nullopt;
    }
    foundation::PropertyListLimits limits;
    // The parser is held to the same cap as the file itself.
    limits.maxBytes = kLargestInterfaceFile;
    const auto plist = foundation::propertyListFromData(bytes, limits);
    if (!plist.ok()) {
        error = *path + ": " + plist.error;
        return std::nullopt;
    }
    auto interface = mainInterfaceFromPropertyList(plist.object, error);
    if (!interface) {
        // The path goes in front of the reason, giving for example <path>: the interface has an
        // unknown key "x".
        error = *path + ": " + error;
    }
    return interface;
}

NSMainInterface defaultMainInterface() {
    NSMainInterface interface;
    interface.controllerClass = "RunnerController";
    interface.mainMenu = std::make_shared<NSMenu>("Main Menu");
    interface.mainMenu->addItem(
        menuBarItem("Application", {
                                       command("Hide %@", "hide:", "h"),
                                       NSMenuItem::separatorItem(),
                                       command("Quit %@", "terminate:", "q"),
                                   }));
    interface.mainMenu->addItem(
        menuBarItem("Window", {
                                  command("Minimize", "performMiniaturize:", "m"),
                                  command("Close", "performClose:", "w"),
                                  NSMenuItem::separatorItem(),
                                  command("Bring All to Front", "arrangeInFront:", "", 0),
                              }));
    interface.mainMenu->addItem(menuBarItem("Help", {
                                                        command("%@ Help", "showHelp:", "?"),
                                                    }));
    return interface;
}

} // namespace glimra::appkit
