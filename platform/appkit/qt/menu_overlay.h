#pragma once

#include "platform/appkit/menu.h"

#include <QTimer>
#include <memory>
#include <string>
#include <vector>

// The main menu, for a person to read. X11 has no menu bar to put it in, and a menu that opens
// on a click or a key would take that input from the composition. So holding the Control key (the
// modifier of the key equivalents here) on its own for a moment shows a panel listing every menu,
// its commands and their key equivalents, at the top-left corner of the window; releasing the
// key, or any other key or click, takes it away. The panel takes neither focus nor input: every
// key and click still reaches the application as if it were not there.

namespace glimra::appkit::qt {

class QtWindow;

// How a menu item's key equivalent is written here ("Ctrl+Q", "Ctrl+Shift+Q", "Ctrl+?").
std::string keyEquivalentText(const NSMenuItem& item);

// The panel's lines: for each menu of the menu bar its title, then its commands (separators and
// items without a title skipped), each with its key equivalent.
struct MenuLine {
    bool heading = false;
    std::string title;
    std::string keyEquivalent;
};
std::vector<MenuLine> menuLines(const NSMenu& mainMenu);

class MenuOverlay {
public:
    // How long Control must be held before the panel shows.
    static constexpr int kHoldMilliseconds = 500;
    // The panel's window title, by which the desktop's tools can find it.
    static constexpr const char* kTitle = "Menus";

    MenuOverlay();
    ~MenuOverlay();
    MenuOverlay(const MenuOverlay&) = delete;
    MenuOverlay& operator=(const MenuOverlay&) = delete;

    // A key pressed or released in window.
    void keyEvent(bool press, int key, QtWindow& window);
    // Takes the panel away (a click, focus leaving, the window going).
    void dismiss();
    // The main menu changed: a panel on screen shows the new one.
    void menuChanged();
    // The window goes away: the panel no longer points at it.
    void forget(const QtWindow& window);

private:
    class Panel;
    void show();

    std::unique_ptr<Panel> panel_;
    QTimer hold_;
    QtWindow* anchor_ = nullptr;
};

} // namespace glimra::appkit::qt
