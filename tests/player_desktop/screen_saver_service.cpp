// A stand-in for a desktop's screen-saver service, for the tests: it owns the name
// org.freedesktop.ScreenSaver on the session bus (DBUS_SESSION_BUS_ADDRESS) and writes every call
// it takes to standard output, one line each:
//
//   ready
//   Inhibit <cookie> <application>|<reason>
//   UnInhibit <cookie> known|unknown
//
// Cookies count from 1. With --refuse it answers Inhibit with an error instead. It ends when its
// standard input closes.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

// Acts as a desktop screen-saver service on the D-Bus session bus for the tests, reporting each
// call it takes as a line on standard output. main connects to the bus, registers a ScreenSaver
// virtual object at /org/freedesktop/ScreenSaver, claims the bus name and prints "ready".
// handleMessage gives each Inhibit a fresh cookie kept in a set, and removes the cookie on
// UnInhibit. A second thread reads standard input until end of file, then queues a quit on the
// event loop.
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

class ScreenSaver final : public QDBusVirtualObject {
public:
    explicit ScreenSaver(bool refuse)
        : refuse_(refuse) {}

    QString introspect(const QString& /*path*/) const override {
        return QStringLiteral(R"(<interface name="org.freedesktop.ScreenSaver">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
  <method name="UnInhibit"><arg type="u" direction="in"/></method>
</interface>)");
    }

    // Returning false leaves a message on another interface, or one with the wrong argument count,
    // unhandled; true means a reply or error was already sent here.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != kInterface) {
            return false;
        }
        const QVariantList arguments = message.arguments();
        if (message.member() == QLatin1String("Inhibit") && arguments.size() == 2) {
            // A refused call takes no cookie, so lastCookie_ stays where it was.
            if (refuse_) {
                std::printf("Inhibit refused\n");
                std::fflush(stdout);
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                    QStringLiteral("not now")));
                return true;
            }
            // Pre-increment makes the first cookie 1 and the second 2, so 0 is never handed out.
            const std::uint32_t cookie = ++lastCookie_;
            held_.insert(cookie);
            // Flushing after each line lets a reader on a pipe see the call as soon as it happens,
            // rather than when the buffer fills or the process exits.
            std::printf("Inhibit %u %s|%s\n", cookie, qPrintable(arguments[0].toString()),
                        qPrintable(arguments[1].toString()));
            std::fflush(stdout);
            connection.send(message.createReply(QVariant::fromValue(cookie)));
            return true;
        }
        if (message.member() == QLatin1String("UnInhibit") && arguments.size() == 1) {
            const std::uint32_t cookie = arguments[0].toUInt();
            // erase returns 1 for a held cookie and 0 otherwise, so releasing the same cookie
            // twice prints "known" and then "unknown".
            std::printf("UnInhibit %u %s\n", cookie,
                        held_.erase(cookie) != 0 ? "known" : "unknown");
            std::fflush(stdout);
            // Unknown cookies still get an empty success reply.
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    bool refuse_;
    std::uint32_t lastCookie_ = 0;
    std::set<std::uint32_t> held_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // Only the first argument is checked; anything else means normal answering.
    const bool refuse = argc > 1 && std::strcmp(argv[1], "--refuse") == 0;
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenSaver screenSaver(refuse);
    // Any failure exits with status 1 before "ready" is printed.
    if (!bus.isConnected() ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver) ||
        !bus.registerService(kInterface)) {
        std::fprintf(stderr, "screen saver service: cannot take the bus name: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // The blocking read runs off the main thread so the event loop keeps serving bus calls; read
    // returns 0 at end of file and a negative value on error, and either ends the loop.
    std::thread input([&application] {
        char buffer[256];
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        // QueuedConnection posts the quit to the application's thread instead of running it on
        // this one.
        QMetaObject::invokeMethod(
            &application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    const int status = QCoreApplication::exec();
    input.join();
    return status;
}
