/*
 * Turns a composition file's bytes into a QCComposition. readCompositionFile caps the size, parses
 * a property list within fixed limits and requires a root dictionary with a "rootPatch"
 * dictionary. makeComposition logs any refusal, keeps the "protocols" strings and builds the graph
 * once so a composition that cannot be built is refused at load. compositionWithData sends
 * "compositionWithData:" to the QCComposition class, reaching implementation::compositionWithData
 * and makeComposition. instantiateGraph gives that prebuilt graph to its first caller and builds a
 * fresh one from the kept root for each later caller.
 */
#include "engine/composition.h"

#include "engine/log.h"
#include "engine/method_implementations.h"
#include "engine/plugins.h"
#include "platform/foundation/property_list.h"

namespace glimra::engine {

using foundation::Object;

// Bounds the parse: at most maxBytes, nesting 256 deep and 2^20 objects.
foundation::PropertyListLimits QCComposition::fileLimits() {
    foundation::PropertyListLimits limits;
    limits.maxBytes = maxBytes;
    limits.maxDepth = 256;
    limits.maxObjects = std::size_t{1} << 20;
    return limits;
}

CompositionFile readCompositionFile(std::span<const std::uint8_t> data) {
    CompositionFile file;
    // Oversized data is refused before any parsing happens.
    if (data.size() > QCComposition::maxBytes) {
        file.problem = "is too large: " + std::to_string(data.size()) + " bytes, more than the " +
                       std::to_string(QCComposition::maxBytes) + " a composition may have";
        return file;
    }
    foundation::PropertyListReadResult read =
        foundation::propertyListFromData(data, QCComposition::fileLimits());
    // Each problem reads after "it", as in "it is not a property list: …" in the log.
    if (!read.ok()) {
        file.problem = "is not a property list: " + read.error;
    } else if (!read.object.dictionaryValue()) {
        file.problem = "is not a composition: its root is not a dictionary";
    } else if (!read.object.objectForKey("rootPatch").dictionaryValue()) {
        file.problem = "is not a composition: it has no \"rootPatch\" dictionary";
    } else {
        // rootPatch is taken before root is moved from.
        file.rootPatch = read.object.objectForKey("rootPatch");
        file.root = std::move(read.object);
    }
    return file;
}

std::shared_ptr<QCComposition> makeComposition(std::span<const std::uint8_t> data) {
    // A file that repeats one mistake costs a few lines of log, however often it repeats it.
    LogSummary summary;
    CompositionFile file = readCompositionFile(data);
    if (!file.ok()) {
        logMessage("composition refused: it " + file.problem);
        return nullptr;
    }
    const Object& rootPatch = file.rootPatch;
    // A missing or non-array "protocols" leaves the list empty; only string entries are kept.
    std::shared_ptr<QCComposition> composition(new QCComposition());
    composition->root_ = file.root;
    const Object protocols = file.root.objectForKey("protocols");
    if (const auto* list = protocols.arrayValue()) {
        for (const Object& protocol : *list) {
            if (const std::string* identifier = protocol.stringValue()) {
                composition->protocols_.push_back(*identifier);
            } else {
                logMessage("composition: an entry of \"protocols\" that is no string was ignored");
            }
        }
    } else if (protocols) {
        logMessage("composition: \"protocols\" is not an array; ignored");
    }
    // Building here makes a composition whose graph cannot be built fail at load with nullptr.
    composition->loaded_ =
        Graph::build(rootPatch, GFNodeManager::sharedNodeManager()->registryWithAllPlugInsLoaded());
    if (!composition->loaded_) {
        return nullptr; // logged by the graph
    }
    return composition;
}

std::shared_ptr<QCComposition>
implementation::compositionWithData(runtime::Class*, runtime::SEL,
                                    std::span<const std::uint8_t> data) {
    return makeComposition(data);
}

std::shared_ptr<QCComposition>
QCComposition::compositionWithData(std::span<const std::uint8_t> data) {
    return runtime::sendClassMessage<CompositionWithDataSignature>(engineClass("QCComposition"),
                                                                   "compositionWithData:", data);
}

std::unique_ptr<Graph> QCComposition::instantiateGraph() const {
    LogSummary summary;
    {
        std::lock_guard lock(mutex_);
        if (loaded_) {
            // Moving out leaves loaded_ empty, so only the first caller gets the prebuilt graph.
            return std::move(loaded_);
        }
    }
    // The build runs outside the lock, from the root dictionary kept at load.
    return Graph::build(root_.objectForKey("rootPatch"),
                        GFNodeManager::sharedNodeManager()->registryWithAllPlugInsLoaded());
}

} // namespace glimra::engine
