#pragma once

#include <string>
#include <string_view>

// The desktop's services for opening things.

namespace glimra::appkit {

class NSWorkspace {
public:
    static NSWorkspace& sharedWorkspace();

    // Hands the URL to the desktop's opener (the browser, for a web address). False without an
    // application, for an empty URL, or when the desktop cannot take it.
    bool openURL(std::string_view url);
};

} // namespace glimra::appkit
