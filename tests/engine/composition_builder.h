/*
 * Assembles the nested dictionaries of a composition file in memory. Free helpers wrap strings,
 * reals, booleans, dictionaries and arrays as objects, and CompositionBuilder collects node,
 * connection and published-port entries in four vectors as calls add them. state() packs those
 * vectors under "nodes", "connections", "publishedInputPorts" and "publishedOutputPorts".
 * rootPatch() and composition() wrap that state as a root QCPatch and then as the file's root
 * dictionary. A macro node carries another builder's state, so one builder's graph becomes a node
 * inside another.
 */
#pragma once

#include "platform/foundation/object.h"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Builds composition files as objects, so a test states its graph in a few readable lines.

namespace glimra::engine::test {

using foundation::Object;

inline Object str(std::string value) {
    return Object::string(std::move(value));
}
inline Object num(double value) {
    return Object::real(value);
}
inline Object yes() {
    return Object::boolean(true);
}

// Each pair is stored with setObject under its key, in the order given.
inline Object dict(std::initializer_list<std::pair<std::string, Object>> entries) {
    foundation::Dictionary dictionary;
    for (const auto& [key, value] : entries) {
        dictionary.setObject(value, key);
    }
    return Object::dictionary(std::move(dictionary));
}

inline Object array(std::initializer_list<Object> items) {
    return Object::array(items);
}

// Turns each C string into a string object, the form the "keys" settings in the patch tests use.
inline Object strings(std::initializer_list<const char*> items) {
    std::vector<Object> objects;
    for (const char* item : items) {
        objects.push_back(str(item));
    }
    return Object::array(std::move(objects));
}

class CompositionBuilder {
public:
    // A patch node; `state` holds its settings and, under "inputs", its input values.
    CompositionBuilder& node(const std::string& key, const std::string& className,
                             Object state = {}) {
        // A state that tests false, as a default-constructed object does, is left out rather than
        // stored as an entry.
        nodes_.push_back(
            state ? dict({{"key", str(key)}, {"class", str(className)}, {"state", state}})
                  : dict({{"key", str(key)}, {"class", str(className)}}));
        return *this;
    }

    // A macro node holding another builder's graph; `inputs` sets its published inputs.
    CompositionBuilder& macro(const std::string& key, const CompositionBuilder& inner,
                              Object inputs = {}) {
        // A macro is an ordinary node of class QCPatch. Its state is the inner graph plus, when
        // given, an "inputs" entry.
        return node(key, "QCPatch", inner.state(inputs));
    }

    CompositionBuilder& connect(const std::string& from, const std::string& fromPort,
                                const std::string& to, const std::string& toPort) {
        // Endpoints are named by node key and port name, and nothing here checks that those nodes
        // exist.
        connections_.push_back(dict({{"sourceNode", str(from)},
                                     {"sourcePort", str(fromPort)},
                                     {"destinationNode", str(to)},
                                     {"destinationPort", str(toPort)}}));
        return *this;
    }

    CompositionBuilder& publishInput(const std::string& key, const std::string& node,
                                     const std::string& port) {
        inputs_.push_back(dict({{"key", str(key)}, {"node", str(node)}, {"port", str(port)}}));
        return *this;
    }

    CompositionBuilder& publishOutput(const std::string& key, const std::string& node,
                                      const std::string& port) {
        outputs_.push_back(dict({{"key", str(key)}, {"node", str(node)}, {"port", str(port)}}));
        return *this;
    }

    // Builds a new dictionary from the four vectors on each call, so the builder stays usable
    // after it.
    Object state(Object inputs = {}) const {
        foundation::Dictionary state;
        state.setObject(Object::array(nodes_), "nodes");
        state.setObject(Object::array(connections_), "connections");
        state.setObject(Object::array(inputs_), "publishedInputPorts");
        state.setObject(Object::array(outputs_), "publishedOutputPorts");
        if (inputs) {
            state.setObject(inputs, "inputs");
        }
        return Object::dictionary(std::move(state));
    }

    Object rootPatch() const { return dict({{"class", str("QCPatch")}, {"state", state()}}); }

    // A whole composition file's root dictionary.
    Object composition(Object protocols = {}) const {
        // Every composition gets the name "Test", and protocols is stored only when given.
        foundation::Dictionary root;
        root.setObject(str("Test"), "name");
        if (protocols) {
            root.setObject(protocols, "protocols");
        }
        root.setObject(rootPatch(), "rootPatch");
        return Object::dictionary(std::move(root));
    }

private:
    std::vector<Object> nodes_;
    std::vector<Object> connections_;
    std::vector<Object> inputs_;
    std::vector<Object> outputs_;
};

} // namespace glimra::engine::test
