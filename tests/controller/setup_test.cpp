/*
 * Checks what the player builds when it starts: the window's size, place and style taken from the
 * composition's root attributes, the measured title bar and window levels, the renderer, OpenGL
 * context and display link, protocol detection, menu titles taken from the composition's name, and
 * autosaved frames. It also covers starts that go wrong: no OpenGL, bytes that are no composition,
 * and a bundle without one, which quits and so runs in a child process. Most tests call start with
 * a probe composition. The menu tests and some failure tests make the application first and then
 * call makeController, so their menu or bundle file is in place before set-up runs.
 */
#include "composition/protocol.h"
#include "platform/appkit/main_interface.h"
#include "platform/appkit/menu.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace glimra::controller::test {
namespace {

using appkit::NSRect;
using engine::test::dict;
using engine::test::num;
using engine::test::str;
using engine::test::yes;
using ::testing::HasSubstr;
using ::testing::Not;

// Turns a description such as "1000x800+-1000+300" into the headless screen list: the size first,
// then the origin, which may be negative.
appkit::headless::Configuration screens(const std::string& description) {
    std::string error;
    appkit::headless::Configuration configuration;
    configuration.screens = *appkit::headless::Configuration::parseScreens(description, error);
    return configuration;
}

// content is the expected content rectangle, and style is the expected style mask as a raw number.
struct WindowCase {
    std::string name;
    std::string screens;
    Object attributes;
    NSRect content;
    appkit::NSWindowStyleMask style;
    friend void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }
};

class PlayerWindow : public PlayerTest, public ::testing::WithParamInterface<WindowCase> {};

// The content area is centred on the main screen, in single precision, at the size and in the
// style the composition asks for.
TEST_P(PlayerWindow, OpensCentredAtTheRequestedSizeAndStyle) {
    const WindowCase& c = GetParam();
    start(probeComposition(true, c.attributes), screens(c.screens));
    auto& window = *controller->appWindow;
    EXPECT_EQ(window.contentRectForFrameRect(window.frame()), c.content);
    EXPECT_EQ(window.styleMask(), c.style);
    // _bordered follows the title bit of the style mask: it is true for masks 1 and 15 and false
    // for 0.
    EXPECT_EQ(controller->_bordered, (c.style & appkit::NSTitledWindowMask) != 0);
    // The window is already shown during set-up; key status is checked only after the application
    // launches.
    EXPECT_TRUE(platformWindow().isShown());
    app->launch();
    EXPECT_TRUE(window.isKeyWindow());
    // Set-up also gives the window a minimum size of 80 by 45, turns on mouse-moved events, and
    // makes the runner view both the content view and the first responder.
    EXPECT_EQ(window.minSize(), appkit::NSMakeSize(80, 45));
    EXPECT_TRUE(window.acceptsMouseMovedEvents());
    EXPECT_EQ(window.firstResponder(), controller->runnerView.get());
    EXPECT_EQ(window.contentView(), controller->runnerView);
}

// By default, 512 x 384 is centred on 1440 x 900 at (464, 258). A width of 513 gives (1440 − 513)
// / 2 = 463.5, and the fraction is kept. On a screen at (−1000, 300), a 200 x 100 area lands at
// −1000 + 400 = −600 and 300 + 350 = 650; its height is given as a string. The controls accept a
// boolean, the string "YES" or the number 1, and all three together give mask 15. Borderless gives
// 0 even with resizable set.
INSTANTIATE_TEST_SUITE_P(
    Attributes, PlayerWindow,
    ::testing::Values(
        WindowCase{"Defaults", "1440x900+0+0", {}, {{464, 258}, {512, 384}}, 1},
        WindowCase{"OddWidthKeepsItsFraction",
                   "1440x900+0+0",
                   dict({{"velorn.mt.width", num(513)}}),
                   {{463.5, 258}, {513, 384}},
                   1},
        WindowCase{"ScreenAwayFromTheOrigin",
                   "1000x800+-1000+300",
                   dict({{"velorn.mt.width", num(200)}, {"velorn.mt.height", str("100")}}),
                   {{-600, 650}, {200, 100}},
                   1},
        WindowCase{"AllControls",
                   "1440x900+0+0",
                   dict({{"velorn.mt.resizable", yes()},
                         {"velorn.mt.closable", str("YES")},
                         {"velorn.mt.miniaturizable", num(1)}}),
                   {{464, 258}, {512, 384}},
                   15},
        WindowCase{"BorderlessOverridesTheControls",
                   "1440x900+0+0",
                   dict({{"velorn.mt.resizable", yes()}, {"velorn.mt.borderless", yes()}}),
                   {{464, 258}, {512, 384}},
                   0}),
    [](const auto& param) { return param.param.name; });

// The title bar height comes out as the headless backend's constant as a float. The level table
// lists the desktop, normal, floating, screen-saver and shielding levels in that order.
TEST_F(PlayerTest, MeasuresTheTitleBarAndTheWindowLevels) {
    start();
    EXPECT_EQ(titleBarHeight(), static_cast<float>(appkit::headless::kTitleBarHeight));
    const WindowLevelTable expected{
        appkit::CGWindowLevelForKey(appkit::kCGDesktopWindowLevelKey),
        appkit::CGWindowLevelForKey(appkit::kCGNormalWindowLevelKey),
        appkit::CGWindowLevelForKey(appkit::kCGFloatingWindowLevelKey),
        appkit::CGWindowLevelForKey(appkit::kCGScreenSaverWindowLevelKey),
        appkit::CGShieldingWindowLevel()};
    EXPECT_EQ(windowLevelTable(), expected);
}

TEST_F(PlayerTest, BuildsTheRendererContextAndLink) {
    start();
    EXPECT_TRUE(controller->compositionObeysProtocol);
    EXPECT_TRUE(controller->_renderer);
    EXPECT_TRUE(controller->_glContext);
    // cgl_ctx holds the same handle that the context reports.
    EXPECT_EQ(controller->cgl_ctx, controller->_glContext->CGLContextObj());
    // The context is made for a surface that is not opaque, not made opaque and changed after.
    const auto* platformContext = dynamic_cast<appkit::headless::HeadlessGLContext*>(
        controller->_glContext->platformContext());
    ASSERT_NE(platformContext, nullptr);
    EXPECT_FALSE(platformContext->wasMadeOpaque());
    EXPECT_FALSE(platformContext->isSurfaceOpaque());
    EXPECT_TRUE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
    // The controller is the delegate of both the application and its window, and the window is not
    // released when it closes.
    EXPECT_EQ(appkit::NSApp->delegate(), controller.get());
    EXPECT_EQ(controller->appWindow->delegate(), controller.get());
    EXPECT_FALSE(controller->appWindow->isReleasedWhenClosed());
    // The composition learns where it was loaded from, to find files beside it.
    const Object url = controller->_renderer->patch()
                           ->userInfo()
                           .objectForKey(".options")
                           .objectForKey("compositionURL");
    ASSERT_TRUE(url.stringValue());
    EXPECT_EQ(foundation::pathFromFileURLOrPath(*url.stringValue()),
              std::filesystem::canonical(bundle.resources() + "/.stub.qtz").string());
    // The composition's preferences are the user defaults as set-up found them.
    EXPECT_TRUE(
        controller->_appDictInput.objectForKey(composition::protocol::applicationPreferences)
            .isSameObject(controller->_prefs));
}

TEST_F(PlayerTest, ProtocolIdentifierIsMatchedExactly) {
    start(probeComposition(false));
    // Only a spelling that differs in letter case is declared, so the flag stays false.
    EXPECT_FALSE(controller->compositionObeysProtocol);
}

// The composition's name replaces every "%@" in the titles of the menu bar's submenus; the menu
// bar's own titles, deeper submenus and empty titles stay as they are.
TEST_F(PlayerTest, NamesTheMenusAfterTheComposition) {
    using appkit::NSMenu;
    using appkit::NSMenuItem;
    // The application is made here rather than through start, so the hand-built menu bar is
    // installed before set-up renames it; start would make a new application.
    app = std::make_unique<appkit::test::HeadlessApp>();
    auto deeper = std::make_shared<NSMenu>("Deeper");
    deeper->addItem(std::make_shared<NSMenuItem>("About %@", "", ""));
    auto submenu = std::make_shared<NSMenu>("%@");
    submenu->addItem(std::make_shared<NSMenuItem>("%@ and %@", "", ""));
    submenu->addItem(NSMenuItem::separatorItem());
    // An item with an empty title, which is checked below to stay empty.
    submenu->addItem(std::make_shared<NSMenuItem>("", "", ""));
    auto withDeeper = std::make_shared<NSMenuItem>("More %@", "", "");
    withDeeper->setSubmenu(deeper);
    submenu->addItem(withDeeper);
    auto bar = std::make_shared<NSMenu>();
    // The menu bar's own item titles hold the placeholder too, to show they are left alone.
    auto barItem = std::make_shared<NSMenuItem>("App %@", "", "");
    barItem->setSubmenu(submenu);
    bar->addItem(barItem);
    bar->addItem(std::make_shared<NSMenuItem>("No submenu %@", "", ""));
    app->app().setMainMenu(bar);

    // The composition is written by hand for the same reason that start is not used.
    const foundation::Bytes bytes =
        scrambled(probeComposition(true, dict({{"name", str("Orbit")}})));
    glimra::test::writeFile(bundle.resources() + "/.stub.qtz",
                            std::string(bytes.begin(), bytes.end()));
    makeController();

    // Index 1 is the separator, so the empty item is at index 2 and the item with the deeper
    // submenu is at index 3. Both placeholders in "%@ and %@" are replaced, not only the first.
    EXPECT_EQ(submenu->itemArray()[0]->title(), "Orbit and Orbit");
    EXPECT_EQ(submenu->itemArray()[2]->title(), "");
    EXPECT_EQ(submenu->itemArray()[3]->title(), "More Orbit");
    EXPECT_EQ(deeper->itemArray()[0]->title(), "About %@");
    EXPECT_EQ(bar->itemArray()[0]->title(), "App %@");
    EXPECT_EQ(bar->itemArray()[1]->title(), "No submenu %@");
    EXPECT_EQ(submenu->title(), "%@");
}

TEST_F(PlayerTest, EmptyNameEmptiesThePlaceholder) {
    app = std::make_unique<appkit::test::HeadlessApp>();
    // The default main interface's menu bar is used; its first submenu is the application menu
    // checked below.
    app->app().setMainMenu(appkit::defaultMainInterface().mainMenu);
    const foundation::Bytes bytes = scrambled(probeComposition(true, dict({{"name", str("")}})));
    glimra::test::writeFile(bundle.resources() + "/.stub.qtz",
                            std::string(bytes.begin(), bytes.end()));
    makeController();
    const auto& application = app->app().mainMenu()->itemArray().front()->submenu()->itemArray();
    // An empty name replaces the placeholder with nothing rather than leaving "%@" in place.
    EXPECT_EQ(application.front()->title(), "Hide ");
}

class AutosavedFrame : public PlayerTest {
protected:
    // The defaults key is "NSWindow Frame " plus the autosave name set in the attributes below.
    static constexpr std::string_view key = "NSWindow Frame Player Test";
    void TearDown() override {
        PlayerTest::TearDown();
        // The saved frame is removed after each test, because the defaults folder is shared across
        // the whole run.
        foundation::NSUserDefaults::standardUserDefaults().removeObjectForKey(key);
    }
    const Object attributes = dict({{"velorn.mt.autosaveName", str("Player Test")}});
};

TEST_F(AutosavedFrame, OpensAtTheSavedFrame) {
    const NSRect saved{{100, 120}, {300, 222}};
    // The frame is stored in the same string form the window uses, so start reads it back.
    foundation::NSUserDefaults::standardUserDefaults().setObject(
        Object::string(appkit::NSWindow::stringWithSavedFrame(saved)), key);
    start(probeComposition(true, attributes));
    EXPECT_EQ(controller->appWindow->frame(), saved);
}

TEST_F(AutosavedFrame, OpensCentredWithoutOneAndSavesFromThenOn) {
    start(probeComposition(true, attributes));
    // Without a saved frame, the content is centred as usual, and the frame adds the title bar's
    // height to the content's 384.
    const NSRect centred{{464, 258}, {512, 384 + appkit::headless::kTitleBarHeight}};
    EXPECT_EQ(controller->appWindow->frame(), centred);
    const NSRect moved{{10, 20}, {512, 406}};
    // Moving the window writes the new frame under the key straight away, before any teardown.
    controller->appWindow->setFrame(moved, true);
    const Object stored = foundation::NSUserDefaults::standardUserDefaults().objectForKey(key);
    ASSERT_TRUE(stored.stringValue());
    EXPECT_EQ(appkit::NSWindow::savedFrameFromString(*stored.stringValue()), moved);
}

TEST_F(PlayerTest, EmptyAutosaveNameSavesNothing) {
    start(probeComposition(true, dict({{"velorn.mt.autosaveName", str("")}})));
    // An empty autosave name leaves the window with no autosave name at all.
    EXPECT_EQ(controller->appWindow->frameAutosaveName(), "");
}

TEST_F(PlayerTest, WithoutOpenGLTheWindowStillOpens) {
    appkit::headless::Configuration configuration;
    configuration.openGL = false;
    glimra::test::StderrCapture log;
    start(probeComposition(), configuration);
    const std::string text = log.text();
    const std::string line = "Glimra: Failed to create OpenGL Context...";
    ASSERT_THAT(text, HasSubstr(line));
    // find and rfind agree only when the line appears exactly once.
    EXPECT_EQ(text.find(line), text.rfind(line)) << "logged more than once:\n" << text;
    EXPECT_THAT(text, HasSubstr("Glimra: Failed to create QCRenderer..."));
    // Without a context the renderer fails as well, yet the window still opens and cgl_ctx stays
    // null.
    EXPECT_TRUE(platformWindow().isShown());
    EXPECT_EQ(controller->cgl_ctx, nullptr);
    // Frames go on without drawing anything.
    frameAt(1);
    frameAt(2);
}

TEST_F(PlayerTest, BytesThatAreNoCompositionOpenADefaultWindow) {
    // The bytes are written as they are, without scrambled, and are no composition either way.
    glimra::test::writeFile(bundle.resources() + "/.stub.qtz", "not a composition at all");
    glimra::test::StderrCapture log;
    // start is not used, because it would write the probe composition over this file.
    app = std::make_unique<appkit::test::HeadlessApp>();
    makeController();
    EXPECT_THAT(log.text(), HasSubstr("Glimra: Failed to create QCRenderer..."));
    // Only the renderer fails here; no OpenGL context failure is logged.
    EXPECT_THAT(log.text(), Not(HasSubstr("OpenGL Context")));
    const auto& window = *controller->appWindow;
    // The window falls back to a 512 x 384 content area centred on the main screen.
    EXPECT_EQ(window.contentRectForFrameRect(window.frame()), (NSRect{{464, 258}, {512, 384}}));
    frameAt(1);
}

// In a child process, since the player quits: the bundle's plug-ins are loaded first, then the
// application terminates before any window exists.
TEST_F(PlayerTest, MissingCompositionQuitsAfterLoadingThePlugIns) {
    // The returned path is used later to check whether the plug-in's library was loaded.
    const std::string plugIn = glimra::test::TempApp::addPlugIn(bundle.plugIns(), "Probe.plugin",
                                                                GLIMRA_PROBE_PLUGIN, true);
    // The block runs in a child process. Set-up must end that process with code 0 before the block
    // reaches the exit with code 3, and stderr must show the quitting message followed by the
    // observer's line.
    EXPECT_EXIT(
        {
            app = std::make_unique<appkit::test::HeadlessApp>();
            foundation::NSNotificationCenter::defaultCenter().addObserver(
                this, appkit::NSApplicationWillTerminateNotification, nullptr,
                [&](const foundation::NSNotification&) {
                    // Printed on the will-terminate notification: at that point no window exists
                    // yet, and the plug-in library has already been loaded.
                    std::fprintf(stderr, "terminating: windows %zu, plug-in %s\n",
                                 appkit::NSApp->windows().size(),
                                 glimra::test::libraryLoaded(plugIn) ? "loaded" : "not loaded");
                });
            makeController();
            std::fprintf(stderr, "set-up went on\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0),
        "holds no composition \\(Contents/Resources/.stub.qtz\\); quitting\n"
        "terminating: windows 0, plug-in loaded");
}

} // namespace
} // namespace glimra::controller::test
