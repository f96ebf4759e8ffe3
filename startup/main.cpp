// The player's process entry: installs the plug-in loading policy, then hands the process over to
// the application, whose result is the exit status.
#include "controller/runner_controller.h"
#include "engine/runtime_classes.h"
#include "platform/appkit/application_main.h"
#include "startup/plugin_loading.h"

int main(int argc, char** argv) {
    // Where the player's statistics count start-up from (docs/statistics.md).
    glimra::controller::noteProcessStart();
    // The composition engine's classes exist before anything runs, as a loaded framework's do; the
    // policy replaces two of their methods before the application object exists.
    glimra::engine::registerEngineClasses();
    glimra::startup::installPlugInPolicy();
    // The main interface makes the player's controller by its class name.
    glimra::controller::registerClasses();
    return glimra::appkit::NSApplicationMain(argc, argv);
}
