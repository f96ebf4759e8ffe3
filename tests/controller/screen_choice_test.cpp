// The screen asked for at launch (NSScreen::setPreferredScreenName): the window opens centred on
// it, its display link keeps that screen's refresh rate, and full screen covers it.
#include "platform/appkit/screen.h"
#include "platform/foundation/user_defaults.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <gmock/gmock.h>

namespace glimra::controller::test {
namespace {

using appkit::NSRect;
using engine::test::dict;
using engine::test::str;
using engine::test::yes;
using ::testing::HasSubstr;
using ::testing::Not;

// A main screen at the origin, a second one to its right at 75 Hz.
appkit::headless::Configuration twoScreens() {
    // The "@75" suffix gives the second screen a 75 Hz refresh rate; the main screen has no
    // suffix, and the expectations treat it as 60 Hz.
    std::string error;
    appkit::headless::Configuration configuration;
    configuration.screens =
        *appkit::headless::Configuration::parseScreens("1440x900+0+0,1280x1024+1440+0@75", error);
    return configuration;
}

const NSRect kMainScreen{{0, 0}, {1440, 900}};
const NSRect kSecondScreen{{1440, 0}, {1280, 1024}};
// The probe's 512 x 384 content centred on each.
const NSRect kOnMain{{464, 258}, {512, 384}};
// Centring works per axis. On the main screen, (1440 − 512) / 2 = 464 and (900 − 384) / 2 = 258.
// On the second screen, 1440 + (1280 − 512) / 2 = 1824 and (1024 − 384) / 2 = 320.
const NSRect kOnSecond{{1824, 320}, {512, 384}};

class ScreenChoice : public PlayerTest {
protected:
    void TearDown() override {
        PlayerTest::TearDown();
        // The preferred screen name is process-wide, so it is reset after each test.
        appkit::NSScreen::setPreferredScreenName("");
    }

    NSRect content() const {
        const auto& window = *controller->appWindow;
        // Compares content rectangles, so the title bar's height plays no part in the
        // expectations.
        return window.contentRectForFrameRect(window.frame());
    }

    // The refresh rate the display link keeps, in hertz.
    double linkRate() const {
        appkit::CVTimeStamp now;
        EXPECT_EQ(appkit::CVDisplayLinkGetCurrentTime(controller->_displayLink, &now),
                  appkit::kCVReturnSuccess);
        // The link's time scale is the rate times 1000, so 75000 reads as 75 Hz.
        return static_cast<double>(now.videoTimeScale) / 1000.0;
    }
};

struct ChoiceCase {
    std::string name;
    std::string screen; // as given at launch
    NSRect content;
    double rate;
    std::string log; // a line the choice logs, or empty for none
    friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class ScreenChoiceCases : public ScreenChoice, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ScreenChoiceCases, OpensCentredOnTheScreenNamed) {
    const ChoiceCase& c = GetParam();
    appkit::NSScreen::setPreferredScreenName(c.screen);
    // The capture starts before start, so it catches messages logged while set-up picks a screen.
    glimra::test::StderrCapture log;
    start(probeComposition(), twoScreens());
    EXPECT_EQ(content(), c.content);
    EXPECT_EQ(linkRate(), c.rate);
    // Cases without an expected line check that no "there is no screen" message appears at all.
    if (c.log.empty()) {
        EXPECT_THAT(log.text(), Not(HasSubstr("there is no screen")));
    } else {
        EXPECT_THAT(log.text(), HasSubstr(c.log));
    }
}

// Names must match exactly, and indexes must be plain digits. A change of letter case, a leading
// sign or an index past the last screen falls back to the main screen at 60 Hz, and the logged
// line lists the screens with their indexes and sizes.
INSTANTIATE_TEST_SUITE_P(
    Names, ScreenChoiceCases,
    ::testing::Values(
        ChoiceCase{"NoneIsTheMainScreen", "", kOnMain, 60, ""},
        ChoiceCase{"IndexOne", "1", kOnSecond, 75, ""},
        ChoiceCase{"IndexZeroIsTheMainScreen", "0", kOnMain, 60, ""},
        ChoiceCase{"ByName", "Headless 2", kOnSecond, 75, ""},
        ChoiceCase{"IndexPastTheLast", "2", kOnMain, 60,
                   "there is no screen \"2\" (the screens are 0 \"Headless 1\" (1440x900), 1 "
                   "\"Headless 2\" (1280x1024)); using the main screen"},
        ChoiceCase{"UnknownName", "HDMI-1", kOnMain, 60, "there is no screen \"HDMI-1\""},
        ChoiceCase{"NamesAreExact", "headless 2", kOnMain, 60, "there is no screen \"headless 2\""},
        ChoiceCase{"NoSignsOrSpaces", "+1", kOnMain, 60, "there is no screen \"+1\""}),
    [](const auto& param) { return param.param.name; });

TEST_F(ScreenChoice, FullScreenCoversTheScreenNamedAndComesBack) {
    appkit::NSScreen::setPreferredScreenName("1");
    // The window is borderless; full screen is then checked on the whole frame, and the return is
    // checked on the content.
    start(probeComposition(true, dict({{"velorn.mt.borderless", yes()}})), twoScreens());
    ASSERT_EQ(content(), kOnSecond);
    // The request reaches the controller through the probe's window output when the next frame
    // renders.
    requestWindow(dict({{"windowFullscreen", yes()}}));
    frameAt(1);
    EXPECT_EQ(controller->appWindow->frame(), kSecondScreen);
    // An empty request dictionary leaves full screen, and the window returns to its centred place
    // on the second screen.
    requestWindow(dict({}));
    frameAt(2);
    EXPECT_EQ(content(), kOnSecond);
}

// A frame remembered on another screen gives way to the screen named; one on that screen is kept.
TEST_F(ScreenChoice, RememberedFrameIsKeptOnlyOnTheScreenNamed) {
    constexpr std::string_view key = "NSWindow Frame Screen Choice";
    const Object attributes = dict({{"velorn.mt.autosaveName", str("Screen Choice")}});
    auto& defaults = foundation::NSUserDefaults::standardUserDefaults();
    // In the first case the saved frame lies on the main screen while screen 1 is named, so it is
    // dropped and the window is centred there, its frame taller than its content by the title bar.
    // In the second, the frame is saved at x 1500 inside the second screen and is kept. In the
    // third no screen is named, so the saved frame is kept.
    const struct {
        NSRect saved;
        std::string screen;
        NSRect frame;
    } cases[] = {
        {{{100, 120}, {300, 222}},
         "1",
         {{1824, 320}, {512, 384 + appkit::headless::kTitleBarHeight}}},
        {{{1500, 100}, {300, 222}}, "1", {{1500, 100}, {300, 222}}},
        {{{100, 120}, {300, 222}}, "", {{100, 120}, {300, 222}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("saved at " + appkit::NSWindow::stringWithSavedFrame(c.saved) + ", screen \"" +
                     c.screen + "\"");
        // The defaults key is "NSWindow Frame " followed by the autosave name given in the
        // attributes.
        defaults.setObject(Object::string(appkit::NSWindow::stringWithSavedFrame(c.saved)), key);
        appkit::NSScreen::setPreferredScreenName(c.screen);
        start(probeComposition(true, attributes), twoScreens());
        EXPECT_EQ(controller->appWindow->frame(), c.frame);
        // Each round drops the controller and the application, so the next start opens a new
        // window and reads the defaults again.
        controller.reset();
        app.reset();
    }
    // The saved frame is removed so it cannot reach later tests that share the defaults folder.
    defaults.removeObjectForKey(key);
}

} // namespace
} // namespace glimra::controller::test
