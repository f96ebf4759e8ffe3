/*
 * Tests how QCComposition reads composition files and how QCRenderer plays them. Graphs are built
 * with CompositionBuilder, encoded as property lists by encode, and read back through
 * QCComposition::compositionWithData; rendererFor wraps that step and creates a renderer on a
 * given context. Most tests render into an UnavailableContext, which cannot be made current, so
 * they check the evaluated published outputs and the log lines captured from stderr. Two tests
 * draw into an OffscreenContext and read its pixels back. arguments packs each frame's pointer
 * position and optional event under the renderer's keys, and PathProbe is a test patch that
 * exposes how relative file paths resolve.
 */
#include "engine/composition.h"
#include "engine/plugins.h"
#include "engine/renderer.h"
#include "platform/foundation/property_list.h"
#include "platform/gl/offscreen_context.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"
#include "tests/gl/unavailable_context.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>

using namespace glimra;
using namespace glimra::engine;
using namespace glimra::engine::test;
using foundation::Bytes;
using foundation::Dictionary;
using foundation::NSEvent;
using foundation::NSEventType;
using glimra::test::StderrCapture;

namespace {

Bytes encode(const Object& root,
             foundation::PropertyListFormat format = foundation::PropertyListFormat::XML) {
    // XML is the default format. When writing fails, the test is marked failed and whatever data
    // the result holds is still returned.
    auto written = foundation::dataFromPropertyList(root, format);
    EXPECT_TRUE(written.ok()) << written.error;
    return written.data;
}

Bytes text(std::string_view xml) {
    // Copies the characters as raw bytes, without a terminating zero.
    return Bytes(xml.begin(), xml.end());
}

using glimra::test::UnavailableContext;

Dictionary arguments(foundation::NSPoint mouse, const NSEvent* event = nullptr) {
    Dictionary dictionary;
    // The mouse location is always set, while the event key is present only when an event is
    // given.
    dictionary.setObject(Object::point(mouse), QCRenderer::mouseLocationKey);
    if (event) {
        dictionary.setObject(Object::event(*event), QCRenderer::eventKey);
    }
    return dictionary;
}

std::unique_ptr<QCRenderer> rendererFor(gl::CGLContext& context, const CompositionBuilder& graph,
                                        Object protocols = {}) {
    // The protocols object is written into the composition's top level. A failed read only marks a
    // failure here, and initWithCGLContext then returns null for the missing composition, which
    // the caller's ASSERT catches.
    auto composition = QCComposition::compositionWithData(encode(graph.composition(protocols)));
    EXPECT_TRUE(composition);
    return QCRenderer::initWithCGLContext(&context, &context.pixelFormat(), nullptr,
                                          std::move(composition));
}

TEST(QCComposition, ReadsBothEncodingsAndTheDeclaredProtocols) {
    CompositionBuilder graph;
    graph.node("clear", "Clear");
    const Object root =
        graph.composition(array({str("velorn.MoirantApplication"), num(3), str("other")}));
    for (const auto format :
         {foundation::PropertyListFormat::XML, foundation::PropertyListFormat::Binary}) {
        StderrCapture log;
        const auto composition = QCComposition::compositionWithData(encode(root, format));
        ASSERT_TRUE(composition);
        EXPECT_EQ(composition->protocols(),
                  (std::vector<std::string>{"velorn.MoirantApplication", "other"}));
        // The builder's compositions carry the name attribute "Test", so reading it back checks
        // that attributes survive both encodings.
        EXPECT_EQ(*composition->attributes().objectForKey("name").stringValue(), "Test");
        EXPECT_NE(log.text().find("\"protocols\" that is no string"), std::string::npos);
    }
}

TEST(QCComposition, RefusesBytesItCannotUseWithALogLine) {
    std::string manyNodes = R"(<plist version="1.0"><dict><key>rootPatch</key><dict>
        <key>class</key><string>QCPatch</string><key>state</key><dict><key>nodes</key><array>)";
    // 10001 nodes are one more than the 10000-patch limit named in the expected log line.
    for (int i = 0; i < 10001; ++i) {
        manyNodes += "<dict><key>key</key><string>n" + std::to_string(i) +
                     "</string><key>class</key><string>Splitter</string></dict>";
    }
    manyNodes += "</array></dict></dict></dict></plist>";
    std::string deepMacros = R"(<plist version="1.0"><dict><key>rootPatch</key>)";
    // Each pass opens a macro whose nodes array holds the next one. Forty levels exceed the limit
    // of 32, and the second loop closes them in the same number of passes.
    for (int i = 0; i < 40; ++i) {
        deepMacros +=
            R"(<dict><key>class</key><string>QCPatch</string><key>key</key><string>m</string>
            <key>state</key><dict><key>nodes</key><array>)";
    }
    for (int i = 0; i < 40; ++i) {
        deepMacros += "</array></dict></dict>";
    }
    deepMacros += "</dict></plist>";

    struct Case {
        const char* name;
        Bytes bytes;
        const char* logged;
    };
    const Case cases[] = {
        {"empty", {}, "not a property list"},
        {"garbage", text("\x01\x02 not a plist"), "not a property list"},
        {"array root", text(R"(<plist version="1.0"><array/></plist>)"),
         "root is not a dictionary"},
        {"no root patch",
         text(R"(<plist version="1.0"><dict><key>name</key><string>x</string></dict></plist>)"),
         "no \"rootPatch\" dictionary"},
        {"root patch not a macro",
         text(
             R"(<plist version="1.0"><dict><key>rootPatch</key><dict><key>class</key><string>Math</string></dict></dict></plist>)"),
         "root patch is not a dictionary of class \"QCPatch\""},
        {"too many patches", text(manyNodes), "more than 10000 patches"},
        {"macros too deep", text(deepMacros), "nested deeper than 32 levels"},
        {"too large", Bytes(QCComposition::maxBytes + 1, ' '), "more than the 67108864"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture log;
        EXPECT_EQ(QCComposition::compositionWithData(c.bytes), nullptr);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

// A binary property list can refer to one value from many places; what the patches may keep of
// the file is counted as if it were written out in full.
TEST(QCComposition, SharedValuesCannotMakeASmallFileLarge) {
    // The expression is about 1 MiB long. 100 nodes sharing it count as roughly 100 MiB, well
    // above the 64 MiB limit.
    const Object formula = dict({{"expression", str("x + " + std::string(1 << 20, ' ') + "1")}});
    // 256 keys on each of 1000 structure creators make 256000 input ports, more than the 250000
    // allowed.
    const Object keys = [] {
        std::vector<Object> names;
        for (int i = 0; i < 256; ++i) {
            names.push_back(str("key" + std::to_string(i)));
        }
        return dict({{"keys", Object::array(std::move(names))}});
    }();
    struct Case {
        const char* name;
        const char* className;
        Object state;
        int nodes;
        const char* logged;
    };
    const Case cases[] = {
        {"a megabyte formula in 100 nodes", "Expression", formula, 100,
         "names and states add up to more than 67108864 bytes"},
        {"256 inputs in 1000 nodes", "StructureCreator", keys, 1000, "more than 250000 ports"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositionBuilder graph;
        for (int i = 0; i < c.nodes; ++i) {
            graph.node("n" + std::to_string(i), c.className, c.state);
        }
        const Bytes file = encode(graph.composition(), foundation::PropertyListFormat::Binary);
        // 2 << 20 is 2 MiB. Keeping the file under that size shows that the refusal comes from
        // counting the expanded contents, not from the file's length.
        ASSERT_LT(file.size(), std::size_t{2} << 20);
        StderrCapture log;
        EXPECT_EQ(QCComposition::compositionWithData(file), nullptr);
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
}

TEST(QCComposition, HostileContentsLoadWhatWorksAndNeverCrash) {
    // Every part of the file with the wrong kind of value, around one good patch.
    const std::string xml = R"(<plist version="1.0"><dict>
      <key>protocols</key><string>not a list</string>
      <key>rootPatch</key><dict><key>class</key><string>QCPatch</string><key>state</key><dict>
        <key>nodes</key><array>
          <integer>3</integer>
          <dict><key>class</key><integer>5</integer></dict>
          <dict><key>key</key><string>a/b</string><key>class</key><string>Math</string></dict>
          <dict><key>key</key><string>m</string><key>class</key><string>Math</string>
            <key>state</key><dict><key>operation</key><real>1</real>
              <key>inputs</key><dict><key>a</key><dict/><key>b</key><string>2</string>
                <key>nope</key><true/></dict></dict></dict>
          <dict><key>key</key><string>m</string><key>class</key><string>Math</string></dict>
          <dict><key>key</key><string>s</string><key>class</key><string>StructureCreator</string>
            <key>state</key><dict><key>keys</key><array><integer>1</integer><string>k</string>
              <string>k</string></array></dict></dict>
          <dict><key>key</key><string>x</string><key>class</key><string>Expression</string>
            <key>state</key><dict><key>expression</key><string>((((1</string></dict></dict>
          <dict><key>key</key><string>q</string><key>class</key><string>QCPatch</string>
            <key>state</key><array/></dict>
        </array>
        <key>connections</key><dict>
          <key>c1</key><string>nonsense</string>
          <key>c2</key><dict><key>sourceNode</key><string>m</string><key>sourcePort</key>
            <string>result</string><key>destinationNode</key><string>m</string>
            <key>destinationPort</key><string>a</string></dict>
          <key>c3</key><dict><key>sourceNode</key><integer>1</integer></dict>
        </dict>
        <key>publishedInputPorts</key><dict/>
        <key>publishedOutputPorts</key><array><string>x</string>
          <dict><key>key</key><string>out</string><key>node</key><string>m</string>
            <key>port</key><string>result</string></dict>
          <dict><key>key</key><string>out</string><key>node</key><string>m</string>
            <key>port</key><string>result</string></dict></array>
      </dict></dict></dict></plist>)";
    StderrCapture log;
    const auto composition = QCComposition::compositionWithData(text(xml));
    ASSERT_TRUE(composition);
    // "protocols" is a string here, not an array, so no protocols are read at all.
    EXPECT_TRUE(composition->protocols().empty());
    UnavailableContext context;
    auto renderer = QCRenderer::initWithCGLContext(&context, nullptr, nullptr, composition);
    ASSERT_TRUE(renderer);
    // Rendering must get through the damaged graph. Only the first well-formed "m" node and its
    // one published output are expected to work.
    renderer->renderAtTime(0, {});
    // m adds its inputs: a (a dictionary, read as 0) and b ("2").
    EXPECT_EQ(renderer->valueForOutputKey("out").doubleValue(), 2);
    const std::string lines = log.text();
    // Each expected line names one refused part: bad nodes and keys, a duplicate node key, wrong
    // setting types, an unknown input, a repeated structure key, a bad formula, a macro without a
    // state dictionary, bad connections, a self-connection refused as a cycle, and bad or repeated
    // published ports.
    for (const char* expected :
         {"\"protocols\" is not an array", "node 0 is not a dictionary", "has no class",
          "contains '/'", "a second node with the key \"m\"",
          "setting \"operation\" is not a string", "no input port \"nope\"",
          "\"k\" is listed twice", "formula not usable",
          "macro \"q\": its state is not a dictionary", "without sourceNode",
          "connection m.result -> m.a refused: it would close a cycle",
          "\"publishedInputPorts\" is not an array", "the key is published twice"}) {
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << "\n" << lines;
    }
}

TEST(QCRenderer, NeedsAContextAndAComposition) {
    CompositionBuilder graph;
    graph.node("clear", "Clear");
    auto composition = QCComposition::compositionWithData(encode(graph.composition()));
    UnavailableContext context;
    StderrCapture log;
    // A null context and a null composition each give a null renderer and their own log line.
    EXPECT_EQ(QCRenderer::initWithCGLContext(nullptr, nullptr, nullptr, composition), nullptr);
    EXPECT_EQ(QCRenderer::initWithCGLContext(&context, nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(log.text().find("no OpenGL context"), std::string::npos);
    EXPECT_NE(log.text().find("no composition"), std::string::npos);
}

TEST(QCRenderer, DrawsIntoTheContextsFramebuffer) {
    std::string error;
    // 64 by 32 pixels, so the view is twice as wide as it is tall.
    auto context = gl::OffscreenContext::create({}, 64, 32, &error);
    ASSERT_TRUE(context) << error;
    CompositionBuilder graph;
    // The sprite is centred at x 0.5, one unit wide and two tall. The expected pixels fit a view
    // spanning -1 to 1 across, which puts the sprite over the right half at full height on a red
    // clear.
    graph.node("clear", "Clear", dict({{"inputs", dict({{"color", str("#ff0000")}})}}))
        .node("sprite", "Sprite",
              dict({{"inputs", dict({{"x", num(0.5)},
                                     {"width", num(1)},
                                     {"height", num(2)},
                                     {"color", array({num(0), num(0), num(1)})}})}}));
    auto renderer = rendererFor(*context, graph);
    ASSERT_TRUE(renderer);
    EXPECT_TRUE(renderer->renderAtTime(0, arguments({0.5, 0.5})));
    // The renderer left the context released: reading back makes it current again.
    const gl::PixelBuffer pixels = context->readPixels();
    ASSERT_EQ(pixels.width, 64);
    const auto at = [&](int x, int y) {
        // Rows are 64 pixels of 4 bytes each, so (8, 16) starts at byte (16 · 64 + 8) · 4 = 4128.
        const std::size_t i = (static_cast<std::size_t>(y) * 64 + static_cast<std::size_t>(x)) * 4;
        return std::array<int, 3>{pixels.rgba[i], pixels.rgba[i + 1], pixels.rgba[i + 2]};
    };
    EXPECT_EQ(at(8, 16), (std::array<int, 3>{255, 0, 0}));  // left half: the clear colour
    EXPECT_EQ(at(48, 16), (std::array<int, 3>{0, 0, 255})); // right half: the sprite
}

TEST(QCRenderer, AContextThatCannotBeMadeCurrentStillEvaluatesOutputs) {
    CompositionBuilder graph;
    graph.node("time", "PatchTime").node("clear", "Clear").publishOutput("time", "time", "time");
    UnavailableContext context;
    auto renderer = rendererFor(context, graph);
    ASSERT_TRUE(renderer);
    StderrCapture log;
    // Both frames report failure because the context cannot be made current, but the graph is
    // still evaluated.
    EXPECT_FALSE(renderer->renderAtTime(1.5, {}));
    EXPECT_FALSE(renderer->renderAtTime(-4, {}));
    // After the frame at time -4, the published patch time reads 0.
    EXPECT_EQ(renderer->valueForOutputKey("time").doubleValue(), 0);
    // An output key that was never published reads as nil rather than failing.
    EXPECT_TRUE(renderer->valueForOutputKey("nothing").isNil());
    const std::string lines = log.text();
    EXPECT_NE(lines.find("cannot be made current"), std::string::npos);
    // The first and last match of the message coincide, so it was logged once over both frames.
    EXPECT_EQ(lines.find("cannot be made current"), lines.rfind("cannot be made current"));
}

// The application protocol end to end: the window input's width goes into the title, a
// preference is counted up on each click, and Escape asks to terminate.
TEST(QCRenderer, ProtocolStructuresTravelThroughPublishedPorts) {
    CompositionBuilder graph;
    graph.node("window", "Splitter", dict({{"type", str("structure")}}))
        .node("app", "Splitter", dict({{"type", str("structure")}}))
        .node("width", "StructureMember", dict({{"inputs", dict({{"key", str("windowWidth")}})}}))
        .node("title", "StringFormat",
              dict({{"arguments", num(1)}, {"inputs", dict({{"format", str("%.0f wide")}})}}))
        .node("windowOut", "StructureCreator",
              dict({{"keys", strings({"windowTitle", "windowFullscreen"})}}))
        .node("mouse", "Mouse")
        .node("prefs", "StructureMember",
              dict({{"inputs", dict({{"key", str("applicationPreferences")}})}}))
        .node("saved", "StructureMember", dict({{"inputs", dict({{"key", str("clicks")}})}}))
        .node("counter", "Counter")
        .node("keys", "Keyboard", dict({{"keys", strings({"escape"})}}))
        .node("clicks", "StructureCreator", dict({{"keys", strings({"clicks"})}}))
        .node("appOut", "StructureCreator",
              dict({{"keys", strings({"applicationPreferences", "applicationShouldTerminate"})}}))
        .connect("window", "output", "width", "structure")
        .connect("width", "member", "title", "arg1")
        .connect("title", "string", "windowOut", "windowTitle")
        .connect("app", "output", "prefs", "structure")
        .connect("prefs", "member", "saved", "structure")
        .connect("saved", "member", "counter", "start")
        .connect("mouse", "leftButton", "counter", "increment")
        .connect("counter", "count", "clicks", "clicks")
        .connect("clicks", "structure", "appOut", "applicationPreferences")
        .connect("keys", "escape", "appOut", "applicationShouldTerminate")
        .publishInput("_protocolInput_NSWindow", "window", "input")
        .publishInput("_protocolInput_NSApplication", "app", "input")
        .publishOutput("_protocolOutput_NSWindow", "windowOut", "structure")
        .publishOutput("_protocolOutput_NSApplication", "appOut", "structure");
    UnavailableContext context;
    // The declared protocol is passed through to the composition and checked again on the
    // renderer.
    auto renderer = rendererFor(context, graph, strings({"velorn.MoirantApplication"}));
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->composition()->protocols(),
              std::vector<std::string>{"velorn.MoirantApplication"});

    Dictionary window;
    window.setObject(Object::real(640), "windowWidth");
    Dictionary app;
    app.setObject(dict({{"clicks", num(41)}}), "applicationPreferences");
    // Both protocol structures are set again before each frame, so a change to window or app
    // reaches the next frame.
    const auto frame = [&](double time, const NSEvent* event = nullptr) {
        EXPECT_TRUE(renderer->setValue(Object::dictionary(window), "_protocolInput_NSWindow"));
        EXPECT_TRUE(renderer->setValue(Object::dictionary(app), "_protocolInput_NSApplication"));
        renderer->renderAtTime(time, arguments({0.5, 0.5}, event));
    };
    frame(0);
    Object windowOut = renderer->valueForOutputKey("_protocolOutput_NSWindow");
    // The title is formatted with "%.0f wide" from the window width of 640.
    EXPECT_EQ(*windowOut.objectForKey("windowTitle").stringValue(), "640 wide");
    // windowFullscreen is a key of the creator but has no connection, and it is left out of the
    // output structure.
    EXPECT_FALSE(windowOut.dictionaryValue()->containsKey("windowFullscreen"));
    Object appOut = renderer->valueForOutputKey("_protocolOutput_NSApplication");
    // The counter starts from the saved preference of 41 and has not been clicked yet.
    EXPECT_EQ(appOut.objectForKey("applicationPreferences").objectForKey("clicks").intValue(), 41);
    EXPECT_FALSE(appOut.objectForKey("applicationShouldTerminate").boolValue());

    NSEvent down;
    down.type = NSEventType::LeftMouseDown;
    NSEvent up;
    up.type = NSEventType::LeftMouseUp;
    window.setObject(Object::real(800), "windowWidth");
    frame(0.1, &down);
    frame(0.2, &up);
    // Two presses with a release between them raise the count from 41 to 43. The width was changed
    // to 800 before these frames, so the title follows it.
    frame(0.3, &down);
    windowOut = renderer->valueForOutputKey("_protocolOutput_NSWindow");
    EXPECT_EQ(*windowOut.objectForKey("windowTitle").stringValue(), "800 wide");
    appOut = renderer->valueForOutputKey("_protocolOutput_NSApplication");
    EXPECT_EQ(appOut.objectForKey("applicationPreferences").objectForKey("clicks").intValue(), 43);

    NSEvent escape;
    escape.type = NSEventType::KeyDown;
    escape.keyCode = 53;
    // The key event carries both a key code and the escape character in its character fields.
    escape.characters = escape.charactersIgnoringModifiers = "\x1b";
    frame(0.4, &escape);
    appOut = renderer->valueForOutputKey("_protocolOutput_NSApplication");
    EXPECT_TRUE(appOut.objectForKey("applicationShouldTerminate").boolValue());
    // Setting an input key that was never published answers false.
    EXPECT_FALSE(renderer->setValue(Object::dictionary(window), "_protocolInput_Unknown"));
}

TEST(QCRenderer, MouseLocationAndEventsReachTheInputPatches) {
    CompositionBuilder graph;
    graph.node("mouse", "Mouse")
        .node("keys", "Keyboard", dict({{"keys", strings({"space"})}}))
        .publishOutput("x", "mouse", "x")
        .publishOutput("y", "mouse", "y")
        .publishOutput("right", "mouse", "rightButton")
        .publishOutput("space", "keys", "space")
        .publishOutput("typed", "keys", "typedText");
    // With 400 by 200 pixels, the vertical range is half the horizontal one.
    UnavailableContext context; // 400 x 200 pixels
    auto renderer = rendererFor(context, graph);
    ASSERT_TRUE(renderer);

    renderer->renderAtTime(0, arguments({0.25, 0.75}));
    // Pointer 0.25 across gives 2 · 0.25 − 1 = −0.5. Pointer 0.75 up gives (2 · 0.75 − 1) · 200 /
    // 400 = 0.25.
    EXPECT_DOUBLE_EQ(renderer->valueForOutputKey("x").doubleValue(), -0.5);
    EXPECT_DOUBLE_EQ(renderer->valueForOutputKey("y").doubleValue(), 0.25);

    NSEvent space;
    space.type = NSEventType::KeyDown;
    space.keyCode = 49;
    space.characters = space.charactersIgnoringModifiers = " ";
    renderer->renderAtTime(0.1, arguments({0.25, 0.75}, &space));
    EXPECT_TRUE(renderer->valueForOutputKey("space").boolValue());
    // The event belongs to its frame alone: the next frame does not type it again.
    renderer->renderAtTime(0.2, arguments({0.25, 0.75}));
    EXPECT_EQ(*renderer->valueForOutputKey("typed").stringValue(), " ");
    // The space key still reads as held on a frame without an event, since no key-up has been
    // sent.
    EXPECT_TRUE(renderer->valueForOutputKey("space").boolValue());

    NSEvent right;
    right.type = NSEventType::RightMouseDown;
    renderer->renderAtTime(0.3, arguments({1, 0}, &right));
    EXPECT_TRUE(renderer->valueForOutputKey("right").boolValue());
    // Pointer (1, 0) gives x = 2 · 1 − 1 = 1 and y = (2 · 0 − 1) · 0.5 = −0.5.
    EXPECT_DOUBLE_EQ(renderer->valueForOutputKey("x").doubleValue(), 1);
    EXPECT_DOUBLE_EQ(renderer->valueForOutputKey("y").doubleValue(), -0.5);
}

// Reports the path its "file" input resolves to, as file-reading patches see it.
class PathProbe final : public Patch {
public:
    // The ports are created in the constructor, and the pointers kept here are read on each
    // execute.
    explicit PathProbe(const PatchSetup&) {
        file_ = &addInput("file", PortType::String);
        path_ = &addOutput("path", PortType::String);
    }
    void execute(ExecutionContext& context) override {
        // The path is resolved through the execution context, the same way file-reading patches do
        // it.
        path_->setString(context.resolvePath(file_->stringValue()));
    }

private:
    InputPort* file_;
    OutputPort* path_;
};

TEST(QCRenderer, TheCompositionURLOptionLocatesRelativeFiles) {
    // Registering into the shared node manager's registry makes the class usable by every
    // composition read after this.
    GFNodeManager::sharedNodeManager()->registry().registerPatchClass(
        "PathProbe", patchFactory<PathProbe>(), "test");
    CompositionBuilder graph;
    graph.node("probe", "PathProbe")
        .publishInput("file", "probe", "file")
        .publishOutput("path", "probe", "path");
    UnavailableContext context;
    auto renderer = rendererFor(context, graph);
    ASSERT_TRUE(renderer);
    renderer->setValue(str("images/a b.png"), "file");
    renderer->renderAtTime(0, {});
    // With no compositionURL option set, a relative path resolves to the empty string.
    EXPECT_EQ(*renderer->valueForOutputKey("path").stringValue(), "");

    Dictionary& userInfo = renderer->patch()->userInfo();
    // The options dictionary is copied into a local here, so it has to be stored back under
    // ".options" before the change takes effect.
    Dictionary options = *userInfo.objectForKey(".options").dictionaryValue();
    options.setObject(str("file:///opt/My%20App.app/Contents/Resources/.stub.qtz"),
                      "compositionURL");
    userInfo.setObject(Object::dictionary(options), ".options");
    renderer->setValue(str("images/b.png"), "file");
    renderer->renderAtTime(0.1, {});
    // The %20 in the URL is decoded to a space, the file name .stub.qtz is dropped, and the
    // relative path is joined to the folder it sits in.
    EXPECT_EQ(*renderer->valueForOutputKey("path").stringValue(),
              "/opt/My App.app/Contents/Resources/images/b.png");
    renderer->setValue(str("/abs/c.png"), "file");
    renderer->renderAtTime(0.2, {});
    // An absolute path comes back unchanged.
    EXPECT_EQ(*renderer->valueForOutputKey("path").stringValue(), "/abs/c.png");
}

// The display link's thread and the main thread take turns rendering while a third thread sets
// inputs and reads outputs; each frame holds the context only while it draws.
TEST(QCRenderer, FramesFromSeveralThreadsTakeTurns) {
    std::string error;
    auto context = gl::OffscreenContext::create({}, 32, 32, &error);
    ASSERT_TRUE(context) << error;
    CompositionBuilder graph;
    graph.node("clear", "Clear")
        .node("frames", "Counter")
        .node("time", "PatchTime")
        .connect("time", "frame", "frames", "start")
        .publishInput("tick", "frames", "increment")
        .publishOutput("frame", "time", "frame");
    auto renderer = rendererFor(*context, graph);
    ASSERT_TRUE(renderer);
    constexpr int framesPerThread = 40;
    std::atomic<bool> drawing{true};
    // The two threads use times offset by 1000, so their frames never share a time. Any frame that
    // fails to render clears drawing.
    const auto render = [&](double offset) {
        for (int i = 0; i < framesPerThread; ++i) {
            if (!renderer->renderAtTime(offset + i, arguments({0.5, 0.5}))) {
                drawing = false;
            }
        }
    };
    std::atomic<bool> done{false};
    std::thread reader([&] {
        // Toggles the increment input on every pass and reads an output alongside the rendering,
        // until both render threads are done.
        for (bool tick = false; !done; tick = !tick) {
            renderer->setValue(Object::boolean(tick), "tick");
            (void)renderer->valueForOutputKey("frame");
        }
    });
    std::thread first(render, 0.0);
    std::thread second(render, 1000.0);
    first.join();
    second.join();
    done = true;
    reader.join();
    EXPECT_TRUE(drawing);
    // 80 frames were rendered in all, and the frame output reads 79: the frame index counts from 0
    // across both threads as one sequence.
    EXPECT_EQ(renderer->valueForOutputKey("frame").intValue(), 2 * framesPerThread - 1);
    EXPECT_EQ(context->readPixels().width, 32); // no thread kept the context
}

TEST(QCRenderer, EachRendererPlaysItsOwnInstanceOfTheGraph) {
    CompositionBuilder graph;
    graph.node("counter", "Counter")
        .publishInput("up", "counter", "increment")
        .publishOutput("count", "counter", "count");
    // One composition feeds both renderers below.
    auto composition = QCComposition::compositionWithData(encode(graph.composition()));
    UnavailableContext context;
    auto first = QCRenderer::initWithCGLContext(&context, nullptr, nullptr, composition);
    auto second = QCRenderer::initWithCGLContext(&context, nullptr, nullptr, composition);
    ASSERT_TRUE(first && second);
    first->setValue(Object::boolean(true), "up");
    first->renderAtTime(0, {});
    second->renderAtTime(0, {});
    // Only the first renderer's increment input was set, so its counter reaches 1 while the second
    // stays at 0. The two renderers share no patch state.
    EXPECT_EQ(first->valueForOutputKey("count").intValue(), 1);
    EXPECT_EQ(second->valueForOutputKey("count").intValue(), 0);
}

} // namespace
