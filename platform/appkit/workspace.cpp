/*
 * Gives one process-wide workspace object that hands URLs to the running application's backend to
 * open.
 */
#include "platform/appkit/workspace.h"

#include "platform/appkit/application.h"

namespace glimra::appkit {

NSWorkspace& NSWorkspace::sharedWorkspace() {
    static NSWorkspace workspace;
    return workspace;
}

bool NSWorkspace::openURL(std::string_view url) {
    // Without an application there is no backend to ask.
    if (NSApp == nullptr || url.empty()) {
        return false;
    }
    return NSApp->backend().openURL(std::string(url));
}

} // namespace glimra::appkit
