#include "composition/package.h"

#include "composition/keystream.h"
#include "engine/runtime_classes.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/foundation/property_list.h"

namespace glimra::composition {

std::optional<std::string> locateCompositionResource(const foundation::NSBundle& bundle) {
    return bundle.pathForResource(resourceName, resourceType);
}

CompositionFactory CompositionFactory::resolve() {
    CompositionFactory factory;
    factory.class_ = runtime::objc_getClass("QCComposition");
    factory.selector_ = runtime::sel_registerName("compositionWithData:");
    factory.implementation_ = runtime::method_getImplementation(
        runtime::class_getClassMethod(factory.class_, factory.selector_));
    return factory;
}

std::shared_ptr<engine::QCComposition>
CompositionFactory::operator()(std::span<const std::uint8_t> data) const {
    return runtime::callImplementation<engine::CompositionWithDataSignature>(
        implementation_, class_, selector_, data);
}

foundation::Bytes readCompositionResource(const std::string& path) {
    // The working buffer: the file's bytes, descrambled in place. A file larger than any
    // composition may be is not read at all; the engine then refuses the empty block.
    bool tooLarge = false;
    foundation::Bytes working =
        foundation::NSFileManager::defaultManager()
            .contentsAtPath(path, engine::QCComposition::maxBytes, &tooLarge)
            .value_or(foundation::Bytes{});
    if (tooLarge) {
        foundation::NSLog("%s is not read: it is larger than the %zu bytes a composition may have",
                          path.c_str(), engine::QCComposition::maxBytes);
    }
    applyKeystream(working);
    return working;
}

void loadComposition(const std::string& path, const CompositionFactory& factory,
                     std::shared_ptr<engine::QCComposition>& composition,
                     foundation::Object& compositionDict) {
    // The descrambled bytes become one immutable block that feeds both the factory and the
    // property-list reader; neither keeps it.
    const foundation::Bytes block = readCompositionResource(path);
    composition = factory(block);
    compositionDict =
        foundation::propertyListFromData(block, engine::QCComposition::fileLimits()).object;
}

void loadCompositionOrTerminate(const std::string& path, const CompositionFactory& factory,
                                std::shared_ptr<engine::QCComposition>& composition,
                                foundation::Object& compositionDict,
                                const std::function<void()>& terminate) {
    try {
        loadComposition(path, factory, composition, compositionDict);
    } catch (...) {
        if (terminate) {
            terminate();
        }
    }
}

} // namespace glimra::composition
