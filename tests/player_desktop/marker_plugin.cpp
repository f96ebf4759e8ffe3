// A plug-in for the player's desktop tests: when it is loaded it leaves an empty file, named after
// the bundle folder it was loaded from, in the folder GLIMRA_TEST_PLUGIN_MARKERS names. Copies of
// the library in bundles of several names tell from outside which of them a packed application
// loaded.
#include "engine/patch.h"
#include "engine/patch_registry.h"
#include "engine/plugin_interface.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace glimra::engine;

class Marker final : public Patch {
public:
    explicit Marker(const PatchSetup&) {}
    void execute(ExecutionContext&) override {}
};

// The library sits in <bundle>/Contents/Linux/; the bundle's name is taken as the loader saw it,
// links not resolved.
std::string bundleName() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&bundleName), &info) == 0 || info.dli_fname == nullptr) {
        return "unknown";
    }
    return std::filesystem::path(info.dli_fname)
        .parent_path()
        .parent_path()
        .parent_path()
        .filename()
        .string();
}

void registerPatches(PatchRegistry& registry) {
    const std::string name = bundleName();
    if (const char* folder = std::getenv("GLIMRA_TEST_PLUGIN_MARKERS"); folder != nullptr) {
        std::ofstream(std::filesystem::path(folder) / name) << "loaded\n";
    }
    registry.registerPatchClass("Marker " + name, patchFactory<Marker>(),
                                "leaves a marker file when its bundle is loaded");
}

} // namespace

GLIMRA_PLUGIN(registerPatches);
