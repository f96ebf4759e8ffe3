#pragma once

#include "engine/graph.h"
#include "platform/foundation/object.h"
#include "platform/foundation/property_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// A composition: a composition file read and checked (docs/composition-format.md). It is immutable
// once made; each renderer plays its own instance of the composition's graph.

namespace glimra::engine {

// A composition file read as far as its root: the root dictionary and its root patch, or what
// makes the bytes no composition file. Both the engine and the tools that check a composition
// before it ships read files through here.
struct CompositionFile {
    foundation::Object root;      // the root dictionary
    foundation::Object rootPatch; // its "rootPatch" dictionary
    // Empty when the file was read; else why not, a phrase to follow "the composition ...":
    // "is not a property list: <why>", "is not a composition: its root is not a dictionary", ...
    std::string problem;

    bool ok() const { return problem.empty(); }
};

// Reads the bytes of a composition file (XML or binary property list) within the engine's limits
// on size and nesting.
CompositionFile readCompositionFile(std::span<const std::uint8_t> data);

class QCComposition {
public:
    // The largest composition file accepted.
    static constexpr std::size_t maxBytes = std::size_t{64} << 20;
    // The property-list limits a composition file is read with: maxBytes, 256 levels of nesting
    // and 2^20 values (the graph limits allow no more than that many useful ones).
    static foundation::PropertyListLimits fileLimits();

    // Sends compositionWithData: to QCComposition. The engine's own implementation reads a
    // composition file (XML or binary property list); nullptr, with a log line saying why, for
    // bytes it cannot use: not a property list, no root dictionary, no root patch, or past the
    // engine's limits. Problems inside the graph (unknown classes, broken connections) are logged
    // and the composition loads with what works.
    static std::shared_ptr<QCComposition> compositionWithData(std::span<const std::uint8_t> data);

    // The protocol identifiers the composition declares (its "protocols" list).
    const std::vector<std::string>& protocols() const { return protocols_; }

    // The file's root dictionary: the player's attribute keys and everything else.
    const foundation::Object& attributes() const { return root_; }

    // A fresh instance of the graph for one renderer. The first call hands over the instance built
    // while loading; later ones build anew.
    std::unique_ptr<Graph> instantiateGraph() const;

private:
    friend std::shared_ptr<QCComposition> makeComposition(std::span<const std::uint8_t> data);
    QCComposition() = default;

    foundation::Object root_;
    std::vector<std::string> protocols_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<Graph> loaded_;
};

} // namespace glimra::engine
