/*
 * Builds the shared player fixture: probe compositions assembled in memory, written into a scratch
 * bundle as scrambled XML, and a controller made through the runtime the way the main interface
 * makes it. SetUpTestSuite prepares process-wide state once: the death-test style, a shared
 * configuration folder and class registration. start writes the composition, makes the headless
 * application, then makeController points the main bundle and the display link's default clock at
 * the fixture's own before it creates the controller. Tests drive frames by hand through stampAt,
 * renderAt and frameAt, and read and feed the running composition through its renderer. TearDown
 * clears the same global settings afterwards.
 */
#include "tests/controller/player_fixture.h"

#include "composition/keystream.h"
#include "composition/protocol.h"
#include "engine/runtime_classes.h"
#include "platform/appkit/display_link.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/property_list.h"
#include "startup/plugin_loading.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <cmath>
#include <cstdlib>

namespace glimra::controller::test {

namespace protocol = composition::protocol;
using engine::test::CompositionBuilder;
using engine::test::dict;
using engine::test::str;

// The window input splitter also feeds a StructureMember that picks "windowWillClose", and its
// member output drives the counter's increment, so closeFrames counts the frames that carried that
// key. The two request inputs pass straight through splitters to the protocol output ports.
Object probeComposition(bool declaresProtocol, Object attributes) {
    const Object structure = dict({{"type", str("structure")}});
    CompositionBuilder graph;
    graph.node("time", "PatchTime")
        .node("mouse", "Mouse")
        .node("keys", "Keyboard")
        .node("windowIn", "Splitter", structure)
        .node("applicationIn", "Splitter", structure)
        .node("windowOut", "Splitter", structure)
        .node("applicationOut", "Splitter", structure)
        .node("closing", "StructureMember",
              dict({{"inputs", dict({{"key", str("windowWillClose")}})}}))
        .node("closes", "Counter")
        .connect("windowIn", "output", "closing", "structure")
        .connect("closing", "member", "closes", "increment")
        .publishInput(std::string(protocol::windowInputPort), "windowIn", "input")
        .publishInput(std::string(protocol::applicationInputPort), "applicationIn", "input")
        .publishInput("windowRequests", "windowOut", "input")
        .publishInput("applicationRequests", "applicationOut", "input")
        .publishOutput("time", "time", "time")
        .publishOutput("mouseX", "mouse", "normalizedX")
        .publishOutput("mouseY", "mouse", "normalizedY")
        .publishOutput("typed", "keys", "typedText")
        .publishOutput("closeFrames", "closes", "count")
        .publishOutput("windowInput", "windowIn", "output")
        .publishOutput("applicationInput", "applicationIn", "output")
        .publishOutput(std::string(protocol::windowOutputPort), "windowOut", "output")
        .publishOutput(std::string(protocol::applicationOutputPort), "applicationOut", "output");
    // With declaresProtocol, the list holds an unrelated identifier before the protocol's own, so
    // a match cannot rely on the first entry. Without it, the only entry differs from the
    // protocol's identifier in letter case alone, which ProtocolIdentifierIsMatchedExactly expects
    // the player to reject.
    Object root = graph.composition(
        declaresProtocol ? engine::test::strings({"org.example.other", "velorn.MoirantApplication"})
                         : engine::test::strings({"velorn.moirantapplication"}));
    // Attributes that are not a dictionary, the default empty Object among them, leave the root as
    // built.
    if (const auto* extra = attributes.dictionaryValue()) {
        foundation::Dictionary merged = *root.dictionaryValue();
        for (const auto& [key, value] : *extra) {
            // Each attribute is set on a copy of the root dictionary, so a key the builder already
            // wrote takes the attribute's value.
            merged.setObject(value, key);
        }
        root = Object::dictionary(std::move(merged));
    }
    return root;
}

// The property list is written as XML, then the keystream is applied to those bytes in place;
// start and the reload tests write this form to the bundle's .stub.qtz.
foundation::Bytes scrambled(const Object& composition) {
    foundation::Bytes bytes =
        foundation::dataFromPropertyList(composition, foundation::PropertyListFormat::XML).data;
    composition::applyKeystream(bytes);
    return bytes;
}

void PlayerTest::SetUpTestSuite() {
    // Players that quit do it in a child process; it starts afresh, since a display link and the
    // OpenGL driver's threads run here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The user defaults of the tests' bundles live in a scratch folder of this process, which its
    // children share.
    constexpr const char* shared = "GLIMRA_PLAYER_TEST_CONFIG";
    // Death-test children inherit the environment, so only the first process makes the folder and
    // children reuse its path; the static TempDir keeps the folder alive until this process ends.
    if (std::getenv(shared) == nullptr) {
        static const glimra::test::TempDir configuration;
        setenv(shared, configuration.path().c_str(), 1);
    }
    // Pointing XDG_CONFIG_HOME at the scratch folder keeps the user defaults the tests write out
    // of the real configuration folder.
    setenv("XDG_CONFIG_HOME", std::getenv(shared), 1);
    engine::registerEngineClasses();
    startup::installPlugInPolicy();
    registerClasses();
}

void PlayerTest::TearDown() {
    controller.reset(); // stops its display link before the application goes
    app.reset();
    // The host clock and the main bundle path are process-wide; clearing them keeps the next test
    // from seeing this test's clock or its bundle, which is deleted with the fixture.
    appkit::CVDisplayLinkSetDefaultHostClock(nullptr);
    foundation::NSBundle::setMainBundlePath("");
}

void PlayerTest::start(const Object& composition, appkit::headless::Configuration configuration) {
    // A null composition writes nothing, so set-up finds whatever the bundle's resources already
    // hold, or no file at all.
    if (composition) {
        const foundation::Bytes bytes = scrambled(composition);
        glimra::test::writeFile(bundle.resources() + "/.stub.qtz",
                                std::string(bytes.begin(), bytes.end()));
    }
    // The application exists before the controller, which set-up makes the delegate of NSApp.
    app = std::make_unique<appkit::test::HeadlessApp>(std::move(configuration));
    makeController();
}

void PlayerTest::makeController() {
    // awakeFromNib loads the composition from the main bundle and starts the display link, so both
    // settings must be in place before the controller is made.
    foundation::NSBundle::setMainBundlePath(bundle.path());
    appkit::CVDisplayLinkSetDefaultHostClock(clock);
    // The controller comes from sending "new" to the runtime class named RunnerController; the
    // cast gives null when that returns another kind of object, and the assertion then fails.
    controller = std::dynamic_pointer_cast<RunnerController>(
        runtime::sendClassMessage<std::shared_ptr<runtime::RuntimeObject>(
            runtime::Class*, runtime::SEL)>(runtime::objc_getClass("RunnerController"), "new"));
    ASSERT_TRUE(controller);
    controller->awakeFromNib();
}

// The time scale is 60000 units per second, so 2.5 s gives a videoTime of 150000; llround takes
// the nearest unit instead of truncating.
appkit::CVTimeStamp PlayerTest::stampAt(double seconds, bool valid) {
    appkit::CVTimeStamp stamp;
    stamp.videoTimeScale = 60000;
    stamp.videoTime = std::llround(seconds * 60000);
    // An invalid stamp carries no flags at all.
    stamp.flags = valid ? std::uint64_t{appkit::kCVTimeStampVideoTimeValid} : 0;
    return stamp;
}

void PlayerTest::frameAt(double seconds) {
    renderAt(seconds);
    app->runPending();
}

void PlayerTest::renderAt(double seconds) {
    const appkit::CVTimeStamp stamp = stampAt(seconds);
    // Calls the controller's frame callback directly, whether or not the display link is running.
    controller->renderAtTime(&stamp);
}

Object PlayerTest::output(std::string_view key) const {
    // Gives a null Object when the controller has no renderer, as after a composition that failed
    // to load.
    return controller->_renderer ? controller->_renderer->valueForOutputKey(key) : Object();
}

void PlayerTest::requestWindow(Object requests) {
    // Both request helpers need a renderer. The value goes to the probe's published input of that
    // name, and the probe passes it on to the matching protocol output.
    ASSERT_TRUE(controller->_renderer);
    controller->_renderer->setValue(requests, "windowRequests");
}

void PlayerTest::requestApplication(Object requests) {
    ASSERT_TRUE(controller->_renderer);
    controller->_renderer->setValue(requests, "applicationRequests");
}

appkit::headless::HeadlessWindow& PlayerTest::platformWindow() const {
    auto* window = appkit::test::HeadlessApp::platformOf(*controller->appWindow);
    // A missing platform window is reported by throwing, because the function returns a reference
    // and gtest's ASSERT macros only work in functions that return void.
    if (window == nullptr) {
        throw std::logic_error("the player has no window");
    }
    return *window;
}

} // namespace glimra::controller::test
