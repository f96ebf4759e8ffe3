/*
 * Keeps the display from blanking while setInhibited(true) is in force, and lets it blank again on
 * setInhibited(false) or destruction. The first choice is the desktop's screen saver on the D-Bus
 * session bus, whose Inhibit answer is a cookie kept in cookie_ and later handed back to
 * UnInhibit. If the bus is not configured or fails, the X server's screen-saver extension is
 * suspended instead, recorded in xSuspended_. busFailed_ makes a bus failure stick, so later
 * requests go straight to X, and reportedXFailure_ limits the X failure message to one.
 */
#include "platform/appkit/qt/screen_saver.h"

#include "platform/foundation/log.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

namespace glimra::appkit::qt {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

// Blocks until the answer comes or kBusTimeout runs out. A failure comes back as an error message
// rather than an exception.
QDBusMessage callScreenSaver(const QString& method, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(
        call, QDBus::Block, static_cast<int>(ScreenSaverInhibitor::kBusTimeout.count()));
}

// Builds a log text from a failed reply. For example, an empty error name with an empty message
// gives "no answer", and a name with a message gives "name: message".
std::string describe(const QDBusMessage& reply) {
    const std::string name = reply.errorName().toStdString();
    const std::string message = reply.errorMessage().toStdString();
    if (name.empty()) {
        return message.empty() ? "no answer" : message;
    }
    return message.empty() ? name : name + ": " + message;
}

// True only if stat succeeds and the path is a socket. Any stat failure gives false.
bool isSocket(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(xcb_connection_t* connection)
    : connection_(connection) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    // Releases whichever of the two inhibitions is held, so nothing outlives the object.
    setInhibited(false, {});
}

void ScreenSaverInhibitor::setInhibited(bool inhibited, const std::string& reason) {
    if (!inhibited) {
        if (cookie_) {
            uninhibitThroughBus(*cookie_);
            cookie_.reset();
        }
        if (xSuspended_) {
            suspendXScreenSaver(false);
            xSuspended_ = false;
        }
        return;
    }
    // Repeated requests do not stack: a second setInhibited(true) keeps the first inhibition and
    // ignores its reason.
    if (cookie_ || xSuspended_) {
        return;
    }
    if (!busFailed_ && sessionBusConfigured()) {
        cookie_ = inhibitThroughBus(reason);
        if (cookie_) {
            return;
        }
        // Marks the bus as failed, so this and every later request fall back to the X server.
        busFailed_ = true;
    }
    xSuspended_ = suspendXScreenSaver(true);
}

// Only looks for a bus address without connecting. With DBUS_SESSION_BUS_ADDRESS unset and
// XDG_RUNTIME_DIR set to an absolute path holding a socket named bus, the answer is true; a
// relative runtime path gives false.
bool ScreenSaverInhibitor::sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' && isSocket(std::string(runtime) + "/bus");
}

std::optional<std::uint32_t> ScreenSaverInhibitor::inhibitThroughBus(const std::string& reason) {
    std::string problem;
    if (!QDBusConnection::sessionBus().isConnected()) {
        problem = "the session bus cannot be reached (" +
                  QDBusConnection::sessionBus().lastError().message().toStdString() + ")";
    } else {
        const QDBusMessage reply =
            callScreenSaver(QStringLiteral("Inhibit"),
                            {QCoreApplication::applicationName(), QString::fromStdString(reason)});
        const QVariantList answer = reply.arguments();
        // Only a reply with exactly one unsigned 32-bit argument counts as a cookie. Anything else
        // is a failure.
        if (reply.type() == QDBusMessage::ReplyMessage && answer.size() == 1 &&
            answer.front().metaType().id() == QMetaType::UInt) {
            return answer.front().toUInt();
        }
        problem = reply.type() == QDBusMessage::ReplyMessage
                      ? "the desktop's screen saver answered Inhibit with something else than "
                        "a cookie"
                      : "the desktop's screen saver did not take Inhibit (" + describe(reply) + ")";
    }
    foundation::NSLog("Glimra: the display cannot be kept awake through the session bus: %s; "
                      "the X server's screen saver is suspended instead",
                      problem.c_str());
    return std::nullopt;
}

void ScreenSaverInhibitor::uninhibitThroughBus(std::uint32_t cookie) {
    // A failed UnInhibit is only logged; the caller forgets the cookie regardless.
    const QDBusMessage reply = callScreenSaver(QStringLiteral("UnInhibit"), {cookie});
    if (reply.type() != QDBusMessage::ReplyMessage) {
        foundation::NSLog("Glimra: the desktop's screen saver did not take UnInhibit (%s)",
                          describe(reply).c_str());
    }
}

// Serves both suspending and resuming. It returns true only when the server accepted the request.
bool ScreenSaverInhibitor::suspendXScreenSaver(bool suspend) {
    std::string problem;
    const xcb_query_extension_reply_t* extension =
        connection_ != nullptr ? xcb_get_extension_data(connection_, &xcb_screensaver_id) : nullptr;
    // A null connection is handled the same as a server without the extension.
    if (extension == nullptr || extension->present == 0) {
        problem = "the X server has no screen-saver extension";
    } else {
        // Suspending came with version 1.1 of the extension.
        const std::unique_ptr<xcb_screensaver_query_version_reply_t, decltype(&std::free)> version(
            xcb_screensaver_query_version_reply(
                connection_, xcb_screensaver_query_version(connection_, 1, 1), nullptr),
            &std::free);
        // A missing version reply fails. Server version 1.0 is rejected, while 1.1 or 2.0 passes.
        if (!version ||
            (version->server_major_version < 1 ||
             (version->server_major_version == 1 && version->server_minor_version < 1))) {
            problem = "the X server's screen-saver extension cannot suspend it";
        } else {
            // The checked request, waited on with xcb_request_check, makes the round trip, so a
            // refusal is seen here rather than as a later asynchronous error.
            const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
                xcb_request_check(connection_,
                                  xcb_screensaver_suspend_checked(connection_, suspend ? 1 : 0)),
                &std::free);
            if (error) {
                problem = "the X server refused to suspend its screen saver (error " +
                          std::to_string(error->error_code) + ")";
            }
        }
    }
    if (problem.empty()) {
        return true;
    }
    // Only the first failure per inhibitor is logged, however often suspending is retried.
    if (!reportedXFailure_) {
        reportedXFailure_ = true;
        foundation::NSLog("Glimra: the display cannot be kept awake: %s", problem.c_str());
    }
    return false;
}

} // namespace glimra::appkit::qt
