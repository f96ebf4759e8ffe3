/*
 * Keeps the named patch classes in a sorted map guarded by one mutex, and turns a PatchSetup into
 * a patch. Entries are shared_ptr to const PatchClass. instantiate copies the pointer under the
 * lock and runs the factory after releasing it, so the lock is not held while the factory runs.
 * The entry also stays alive during that time.
 */
#include "engine/patch_registry.h"

#include "engine/log.h"

#include <exception>

namespace glimra::engine {

bool PatchRegistry::registerPatchClass(std::string name, PatchFactory factory,
                                       std::string description) {
    // These checks need no lock, so an invalid request is logged and refused before the mutex is
    // taken.
    if (name.empty() || !factory) {
        logMessage("refused to register a patch class without a name or a factory");
        return false;
    }
    std::lock_guard lock(mutex_);
    // The first registration of a name wins. A later one changes nothing and answers false.
    if (classes_.contains(name)) {
        logMessage("refused a second registration of the patch class \"" + name + "\"");
        return false;
    }
    auto patchClass = std::make_shared<const PatchClass>(
        PatchClass{name, std::move(factory), std::move(description)});
    classes_.emplace(std::move(name), std::move(patchClass));
    return true;
}

bool PatchRegistry::contains(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return classes_.find(name) != classes_.end();
}

std::string PatchRegistry::description(std::string_view name) const {
    std::lock_guard lock(mutex_);
    const auto found = classes_.find(name);
    return found == classes_.end() ? std::string() : found->second->description;
}

std::vector<std::string> PatchRegistry::classNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    names.reserve(classes_.size());
    for (const auto& entry : classes_) {
        names.push_back(entry.first);
    }
    return names;
}

std::unique_ptr<Patch> PatchRegistry::instantiate(const PatchSetup& setup) const {
    std::shared_ptr<const PatchClass> patchClass;
    {
        std::lock_guard lock(mutex_);
        const auto found = classes_.find(setup.className);
        if (found != classes_.end()) {
            patchClass = found->second;
        }
    }
    const std::string who =
        "patch \"" + setup.identifier + "\" of class \"" + setup.className + "\"";
    if (!patchClass) {
        logMessage(who + ": unknown patch class");
        return nullptr;
    }
    std::unique_ptr<Patch> patch;
    // Exceptions are caught here, so a failing factory yields nullptr and one log line, for
    // example: patch "p1" of class "LFO": could not be made: followed by the exception's message.
    try {
        patch = patchClass->factory(setup);
    } catch (const std::exception& error) {
        logMessage(who + ": could not be made: " + error.what());
        return nullptr;
    } catch (...) {
        logMessage(who + ": could not be made");
        return nullptr;
    }
    if (!patch) {
        logMessage(who + ": could not be made from its settings");
        return nullptr;
    }
    // The names are set only after the factory returns. Messages a constructor writes through
    // Patch::log therefore carry an empty class name and no identifier.
    patch->className_ = setup.className;
    patch->identifier_ = setup.identifier;
    return patch;
}

} // namespace glimra::engine
