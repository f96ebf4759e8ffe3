/*
 * Tests how menu items match key equivalents, where Command in a mask stands for Control on this
 * platform. It also tests how a key press travels from the key window through the main menu to the
 * first-responder view or the interface's controller. Finally it checks how a main interface is
 * built, either as the default or read from a property list whose errors name the offending item.
 * Key presses go through test::pressKey, which sends a key-down event to the application's key
 * window. A RecordingView logs each event that reaches it, so an empty log shows the menu took the
 * key.
 */
#include "platform/appkit/application.h"
#include "platform/appkit/main_interface.h"
#include "platform/foundation/property_list.h"
#include "tests/appkit/support/headless_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace glimra::appkit {
namespace {

using foundation::NSEventModifierFlagCommand;
using foundation::NSEventModifierFlagControl;
using foundation::NSEventModifierFlagOption;
using foundation::NSEventModifierFlagShift;
using test::HeadlessApp;
using test::MessageLog;
using test::RecordingView;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each case makes an item with an equivalent and a mask, then types characters with modifiers. The
// cases show that the typed modifiers must equal the mask, with Command read as Control, so
// Ctrl+Shift+q fails. The exception is a non-letter such as "?", where Shift is accepted with or
// without. A lower-case equivalent matches typed upper case, but an upper-case one needs Shift. A
// mask of Control and Command collapses to Control alone, and an empty equivalent matches nothing.
TEST(KeyEquivalents, CommandIsControlOnLinux) {
    struct Case {
        const char* keyEquivalent;
        std::uint32_t mask;
        const char* typed;
        std::uint32_t modifiers;
        bool matches;
    };
    constexpr std::uint32_t ctrl = NSEventModifierFlagControl;
    constexpr std::uint32_t shift = NSEventModifierFlagShift;
    constexpr std::uint32_t alt = NSEventModifierFlagOption;
    const Case cases[] = {
        {"q", NSEventModifierFlagCommand, "q", ctrl, true},
        {"q", NSEventModifierFlagCommand, "q", 0, false},
        {"q", NSEventModifierFlagCommand, "q", ctrl | shift, false},
        {"q", NSEventModifierFlagCommand, "q", ctrl | alt, false},
        {"q", NSEventModifierFlagCommand, "Q", ctrl, true}, // caps lock gives upper case
        {"q", NSEventModifierFlagCommand, "w", ctrl, false},
        {"Q", NSEventModifierFlagCommand, "Q", ctrl | shift, true},
        {"Q", NSEventModifierFlagCommand, "q", ctrl, false},
        {"?", NSEventModifierFlagCommand, "?", ctrl | shift, true},
        {"?", NSEventModifierFlagCommand, "?", ctrl, true},
        {"?", NSEventModifierFlagCommand, "/", ctrl | shift, false},
        {"h", NSEventModifierFlagCommand | NSEventModifierFlagOption, "h", ctrl | alt, true},
        {"h", NSEventModifierFlagCommand | NSEventModifierFlagOption, "h", ctrl, false},
        {"f", NSEventModifierFlagControl | NSEventModifierFlagCommand, "f", ctrl, true},
        {"", NSEventModifierFlagCommand, "", ctrl, false},
    };
    for (const Case& c : cases) {
        NSMenuItem item("Item", "terminate:", c.keyEquivalent);
        item.setKeyEquivalentModifierMask(c.mask);
        // Caps Lock is added to every event, so each case passes only if matching ignores that
        // flag; this is also why typing "Q" still matches "q".
        NSEvent event = test::keyEvent(NSEventType::KeyDown, c.typed,
                                       c.modifiers | foundation::NSEventModifierFlagCapsLock);
        EXPECT_EQ(item.matchesKeyEquivalent(event), c.matches)
            << c.keyEquivalent << " typed " << c.typed << " with " << c.modifiers;
    }
    // The same characters and modifiers on a key-up event do not match, so only key-down events
    // trigger an equivalent.
    NSMenuItem item("Item", "terminate:", "q");
    EXPECT_FALSE(item.matchesKeyEquivalent(
        test::keyEvent(NSEventType::KeyUp, "q", NSEventModifierFlagControl)));
}

// A window with a recording view as first responder, key in an active application with the
// default main menu.
struct MenuFixture : ::testing::Test {
    // The order matters. The menu and first responder are set before launch, and the window is
    // made key afterwards, so pressKey, which sends to the key window, reaches this window.
    MenuFixture() {
        app.app().setMainMenu(defaultMainInterface().mainMenu);
        window.setContentView(view);
        window.makeFirstResponder(view.get());
        app.launch();
        window.makeKeyAndOrderFront(nullptr);
    }
    HeadlessApp app;
    MessageLog log;
    // log is declared before view, and members are built in declaration order, so log exists when
    // the view is given a reference to it.
    std::shared_ptr<RecordingView> view = std::make_shared<RecordingView>(log);
    NSWindow window{NSMakeRect(100, 100, 400, 300),
                    NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask,
                    NSBackingStoreBuffered, false};
};

// Ctrl+M and Ctrl+H trigger the default menu's performMiniaturize: and hide: items without the
// view seeing them. The window is made key and the app unhidden again afterwards, because pressKey
// needs a key window. Only the plain "m" reaches the view, and Ctrl+W closes the window while the
// log stays unchanged.
TEST_F(MenuFixture, KeyEquivalentsAreMatchedBeforeTheKeyReachesTheView) {
    test::pressKey(app, "m", NSEventModifierFlagControl);
    EXPECT_TRUE(window.isMiniaturized());
    window.makeKeyAndOrderFront(nullptr);
    test::pressKey(app, "h", NSEventModifierFlagControl);
    EXPECT_TRUE(app.app().isHidden());
    app.app().unhide(nullptr);
    test::pressKey(app, "m"); // no Control: an ordinary key for the view
    EXPECT_THAT(log.messages(), ElementsAre("keyDown"));
    test::pressKey(app, "w", NSEventModifierFlagControl);
    EXPECT_TRUE(HeadlessApp::platformOf(window)->isClosed());
    EXPECT_THAT(log.messages(), ElementsAre("keyDown"));
}

TEST_F(MenuFixture, ACommandNobodyPerformsLeavesTheKeyToTheView) {
    // "%@ Help" sends showHelp:, which only the interface's controller performs; without one the
    // command is unavailable and Ctrl+? is an ordinary key.
    test::pressKey(app, "?", NSEventModifierFlagControl | NSEventModifierFlagShift);
    EXPECT_THAT(log.messages(), ElementsAre("keyDown"));
}

// The controller of an interface, with an action method found through the runtime.
class HelpController : public runtime::RuntimeObject {
public:
    // Builds the object on a runtime class that carries showHelp:, so the runtime can find that
    // action by selector on this controller.
    HelpController()
        : RuntimeObject(controllerClass()) {}
    static runtime::Class* controllerClass() {
        // The static local is initialised once, on the first call, so the class and its method are
        // registered a single time however many controllers are made.
        static runtime::Class* cls = [] {
            runtime::Class* made = runtime::objc_registerClass("MenuTestHelpController");
            runtime::class_addMethod(made, runtime::sel_registerName("showHelp:"),
                                     runtime::makeImplementation(&HelpController::showHelp));
            return made;
        }();
        return cls;
    }
    // Reached through the runtime with the receiver as a RuntimeObject. The downcast relies on
    // receivers of this class being made by HelpController's constructor. It counts calls and
    // keeps the sender.
    static void showHelp(runtime::RuntimeObject* self, runtime::SEL, const void* sender) {
        auto* controller = static_cast<HelpController*>(self);
        ++controller->helpShown;
        controller->lastSender = sender;
    }
    int helpShown = 0;
    const void* lastSender = nullptr;
};

// With a controller set, the same Ctrl+Shift+? that fell through to the view now reaches
// showHelp:, and the view logs nothing. The first item of the third bar submenu is taken as the
// Help item and must be the sender. An action nobody implements makes sendAction return false.
TEST_F(MenuFixture, ActionsNoResponderPerformsGoToTheInterfacesController) {
    auto controller = std::make_shared<HelpController>();
    app.app().setInterfaceController(controller);
    test::pressKey(app, "?", NSEventModifierFlagControl | NSEventModifierFlagShift);
    EXPECT_EQ(controller->helpShown, 1);
    EXPECT_THAT(log.messages(), IsEmpty());
    // The sender is the menu item.
    const NSMenu* help = app.app().mainMenu()->itemArray()[2]->submenu().get();
    EXPECT_EQ(controller->lastSender, help->itemArray()[0].get());
    EXPECT_FALSE(app.app().sendAction("noSuchAction:", nullptr, nullptr));
}

// Walks every bar item's submenu, skipping separators. Bar titles must carry no %@, while item
// titles keep it. Each action and key equivalent are joined with a space, so an item without an
// equivalent, such as Bring All to Front, leaves a trailing space.
TEST(MainInterface, TheDefaultInterfaceNamesTheControllerAndCarriesTheNameInItsTitles) {
    const NSMainInterface interface = defaultMainInterface();
    EXPECT_EQ(interface.controllerClass, "RunnerController");
    std::vector<std::string> titles;
    std::vector<std::string> keys;
    for (const auto& barItem : interface.mainMenu->itemArray()) {
        ASSERT_TRUE(barItem->submenu());
        EXPECT_EQ(barItem->title().find("%@"), std::string::npos);
        for (const auto& item : barItem->submenu()->itemArray()) {
            if (!item->isSeparatorItem()) {
                titles.push_back(item->title());
                keys.push_back(item->action() + " " + item->keyEquivalent());
            }
        }
    }
    EXPECT_THAT(titles, ElementsAre("Hide %@", "Quit %@", "Minimize", "Close", "Bring All to Front",
                                    "%@ Help"));
    EXPECT_THAT(keys, ElementsAre("hide: h", "terminate: q", "performMiniaturize: m",
                                  "performClose: w", "arrangeInFront: ", "showHelp: ?"));
}

// Wraps a fragment in a plist header and root element and parses its bytes. A failed parse is
// recorded as a test failure, but the result's object is still returned.
foundation::Object parse(std::string_view xml) {
    const std::string text = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" +
                             std::string(xml) + "</plist>";
    const auto result = foundation::propertyListFromData(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    EXPECT_TRUE(result.ok()) << result.error;
    return result.object;
}

// The Quit item names no modifiers, yet its mask is Command, so Command is the default. The names
// command and option combine into one mask. A separator entry takes a slot in the item array like
// any other item.
TEST(MainInterface, ReadsTheControllerAndTheMenuFromAPropertyList) {
    std::string error;
    const auto interface = mainInterfaceFromPropertyList(parse(R"(
        <dict>
          <key>controller</key><string>RunnerController</string>
          <key>mainMenu</key>
          <array>
            <dict>
              <key>title</key><string>Player</string>
              <key>submenu</key>
              <array>
                <dict><key>title</key><string>Quit %@</string>
                      <key>action</key><string>terminate:</string>
                      <key>keyEquivalent</key><string>q</string></dict>
                <dict><key>separator</key><true/></dict>
                <dict><key>title</key><string>Hide Others</string>
                      <key>action</key><string>hideOtherApplications:</string>
                      <key>keyEquivalent</key><string>h</string>
                      <key>keyEquivalentModifiers</key>
                      <array><string>command</string><string>option</string></array></dict>
              </array>
            </dict>
          </array>
        </dict>)"),
                                                         error);
    ASSERT_TRUE(interface) << error;
    EXPECT_EQ(interface->controllerClass, "RunnerController");
    const auto& bar = interface->mainMenu->itemArray();
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_EQ(bar[0]->title(), "Player");
    const auto& items = bar[0]->submenu()->itemArray();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->title(), "Quit %@");
    EXPECT_EQ(items[0]->keyEquivalentModifierMask(), NSEventModifierFlagCommand);
    EXPECT_TRUE(items[1]->isSeparatorItem());
    EXPECT_EQ(items[2]->keyEquivalentModifierMask(),
              NSEventModifierFlagCommand | NSEventModifierFlagOption);
}

// Each case must be refused with an error containing the given text. Items are counted from 1, and
// an item with a title is named by it, as in main menu item 1 "A" item 1. Misspelt keys are
// refused rather than ignored, and a separator may carry no title.
TEST(MainInterface, RefusesWhatIsNoInterfaceAndSaysWhere) {
    const std::pair<const char*, const char*> cases[] = {
        {"<array/>", "not a dictionary"},
        {"<dict><key>controler</key><string>X</string></dict>", "unknown key \"controler\""},
        {"<dict><key>controller</key><integer>3</integer></dict>",
         "\"controller\" is not a string"},
        {"<dict><key>mainMenu</key><dict/></dict>", "not an array of items"},
        {"<dict><key>mainMenu</key><array><string>Quit</string></array></dict>",
         "main menu item 1 is not a dictionary"},
        {"<dict><key>mainMenu</key><array><dict><key>titel</key><string>A</string></dict></array>"
         "</dict>",
         "main menu item 1 has an unknown key \"titel\""},
        {"<dict><key>mainMenu</key><array><dict><key>title</key><string>A</string><key>submenu</"
         "key>"
         "<array><dict><key>keyEquivalentModifiers</key><array><string>hyper</string></array></"
         "dict>"
         "</array></dict></array></dict>",
         "main menu item 1 \"A\" item 1: \"keyEquivalentModifiers\" holds"},
        {"<dict><key>mainMenu</key><array><dict><key>separator</key><true/><key>title</key>"
         "<string>A</string></dict></array></dict>",
         "a separator has no other keys"},
    };
    for (const auto& [xml, message] : cases) {
        std::string error;
        EXPECT_FALSE(mainInterfaceFromPropertyList(parse(xml), error)) << xml;
        EXPECT_THAT(error, ::testing::HasSubstr(message)) << xml;
    }
}

} // namespace
} // namespace glimra::appkit
