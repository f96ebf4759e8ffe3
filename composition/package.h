#pragma once

#include "engine/composition.h"
#include "engine/runtime_classes.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/object.h"
#include "platform/runtime/runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The composition package: the scrambled composition resource of the application bundle and the
// two things the player makes of it, the composition object and the file's root property list.

namespace glimra::composition {

// The resource's name and type: Resources/.stub.qtz.
inline constexpr std::string_view resourceName = ".stub";
inline constexpr std::string_view resourceType = "qtz";

// The path of the composition resource in the bundle, or nullopt when it has none.
std::optional<std::string> locateCompositionResource(const foundation::NSBundle& bundle);

// The composition factory slot: QCComposition's compositionWithData: implementation, taken from
// the runtime when resolve() runs. Calls go straight to that implementation, so a replacement
// installed later (by a plug-in's load code, say) is never called through the slot.
class CompositionFactory {
public:
    // Looks the class QCComposition and its class method compositionWithData: up now. With either
    // missing the slot is empty, and calling it answers no composition.
    static CompositionFactory resolve();

    std::shared_ptr<engine::QCComposition> operator()(std::span<const std::uint8_t> data) const;

private:
    runtime::Class* class_ = nullptr;
    runtime::MethodCall<engine::CompositionWithDataSignature> method_;
};

// Reads the resource at path and descrambles it: the plain composition file; nullopt when the file
// cannot be read, or when it is larger than a composition may be (then *tooLarge is set, and the
// file is not read).
std::optional<foundation::Bytes> readCompositionResource(const std::string& path,
                                                         bool* tooLarge = nullptr);

// Loads the composition resource at path: reads and descrambles it, builds the composition with
// the factory and parses the same bytes as a property list (a file that cannot be read counts as
// no bytes). Each result is stored as soon as it
// exists, so when an exception ends the load, what was stored before it stays. Bytes that are no
// property list leave compositionDict nil.
void loadComposition(const std::string& path, const CompositionFactory& factory,
                     std::shared_ptr<engine::QCComposition>& composition,
                     foundation::Object& compositionDict);

// loadComposition under one exception handler covering every step: any exception calls
// terminate (set-up asks the application to terminate). An exception thrown by terminate itself
// passes on to the caller.
void loadCompositionOrTerminate(const std::string& path, const CompositionFactory& factory,
                                std::shared_ptr<engine::QCComposition>& composition,
                                foundation::Object& compositionDict,
                                const std::function<void()>& terminate);

} // namespace glimra::composition
