#pragma once

#include <QGuiApplication>
#include <memory>

struct xcb_connection_t;

namespace glimra::appkit::qt {

// Qt's application object, kept alive for as long as anything that needs it lives: the backend,
// and every OpenGL context, which may outlive the backend and must be destroyed while Qt's
// platform integration still exists.
struct QtSession {
    std::unique_ptr<QGuiApplication> application;
    xcb_connection_t* connection = nullptr; // Qt's own connection to the X server
};

} // namespace glimra::appkit::qt
