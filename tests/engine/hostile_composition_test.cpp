// Compositions made to exhaust the engine while they play: every one must end in a bounded result
// and a log line, never a hang, a blow-up of memory or a stack overflow.

#include "engine/composition.h"
#include "engine/graph.h"
#include "engine/log.h"
#include "engine/patches/builtin_patches.h"
#include "platform/foundation/property_list.h"
#include "tests/engine/composition_builder.h"
#include "tests/foundation/test_support.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

using namespace glimra::engine;
using namespace glimra::engine::test;
using glimra::test::StderrCapture;

namespace {

class HostileComposition : public ::testing::Test {
protected:
    HostileComposition() { registerBuiltInPatches(registry_); }

    std::unique_ptr<Graph> build(const CompositionBuilder& composition) {
        return Graph::build(composition.rootPatch(), registry_);
    }

    void frame(Graph& graph) {
        context_.frameIndex = frames_++;
        graph.evaluate(context_);
    }

    // Structure Creators prefix0 .. prefix<levels>: the first holds the published input `leaf`,
    // every later one holds the previous one `width` times.
    static void chain(CompositionBuilder& c, const std::string& prefix, std::size_t levels,
                      std::size_t width, const std::string& leaf) {
        c.node(prefix + "0", "StructureCreator", dict({{"count", num(1)}}));
        c.publishInput(leaf, prefix + "0", "item0");
        for (std::size_t i = 1; i <= levels; ++i) {
            const std::string name = prefix + std::to_string(i);
            c.node(name, "StructureCreator", dict({{"count", num(static_cast<double>(width))}}));
            for (std::size_t k = 0; k < width; ++k) {
                c.connect(prefix + std::to_string(i - 1), "structure", name,
                          "item" + std::to_string(k));
            }
        }
    }

    PatchRegistry registry_;
    ExecutionContext context_;
    std::uint64_t frames_ = 0;
};

TEST_F(HostileComposition, SharedStructuresAreFormattedAndComparedWithinBounds) {
    // Two chains of forty creators, each holding the previous structure twice: 2^40 leaves each,
    // equal in content, with no member in common. A multiplexer switches between them and String
    // Format describes what it passes on.
    CompositionBuilder c;
    chain(c, "a", 40, 2, "leafA");
    chain(c, "b", 40, 2, "leafB");
    c.node("pick", "Multiplexer", dict({{"type", str("structure")}}))
        .connect("a40", "structure", "pick", "source0")
        .connect("b40", "structure", "pick", "source1")
        .publishInput("index", "pick", "index")
        .node("text", "StringFormat", dict({{"inputs", dict({{"format", str("%@")}})}}))
        .connect("pick", "output", "text", "arg1")
        .publishOutput("text", "text", "string");
    auto graph = build(c);
    ASSERT_TRUE(graph);
    graph->setPublishedInput("leafA", Value::number(1));
    graph->setPublishedInput("leafB", Value::number(1));
    frame(*graph);
    const Value* text = graph->publishedOutput("text");
    ASSERT_TRUE(text);
    const std::string described = text->toString();
    EXPECT_EQ(described.substr(0, 3), "(((");
    EXPECT_LE(described.size(), 65536u);

    const std::uint64_t ranBefore = graph->executionCounts()[graph->patches().size() - 1];
    graph->setPublishedInput("index", Value::index(1)); // the same content: no change downstream
    frame(*graph);
    EXPECT_EQ(graph->executionCounts()[graph->patches().size() - 1], ranBefore);
    graph->setPublishedInput("leafB", Value::number(2)); // now they differ
    frame(*graph);
    EXPECT_EQ(graph->executionCounts()[graph->patches().size() - 1], ranBefore + 1);
}

TEST_F(HostileComposition, StructuresNestNoDeeperThanAPropertyListMay) {
    CompositionBuilder c;
    chain(c, "s", 520, 1, "leaf");
    c.publishOutput("cut", "s512", "structure").publishOutput("kept", "s511", "structure");
    auto graph = build(c);
    ASSERT_TRUE(graph);
    graph->setPublishedInput("leaf", Value::number(1));
    StderrCapture log;
    frame(*graph);
    const Value* kept = graph->publishedOutput("kept");
    const Value* cut = graph->publishedOutput("cut");
    ASSERT_TRUE(kept && cut);
    EXPECT_EQ(kept->toStructure().depth(), 512u);
    EXPECT_EQ(cut->toStructure().depth(), 1u); // an empty array: its member was left out
    EXPECT_NE(log.text().find("StructureCreator \"s512\": input \"item0\" nests deeper than 512"),
              std::string::npos)
        << log.text();
}

// A binary composition file whose connection list names one connection that cannot be made
// `times` times: the file stores it once and refers to it from every entry.
std::vector<std::uint8_t> repeatedBadConnection(std::size_t times) {
    const Object bad = dict({{"sourceNode", str("nowhere")},
                             {"sourcePort", str("out")},
                             {"destinationNode", str("nothing")},
                             {"destinationPort", str("in")}});
    const Object state = dict(
        {{"nodes", array({})}, {"connections", Object::array(std::vector<Object>(times, bad))}});
    const Object root = dict({{"rootPatch", dict({{"class", str("QCPatch")}, {"state", state}})}});
    return glimra::foundation::dataFromPropertyList(root,
                                                    glimra::foundation::PropertyListFormat::Binary)
        .data;
}

std::size_t lineCount(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(HostileFile, RefusedEntriesCountAndRepeatedLinesAreSummarised) {
    {
        // Within the connection limit: the composition loads, and its log is a few lines.
        const auto file = repeatedBadConnection(40000);
        EXPECT_LT(file.size(), 200u * 1024);
        StderrCapture log;
        EXPECT_TRUE(QCComposition::compositionWithData(file));
        const std::string text = log.text();
        EXPECT_EQ(lineCount(text), LogSummary::maxLinesPerKind + 1) << text.substr(0, 2000);
        EXPECT_NE(text.find("39990 more lines like this were left out: root patch: connection"),
                  std::string::npos)
            << text.substr(0, 2000);
    }
    {
        // Past it, refused entries count: the file is refused as too large.
        const auto file = repeatedBadConnection(GraphLimits{}.maxConnections + 1);
        StderrCapture log;
        EXPECT_FALSE(QCComposition::compositionWithData(file));
        const std::string text = log.text();
        EXPECT_NE(text.find("composition refused: more than 50000 connections"), std::string::npos);
        EXPECT_LE(lineCount(text), LogSummary::maxLinesPerKind + 2) << text.substr(0, 2000);
    }
}

TEST(HostileFile, LinesOfOneKindDifferOnlyInNamesAndNumbers) {
    EXPECT_EQ(LogSummary::kindOf("node \"a\" at 12: no port \"x\""),
              LogSummary::kindOf("node \"bb\" at 7: no port \"y\""));
    EXPECT_NE(LogSummary::kindOf("node \"a\": no port"),
              LogSummary::kindOf("node \"a\": no class"));
    // Outside a summary every line is written.
    StderrCapture log;
    for (int i = 0; i < 20; ++i) {
        logMessage("line " + std::to_string(i));
    }
    EXPECT_EQ(lineCount(log.text()), 20u);
}

} // namespace
