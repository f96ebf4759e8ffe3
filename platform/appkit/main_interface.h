#pragma once

#include "platform/appkit/menu.h"
#include "platform/foundation/object.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The main interface file: a property list naming the controller class and describing the main
// menu (format in docs/main-interface.md).

namespace glimra::appkit {

struct NSMainInterface {
    std::string controllerClass; // empty: no controller
    std::shared_ptr<NSMenu> mainMenu;
};

// Reads an interface from its property list; nullopt, with the reason in error, when it is not
// one.
std::optional<NSMainInterface> mainInterfaceFromPropertyList(const foundation::Object& plist,
                                                             std::string& error);

// The interface of the main bundle: the file Resources/<name>.plist that the information
// dictionary's "NSMainNibFile" names, or the default interface when it names none. nullopt, with
// the reason in error, when the named file is missing or is no interface.
std::optional<NSMainInterface> loadMainInterface(std::string& error);

// The interface used when the bundle has none: controller "RunnerController", and a menu bar of
// an application menu (Hide %@, Quit %@), a Window menu (Minimize, Close, Bring All to Front) and
// a Help menu (%@ Help).
NSMainInterface defaultMainInterface();

} // namespace glimra::appkit
