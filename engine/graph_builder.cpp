/*
 * Turns a root patch dictionary into a flat Graph. buildMacro reads one macro's nodes, connections
 * and published ports, and goes into nested macros through addNode. No macro survives in the
 * graph: each leaves only a MacroPorts map that resolves its published keys to leaf ports, so a
 * connection to a macro lands on a leaf port. While the file is walked, connections are only
 * recorded as edges; finish then drops the edges that close cycles, wires each input port to its
 * source and compiles the execution list. Counters on the builder check the GraphLimits
 * throughout, and passing any limit throws TooLarge, which Graph::build turns into nullptr;
 * forEachPatchNode walks the same dictionaries without building anything.
 */
#include "engine/graph.h"
#include "engine/log.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <unordered_map>

// Building a graph from a composition's root patch; evaluating it is in graph.cpp.

namespace glimra::engine {

using foundation::Dictionary;
using foundation::Object;

// Graph::build refuses a root of any other class, and only nodes of these classes are entered by
// addNode and walkMacro.
bool isMacroClass(std::string_view className) {
    return className == "QCPatch" || className == "Macro";
}

namespace {

// An input or output port of a leaf patch, with the patch's position in the graph.
template <class P> struct Endpoint {
    // The index into Graph::patches_ of the patch that owns port.
    std::size_t patch = 0;
    P* port = nullptr;
};
using InputEndpoint = Endpoint<InputPort>;
using OutputEndpoint = Endpoint<OutputPort>;

// The published ports of a macro, resolved to the leaf ports they stand for.
struct MacroPorts {
    // Keyed by published key. A macro that republishes a nested macro's port stores the same leaf
    // endpoint, so a chain of macros is resolved with one lookup.
    std::map<std::string, InputEndpoint, std::less<>> inputs;
    std::map<std::string, OutputEndpoint, std::less<>> outputs;
};

// A connection that connect accepted, waiting for breakCycles and finish; description prefixes any
// later refusal message about it.
struct Edge {
    OutputEndpoint from;
    InputEndpoint to;
    std::string description;
};

// Thrown once a limit is passed. It is caught only in Graph::build, which then returns nullptr,
// and the partly built graph is freed there.
struct TooLarge : std::exception {
    const char* what() const noexcept override { return "too large"; }
};

// Null when the value under key is not a string.
const std::string* stringFor(const Dictionary& dictionary, std::string_view key) {
    return dictionary.objectForKey(key).stringValue();
}

// Text from the file as log lines show it: cut short when long.
std::string shortened(std::string_view text) {
    constexpr std::size_t shown = 80;
    if (text.size() <= shown) {
        return std::string(text);
    }
    std::size_t cut = shown;
    // Steps back from byte 80 past UTF-8 continuation bytes (10xxxxxx), so a character is never
    // split. For example, if a two-byte character starts at byte 79, then text[80] is a
    // continuation byte, cut becomes 79, and bytes 0 to 78 are kept before "...".
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "...";
}

std::string inQuotes(std::string_view text) {
    return "\"" + shortened(text) + "\"";
}

// Adds the size of a value to `used`, shared parts counted each time they are reached: the bytes
// of strings, data and keys plus 16 for every value. False as soon as the total passes `budget`,
// so the walk costs at most the budget however much a file shares.
bool withinBudget(const Object& value, std::size_t& used, std::size_t budget) {
    constexpr std::size_t perValue = 16;
    // An explicit stack is used instead of recursion, so a deeply nested value cannot exhaust the
    // call stack. A value shared from several places is pushed each time it is reached.
    std::vector<const Object*> pending{&value};
    while (!pending.empty()) {
        const Object& next = *pending.back();
        pending.pop_back();
        // Each value costs 16 before its content. For example, the array ["ab"] costs 16 for the
        // array plus 16 + 2 for the string, 34 in all.
        used += perValue;
        if (const std::string* text = next.stringValue()) {
            used += text->size();
        } else if (const foundation::Bytes* data = next.dataValue()) {
            used += data->size();
        } else if (const auto* array = next.arrayValue()) {
            for (const Object& item : *array) {
                pending.push_back(&item);
            }
        } else if (const Dictionary* dictionary = next.dictionaryValue()) {
            for (const auto& [key, item] : *dictionary) {
                used += key.size();
                pending.push_back(&item);
            }
        }
        // used keeps what was added even when this returns false; spend(const Object&) relies on
        // that total to refuse the composition.
        if (used > budget) {
            return false;
        }
    }
    return true;
}

} // namespace

// Holds the counters and the recorded edges of one Graph::build. Through friendship it writes into
// the Graph: patches_ and paths_ as leaves are made, and the steps, published ports and execution
// counts in finish.
class GraphBuilder {
public:
    GraphBuilder(Graph& graph, const PatchRegistry& registry, const GraphLimits& limits)
        : graph_(graph)
        , registry_(registry)
        , limits_(limits) {}

    // Builds one macro's contents; answers its published ports.
    MacroPorts buildMacro(const Object& state, const std::string& path, std::size_t depth);

    // Connects the recorded edges, dropping those that would close a cycle, and compiles the
    // execution list.
    void finish(const MacroPorts& root);

private:
    // Each node stored in a nodes map has exactly one of these set; a leaf whose patch could not
    // be made is never stored.
    struct Node {
        std::optional<std::size_t> patch; // a leaf patch
        std::optional<MacroPorts> macro;  // a macro
    };

    void addNode(const Object& nodeObject, std::size_t position, const std::string& path,
                 std::size_t depth, std::map<std::string, Node, std::less<>>& nodes);
    void applyInputs(const Dictionary& state, const std::string& where,
                     const std::function<InputPort*(std::string_view)>& findInput);
    void connect(const Object& connection, const std::string& path,
                 const std::map<std::string, Node, std::less<>>& nodes);
    void publish(const Object& list, bool inputs, const std::string& path,
                 const std::map<std::string, Node, std::less<>>& nodes, MacroPorts& ports);
    std::optional<InputEndpoint> findInput(const Node& node, std::string_view port) const;
    std::optional<OutputEndpoint> findOutput(const Node& node, std::string_view port) const;
    // A port of a leaf patch (through patchPort) or a macro's published port (from macroPorts).
    template <class P>
    std::optional<Endpoint<P>>
    findEndpoint(const Node& node, std::string_view port,
                 P* (Patch::*patchPort)(std::string_view) const,
                 std::map<std::string, Endpoint<P>, std::less<>> MacroPorts::*macroPorts) const;
    // Counts bytes, or a value's size, against the limit on what the nodes' states may add up to.
    void spend(std::size_t bytes);
    void spend(const Object& value);
    void breakCycles();
    void compile(const MacroPorts& root);

    Graph& graph_;
    const PatchRegistry& registry_;
    // A reference, so the limits passed to Graph::build must outlive the builder.
    const GraphLimits& limits_;
    std::vector<Edge> edges_;
    // Every connection entry seen, accepted or refused, counted against maxConnections.
    std::size_t connectionEntries_ = 0;
    // The input ports already fed by an accepted edge; because a second connection to one of them
    // is refused, each input has at most one source.
    std::set<const InputPort*> connectedInputs_;
    // Every node entry seen across all macros, skipped ones included, counted against maxPatches.
    std::size_t nodeCount_ = 0;
    std::size_t portCount_ = 0;
    // What spend has charged so far, checked against maxStateBytes.
    std::size_t stateBytes_ = 0;
};

// All nodes are added before connections and published ports are read, because both look nodes up
// by key. A nested macro is fully built inside addNode, so its published ports exist before this
// macro's connections refer to them.
MacroPorts GraphBuilder::buildMacro(const Object& state, const std::string& path,
                                    std::size_t depth) {
    MacroPorts ports;
    const Dictionary* dictionary = state.dictionaryValue();
    if (!dictionary) {
        // A missing state gives an empty macro without a log line; a state of another type is
        // logged.
        if (state) {
            logMessage("macro " + inQuotes(path) + ": its state is not a dictionary");
        }
        return ports;
    }
    std::map<std::string, Node, std::less<>> nodes;
    const Object nodeList = dictionary->objectForKey("nodes");
    if (const auto* array = nodeList.arrayValue()) {
        for (std::size_t i = 0; i < array->size(); ++i) {
            addNode((*array)[i], i, path, depth, nodes);
        }
    } else if (nodeList) {
        logMessage("macro " + inQuotes(path) + ": \"nodes\" is not an array");
    }

    const Object connections = dictionary->objectForKey("connections");
    if (const auto* array = connections.arrayValue()) {
        for (const Object& connection : *array) {
            connect(connection, path, nodes);
        }
    } else if (const auto* named = connections.dictionaryValue()) {
        for (const auto& [name, connection] : *named) {
            connect(connection, path, nodes);
        }
    } else if (connections) {
        logMessage("macro " + inQuotes(path) +
                   ": \"connections\" is neither an array nor a dictionary");
    }

    // Inputs are published before outputs. Both count toward maxPublishedPorts, because publish
    // starts from the sizes already in ports.
    publish(dictionary->objectForKey("publishedInputPorts"), true, path, nodes, ports);
    publish(dictionary->objectForKey("publishedOutputPorts"), false, path, nodes, ports);
    return ports;
}

void GraphBuilder::addNode(const Object& nodeObject, std::size_t position, const std::string& path,
                           std::size_t depth, std::map<std::string, Node, std::less<>>& nodes) {
    // The entry is counted before it is checked, so malformed or skipped nodes still count toward
    // maxPatches.
    if (++nodeCount_ > limits_.maxPatches) {
        logMessage("composition refused: more than " + std::to_string(limits_.maxPatches) +
                   " patches");
        throw TooLarge();
    }
    const std::string where = path.empty() ? "root patch" : "macro " + inQuotes(path);
    const Dictionary* node = nodeObject.dictionaryValue();
    if (!node) {
        logMessage(where + ": node " + std::to_string(position) + " is not a dictionary; skipped");
        return;
    }
    const std::string* keyValue = stringFor(*node, "key");
    // A missing or empty key becomes "#position"; the fourth node without a key, at position 3, is
    // named "#3".
    const std::string key =
        keyValue && !keyValue->empty() ? *keyValue : "#" + std::to_string(position);
    if (!keyValue || keyValue->empty()) {
        logMessage(where + ": node " + std::to_string(position) + " has no key; named " +
                   inQuotes(key));
    }
    // Only a key taken from the file can contain '/'; a '/' would make the node's path ambiguous
    // with "macro/child".
    if (key.find('/') != std::string::npos && keyValue) {
        logMessage(where + ": node key " + inQuotes(key) + " contains '/'; skipped");
        return;
    }
    // Keys are unique within one macro: the first node with a key is kept and later ones are
    // skipped.
    if (nodes.contains(key)) {
        logMessage(where + ": a second node with the key " + inQuotes(key) + " was skipped");
        return;
    }
    const std::string nodePath = path.empty() ? key : path + "/" + key;
    const std::string* className = stringFor(*node, "class");
    if (!className) {
        logMessage("node " + inQuotes(nodePath) + " has no class; skipped");
        return;
    }
    const Object state = node->objectForKey("state");
    const Dictionary* stateDictionary = state.dictionaryValue();
    if (state && !stateDictionary) {
        logMessage("node " + inQuotes(nodePath) + ": its state is not a dictionary; ignored");
    }

    // What the patch may keep of the file: its names, and its state (for a macro, the values of
    // its inputs; its nodes are counted as they are added).
    const bool isMacro = isMacroClass(*className);
    // For example, key "a" of class "Macro" inside macro "m" is charged 1 + 5 + 3 = 9 bytes, the
    // last for the path "m/a".
    spend(key.size() + className->size() + nodePath.size());
    spend(isMacro ? state.objectForKey("inputs") : state);

    Node built;
    if (isMacro) {
        // depth is the level of the enclosing macro, 0 for the root. With maxMacroDepth 32, a
        // macro at level 32 is still built, and one nested inside it is refused.
        if (depth + 1 > limits_.maxMacroDepth) {
            logMessage("composition refused: macros nested deeper than " +
                       std::to_string(limits_.maxMacroDepth) + " levels");
            throw TooLarge();
        }
        // The children are built first, so the macro's own input values can be written to the leaf
        // ports it publishes.
        built.macro = buildMacro(state, nodePath, depth + 1);
        if (stateDictionary) {
            const MacroPorts& macro = *built.macro;
            applyInputs(*stateDictionary, "macro " + inQuotes(nodePath),
                        [&](std::string_view port) -> InputPort* {
                            const auto found = macro.inputs.find(port);
                            return found == macro.inputs.end() ? nullptr : found->second.port;
                        });
        }
    } else {
        // The state is passed on only when it is a dictionary.
        std::unique_ptr<Patch> patch = registry_.instantiate(
            PatchSetup{*className, nodePath, stateDictionary ? state : Object()});
        if (!patch) {
            return; // logged by the registry
        }
        // Ports are counted after the patch is made; if that patch passes the limit, it is thrown
        // away along with the whole graph.
        portCount_ += patch->inputs().size() + patch->outputs().size();
        if (portCount_ > limits_.maxPorts) {
            logMessage("composition refused: its patches have more than " +
                       std::to_string(limits_.maxPorts) + " ports");
            throw TooLarge();
        }
        Patch& made = *patch;
        // The same index names this patch in patches_, paths_ and, later, executions_ and
        // Step::index.
        built.patch = graph_.patches_.size();
        graph_.patches_.push_back(std::move(patch));
        graph_.paths_.push_back(nodePath);
        if (stateDictionary) {
            applyInputs(*stateDictionary, "patch " + inQuotes(nodePath),
                        [&](std::string_view port) { return made.input(port); });
        }
    }
    nodes.emplace(key, std::move(built));
}

void GraphBuilder::spend(std::size_t bytes) {
    stateBytes_ += bytes;
    if (stateBytes_ > limits_.maxStateBytes) {
        logMessage("composition refused: the patches' names and states add up to more than " +
                   std::to_string(limits_.maxStateBytes) + " bytes");
        throw TooLarge();
    }
}

void GraphBuilder::spend(const Object& value) {
    // When withinBudget stops early, stateBytes_ is already past the limit, so spend(0) logs the
    // refusal and throws.
    if (!withinBudget(value, stateBytes_, limits_.maxStateBytes)) {
        spend(0);
    }
}

// The values are set on the ports while nodes are built, before any connection exists. Unknown
// port names are logged and passed over, and the other values still apply.
void GraphBuilder::applyInputs(const Dictionary& state, const std::string& where,
                               const std::function<InputPort*(std::string_view)>& findInput) {
    const Object inputs = state.objectForKey("inputs");
    const Dictionary* values = inputs.dictionaryValue();
    if (!values) {
        if (inputs) {
            logMessage(where + ": \"inputs\" is not a dictionary; ignored");
        }
        return;
    }
    for (const auto& [key, value] : *values) {
        if (InputPort* port = findInput(key)) {
            port->setValue(Value::object(value));
        } else {
            logMessage(where + ": no input port " + inQuotes(key) + "; its value is ignored");
        }
    }
}

template <class P>
std::optional<Endpoint<P>> GraphBuilder::findEndpoint(
    const Node& node, std::string_view port, P* (Patch::*patchPort)(std::string_view) const,
    std::map<std::string, Endpoint<P>, std::less<>> MacroPorts::*macroPorts) const {
    // A leaf node asks its patch through the member-function pointer (Patch::input or
    // Patch::output). A macro node looks the port up in the chosen map of published ports and gets
    // back the leaf endpoint it resolved to. The optional is empty when neither has the port.
    if (node.patch) {
        if (P* found = (graph_.patches_[*node.patch].get()->*patchPort)(port)) {
            return Endpoint<P>{*node.patch, found};
        }
    } else if (node.macro) {
        const auto& ports = (*node.macro).*macroPorts;
        if (const auto found = ports.find(port); found != ports.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::optional<InputEndpoint> GraphBuilder::findInput(const Node& node,
                                                     std::string_view port) const {
    return findEndpoint(node, port, &Patch::input, &MacroPorts::inputs);
}

std::optional<OutputEndpoint> GraphBuilder::findOutput(const Node& node,
                                                       std::string_view port) const {
    return findEndpoint(node, port, &Patch::output, &MacroPorts::outputs);
}

void GraphBuilder::connect(const Object& connection, const std::string& path,
                           const std::map<std::string, Node, std::less<>>& nodes) {
    // Every entry counts, refused ones too: a list that names one bad connection a million
    // times is as large as one with a million connections.
    if (++connectionEntries_ > limits_.maxConnections) {
        logMessage("composition refused: more than " + std::to_string(limits_.maxConnections) +
                   " connections");
        throw TooLarge();
    }
    const std::string where = path.empty() ? "root patch" : "macro " + inQuotes(path);
    const Dictionary* fields = connection.dictionaryValue();
    const std::string* sourceNode = fields ? stringFor(*fields, "sourceNode") : nullptr;
    const std::string* sourcePort = fields ? stringFor(*fields, "sourcePort") : nullptr;
    const std::string* destinationNode = fields ? stringFor(*fields, "destinationNode") : nullptr;
    const std::string* destinationPort = fields ? stringFor(*fields, "destinationPort") : nullptr;
    // A non-dictionary entry, or one missing any of the four strings, stops here after it was
    // counted.
    if (!sourceNode || !sourcePort || !destinationNode || !destinationPort) {
        logMessage(where + ": a connection without sourceNode, sourcePort, destinationNode and "
                           "destinationPort strings was ignored");
        return;
    }
    // Each part is shortened separately, so an over-long name cannot make the log line huge. The
    // same text later prefixes a cycle refusal.
    const std::string description = where + ": connection " + shortened(*sourceNode) + "." +
                                    shortened(*sourcePort) + " -> " + shortened(*destinationNode) +
                                    "." + shortened(*destinationPort);
    const auto from = nodes.find(*sourceNode);
    const auto to = nodes.find(*destinationNode);
    // Only one missing node is named; the source is named first when both are missing.
    if (from == nodes.end() || to == nodes.end()) {
        logMessage(description + " refused: no node " +
                   inQuotes(from == nodes.end() ? *sourceNode : *destinationNode));
        return;
    }
    const std::optional<OutputEndpoint> output = findOutput(from->second, *sourcePort);
    const std::optional<InputEndpoint> input = findInput(to->second, *destinationPort);
    if (!output || !input) {
        logMessage(description + " refused: no " +
                   (output ? "input port " + inQuotes(*destinationPort)
                           : "output port " + inQuotes(*sourcePort)));
        return;
    }
    const PortType fromType = output->port->type();
    const PortType toType = input->port->type();
    // A connection is refused when the two port types do not convert.
    if (!portTypesConvert(fromType, toType)) {
        logMessage(description + " refused: a " + std::string(portTypeName(fromType)) +
                   " output cannot feed a " + std::string(portTypeName(toType)) + " input");
        return;
    }
    // insert also serves as the duplicate check: a port is recorded only when it is new, so the
    // first connection to an input in file order wins.
    if (!connectedInputs_.insert(input->port).second) {
        logMessage(description + " refused: the input is already connected");
        return;
    }
    // The edge is only recorded here; the input's source is set in finish, after breakCycles.
    edges_.push_back(Edge{*output, *input, description});
}

void GraphBuilder::publish(const Object& list, bool inputs, const std::string& path,
                           const std::map<std::string, Node, std::less<>>& nodes,
                           MacroPorts& ports) {
    const std::string where = path.empty() ? "root patch" : "macro " + inQuotes(path);
    const char* listName = inputs ? "publishedInputPorts" : "publishedOutputPorts";
    const auto* array = list.arrayValue();
    if (!array) {
        if (list) {
            logMessage(where + ": \"" + listName + "\" is not an array; ignored");
        }
        return;
    }
    // Refused entries count against the limit as well.
    std::size_t entries = ports.inputs.size() + ports.outputs.size();
    for (const Object& entry : *array) {
        // The count includes what was published before. For example, with 1024 inputs already
        // published and the limit at 1024, the first output entry is refused.
        if (entries++ >= limits_.maxPublishedPorts) {
            logMessage(where + ": more than " + std::to_string(limits_.maxPublishedPorts) +
                       " published ports; the rest are ignored");
            return;
        }
        const Dictionary* fields = entry.dictionaryValue();
        const std::string* key = fields ? stringFor(*fields, "key") : nullptr;
        const std::string* node = fields ? stringFor(*fields, "node") : nullptr;
        const std::string* port = fields ? stringFor(*fields, "port") : nullptr;
        // An empty key is refused like a missing one.
        if (!key || !node || !port || key->empty()) {
            logMessage(where + ": an entry of \"" + listName +
                       "\" without key, node and port strings was ignored");
            continue;
        }
        const std::string description = where + ": published " + (inputs ? "input " : "output ") +
                                        inQuotes(*key) + " (" + shortened(*node) + "." +
                                        shortened(*port) + ")";
        // The key is charged before the node is checked, so refused entries still add state bytes.
        spend(key->size());
        const auto found = nodes.find(*node);
        if (found == nodes.end()) {
            logMessage(description + " refused: no node " + inQuotes(*node));
            continue;
        }
        if (inputs) {
            const std::optional<InputEndpoint> input = findInput(found->second, *port);
            if (!input) {
                logMessage(description + " refused: no input port " + inQuotes(*port));
            } else if (!ports.inputs.emplace(*key, *input).second) {
                logMessage(description + " refused: the key is published twice");
            }
        } else {
            const std::optional<OutputEndpoint> output = findOutput(found->second, *port);
            if (!output) {
                logMessage(description + " refused: no output port " + inQuotes(*port));
            } else if (!ports.outputs.emplace(*key, *output).second) {
                logMessage(description + " refused: the key is published twice");
            }
        }
    }
}

// Drops every connection that closes a cycle: a depth-first walk over the patches in layer order
// keeps the connections along which it advances and rejects those that lead back to a patch still
// on its path. What remains has no cycle.
void GraphBuilder::breakCycles() {
    const std::size_t count = graph_.patches_.size();
    std::vector<std::vector<std::size_t>> outgoing(count); // edge indices by source patch
    for (std::size_t e = 0; e < edges_.size(); ++e) {
        outgoing[edges_[e].from.patch].push_back(e);
    }
    enum class Mark : std::uint8_t { Unvisited, OnPath, Done };
    std::vector<Mark> marks(count, Mark::Unvisited);
    std::vector<bool> rejected(edges_.size(), false);
    // Each entry holds a patch and its next outgoing edge, which stands in for recursion.
    std::vector<std::pair<std::size_t, std::size_t>> stack; // patch, next outgoing edge
    for (std::size_t start = 0; start < count; ++start) {
        if (marks[start] != Mark::Unvisited) {
            continue;
        }
        marks[start] = Mark::OnPath;
        stack.emplace_back(start, 0);
        while (!stack.empty()) {
            // This binding refers into the stack's last entry. next is advanced before any
            // emplace_back, because growing the stack can move the entries and leave the binding
            // dangling.
            auto& [patch, next] = stack.back();
            if (next == outgoing[patch].size()) {
                marks[patch] = Mark::Done;
                stack.pop_back();
                continue;
            }
            const std::size_t e = outgoing[patch][next++];
            const std::size_t target = edges_[e].to.patch;
            // An edge to a patch on the current path closes a cycle, and so does an edge from a
            // patch to itself. An edge to a Done patch is kept, because that patch cannot lead
            // back. For example, with edges A→B and B→A and A visited first, A→B is kept and B→A
            // is refused.
            if (marks[target] == Mark::OnPath) {
                rejected[e] = true;
                logMessage(edges_[e].description + " refused: it would close a cycle");
            } else if (marks[target] == Mark::Unvisited) {
                marks[target] = Mark::OnPath;
                stack.emplace_back(target, 0);
            }
        }
    }
    // The surviving edges keep their relative order.
    std::vector<Edge> kept;
    for (std::size_t e = 0; e < edges_.size(); ++e) {
        if (!rejected[e]) {
            kept.push_back(std::move(edges_[e]));
        }
    }
    edges_ = std::move(kept);
}

// The execution list: for each rendering patch in layer order, then for each published output of
// the root patch, everything it depends on that is not listed yet, then itself.
void GraphBuilder::compile(const MacroPorts& root) {
    const std::size_t count = graph_.patches_.size();
    std::vector<std::vector<std::size_t>> incoming(count); // source patches by destination
    for (const Edge& edge : edges_) {
        incoming[edge.to.patch].push_back(edge.from.patch);
    }
    std::vector<bool> listed(count, false);
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    // Lists target and its sources depth first, in post-order: a patch is appended only after all
    // its sources have been, which works because breakCycles left no cycle. listed is set when a
    // patch is pushed, so a source reached along two edges is walked only once.
    const auto list = [&](std::size_t target) {
        if (listed[target]) {
            return;
        }
        listed[target] = true;
        stack.emplace_back(target, 0);
        while (!stack.empty()) {
            auto& [patch, next] = stack.back();
            if (next == incoming[patch].size()) {
                // The step keeps the patch's position in patches_, which evaluate uses to count
                // its runs in executions_.
                graph_.steps_.push_back(Graph::Step{graph_.patches_[patch].get(), patch});
                stack.pop_back();
                continue;
            }
            const std::size_t source = incoming[patch][next++];
            if (!listed[source]) {
                listed[source] = true;
                stack.emplace_back(source, 0);
            }
        }
    };
    // A patch that neither renders nor feeds a rendering patch or a published output of the root
    // is never listed, so it never runs.
    for (std::size_t i = 0; i < count; ++i) {
        if (graph_.patches_[i]->renders()) {
            list(i);
        }
    }
    // Published outputs are listed in key order.
    for (const auto& [key, output] : root.outputs) {
        list(output.patch);
    }
}

// Cycles are broken first, so that source_ is set and compile builds its list only from the kept
// edges.
void GraphBuilder::finish(const MacroPorts& root) {
    breakCycles();
    for (const Edge& edge : edges_) {
        edge.to.port->source_ = edge.from.port;
    }
    compile(root);
    // Only the root's published ports become the graph's; the maps of nested macros were needed
    // only while their parents' connections were resolved.
    for (const auto& [key, input] : root.inputs) {
        graph_.publishedInputs_.emplace(key, input.port);
    }
    for (const auto& [key, output] : root.outputs) {
        graph_.publishedOutputs_.emplace(key, output.port);
    }
    // One counter for each patch, starting at zero, indexed like patches_.
    graph_.executions_.assign(graph_.patches_.size(), 0);
}

std::unique_ptr<Graph> Graph::build(const Object& rootPatch, const PatchRegistry& registry,
                                    const GraphLimits& limits) {
    const std::string* className = rootPatch.objectForKey("class").stringValue();
    // Only the root's class is checked here. A root with no state builds an empty graph.
    if (!className || !isMacroClass(*className)) {
        logMessage("composition refused: its root patch is not a dictionary of class \"QCPatch\"");
        return nullptr;
    }
    std::unique_ptr<Graph> graph(new Graph());
    GraphBuilder builder(*graph, registry, limits);
    try {
        // Depth 0 and an empty path, so the root's nodes have paths with no prefix.
        const MacroPorts root = builder.buildMacro(rootPatch.objectForKey("state"), "", 0);
        builder.finish(root);
    } catch (const TooLarge&) {
        return nullptr;
    }
    return graph;
}

namespace {

// Macros may share their children by reference, so every node expanded counts against budget,
// and the walk stops when it is spent.
void walkMacro(const Object& state, const std::string& path, std::size_t depth,
               const std::function<void(const std::string& path, const std::string& className,
                                        const Object& node)>& visit,
               const GraphLimits& limits, std::size_t& budget) {
    // Names follow addNode's rule ("#position" for a missing or empty key), but here keys
    // containing '/' and repeated keys are not skipped, so a path may name a node the builder
    // would skip.
    const auto* nodes = state.objectForKey("nodes").arrayValue();
    if (nodes == nullptr) {
        return;
    }
    // budget is shared by reference across the whole recursion, and every entry costs one, even
    // one without a class.
    for (std::size_t position = 0; position < nodes->size() && budget > 0; ++position) {
        --budget;
        const Object& node = (*nodes)[position];
        const std::string* className = node.objectForKey("class").stringValue();
        if (className == nullptr) {
            continue;
        }
        const std::string* key = node.objectForKey("key").stringValue();
        const std::string name = key && !key->empty() ? *key : "#" + std::to_string(position);
        const std::string nodePath = path.empty() ? name : path + "/" + name;
        visit(nodePath, *className, node);
        // A macro at depth maxMacroDepth is visited but not entered. Depth counts from 0 at the
        // root, which matches the bound addNode applies.
        if (isMacroClass(*className) && depth < limits.maxMacroDepth) {
            walkMacro(node.objectForKey("state"), nodePath, depth + 1, visit, limits, budget);
        }
    }
}

} // namespace

void forEachPatchNode(
    const Object& rootPatch,
    const std::function<void(const std::string& path, const std::string& className,
                             const Object& node)>& visit,
    const GraphLimits& limits) {
    std::size_t budget = limits.maxPatches + 1;
    walkMacro(rootPatch.objectForKey("state"), "", 0, visit, limits, budget);
}

void forEachPatchNode(
    const Object& rootPatch,
    const std::function<void(const std::string& path, const std::string& className)>& visit,
    const GraphLimits& limits) {
    // The two-argument form wraps visit and leaves out the node dictionary.
    forEachPatchNode(
        rootPatch,
        [&visit](const std::string& path, const std::string& className, const Object& /*node*/) {
            visit(path, className);
        },
        limits);
}

} // namespace glimra::engine
