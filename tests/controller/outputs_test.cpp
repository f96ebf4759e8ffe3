#include "composition/protocol.h"
#include "platform/foundation/property_list.h"
#include "platform/foundation/user_defaults.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <cmath>
#include <gmock/gmock.h>
#include <limits>

namespace glimra::controller::test {
namespace {

namespace protocol = composition::protocol;
using appkit::NSRect;
using engine::test::dict;
using engine::test::num;
using engine::test::str;
using engine::test::yes;

constexpr double kTitleBar = appkit::headless::kTitleBarHeight;

Object integer(std::int64_t value) {
    return Object::integer(value);
}

// Each output application is called by hand after a frame, so a test counts calls exactly; the
// calls that frames queue on the main loop are never run.
class Outputs : public PlayerTest {
protected:
    void SetUp() override {
        start();
        app->runPending(); // what set-up's own frames queued
    }
    // One frame with these window requests, then one output application.
    void applyWindow(Object requests) {
        requestWindow(std::move(requests));
        apply();
    }
    void applyApplication(Object requests) {
        requestApplication(std::move(requests));
        apply();
    }
    void apply() {
        renderAt(++frame_);
        controller->applyUpdates();
    }
    Object frameRequest(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
        return dict({{"x", integer(x)}, {"y", integer(y)}, {"w", integer(w)}, {"h", integer(h)}});
    }
    appkit::NSWindow& window() const { return *controller->appWindow; }

private:
    double frame_ = 0;
};

// Without outputs the window loses its shadow, its opacity flag and its pass-through, a hidden
// cursor shows again, and nothing else changes.
TEST_F(Outputs, MissingOutputsReadAsNo) {
    const NSRect frame = window().frame();
    const auto level = window().level();
    const std::string title = window().title();
    window().setIgnoresMouseEvents(true);
    appkit::CGDisplayHideCursor(appkit::CGMainDisplayID());
    applyWindow({});
    EXPECT_FALSE(window().hasShadow());
    EXPECT_FALSE(window().isOpaque());
    EXPECT_FALSE(window().ignoresMouseEvents());
    EXPECT_TRUE(appkit::CGCursorIsVisible());
    EXPECT_EQ(window().frame(), frame);
    EXPECT_EQ(window().level(), level);
    EXPECT_EQ(window().title(), title);
}

TEST_F(Outputs, PlainSettersFollowEveryFrame) {
    const foundation::NSColor red{1, 0, 0, 0.5};
    applyWindow(dict({{"windowHasShadow", yes()},
                      {"windowOpaque", str("YES")},
                      {"windowIgnoresMouseEvents", num(1)},
                      {"windowTitle", str("Hello")},
                      {"windowBackgroundColor", Object::color(red)}}));
    EXPECT_TRUE(platformWindow().hasShadow());
    EXPECT_TRUE(platformWindow().isOpaque());
    EXPECT_TRUE(platformWindow().ignoresMouseEvents());
    EXPECT_EQ(platformWindow().title(), "Hello");
    EXPECT_EQ(platformWindow().backgroundColor(), red);
    // Values of the wrong kind are ignored, key by key.
    applyWindow(dict({{"windowTitle", num(5)},
                      {"windowBackgroundColor", str("red")},
                      {"windowHasShadow", yes()}}));
    EXPECT_EQ(platformWindow().title(), "Hello");
    EXPECT_EQ(platformWindow().backgroundColor(), red);
    EXPECT_TRUE(platformWindow().hasShadow());
}

TEST_F(Outputs, HideMouseShowsAndHidesTheCursorOnce) {
    applyApplication(dict({{"hideMouse", yes()}}));
    EXPECT_FALSE(appkit::CGCursorIsVisible());
    apply(); // already hidden: no second hide to undo
    applyApplication(dict({{"hideMouse", str("NO")}}));
    EXPECT_TRUE(appkit::CGCursorIsVisible());
    EXPECT_FALSE(app->backend().isCursorHidden());
}

TEST_F(Outputs, LevelIsAnIndexIntoTheTable) {
    const WindowLevelTable& levels = windowLevelTable();
    struct Case {
        Object request;
        appkit::CGWindowLevel expected;
    };
    const std::vector<Case> cases{
        {integer(2), levels[2]}, {integer(9), levels[4]}, {str("3"), levels[3]},
        {integer(1), levels[1]}, {num(0.9), levels[0]},   {integer(-1), levels[0]},
        {Object(), levels[0]},
    };
    for (const auto& c : cases) {
        applyWindow(c.request ? dict({{"windowLevel", c.request}}) : dict({}));
        EXPECT_EQ(window().level(), c.expected) << c.request.description();
        EXPECT_EQ(platformWindow().level(), c.expected);
    }
}

TEST_F(Outputs, FrameRequestGivesTheContentSizeOfATitledWindow) {
    applyWindow(dict({{"windowFrame", frameRequest(10, 20, 300, 200)}}));
    EXPECT_EQ(window().frame(), (NSRect{{10, 20}, {300, 200 + kTitleBar}}));
    EXPECT_EQ(controller->_motionLockout, 7u);
    EXPECT_EQ(platformWindow().animatedFrameChanges(), 0);
}

TEST_F(Outputs, FrameRequestTruncatesAndDefaultsItsMembers) {
    applyWindow(dict({{"windowFrame", dict({{"x", num(10.7)}, {"y", integer(200)}})}}));
    EXPECT_EQ(window().frame(), (NSRect{{10, 200}, {0, kTitleBar}}));
}

// After a frame change the next seven applications leave "windowFrame" unread; the eighth
// applies it. A request equal to the present frame changes nothing and starts no lockout.
TEST_F(Outputs, FrameChangesAreLockedOutForSevenApplications) {
    const NSRect start = window().frame();
    applyWindow(dict(
        {{"windowFrame", frameRequest(static_cast<std::int64_t>(start.origin.x),
                                      static_cast<std::int64_t>(start.origin.y),
                                      static_cast<std::int64_t>(start.size.width),
                                      static_cast<std::int64_t>(start.size.height - kTitleBar))}}));
    EXPECT_EQ(window().frame(), start);
    EXPECT_EQ(controller->_motionLockout, 0u);

    applyWindow(dict({{"windowFrame", frameRequest(0, 0, 100, 100)}}));
    const NSRect moved = window().frame();
    EXPECT_EQ(moved, (NSRect{{0, 0}, {100, 100 + kTitleBar}}));
    for (int call = 1; call <= 7; ++call) {
        applyWindow(dict({{"windowFrame", frameRequest(50, 50, 200, 200)}}));
        EXPECT_EQ(window().frame(), moved) << "call " << call;
    }
    applyWindow(dict({{"windowFrame", frameRequest(50, 50, 200, 200)}}));
    EXPECT_EQ(window().frame(), (NSRect{{50, 50}, {200, 200 + kTitleBar}}));
}

// A window manager that keeps the window where it was (a tiling one keeps a tiled window's frame)
// is not asked for the same frame again until the window has moved; a window moved away from a
// frame it got is brought back.
TEST_F(Outputs, AFrameTheWindowManagerKeptFromTheWindowIsAskedAgainOnlyOnceItMoved) {
    const NSRect start = window().frame();
    const Object request = dict({{"windowFrame", frameRequest(50, 50, 200, 200)}});
    const NSRect requested{{50, 50}, {200, 200 + kTitleBar}};
    applyWindow(request);
    ASSERT_EQ(window().frame(), requested);
    window().platformFrameChanged(start);
    for (int call = 1; call <= 20; ++call) {
        applyWindow(request);
        EXPECT_EQ(window().frame(), start) << "call " << call;
    }
    EXPECT_EQ(controller->_motionLockout, 0u);

    // Moved: asked again, and this time it is got.
    const NSRect elsewhere{{300, 100}, start.size};
    window().platformFrameChanged(elsewhere);
    applyWindow(request);
    EXPECT_EQ(window().frame(), requested);
    EXPECT_EQ(controller->_motionLockout, 7u);
    for (int call = 1; call <= 7; ++call) {
        applyWindow(request);
    }
    // Moved away from the frame it got: brought back.
    window().platformFrameChanged(start);
    applyWindow(request);
    EXPECT_EQ(window().frame(), requested);

    // Another frame is asked for at once.
    window().platformFrameChanged(start);
    for (int call = 1; call <= 7; ++call) {
        applyWindow(request);
    }
    applyWindow(dict({{"windowFrame", frameRequest(60, 50, 200, 200)}}));
    EXPECT_EQ(window().frame(), (NSRect{{60, 50}, {200, 200 + kTitleBar}}));
}

TEST_F(Outputs, UnusableFrameRequestsAreIgnored) {
    const NSRect start = window().frame();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const Object& request :
         {dict({{"x", num(nan)}, {"y", integer(0)}, {"w", integer(100)}, {"h", integer(100)}}),
          dict({{"x", integer(0)}, {"y", integer(0)}, {"w", num(INFINITY)}, {"h", integer(9)}}),
          frameRequest(0, 0, -100, 100), frameRequest(0, 0, 100, 40000),
          frameRequest(-40000, 0, 100, 100), str("x=0 y=0")}) {
        applyWindow(dict({{"windowFrame", request}}));
        EXPECT_EQ(window().frame(), start) << request.description();
        EXPECT_EQ(controller->_motionLockout, 0u);
    }
}

TEST_F(Outputs, FullScreenAndBack) {
    const NSRect windowed = window().frame();
    applyWindow(dict({{"windowFullscreen", yes()}, {"windowFrame", frameRequest(1, 2, 3, 4)}}));
    EXPECT_EQ(window().frame(), (NSRect{{0, 0}, {1440, 900}}));
    EXPECT_TRUE(controller->_isFullScreen);
    EXPECT_EQ(controller->_windowedSize.rect(), windowed);
    EXPECT_EQ(platformWindow().animatedFrameChanges(), 0);
    window().setFrame(NSRect{{5, 5}, {50, 50}}, true); // staying full screen changes nothing
    applyWindow(dict({{"windowFullscreen", yes()}}));
    EXPECT_EQ(window().frame(), (NSRect{{5, 5}, {50, 50}}));

    // Leaving restores the saved frame, animated as "windowFrame" says, its position unread.
    applyWindow(dict({{"windowFrame", dict({{"x", integer(7)}, {"animate", yes()}})}}));
    EXPECT_EQ(window().frame(), windowed);
    EXPECT_FALSE(controller->_isFullScreen);
    EXPECT_EQ(platformWindow().animatedFrameChanges(), 1);
    EXPECT_EQ(controller->_motionLockout, 0u);
}

TEST_F(Outputs, FullScreenCoversTheScreenTheWindowIsOn) {
    controller.reset();
    app.reset();
    std::string error;
    appkit::headless::Configuration two;
    two.screens =
        *appkit::headless::Configuration::parseScreens("1440x900+0+0,1280x1024+1440+0", error);
    start(probeComposition(), two);
    app->runPending();
    window().setFrame(NSRect{{1600, 100}, {300, 300}}, true);
    applyWindow(dict({{"windowFullscreen", yes()}}));
    EXPECT_EQ(window().frame(), (NSRect{{1440, 0}, {1280, 1024}}));
    // A window on no screen at all goes full screen on the main screen.
    applyWindow({});
    window().setFrame(NSRect{{-5000, -5000}, {300, 300}}, true);
    applyWindow(dict({{"windowFullscreen", yes()}}));
    EXPECT_EQ(window().frame(), (NSRect{{0, 0}, {1440, 900}}));
}

class BorderlessOutputs : public Outputs {
protected:
    void SetUp() override {
        start(probeComposition(true, dict({{"velorn.mt.borderless", yes()}})));
        app->runPending();
    }
};

TEST_F(BorderlessOutputs, FramesAreTakenAsGivenAndTitlesIgnored) {
    applyWindow(dict({{"windowFrame", frameRequest(10, 20, 300, 300)}, {"windowTitle", str("T")}}));
    EXPECT_EQ(window().frame(), (NSRect{{10, 20}, {300, 300}}));
    EXPECT_EQ(window().title(), "");
}

// Preferences differing from the snapshot are written once, the snapshot follows, and the
// composition's own view of the preferences stays the one it started with.
TEST_F(Outputs, PreferencesAreWrittenWhereTheyDiffer) {
    auto& defaults = foundation::NSUserDefaults::standardUserDefaults();
    defaults.setObject(integer(5), "kept");
    controller->_prefs = defaults.dictionaryRepresentation();
    const Object startup = controller->_appDictInput.objectForKey(protocol::applicationPreferences);

    applyApplication(
        dict({{"applicationPreferences", dict({{"kept", num(5.0)}, {"count", integer(5)}})}}));
    EXPECT_EQ(defaults.objectForKey("count"), integer(5));
    EXPECT_EQ(controller->_prefs.objectForKey("count"), integer(5));
    const Object snapshot = controller->_prefs;
    apply(); // the same request again: nothing to write, the snapshot stays
    EXPECT_TRUE(controller->_prefs.isSameObject(snapshot));
    EXPECT_TRUE(controller->_appDictInput.objectForKey(protocol::applicationPreferences)
                    .isSameObject(startup));
    EXPECT_FALSE(output("applicationInput")
                     .objectForKey(protocol::applicationPreferences)
                     .objectForKey("count"));
    defaults.removeObjectForKey("kept");
    defaults.removeObjectForKey("count");
}

// What a composition may store is bounded: values the defaults file cannot hold or that are too
// large are refused with a line each (a few lines, then none), writes are spread over frames, and
// the defaults cannot grow past their budget.
TEST_F(Outputs, PreferenceWritesAreBounded) {
    auto& defaults = foundation::NSUserDefaults::standardUserDefaults();
    glimra::test::StderrCapture log;
    foundation::Dictionary many;
    for (int i = 0; i < 200; ++i) {
        many.setObject(integer(i), "key" + std::to_string(i));
    }
    many.setObject(Object::point({1, 2}), "point");
    many.setObject(Object::data(foundation::Bytes(maxPreferenceValueBytes + 1, 7)), "huge");
    applyApplication(dict({{"applicationPreferences", Object::dictionary(many)}}));
    EXPECT_TRUE(defaults.objectForKey("key63"));
    EXPECT_FALSE(defaults.objectForKey("key64")) << "at most 64 writes in one application";
    for (int call = 0; call < 3; ++call) {
        apply();
    }
    EXPECT_TRUE(defaults.objectForKey("key199"));
    EXPECT_FALSE(defaults.objectForKey("point"));
    EXPECT_FALSE(defaults.objectForKey("huge"));
    const std::string text = log.text();
    EXPECT_THAT(text, ::testing::HasSubstr("\"point\" is not stored"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"huge\" is not stored"));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;

    // Big values fill the budget; the write that would pass it is refused.
    foundation::Dictionary big;
    const foundation::Bytes block(maxPreferenceValueBytes - 100, 1);
    for (int i = 0; i < 20; ++i) {
        big.setObject(Object::data(block), "block" + std::to_string(i));
    }
    applyApplication(dict({{"applicationPreferences", Object::dictionary(big)}}));
    const auto stored = foundation::dataFromPropertyList(defaults.dictionaryRepresentation(),
                                                         foundation::PropertyListFormat::Binary);
    EXPECT_LE(stored.data.size(), maxPreferencesBytes + 4096);
    EXPECT_FALSE(defaults.objectForKey("block19"));
    EXPECT_THAT(log.text(), ::testing::HasSubstr("would grow past 1 MiB"));
    for (const auto& key : defaults.dictionaryRepresentation().dictionaryValue()->allKeys()) {
        defaults.removeObjectForKey(key);
    }
}

// Quitting on request runs the will-terminate notification on the way out, with the user defaults
// written to disk.
TEST_F(Outputs, ShouldTerminateQuitsWritingThePreferences) {
    const std::string path = foundation::NSUserDefaults::standardUserDefaults().path();
    std::remove(path.c_str());
    EXPECT_EXIT(
        {
            foundation::NSNotificationCenter::defaultCenter().addObserver(
                this, appkit::NSApplicationWillTerminateNotification, nullptr,
                [&](const foundation::NSNotification&) {
                    std::fprintf(stderr, "will terminate; link %s\n",
                                 appkit::CVDisplayLinkIsRunning(controller->_displayLink)
                                     ? "running"
                                     : "stopped");
                });
            applyApplication(dict({{"applicationPreferences", dict({{"saved", yes()}})},
                                   {"applicationShouldTerminate", yes()}}));
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "will terminate; link stopped");
    const auto saved = foundation::propertyListFromData([&] {
        const std::string text = glimra::test::readFile(path);
        return foundation::Bytes(text.begin(), text.end());
    }());
    EXPECT_TRUE(saved.object.objectForKey("saved").boolValue()) << path;
}

} // namespace
} // namespace glimra::controller::test
