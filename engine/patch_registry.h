#pragma once

#include "engine/patch.h"
#include "platform/foundation/object.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// The patch classes a composition can name. Built-in patches and plug-ins register through the
// same call, registerPatchClass.

namespace glimra::engine {

// What a factory receives to make one patch.
struct PatchSetup {
    std::string className;
    // The patch's identifier in the composition ("key").
    std::string identifier;
    // The node's "state" dictionary (nil when it has none): the patch's settings, which shape it
    // when it is made (which inputs a formula declares, how many sources a multiplexer has), and
    // its stored input values under "inputs".
    foundation::Object state;
};

// Makes one patch; answers nullptr (after logging why) when the settings cannot make one.
using PatchFactory = std::function<std::unique_ptr<Patch>(const PatchSetup&)>;

// The usual factory: a patch class constructed from the setup.
template <class P> PatchFactory patchFactory() {
    return [](const PatchSetup& setup) -> std::unique_ptr<Patch> {
        return std::make_unique<P>(setup);
    };
}

class PatchRegistry {
public:
    struct PatchClass {
        std::string name;
        PatchFactory factory;
        std::string description;
    };

    // Registers a class under a name. Names are case-sensitive and unique: a second registration
    // of a name is refused with a log line and answers false, as are an empty name and an empty
    // factory.
    bool registerPatchClass(std::string name, PatchFactory factory, std::string description);

    bool contains(std::string_view name) const;
    std::string description(std::string_view name) const;
    // Every registered name, sorted.
    std::vector<std::string> classNames() const;

    // Makes a patch of the named class, with its class name and identifier set. nullptr when the
    // class is unknown or its factory gives nothing or throws (logged, naming the patch).
    std::unique_ptr<Patch> instantiate(const PatchSetup& setup) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const PatchClass>, std::less<>> classes_;
};

} // namespace glimra::engine
