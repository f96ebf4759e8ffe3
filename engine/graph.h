#pragma once

#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "platform/foundation/object.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A composition's patch graph, ready to evaluate. Built once from the root patch of a composition
// file (macros flattened, connections checked, cycles broken), it keeps a flat execution list: a
// frame walks that list once, so each patch runs at most once per frame, after every patch it
// depends on.

namespace glimra::engine {

// Whether a class name names a macro patch ("QCPatch", or "Macro").
bool isMacroClass(std::string_view className);

// Bounds on what one composition may ask for; past them the composition is refused.
struct GraphLimits {
    std::size_t maxPatches = 10000;
    std::size_t maxConnections = 50000;
    std::size_t maxMacroDepth = 32;
    std::size_t maxPublishedPorts = 1024;
    // Ports of all patches together.
    std::size_t maxPorts = 250000;
    // The nodes' states together, counted as if every shared value of the file were written out
    // in full (a binary property list can refer to one large value from many places): the bytes
    // of strings and data plus 16 for every value.
    std::size_t maxStateBytes = std::size_t{64} << 20;
};

// Walks the nodes of a root patch's graph (a dictionary as Graph::build takes) in document order,
// each macro's nodes right after the macro, and calls visit with each node's path ("macro/child";
// a node without a key is "#position") and class. Nodes without a class are passed over; macros
// nested deeper than limits.maxMacroDepth are not entered. Macros may share their children by
// reference, so the walk stops after limits.maxPatches + 1 nodes (more than a composition that
// loads can have), however many a small file names. Nothing is built, so a tool can look at what a
// composition names without loading it.
void forEachPatchNode(
    const foundation::Object& rootPatch,
    const std::function<void(const std::string& path, const std::string& className)>& visit,
    const GraphLimits& limits = {});
// The same walk, handing visit each node's dictionary too (its "state" holds its settings and
// input values).
void forEachPatchNode(
    const foundation::Object& rootPatch,
    const std::function<void(const std::string& path, const std::string& className,
                             const foundation::Object& node)>& visit,
    const GraphLimits& limits = {});

class Graph {
public:
    // Builds the graph of a root patch (a dictionary with "class" and "state", as in a composition
    // file). Every problem is logged; what can be built is. nullptr, after a log line, only when
    // the root patch is no macro dictionary or the graph exceeds the limits.
    static std::unique_ptr<Graph> build(const foundation::Object& rootPatch,
                                        const PatchRegistry& registry,
                                        const GraphLimits& limits = {});

    // Runs one frame: pulls values along the connections and runs, in order, every patch that
    // must run (see Patch::execute). Rendering patches run only when context.render is set.
    void evaluate(ExecutionContext& context);

    // Gives rendering patches the chance to release their OpenGL resources (context current).
    void releaseRenderResources(RenderContext& context);

    // The root patch's published ports.
    bool setPublishedInput(std::string_view key, const Value& value);
    const Value* publishedOutput(std::string_view key) const;
    std::vector<std::string> publishedInputKeys() const;
    std::vector<std::string> publishedOutputKeys() const;

    // Every patch of the flattened graph, in layer order (document order, macros expanded in
    // place), and the execution list.
    const std::vector<std::unique_ptr<Patch>>& patches() const { return patches_; }
    std::vector<const Patch*> executionOrder() const;

    // How often each patch ran since the graph was built, by position in patches().
    const std::vector<std::uint64_t>& executionCounts() const { return executions_; }

    // Each patch's path ("macro/child"), by position in patches().
    const std::vector<std::string>& patchPaths() const { return paths_; }

    // A patch by its path ("macro/child"), or nullptr.
    Patch* patchAtPath(std::string_view path) const;

private:
    friend class GraphBuilder;
    Graph() = default;

    struct Step {
        Patch* patch;
        std::size_t index; // position in patches_
        bool executed = false;
        bool failed = false; // threw once; reported once
    };

    std::vector<std::unique_ptr<Patch>> patches_;
    std::vector<std::string> paths_;
    std::vector<Step> steps_;
    std::vector<std::uint64_t> executions_;
    std::map<std::string, InputPort*, std::less<>> publishedInputs_;
    std::map<std::string, OutputPort*, std::less<>> publishedOutputs_;
};

} // namespace glimra::engine
