#pragma once

// The process's hand-over to the application: picks the window-system backend, loads the main
// interface and runs the application (see docs/headless.md and docs/main-interface.md).

namespace glimra::appkit {

// The backend is chosen by name: the desktop ("qt") unless "-platform NAME" among the arguments or
// GLIMRA_PLATFORM in the environment names another ("headless"); the argument wins. The switch is
// taken out of argv before the backend sees it. A backend that is not part of this build, that is
// unknown, or that cannot start is reported on standard error and the answer is 1; there is no
// fallback to another backend. Otherwise the answer is the application's exit status.
//
// "-screen NAME" (also "--screen NAME", "--screen=NAME"), or else GLIMRA_SCREEN in the
// environment, names the screen the application opens on (NSScreen::setPreferredScreenName): a
// screen's name or its index, 0 being the main screen. The switch is taken out of argv too.
int NSApplicationMain(int argc, char** argv);

} // namespace glimra::appkit
