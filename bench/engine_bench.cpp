// Evaluation time of a 200-patch graph per frame: every patch animated (all run each frame),
// nothing changing (all skipped), and a whole renderer frame through a context that cannot draw.

#include "engine/composition.h"
#include "engine/graph.h"
#include "engine/patches/builtin_patches.h"
#include "engine/renderer.h"
#include "platform/foundation/property_list.h"
#include "tests/gl/unavailable_context.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace glimra;
using namespace glimra::engine;
using foundation::Dictionary;
using foundation::Object;

Object string(const std::string& value) {
    return Object::string(value);
}

// With no state given, the node gets an empty state dictionary; the Smooth, Conditional and second
// Math nodes are built this way.
Object node(const std::string& key, const std::string& className, Dictionary state = {}) {
    Dictionary node;
    node.setObject(string(key), "key");
    node.setObject(string(className), "class");
    node.setObject(Object::dictionary(std::move(state)), "state");
    return Object::dictionary(std::move(node));
}

// Describes a single connection from one node's port to another node's port.
Object link(const std::string& from, const std::string& fromPort, const std::string& to,
            const std::string& toPort) {
    Dictionary connection;
    connection.setObject(string(from), "sourceNode");
    connection.setObject(string(fromPort), "sourcePort");
    connection.setObject(string(to), "destinationNode");
    connection.setObject(string(toPort), "destinationPort");
    return Object::dictionary(std::move(connection));
}

// 40 chains of five patches: a source (an LFO, or a constant when `animated` is false), Math,
// Expression, Smooth (only when animated) or a second Math, and Conditional, whose result is a
// published output.
Object rootPatch(bool animated) {
    std::vector<Object> nodes;
    std::vector<Object> connections;
    std::vector<Object> outputs;
    // 40 chains of 5 nodes give 200 patches, the count checked in evaluateGraph.
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        Dictionary source;
        if (animated) {
            Dictionary inputs;
            // Periods run from 1.0 in chain 0 to 4.9 in chain 39.
            inputs.setObject(Object::real(1 + i * 0.1), "period");
            source.setObject(Object::dictionary(std::move(inputs)), "inputs");
        } else {
            source.setObject(string("number"), "type");
        }
        nodes.push_back(node("source" + n, animated ? "LFO" : "Splitter", std::move(source)));
        Dictionary math;
        math.setObject(string("multiply"), "operation");
        nodes.push_back(node("math" + n, "Math", std::move(math)));
        Dictionary expression;
        expression.setObject(string("x * 0.5 + sin(x) - clamp(x, 0, 1)"), "expression");
        nodes.push_back(node("expression" + n, "Expression", std::move(expression)));
        nodes.push_back(node("follow" + n, animated ? "Smooth" : "Math"));
        nodes.push_back(node("test" + n, "Conditional"));
        // Port names depend on the variant: LFO outputs "value" and Splitter outputs "output";
        // Smooth takes "input" and gives "output", while Math takes "a" and gives "result".
        connections.push_back(link("source" + n, animated ? "value" : "output", "math" + n, "a"));
        connections.push_back(link("math" + n, "result", "expression" + n, "x"));
        connections.push_back(
            link("expression" + n, "result", "follow" + n, animated ? "input" : "a"));
        connections.push_back(link("follow" + n, animated ? "output" : "result", "test" + n, "a"));
        Dictionary output;
        output.setObject(string("out" + n), "key");
        output.setObject(string("test" + n), "node");
        output.setObject(string("result"), "port");
        outputs.push_back(Object::dictionary(std::move(output)));
    }
    Dictionary state;
    state.setObject(Object::array(std::move(nodes)), "nodes");
    state.setObject(Object::array(std::move(connections)), "connections");
    state.setObject(Object::array(std::move(outputs)), "publishedOutputPorts");
    Dictionary root;
    root.setObject(string("QCPatch"), "class");
    root.setObject(Object::dictionary(std::move(state)), "state");
    return Object::dictionary(std::move(root));
}

void evaluateGraph(benchmark::State& state, bool animated) {
    PatchRegistry registry;
    registerBuiltInPatches(registry);
    // A fresh registry and graph are built per benchmark, outside the timed loop.
    auto graph = Graph::build(rootPatch(animated), registry);
    // The run is reported as an error unless exactly 200 patches came out of the build.
    if (!graph || graph->patches().size() != 200) {
        state.SkipWithError("the graph did not build");
        return;
    }
    ExecutionContext context;
    double time = 0;
    // One context serves every iteration, and time advances by 1/60 each frame, so after 60
    // iterations time is 1.0 and each LFO has a new value every frame.
    for (auto _ : state) {
        context.deltaTime = 1.0 / 60;
        context.time = (time += context.deltaTime);
        graph->evaluate(context);
        // Reading out0 keeps the evaluation's result observable, so the compiler cannot drop the
        // work.
        benchmark::DoNotOptimize(graph->publishedOutput("out0"));
    }
    state.counters["patches"] = static_cast<double>(graph->patches().size());
}

void BM_Graph200Animated(benchmark::State& state) {
    evaluateGraph(state, true);
}
void BM_Graph200Unchanged(benchmark::State& state) {
    evaluateGraph(state, false);
}

// A whole renderAtTime frame (arguments, options, evaluation) around the animated graph.
void BM_RendererFrame200Animated(benchmark::State& state) {
    // The graph is wrapped as a file's rootPatch and serialized to a binary property list, so the
    // renderer loads it through compositionWithData just as it would a file.
    Dictionary file;
    file.setObject(rootPatch(true), "rootPatch");
    const auto bytes = foundation::dataFromPropertyList(Object::dictionary(std::move(file)),
                                                        foundation::PropertyListFormat::Binary)
                           .data;
    glimra::test::UnavailableContext context(1920, 1080);
    auto renderer = QCRenderer::initWithCGLContext(&context, nullptr, nullptr,
                                                   QCComposition::compositionWithData(bytes));
    if (!renderer) {
        state.SkipWithError("no renderer");
        return;
    }
    renderer->renderAtTime(0, {}); // reports the context once, outside the timing
    Dictionary arguments;
    // The same mouse-location argument is passed on every frame.
    arguments.setObject(Object::point({0.5, 0.5}), QCRenderer::mouseLocationKey);
    double time = 0;
    for (auto _ : state) {
        // Timed frames start at 1/60, after the warm-up frame at time 0.
        renderer->renderAtTime(time += 1.0 / 60, arguments);
        benchmark::DoNotOptimize(renderer->valueForOutputKey("out0"));
    }
}

BENCHMARK(BM_Graph200Animated)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Graph200Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RendererFrame200Animated)->Unit(benchmark::kMicrosecond);

} // namespace
