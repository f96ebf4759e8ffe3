/*
 * Tests how Graph builds a patch network from a composition dictionary and evaluates it frame by
 * frame. The fixture registers the built-in patches plus Probe, a patch that journals each run and
 * whose flags come from its stored settings. build hands a CompositionBuilder's root to
 * Graph::build, and frame fills the shared ExecutionContext, evaluates once and returns the
 * journal, so a test reads exactly which patches ran and in what order. The cases cover
 * change-driven re-execution, draw order with macros, type conversion along connections, logged
 * refusals of bad connections, cycles, unknown classes, size limits and exceptions, ending with
 * the build-free walk over a composition's nodes.
 */
#include "engine/graph.h"
#include "engine/patches/builtin_patches.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace glimra::engine;
using namespace glimra::engine::test;
using glimra::test::StderrCapture;

namespace {

// Copies its number input to its output and notes every run in a journal. Its flags come from its
// settings: "renders", "time", "events".
class Probe final : public Patch {
public:
    // The journal reference is held for the patch's whole life, so the fixture's journal_ must
    // outlive every graph built from it. The image output exists so tests have an output of a
    // different type to connect wrongly.
    Probe(const PatchSetup& setup, std::vector<std::string>& journal)
        : Patch(flagsFrom(setup.state))
        , journal_(journal) {
        in_ = &addInput("in", PortType::Number);
        out_ = &addOutput("out", PortType::Number);
        image_ = &addOutput("image", PortType::Image);
    }
    void execute(ExecutionContext&) override {
        // identifier() is the node's path, with any enclosing macro's name in front, as the
        // expected journal entry m/b shows.
        journal_.push_back(identifier());
        out_->setNumber(in_->numberValue());
    }

private:
    // An absent key leaves its flag clear, which is how the plain Probe nodes in these tests end
    // up with no flags.
    static unsigned flagsFrom(const Object& state) {
        unsigned flags = PatchFlagNone;
        flags |= state.objectForKey("renders").boolValue() ? PatchFlagRenders : 0u;
        flags |= state.objectForKey("time").boolValue() ? PatchFlagDependsOnTime : 0u;
        flags |= state.objectForKey("events").boolValue() ? PatchFlagDependsOnEvents : 0u;
        return flags;
    }
    std::vector<std::string>& journal_;
    InputPort* in_;
    OutputPort* out_;
    OutputPort* image_;
};

class GraphTest : public ::testing::Test {
protected:
    GraphTest() {
        registerBuiltInPatches(registry_);
        // The factory captures this, so every Probe in any graph this fixture builds writes to the
        // same journal_.
        registry_.registerPatchClass(
            "Probe",
            [this](const PatchSetup& setup) { return std::make_unique<Probe>(setup, journal_); },
            "test probe");
    }

    std::unique_ptr<Graph> build(const CompositionBuilder& composition) {
        return Graph::build(composition.rootPatch(), registry_);
    }

    // Renders one frame at the given time and answers the patches that ran, in order.
    std::vector<std::string> frame(Graph& graph, double time = 0) {
        journal_.clear();
        // deltaTime is 0 on the first frame because there is no earlier time. After that it is the
        // gap since the last frame, which is 0 for repeated calls at the default time.
        context_.deltaTime = frames_ > 0 ? time - context_.time : 0;
        context_.time = time;
        context_.frameIndex = frames_++;
        // Frames run through this helper can draw because render is set here. The
        // disabled-consumer test evaluates directly, without this, to see what runs when drawing
        // is not possible.
        context_.render = &render_;
        graph.evaluate(context_);
        return journal_;
    }

    static Object renders() { return dict({{"renders", yes()}}); }
    static Object inputs(Object values) { return dict({{"inputs", std::move(values)}}); }

    PatchRegistry registry_;
    std::vector<std::string> journal_;
    RenderContext render_;
    ExecutionContext context_;
    std::uint64_t frames_ = 0;
};

using Journal = std::vector<std::string>;

TEST_F(GraphTest, PatchesRunOncePerFrameAndOnlyWhenSomethingChanged) {
    // source feeds two consumers; clock depends on time; idle has no path to a consumer.
    CompositionBuilder c;
    // idle has no path to a rendering patch and no published output, so it never runs. Consumers
    // run in layer order and pull their inputs first: first pulls source, then second pulls clock,
    // since source has already run this frame.
    c.node("source", "Probe")
        .node("clock", "Probe", dict({{"time", yes()}, {"inputs", dict({{"in", num(1)}})}}))
        .node("idle", "Probe")
        .node("first", "Probe", renders())
        .node("second", "Probe", renders())
        .connect("source", "out", "first", "in")
        .connect("source", "out", "second", "in")
        .connect("clock", "out", "second", "enable")
        .publishInput("value", "source", "in");
    auto graph = build(c);
    ASSERT_TRUE(graph);
    // setPublishedInput answers true for a known name. A later test checks the false answer with
    // an unknown name.
    ASSERT_TRUE(graph->setPublishedInput("value", Value::number(1)));

    EXPECT_EQ(frame(*graph), (Journal{"source", "first", "clock", "second"}));
    // Nothing changed: only the time-dependent patch and the consumers run.
    EXPECT_EQ(frame(*graph), (Journal{"first", "clock", "second"}));
    // A published input that changes wakes its patch once.
    graph->setPublishedInput("value", Value::number(2));
    EXPECT_EQ(frame(*graph), (Journal{"source", "first", "clock", "second"}));
    // Setting the same value again is no change.
    graph->setPublishedInput("value", Value::number(2));
    EXPECT_EQ(frame(*graph), (Journal{"first", "clock", "second"}));
}

TEST_F(GraphTest, ConsumersDrawInLayerOrderWithMacrosExpandedInPlace) {
    CompositionBuilder inner;
    inner.node("b", "Probe", renders()).node("c", "Probe", renders());
    CompositionBuilder c;
    // The macro sits between a and d in the node list, so its two consumers draw between them, in
    // their own order.
    c.node("a", "Probe", renders()).macro("m", inner).node("d", "Probe", renders());
    auto graph = build(c);
    ASSERT_TRUE(graph);
    EXPECT_EQ(frame(*graph), (Journal{"a", "m/b", "m/c", "d"}));
}

TEST_F(GraphTest, DisabledConsumersAndFramesWithoutDrawingSkipConsumers) {
    CompositionBuilder c;
    // off is switched off by the stored value of its enable input, not by a connection.
    c.node("on", "Probe", renders())
        .node("off", "Probe",
              dict({{"renders", yes()}, {"inputs", dict({{"enable", Object::boolean(false)}})}}))
        .node("value", "Probe")
        .publishOutput("out", "value", "out");
    auto graph = build(c);
    ASSERT_TRUE(graph);
    // A frame that cannot draw still evaluates what the published outputs need.
    journal_.clear();
    graph->evaluate(context_);
    EXPECT_EQ(journal_, Journal{"value"});
    // The consumers run once frames draw; the disabled one never does.
    EXPECT_EQ(frame(*graph), Journal{"on"});
    EXPECT_FALSE(graph->setPublishedInput("nothing", Value::number(1)));
}

TEST_F(GraphTest, ValuesFlowAlongConnectionsWithConversions) {
    CompositionBuilder c;
    // The string 2.5 becomes the number 2.5 on its way into the multiplier, giving 5. That 5
    // becomes true where it feeds the boolean splitter and the index 5 where it feeds the index
    // splitter.
    c.node("text", "Splitter",
           dict({{"type", str("string")}, {"inputs", dict({{"input", str("2.5")}})}}))
        .node("twice", "Math",
              dict({{"operation", str("multiply")}, {"inputs", dict({{"b", num(2)}})}}))
        .node("flag", "Splitter", dict({{"type", str("boolean")}}))
        .node("index", "Splitter", dict({{"type", str("index")}}))
        .connect("text", "output", "twice", "a")
        .connect("twice", "result", "flag", "input")
        .connect("twice", "result", "index", "input")
        .publishOutput("number", "twice", "result")
        .publishOutput("flag", "flag", "output")
        .publishOutput("index", "index", "output");
    auto graph = build(c);
    ASSERT_TRUE(graph);
    frame(*graph);
    EXPECT_EQ(graph->publishedOutput("number")->toNumber(), 5.0);
    EXPECT_EQ(graph->publishedOutput("flag")->kind(), Value::Kind::Boolean);
    EXPECT_TRUE(graph->publishedOutput("flag")->toBoolean());
    EXPECT_EQ(graph->publishedOutput("index")->kind(), Value::Kind::Index);
    EXPECT_EQ(graph->publishedOutput("index")->toIndex(), 5);
}

TEST_F(GraphTest, BadConnectionsAreRefusedWithALogLineAndTheRestStillWorks) {
    struct Case {
        const char* name;
        std::string from, fromPort, to, toPort;
        const char* logged;
    };
    // Each case keeps the valid a to sink connection, which must still carry a's stored 7 to the
    // published result. In the last case a already feeds sink.in, so the later connection from b
    // is the one refused.
    const Case cases[] = {
        {"unknown node", "ghost", "out", "sink", "in", "no node \"ghost\""},
        {"unknown output", "a", "nope", "sink", "in", "no output port \"nope\""},
        {"unknown input", "a", "out", "sink", "nope", "no input port \"nope\""},
        {"type clash", "a", "image", "sink", "in", "a image output cannot feed a number input"},
        {"input taken", "b", "out", "sink", "in", "the input is already connected"},
    };
    for (const Case& bad : cases) {
        SCOPED_TRACE(bad.name);
        CompositionBuilder c;
        c.node("a", "Probe", inputs(dict({{"in", num(7)}})))
            .node("b", "Probe")
            .node("sink", "Probe", renders())
            .connect("a", "out", "sink", "in")
            .connect(bad.from, bad.fromPort, bad.to, bad.toPort)
            .publishOutput("result", "sink", "out");
        // The capture must be active during build, because that is when refusals are logged.
        StderrCapture log;
        auto graph = build(c);
        ASSERT_TRUE(graph);
        EXPECT_NE(log.text().find(bad.logged), std::string::npos) << log.text();
        frame(*graph);
        EXPECT_EQ(graph->publishedOutput("result")->toNumber(), 7.0);
    }
}

TEST_F(GraphTest, ConnectionsClosingACycleAreRefused) {
    CompositionBuilder c;
    // a holds the value 3 and b feeds its output back into a, so one edge of the loop a, b, a must
    // go. self's connection to itself is a cycle of one node.
    c.node("a", "Probe", inputs(dict({{"in", num(3)}})))
        .node("b", "Probe")
        .node("c", "Probe", renders())
        .node("self", "Probe", renders())
        .connect("b", "out", "a", "in")
        .connect("a", "out", "b", "in")
        .connect("b", "out", "c", "in")
        .connect("self", "out", "self", "in");
    StderrCapture log;
    auto graph = build(c);
    ASSERT_TRUE(graph);
    const std::string text = log.text();
    EXPECT_NE(text.find("connection b.out -> a.in refused: it would close a cycle"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("connection self.out -> self.in refused: it would close a cycle"),
              std::string::npos)
        << text;
    // The walk starts at a, so the connection leading back to a is the one refused; what remains
    // runs in dependency order: b after a, c after b.
    EXPECT_EQ(frame(*graph), (Journal{"a", "b", "c", "self"}));
}

TEST_F(GraphTest, MacrosPublishPortsToTheirParent) {
    CompositionBuilder inner;
    inner.node("scale", "Math", dict({{"operation", str("multiply")}}))
        .publishInput("value", "scale", "a")
        .publishInput("factor", "scale", "b")
        .publishOutput("scaled", "scale", "result");
    CompositionBuilder c;
    // The macro's third argument sets the inner published input factor to 10, while value arrives
    // through the connection from source: 4 * 10 = 40.
    c.node("source", "Splitter", dict({{"type", str("number")}}))
        .macro("m", inner, dict({{"factor", num(10)}}))
        .connect("source", "output", "m", "value")
        .publishInput("in", "source", "input")
        .publishOutput("out", "m", "scaled");
    auto graph = build(c);
    ASSERT_TRUE(graph);
    graph->setPublishedInput("in", Value::number(4));
    frame(*graph);
    EXPECT_EQ(graph->publishedOutput("out")->toNumber(), 40.0);
    // patchAtPath reaches inside the macro with the same slash-separated path that the journal
    // uses.
    EXPECT_NE(graph->patchAtPath("m/scale"), nullptr);
}

TEST_F(GraphTest, UnknownClassesAreLoggedAndTheRestLoads) {
    CompositionBuilder c;
    // The connection from the unknown node is dropped along with it, so sink runs alone with
    // nothing feeding its input.
    c.node("ghost", "NoSuchPatch")
        .node("sink", "Probe", renders())
        .connect("ghost", "out", "sink", "in");
    StderrCapture log;
    auto graph = build(c);
    ASSERT_TRUE(graph);
    EXPECT_NE(log.text().find("patch \"ghost\" of class \"NoSuchPatch\": unknown patch class"),
              std::string::npos);
    EXPECT_EQ(frame(*graph), (Journal{"sink"}));
}

TEST_F(GraphTest, CompositionsPastTheLimitsAreRefused) {
    GraphLimits limits;
    limits.maxPatches = 3;
    limits.maxMacroDepth = 2;
    CompositionBuilder wide;
    for (int i = 0; i < 4; ++i) {
        wide.node("p" + std::to_string(i), "Probe");
    }
    // wide has four patches against a limit of three. Each pass below wraps the previous builder
    // in a new macro and copies it back, so leaf ends three levels deep, one past maxMacroDepth.
    CompositionBuilder deep;
    deep.node("leaf", "Probe");
    for (int i = 0; i < 3; ++i) {
        CompositionBuilder outer;
        outer.macro("m", deep);
        deep = outer;
    }
    StderrCapture log;
    EXPECT_EQ(Graph::build(wide.rootPatch(), registry_, limits), nullptr);
    EXPECT_EQ(Graph::build(deep.rootPatch(), registry_, limits), nullptr);
    // A root whose class is Math rather than a macro is also refused. No log text is checked for
    // this case.
    EXPECT_EQ(Graph::build(dict({{"class", str("Math")}}), registry_, limits), nullptr);
    EXPECT_NE(log.text().find("more than 3 patches"), std::string::npos);
    EXPECT_NE(log.text().find("nested deeper than 2 levels"), std::string::npos);
}

TEST_F(GraphTest, APatchThatThrowsIsReportedOnceAndTheFrameGoesOn) {
    // Depending on time makes Thrower due to run on every frame, so it throws on both frames
    // below.
    struct Thrower final : Patch {
        Thrower()
            : Patch(PatchFlagDependsOnTime) {
            addOutput("out", PortType::Number);
        }
        void execute(ExecutionContext&) override { throw std::runtime_error("boom"); }
    };
    registry_.registerPatchClass(
        "Thrower", [](const PatchSetup&) { return std::make_unique<Thrower>(); }, "throws");
    CompositionBuilder c;
    c.node("bad", "Thrower").node("sink", "Probe", renders()).connect("bad", "out", "sink", "in");
    auto graph = build(c);
    ASSERT_TRUE(graph);
    StderrCapture log;
    // The failing patch is skipped and the rest of the frame completes, so sink still runs each
    // time.
    EXPECT_EQ(frame(*graph), Journal{"sink"});
    EXPECT_EQ(frame(*graph), Journal{"sink"});
    const std::string text = log.text();
    EXPECT_NE(text.find("Thrower \"bad\": failed: boom"), std::string::npos) << text;
    // find and rfind agree only when the message appears once, so the failure is reported once
    // across the two frames.
    EXPECT_EQ(text.find("boom"), text.rfind("boom"));
}

} // namespace

// The walk tools use to see what a composition names without building it: document order, each
// macro's nodes right after it, keyless nodes by position, classless nodes passed over, and no
// deeper than the macro limit.
TEST(PatchNodeWalk, VisitsEveryNamedNodeInDocumentOrderWithinTheDepthLimit) {
    CompositionBuilder deepest;
    deepest.node("tooDeep", "Probe");
    CompositionBuilder inner;
    inner.node("leaf", "Blur").macro("deeper", deepest);
    CompositionBuilder outer;
    outer.node("first", "Math").macro("m", inner).node("last", "Wobble");
    glimra::foundation::Object root = outer.rootPatch();
    // A node without a key and one without a class, appended to the root's node list.
    auto nodes = *root.objectForKey("state").objectForKey("nodes").arrayValue();
    nodes.push_back(dict({{"class", str("Keyless")}}));
    nodes.push_back(dict({{"key", str("classless")}}));
    glimra::foundation::Dictionary state = *root.objectForKey("state").dictionaryValue();
    state.setObject(glimra::foundation::Object::array(nodes), "nodes");
    root =
        dict({{"class", str("QCPatch")}, {"state", glimra::foundation::Object::dictionary(state)}});

    GraphLimits limits;
    limits.maxMacroDepth = 1; // "m" may be entered, "m/deeper" may not
    std::vector<std::string> visited;
    // The keyless node is named by its position, #3, because it comes fourth among the root's
    // nodes, after first, m and last. The classless node is skipped. m/deeper is reported, but its
    // node tooDeep is not, since entering it would go past depth 1.
    forEachPatchNode(
        root,
        [&](const std::string& path, const std::string& className) {
            visited.push_back(path + " " + className);
        },
        limits);
    EXPECT_EQ(visited, (std::vector<std::string>{"first Math", "m QCPatch", "m/leaf Blur",
                                                 "m/deeper QCPatch", "last Wobble", "#3 Keyless"}));

    // The same walk with each node's dictionary.
    std::vector<std::string> keys;
    // The three-argument callback also receives each node's dictionary. The keyless node has no
    // key string, so it is recorded as a dash.
    forEachPatchNode(
        root,
        [&](const std::string& path, const std::string& /*className*/,
            const glimra::foundation::Object& node) {
            const std::string* key = node.objectForKey("key").stringValue();
            keys.push_back(path + " " + (key ? *key : "-"));
        },
        limits);
    EXPECT_EQ(keys, (std::vector<std::string>{"first first", "m m", "m/leaf leaf",
                                              "m/deeper deeper", "last last", "#3 -"}));
}
