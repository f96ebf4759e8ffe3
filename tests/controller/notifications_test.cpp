/*
 * Checks that platform notifications reach the composition as one-frame boolean flags in its
 * window or application input dictionary. Each notification renders a frame of its own, and the
 * display link is running again afterwards. The notification table pairs each protocol key with
 * the dictionary it flags and a callback that calls the controller method of the same name.
 * `flagsSeen` reads the latest frame's outputs and drops the keys present in every frame. Further
 * tests cover quitting with the preferences written, notifications that arrive before any display
 * link exists, and opening the bundle's help address.
 */
#include "composition/protocol.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/user_defaults.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <functional>
#include <set>

namespace glimra::controller::test {
namespace {

namespace protocol = composition::protocol;
using foundation::NSNotification;

// One notification under test: its protocol key, whether its flag lands in the window input
// (otherwise the application input), and how to deliver it to the controller.
struct Notification {
    std::string_view key;
    bool windowInput;
    std::function<void(RunnerController&, const NSNotification&)> send;
};

// The one name serves as both the protocol key and the controller method, so the table cannot pair
// a key with the wrong handler.
#define APPLICATION(name)                                                                          \
    Notification {                                                                                 \
        protocol::name, false, [](RunnerController& c, const NSNotification& n) { c.name(n); }     \
    }
#define WINDOW(name)                                                                               \
    Notification {                                                                                 \
        protocol::name, true, [](RunnerController& c, const NSNotification& n) { c.name(n); }      \
    }

// Built once on first use. `windowWillResize` is the one entry that is not a plain handler: it
// takes the window and a proposed size, and the test expects 640 x 480 back unchanged.
const std::vector<Notification>& restartingNotifications() {
    static const std::vector<Notification> all{
        APPLICATION(applicationWillHide),
        APPLICATION(applicationDidHide),
        APPLICATION(applicationWillUnhide),
        APPLICATION(applicationDidUnhide),
        APPLICATION(applicationWillBecomeActive),
        APPLICATION(applicationDidBecomeActive),
        APPLICATION(applicationWillResignActive),
        APPLICATION(applicationDidResignActive),
        WINDOW(windowDidBecomeKey),
        WINDOW(windowDidResignKey),
        WINDOW(windowDidBecomeMain),
        WINDOW(windowDidResignMain),
        WINDOW(windowWillMiniaturize),
        WINDOW(windowDidMiniaturize),
        WINDOW(windowWillMove),
        WINDOW(windowDidMove),
        Notification{protocol::windowWillResize, true,
                     [](RunnerController& c, const NSNotification&) {
                         EXPECT_EQ(c.windowWillResize(c.appWindow.get(), {640, 480}),
                                   (appkit::NSSize{640, 480}));
                     }},
        WINDOW(windowDidResize),
        WINDOW(windowDidChangeScreen),
        WINDOW(windowDidExpose),
    };
    return all;
}

class Notifications : public PlayerTest {
protected:
    void SetUp() override { start(); }
    // The notification flags the composition saw in the latest frame.
    std::vector<std::string> flagsSeen() const {
        // These keys appear in every frame, so they are skipped and only notification flags
        // remain.
        static const std::set<std::string_view> everyFrame{
            protocol::windowXPosition, protocol::windowYPosition, protocol::windowWidth,
            protocol::windowHeight, protocol::applicationPreferences};
        std::vector<std::string> flags;
        for (const char* input : {"windowInput", "applicationInput"}) {
            // Dereferences the dictionary directly, so it relies on both outputs holding
            // dictionaries, as they do for a composition that speaks the protocol.
            for (const auto& [key, value] : *output(input).dictionaryValue()) {
                if (!everyFrame.contains(key)) {
                    // A flag must be the boolean YES; any other kind or value fails, naming the
                    // key.
                    EXPECT_EQ(value.kind(), foundation::Kind::Boolean) << key;
                    EXPECT_TRUE(value.boolValue()) << key;
                    flags.push_back(key);
                }
            }
        }
        return flags;
    }
};

// Each notification is seen by the composition in exactly the one frame rendered for it, with the
// link stopped around that frame and running again afterwards.
TEST_F(Notifications, EachFlagStandsInItsOwnFrameOnly) {
    // The same blank notification goes to every entry; the test only cares which method receives
    // it.
    const NSNotification notification{"", nullptr, {}};
    for (const Notification& n : restartingNotifications()) {
        // A frame before each entry shows that no flag lingers from the previous entry or from
        // set-up.
        frameAt(1);
        EXPECT_TRUE(flagsSeen().empty()) << n.key;
        n.send(*controller, notification);
        EXPECT_EQ(flagsSeen(), std::vector<std::string>{std::string(n.key)});
        // After its frame the flag is gone from the controller's pending input, so it cannot
        // reappear in a later frame.
        EXPECT_FALSE((n.windowInput ? controller->_winDictInput : controller->_appDictInput)
                         .containsKey(n.key));
        EXPECT_TRUE(appkit::CVDisplayLinkIsRunning(controller->_displayLink)) << n.key;
        // Runs the main-loop work the notification's frame queued before the next frame is drawn.
        app->runPending();
        frameAt(2);
        EXPECT_TRUE(flagsSeen().empty()) << n.key;
    }
}

TEST_F(Notifications, TwoInARowGiveTwoFramesEachWithItsOwnFlag) {
    // Only the later flag is in the latest frame, which shows the two notifications did not share
    // a frame.
    app->launch(); // will and did become active, each in a frame of its own
    EXPECT_EQ(flagsSeen(), std::vector<std::string>{"applicationDidBecomeActive"});
    controller->windowDidMove({});
    EXPECT_EQ(flagsSeen(), std::vector<std::string>{"windowDidMove"});
}

TEST_F(Notifications, ThePlatformsMessagesReachTheComposition) {
    app->launch();
    // Goes through the platform window rather than calling the handler, so the resize notification
    // must arrive by the platform's own path.
    controller->appWindow->setFrame(appkit::NSRect{{10, 10}, {300, 300}}, true);
    EXPECT_EQ(flagsSeen(), std::vector<std::string>{"windowDidResize"});
    app->app().hide(nullptr);
    EXPECT_EQ(flagsSeen(), std::vector<std::string>{"applicationDidHide"});
}

// A composition without the protocol gets its notification frames all the same, without the flag.
TEST_F(PlayerTest, NotificationFramesWithoutTheProtocol) {
    start(probeComposition(false));
    // Starts the link's clock at 5, so a time of 0 afterwards comes from the notification frame
    // and not from the link.
    frameAt(5);
    controller->windowDidMove({});
    EXPECT_EQ(output("time").doubleValue(), 0) << "rendered at the stopped link's time";
    EXPECT_FALSE(output("windowInput"));
    EXPECT_TRUE(controller->_winDictInput.empty());
    EXPECT_TRUE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
}

// Closing the window renders its frame, then the will-terminate frame, and quits with the
// preferences on disk and the link stopped.
TEST_F(Notifications, ClosingQuitsWithThePreferencesWritten) {
    auto& defaults = foundation::NSUserDefaults::standardUserDefaults();
    const std::string path = defaults.path();
    // Removing the file first means the read after the exit sees only what the quitting child
    // wrote.
    std::remove(path.c_str());
    // The block runs in a child process. Reaching `std::exit(3)` means closing did not quit, which
    // fails the expected exit code 0.
    EXPECT_EXIT(
        {
            defaults.setObject(Object::string("kept"), "closing");
            foundation::NSNotificationCenter::defaultCenter().addObserver(
                this, appkit::NSApplicationWillTerminateNotification, nullptr,
                [&](const NSNotification&) {
                    std::string flags;
                    for (const auto& flag : flagsSeen()) {
                        flags += flag + " ";
                    }
                    // Printed from inside the will-terminate notification, so stderr records that
                    // frame's flags, the composition's close-frame count and the link's state at
                    // that moment.
                    std::fprintf(stderr, "terminating: %swill-close frames %d, link %s\n",
                                 flags.c_str(), output("closeFrames").intValue(),
                                 appkit::CVDisplayLinkIsRunning(controller->_displayLink)
                                     ? "running"
                                     : "stopped");
                });
            controller->appWindow->close();
            std::exit(3);
        },
        ::testing::ExitedWithCode(0),
        "terminating: applicationWillTerminate will-close frames 1, link stopped");
    // Read in the parent process, from the file the child wrote before exiting.
    const std::string text = glimra::test::readFile(path);
    const auto saved =
        foundation::propertyListFromData(foundation::Bytes(text.begin(), text.end()));
    EXPECT_EQ(saved.object.objectForKey("closing"), Object::string("kept"));
}

// Before set-up has made a display link (the player quitting at start), a notification frame is
// rendered at time 0.
TEST_F(PlayerTest, NotificationsBeforeTheLinkExistRenderAtTimeZero) {
    start();
    // Releasing the link and marking the clock unstarted (-1) imitates a notification arriving
    // before set-up made a link; the frame then fixes the start at 0.
    appkit::CVDisplayLinkRelease(controller->_displayLink);
    controller->_displayLink = nullptr;
    controller->_startTime = -1;
    controller->applicationDidHide({});
    EXPECT_EQ(controller->_startTime, 0);
    EXPECT_TRUE(output("applicationInput").objectForKey("applicationDidHide").boolValue());
}

class Help : public PlayerTest {
protected:
    // Rewrites the test bundle's `Info.plist` with the given `helpURL` and sends `showHelp:`. It
    // returns only the URLs this call opened, erasing the `before` earlier ones.
    std::vector<std::string> openedFor(Object helpURL) {
        foundation::Dictionary info;
        info.setObject(Object::string("org.glimra.test.Demo"), "CFBundleIdentifier");
        info.setObject(helpURL, "helpURL");
        glimra::test::writePropertyList(bundle.contents() + "/Info.plist",
                                        Object::dictionary(std::move(info)));
        foundation::NSBundle::setMainBundlePath(bundle.path());
        const std::size_t before = app->backend().openedURLs().size();
        app->app().sendAction("showHelp:", nullptr, nullptr);
        auto opened = app->backend().openedURLs();
        opened.erase(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(before));
        return opened;
    }
};

TEST_F(Help, OpensTheBundlesHelpAddress) {
    start();
    // Without this the `showHelp:` action would not reach the controller.
    app->app().setInterfaceController(controller);
    using Opened = std::vector<std::string>;
    EXPECT_EQ(openedFor(Object::string("https://example.org/help")),
              Opened{"https://example.org/help"});
    EXPECT_EQ(openedFor(Object::string("http://x")), Opened{"http://x"}) << "8 characters";
    EXPECT_EQ(openedFor(Object::string("http://")), Opened{}) << "7 characters";
    EXPECT_EQ(openedFor(Object::string("")), Opened{});
    // A missing value, a number or a string that is not an address opens nothing.
    EXPECT_EQ(openedFor(Object()), Opened{});
    EXPECT_EQ(openedFor(Object::integer(123456789)), Opened{});
    EXPECT_EQ(openedFor(Object::string("not a url at all")), Opened{});
    EXPECT_EQ(openedFor(Object::string("--help-me-please")), Opened{});
}

} // namespace
} // namespace glimra::controller::test
