// Playing a new version of the composition in the running player (reloadComposition), and where
// the composition finds the files it names.
#include "platform/foundation/url.h"
#include "tests/controller/player_fixture.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace glimra::controller::test {
namespace {

using appkit::NSRect;
using engine::test::CompositionBuilder;
using engine::test::dict;
using engine::test::num;
using engine::test::str;
using ::testing::HasSubstr;

// A composition that publishes its time and a tag, at a size of its own.
Object tagged(const std::string& tag, bool declaresProtocol = false, double width = 512) {
    // The tag is a string splitter with its input preset, so the "tag" output reads that text back
    // on every frame.
    CompositionBuilder graph;
    graph.node("time", "PatchTime")
        .node("tag", "Splitter",
              dict({{"type", str("string")}, {"inputs", dict({{"input", str(tag)}})}}))
        .publishOutput("time", "time", "time")
        .publishOutput("tag", "tag", "output");
    // Without a declared protocol a null Object is passed, so the composition lists no protocols;
    // the width is set on the root after building.
    Object root = graph.composition(
        declaresProtocol ? engine::test::strings({"velorn.MoirantApplication"}) : Object());
    foundation::Dictionary withSize = *root.dictionaryValue();
    withSize.setObject(num(width), "velorn.mt.width");
    return Object::dictionary(std::move(withSize));
}

class Reload : public PlayerTest {
protected:
    void TearDown() override {
        PlayerTest::TearDown();
        // The source path is a global setting, so it is cleared after the base teardown to keep it
        // out of later tests.
        setCompositionSourcePath("");
    }

    // Writes a new version of the composition into the bundle.
    void writeVersion(const Object& composition) {
        const foundation::Bytes bytes = scrambled(composition);
        glimra::test::writeFile(bundle.resources() + "/.stub.qtz",
                                std::string(bytes.begin(), bytes.end()));
    }

    std::string tag() const {
        const Object tag = output("tag");
        const std::string* text = tag.stringValue();
        // Reads "(none)" when the output is absent or not a string, for example when no renderer
        // exists.
        return text ? *text : "(none)";
    }
};

TEST_F(Reload, PlaysTheNewVersionInTheSameWindowFromTimeZero) {
    start(tagged("first"));
    // The composition's time counts from its first frame, so frames at 10 s and 12 s give a time
    // of 2.
    frameAt(10);
    frameAt(12);
    ASSERT_EQ(tag(), "first");
    EXPECT_EQ(output("time").doubleValue(), 2);
    // Frame and style are recorded before the reload to show they are kept, even though the next
    // version asks for a width of 300.
    const NSRect frame = controller->appWindow->frame();
    const auto styleMask = controller->appWindow->styleMask();

    writeVersion(tagged("second", true, 300));
    ASSERT_TRUE(controller->reloadComposition());
    EXPECT_TRUE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
    // The new renderer's time starts at its own first frame: 20 s reads 0, and 21 s reads 1.
    frameAt(20);
    EXPECT_EQ(tag(), "second");
    EXPECT_EQ(output("time").doubleValue(), 0) << "the new version's time starts again";
    frameAt(21);
    EXPECT_EQ(output("time").doubleValue(), 1);
    // Whether the protocol is obeyed is decided again for each version; the third version declares
    // none and turns the flag off.
    EXPECT_TRUE(controller->compositionObeysProtocol);
    EXPECT_EQ(controller->appWindow->frame(), frame) << "the window keeps its place and size";
    EXPECT_EQ(controller->appWindow->styleMask(), styleMask);

    writeVersion(tagged("third"));
    ASSERT_TRUE(controller->reloadComposition());
    frameAt(22);
    EXPECT_EQ(tag(), "third");
    EXPECT_FALSE(controller->compositionObeysProtocol);
}

TEST_F(Reload, AVersionThatDoesNotLoadLeavesThePreviousOnePlaying) {
    start(tagged("good"));
    frameAt(10);
    const engine::QCRenderer* playing = controller->_renderer.get();
    // Garbage bytes and an empty file are both rejected. Each time the same renderer object stays
    // in place and keeps its clock.
    for (const std::string& bytes : {std::string("not a composition"), std::string()}) {
        glimra::test::writeFile(bundle.resources() + "/.stub.qtz", bytes);
        // The capture is made in each round, so each failure has to log its own message.
        glimra::test::StderrCapture log;
        EXPECT_FALSE(controller->reloadComposition());
        EXPECT_THAT(log.text(), HasSubstr("the new composition could not be loaded; the one "
                                          "playing goes on"));
        EXPECT_EQ(controller->_renderer.get(), playing);
        EXPECT_TRUE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
        // A frame at 11 s reads time 1 in both rounds, because this renderer's first frame was at
        // 10 s.
        frameAt(11);
        EXPECT_EQ(tag(), "good");
        EXPECT_EQ(output("time").doubleValue(), 1) << "its time goes on";
    }
    // A file that is gone entirely gives a different message, and the renderer still stays.
    std::filesystem::remove(bundle.resources() + "/.stub.qtz");
    glimra::test::StderrCapture log;
    EXPECT_FALSE(controller->reloadComposition());
    EXPECT_THAT(log.text(), HasSubstr("holds no composition any more"));
    EXPECT_EQ(controller->_renderer.get(), playing);
}

// A stopped link (a minimised window, say) stays stopped; the new version plays when it starts.
TEST_F(Reload, LeavesAStoppedLinkStopped) {
    start(tagged("first"));
    // The link is stopped before the reload, and reloading must not start it again.
    appkit::CVDisplayLinkStop(controller->_displayLink);
    writeVersion(tagged("second"));
    ASSERT_TRUE(controller->reloadComposition());
    EXPECT_FALSE(appkit::CVDisplayLinkIsRunning(controller->_displayLink));
    // renderAt drives the controller directly, so this frame plays the new version even though the
    // link is stopped.
    frameAt(5);
    EXPECT_EQ(tag(), "second");
}

// The composition looks for the files it names beside its resource in the bundle, or beside the
// file a program that plays it in place names.
TEST_F(Reload, TheCompositionLearnsWhereItLies) {
    // Reads the composition URL from the ".options" entry of the patch's user info and turns it
    // into a path, or gives "(none)" when there is none.
    const auto location = [this] {
        const Object url = controller->_renderer->patch()
                               ->userInfo()
                               .objectForKey(".options")
                               .objectForKey("compositionURL");
        return url.stringValue() ? foundation::pathFromFileURLOrPath(*url.stringValue())
                                 : std::string("(none)");
    };
    // A source path set before start takes the place of the bundle resource, both at start and
    // after a reload.
    setCompositionSourcePath("/home/someone/work/orbit.qtz");
    start(tagged("first"));
    EXPECT_EQ(location(), "/home/someone/work/orbit.qtz");
    writeVersion(tagged("second"));
    ASSERT_TRUE(controller->reloadComposition());
    EXPECT_EQ(location(), "/home/someone/work/orbit.qtz");

    // The controller and the application are dropped so that start can build fresh ones without
    // the source path.
    controller.reset();
    app.reset();
    setCompositionSourcePath("");
    start(tagged("first"));
    // Without a source path, the location is the bundle's resource file, compared in its resolved
    // form.
    EXPECT_EQ(location(), std::filesystem::canonical(bundle.resources() + "/.stub.qtz").string());
}

} // namespace
} // namespace glimra::controller::test
