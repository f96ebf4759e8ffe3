#include "engine/composition.h"

#include "engine/log.h"
#include "engine/method_implementations.h"
#include "engine/plugins.h"
#include "platform/foundation/property_list.h"

namespace glimra::engine {

using foundation::Object;

foundation::PropertyListLimits QCComposition::fileLimits() {
    foundation::PropertyListLimits limits;
    limits.maxBytes = maxBytes;
    limits.maxDepth = 256;
    limits.maxObjects = std::size_t{1} << 20;
    return limits;
}

std::shared_ptr<QCComposition> makeComposition(std::span<const std::uint8_t> data) {
    // A file that repeats one mistake costs a few lines of log, however often it repeats it.
    LogSummary summary;
    if (data.size() > QCComposition::maxBytes) {
        logMessage("composition refused: " + std::to_string(data.size()) +
                   " bytes, more than the " + std::to_string(QCComposition::maxBytes) +
                   " a composition may have");
        return nullptr;
    }
    foundation::PropertyListReadResult read =
        foundation::propertyListFromData(data, QCComposition::fileLimits());
    if (!read.ok()) {
        logMessage("composition refused: not a property list: " + read.error);
        return nullptr;
    }
    if (!read.object.dictionaryValue()) {
        logMessage("composition refused: its root is not a dictionary");
        return nullptr;
    }
    const Object rootPatch = read.object.objectForKey("rootPatch");
    if (!rootPatch.dictionaryValue()) {
        logMessage("composition refused: it has no \"rootPatch\" dictionary");
        return nullptr;
    }
    std::shared_ptr<QCComposition> composition(new QCComposition());
    composition->root_ = read.object;
    const Object protocols = read.object.objectForKey("protocols");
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
    composition->loaded_ =
        Graph::build(rootPatch, GFNodeManager::sharedNodeManager()->patchRegistry());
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
    registerEngineClasses();
    runtime::Class* cls = runtime::objc_getClass("QCComposition");
    runtime::SEL sel = runtime::sel_registerName("compositionWithData:");
    runtime::IMP imp = runtime::method_getImplementation(runtime::class_getClassMethod(cls, sel));
    return runtime::callImplementation<CompositionWithDataSignature>(imp, cls, sel, data);
}

std::unique_ptr<Graph> QCComposition::instantiateGraph() const {
    LogSummary summary;
    {
        std::lock_guard lock(mutex_);
        if (loaded_) {
            return std::move(loaded_);
        }
    }
    return Graph::build(root_.objectForKey("rootPatch"),
                        GFNodeManager::sharedNodeManager()->patchRegistry());
}

} // namespace glimra::engine
