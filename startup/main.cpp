// The player's process entry: installs the plug-in loading policy, then hands the process over to
// the application, whose result is the exit status.
#include "engine/runtime_classes.h"
#include "platform/appkit/application_main.h"
#include "startup/plugin_loading.h"

int main(int argc, char** argv) {
    // The composition engine's classes exist before anything runs, as a loaded framework's do; the
    // policy replaces two of their methods before the application object exists.
    glimra::engine::registerEngineClasses();
    glimra::startup::installPlugInPolicy();
    return glimra::appkit::NSApplicationMain(argc, argv);
}
