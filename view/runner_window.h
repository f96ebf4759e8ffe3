#pragma once

#include "platform/appkit/window.h"

// The player's window: a platform window that always agrees to become the key and the main window,
// whatever its style, so that a window without a title bar still receives the keyboard.

namespace glimra::view {

class RunnerWindow final : public appkit::NSWindow {
public:
    using NSWindow::NSWindow;

    bool canBecomeKeyWindow() const override { return true; }
    bool canBecomeMainWindow() const override { return true; }
};

} // namespace glimra::view
