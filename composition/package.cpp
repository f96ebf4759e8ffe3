/*
 * Locates the bundle's composition resource, reads it, descrambles it, and turns the bytes into a
 * composition object and a root property list. resolve() fetches the composition class and its
 * factory method. The resulting factory is passed into loadComposition, which reads through
 * readCompositionResource and hands one block of bytes to both the factory and the property-list
 * reader. loadCompositionOrTerminate wraps the load so that an exception is logged and the
 * supplied terminate callback runs instead of the exception leaving.
 */
#include "composition/package.h"

#include "composition/keystream.h"
#include "engine/runtime_classes.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/log.h"
#include "platform/foundation/property_list.h"

#include <exception>

namespace glimra::composition {

std::optional<std::string> locateCompositionResource(const foundation::NSBundle& bundle) {
    return bundle.pathForResource(resourceName, resourceType);
}

CompositionFactory CompositionFactory::resolve() {
    CompositionFactory factory;
    factory.class_ = engine::engineClass("QCComposition");
    factory.method_ = runtime::lookUpClassMethod<engine::CompositionWithDataSignature>(
        factory.class_, "compositionWithData:");
    return factory;
}

std::shared_ptr<engine::QCComposition>
CompositionFactory::operator()(std::span<const std::uint8_t> data) const {
    return method_(class_, data);
}

std::optional<foundation::Bytes> readCompositionResource(const std::string& path, bool* tooLarge) {
    // The working buffer: the file's bytes, descrambled in place. A file larger than any
    // composition may be is not read at all.
    std::optional<foundation::Bytes> working =
        foundation::NSFileManager::defaultManager().contentsAtPath(
            path, engine::QCComposition::maxBytes, tooLarge);
    // The keystream is applied only to bytes that were actually read; a missing or oversized file
    // stays nullopt and is left untouched.
    if (working) {
        applyKeystream(*working);
    }
    return working;
}

void loadComposition(const std::string& path, const CompositionFactory& factory,
                     std::shared_ptr<engine::QCComposition>& composition,
                     foundation::Object& compositionDict) {
    // The descrambled bytes become one immutable block that feeds both the factory and the
    // property-list reader; neither keeps it.
    bool tooLarge = false;
    // A file that cannot be read, or is too large, becomes an empty block, so the factory and the
    // property-list reader still run, on zero bytes.
    const foundation::Bytes block =
        readCompositionResource(path, &tooLarge).value_or(foundation::Bytes{});
    if (tooLarge) {
        foundation::NSLog("%s is not read: it is larger than the %zu bytes a composition may have",
                          path.c_str(), engine::QCComposition::maxBytes);
    }
    // The composition is assigned before the property list is parsed, so an exception from the
    // parser leaves it in place.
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
    } catch (const std::exception& failure) {
        foundation::NSLog("Glimra: the composition %s could not be loaded (%s); quitting",
                          path.c_str(), failure.what());
        // An empty std::function is skipped, so the failure is only logged and the call returns
        // normally with whatever was stored.
        if (terminate) {
            terminate();
        }
    } catch (...) {
        foundation::NSLog("Glimra: the composition %s could not be loaded; quitting", path.c_str());
        if (terminate) {
            terminate();
        }
    }
}

} // namespace glimra::composition
